// The flash file and the statistics file: round trip, refusal of files of the wrong size, and
// the temporary-file-and-rename write.
#include "files.h"
#include "sim_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using qxsim::Flash;
using qxsim::FlashFileLoad;
using qxsim::kFlashSize;

void WriteRaw(const std::string& path, std::size_t size, std::uint8_t value) {
    std::ofstream out(path, std::ios::binary);
    const std::string bytes(size, static_cast<char>(value));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(FlashFile, SaveThenLoadRestoresEveryByte) {
    qxtest::ScratchDir dir;
    const std::string path = dir.File("flash.bin");
    Flash flash;
    for (std::uint32_t a = 0; a < kFlashSize; a += 4093) {
        const std::uint8_t value = static_cast<std::uint8_t>(a * 7);
        flash.Poke(a, &value, 1);
    }
    ASSERT_TRUE(qxsim::SaveFlashFile(path, flash));
    EXPECT_EQ(std::filesystem::file_size(path), kFlashSize);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    Flash loaded;
    ASSERT_EQ(qxsim::LoadFlashFile(path, loaded), FlashFileLoad::Loaded);
    EXPECT_EQ(std::memcmp(loaded.Data(), flash.Data(), kFlashSize), 0);
}

struct LoadCase {
    const char* name;
    std::size_t size; // 0: no file at all
    FlashFileLoad result;
};

class FlashFileLoadCase : public testing::TestWithParam<LoadCase> {};

TEST_P(FlashFileLoadCase, OnlyAFileOfExactlyTheFlashSizeIsLoaded) {
    const LoadCase& c = GetParam();
    qxtest::ScratchDir dir;
    const std::string path = dir.File("flash.bin");
    if (c.size != 0) {
        WriteRaw(path, c.size, 0x00);
    }
    Flash flash;
    EXPECT_EQ(qxsim::LoadFlashFile(path, flash), c.result);
    EXPECT_EQ(flash.At(0), c.result == FlashFileLoad::Loaded ? 0x00 : 0xFF);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FlashFileLoadCase,
    testing::Values(LoadCase{"missing", 0, FlashFileLoad::Missing},
                    LoadCase{"exact", kFlashSize, FlashFileLoad::Loaded},
                    LoadCase{"torn", kFlashSize / 2, FlashFileLoad::WrongSize},
                    LoadCase{"too_long", kFlashSize + 1, FlashFileLoad::WrongSize}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

TEST(AtomicWrite, ReplacesAnExistingFileAndLeavesNoTemporary) {
    qxtest::ScratchDir dir;
    const std::string path = dir.File("out.txt");
    WriteRaw(path, 100, 'x');
    // A temporary left by a killed process does not disturb the next write.
    WriteRaw(path + ".tmp", 7, 'y');
    ASSERT_TRUE(qxsim::WriteFileAtomically(path, "new", 3));
    EXPECT_EQ(qxtest::ReadText(path), "new");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST(AtomicWrite, AFailedWriteKeepsTheOldFile) {
    qxtest::ScratchDir dir;
    const std::string path = dir.File("target");
    // The target is a non-empty directory: the rename must fail, and nothing may be lost.
    std::filesystem::create_directories(path + "/inside");
    EXPECT_FALSE(qxsim::WriteFileAtomically(path, "data", 4));
    EXPECT_TRUE(std::filesystem::is_directory(path + "/inside"));
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    EXPECT_FALSE(qxsim::WriteFileAtomically(dir.File("no/such/dir/file"), "data", 4));
}

// A flash file that can't keep what is programmed: marked read-only (also for root, who could
// write it), or in a folder where the temporary file of a save can't be made.
TEST(FlashFileWritable, RefusesAReadOnlyFileAndAFolderThatTakesNoFile) {
    namespace fs = std::filesystem;
    qxtest::ScratchDir dir;
    const std::string path = dir.File("flash.bin");
    std::string reason;
    EXPECT_TRUE(qxsim::FlashFileWritable(path, reason)) << "a missing file is made at the save";
    WriteRaw(path, kFlashSize, 0xFF);
    EXPECT_TRUE(qxsim::FlashFileWritable(path, reason)) << reason;
    EXPECT_FALSE(fs::exists(path + ".tmp")) << "the probe leaves nothing behind";

    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_FALSE(qxsim::FlashFileWritable(path, reason));
    EXPECT_EQ(reason, "the flash file '" + path + "' is read-only");
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_TRUE(qxsim::FlashFileWritable(path, reason)) << reason;

    const std::string inMissingFolder = dir.File("no-such-folder/flash.bin");
    EXPECT_FALSE(qxsim::FlashFileWritable(inMissingFolder, reason));
    EXPECT_EQ(reason, "the flash file '" + inMissingFolder +
                          "' can't be written (no new file in its folder)");
}

TEST(Stats, KeyValueLinesWithMilliseconds) {
    qxsim::UnitStats stats;
    stats.requests = 661;
    stats.bytesOut = 175165;
    stats.bytesIn = 3305;
    stats.wireNs = 3'873'000'123;
    stats.flashNs = 1'930'500'000;
    EXPECT_EQ(qxsim::FormatStats(stats, qxsim::Timing::Real),
              "requests=661\nbytes_out=175165\nbytes_in=3305\nwire_ms=3873.000\n"
              "flash_ms=1930.500\nfloor_ms=5803.500\ntiming=real\n");

    qxtest::ScratchDir dir;
    const std::string path = dir.File("stats.txt");
    ASSERT_TRUE(qxsim::SaveStats(path, qxsim::UnitStats{}, qxsim::Timing::Instant));
    EXPECT_NE(qxtest::ReadText(path).find("timing=instant\n"), std::string::npos);
}

} // namespace
