// qxflash_wine_test: black-box tests of the Windows programs, run under Wine (or on Windows).
// It starts qxflash-gui.exe and qxflash.exe beside the simulated FTD2XX.DLL and drives them from
// the outside; a GoogleTest program, so --gtest_filter=Gui.*:Cli.* (or Record, Watch, Stage)
// selects, and --gtest_list_tests lists. The staged programs are expected in with-driver\ and
// without-driver\ beside this program.
#include "FwRelease.h"
#include "process.h"
#include "test_folders.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace wt {

std::string NewFlashFile(const Folders& folders, const std::string& name) {
    const std::string path = JoinPath(folders.scratch, name + ".flash");
    ::DeleteFileA(path.c_str());
    return path;
}

const Folders& Stage() {
    static const Folders folders = [] {
        const std::string stage = ExeFolder();
        Folders f{JoinPath(stage, "with-driver"), JoinPath(stage, "without-driver"),
                  JoinPath(stage, "scratch")};
        ::CreateDirectoryA(f.scratch.c_str(), nullptr);
        return f;
    }();
    return folders;
}

TEST(Stage, TheDriverIsBesideTheProgramsInWithDriverOnly) {
    EXPECT_TRUE(FileExists(JoinPath(Stage().withDriver, "FTD2XX.DLL")));
    EXPECT_FALSE(FileExists(JoinPath(Stage().withoutDriver, "FTD2XX.DLL")));
}

FlashState ReadFlashFile(const std::string& path) {
    constexpr std::size_t kFlashSize = 0x40000;
    constexpr std::size_t kRecord = 0x3FFFC;
    const std::string bytes = ReadFileBytes(path);
    FlashState state;
    if (bytes.size() != kFlashSize) {
        return state;
    }
    state.readable = true;
    const auto byte = [&bytes](std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); };
    if (byte(kRecord) == 0x73 && byte(kRecord + 1) == 0x13) {
        state.major = byte(kRecord + 2);
        state.minor = byte(kRecord + 3);
    }
    state.holdsRelease = std::memcmp(bytes.data(), FW_IMAGE, FW_IMAGE_SIZE) == 0;
    return state;
}

} // namespace wt

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
