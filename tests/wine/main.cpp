// qxflash_wine_test: black-box tests of the Windows programs, run under Wine (or on Windows).
// It starts qxflash-gui.exe and qxflash.exe beside the simulated FTD2XX.DLL, drives them from
// the outside and prints one line per check and a closing line "N passed, N failed".
//
// Usage: qxflash_wine_test [gui | a11y | cli | record | watch]   (all by default). The staged
// programs are expected in with-driver\ and without-driver\ beside this program.
#include "FwRelease.h"
#include "process.h"
#include "test_folders.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace wt {

std::string NewFlashFile(const Folders& folders, const std::string& name) {
    const std::string path = JoinPath(folders.scratch, name + ".flash");
    ::DeleteFileA(path.c_str());
    return path;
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
    const std::string only = argc > 1 ? argv[1] : "";
    if (!only.empty() && only != "gui" && only != "cli" && only != "record" && only != "watch" &&
        only != "a11y") {
        std::fprintf(stderr, "usage: qxflash_wine_test [gui | a11y | cli | record | watch]\n");
        return 64;
    }
    const std::string stage = wt::ExeFolder();
    wt::Folders folders{wt::JoinPath(stage, "with-driver"), wt::JoinPath(stage, "without-driver"),
                        wt::JoinPath(stage, "scratch")};
    ::CreateDirectoryA(folders.scratch.c_str(), nullptr);

    wt::Checks checks;
    checks.Expect(wt::FileExists(wt::JoinPath(folders.withDriver, "FTD2XX.DLL")) &&
                      !wt::FileExists(wt::JoinPath(folders.withoutDriver, "FTD2XX.DLL")),
                  "stage: FTD2XX.DLL beside the programs in with-driver only");
    if (only.empty() || only == "gui") {
        wt::RunGuiChecks(checks, folders);
    }
    if (only.empty() || only == "a11y") {
        wt::RunAccessibilityChecks(checks, folders);
    }
    if (only.empty() || only == "cli") {
        wt::RunCliChecks(checks, folders);
    }
    if (only.empty() || only == "watch") {
        wt::RunWatchChecks(checks, folders);
    }
    if (only.empty() || only == "record") {
        wt::RunRecordChecks(checks, folders);
    }
    return checks.Finish();
}
