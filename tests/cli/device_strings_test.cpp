// What a unit's own strings can do to the command line, as a script or a technician meets it:
// descriptions and serial numbers with control characters, UTF-8, blanks and slashes (the
// simulator gives a unit any of them), per-unit files in a log folder that holds a symbolic
// link, and a bench whose flash folder does not exist.
#include "qxflash_process.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using qxtest::LinesOf;
using qxtest::Result;
using qxtest::RunQxflash;

const std::string kEnd = "------------------------ End ------------------------------";

// A unit whose serial number clears the screen and sets the terminal's title, one whose
// description turns the text red, and a device that is no unit with a UTF-8 description. The
// simulator reads \xNN as that byte.
const std::string kHostileUnits =
    "QXSIM_UNITS=U1,U2,CB QXSIM_UNIT_U1='SERIAL=\\x1b[2J\\x1b]0;owned\\x07' "
    "QXSIM_UNIT_U2='SERIAL=QB|DESCRIPTION=\\x1b[31mKVR\\x9b' "
    "QXSIM_UNIT_CB='DESCRIPTION=Gr\\xc3\\xa4t'";

// The first control character other than a line break (C1 ones too, in UTF-8), or -1.
int FirstControl(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto u = static_cast<unsigned char>(text[i]);
        if ((u < 0x20 && u != '\n') || u == 0x7f) {
            return u;
        }
        if (u == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            return static_cast<unsigned char>(text[i + 1]);
        }
    }
    return -1;
}

TEST(DeviceStrings, ListShowsControlCharactersAndAlignsUtf8) {
    const Result r = RunQxflash(kHostileUnits, "--list");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(FirstControl(r.out), -1) << r.out;
    EXPECT_EQ(r.out, "DESCRIPTION      SERIAL                   LOCATION  UNIT\n"
                     "KVR Vantor Voro  \\x1b[2J\\x1b]0;owned\\x07  0x1011    yes\n"
                     "\\x1b[31mKVR\\x9b  QB                       0x1012    no\n"
                     "Gr\xc3\xa4t             CB                       0x1013    no\n");
}

// JSON leaves DEL and the C1 controls raw; they are escaped too (found by the generative suite:
// a serial number of control characters and DEL).
TEST(DeviceStrings, ListAsJsonKeepsTheBytesEscaped) {
    const Result r = RunQxflash(kHostileUnits + " QXSIM_UNITS=U1,U2,CB,U4 "
                                                "QXSIM_UNIT_U4='SERIAL=\\x01\\x7f\\xc2\\x9b'",
                                "--list --json");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(FirstControl(r.out), -1) << r.out;
    const nlohmann::json list = nlohmann::json::parse(r.out);
    EXPECT_EQ(list["devices"][0]["serial"], "\x1b[2J\x1b]0;owned\x07");
    EXPECT_EQ(list["devices"][2]["description"], "Gr\xc3\xa4t");
    EXPECT_EQ(list["devices"][3]["serial"], "\x01\x7f\xc2\x9b");
    EXPECT_NE(r.out.find("\"\\u0001\\u007f\\u009b\""), std::string::npos) << r.out;
}

// The runner's plain lines, the summary, the did-you-mean advice and the station's lines: no
// control character of a device reaches the terminal.
TEST(DeviceStrings, AllAndWatchShowControlCharacters) {
    qxtest::ScratchDir dir;
    const std::string units = kHostileUnits + " QXSIM_FLASH_FILE=" + dir.File("flash.bin") +
                              " QXSIM_UNIT_CB='DESCRIPTION=KVR Vantor Voro|SERIAL=\\x1b[1A'";
    const Result all = RunQxflash(units, "--all --yes --log-dir " + dir.File("all"));
    EXPECT_EQ(all.status, 0) << all.out << all.err;
    EXPECT_EQ(FirstControl(all.out), -1) << all.out;
    EXPECT_EQ(FirstControl(all.err), -1) << all.err;
    EXPECT_NE(all.out.find("\\x1b[2J\\x1b]0;owned\\x07  v1.10   done: updated"), std::string::npos)
        << all.out;

    const Result watch =
        RunQxflash(units, "--watch --check --max 2 --log-dir " + dir.File("watch"));
    EXPECT_EQ(watch.status, 0) << watch.out << watch.err;
    EXPECT_EQ(FirstControl(watch.out), -1) << watch.out;
    EXPECT_EQ(FirstControl(watch.err), -1) << watch.err;
    EXPECT_NE(watch.out.find("\\x1b[1A"), std::string::npos) << watch.out;

    const Result one = RunQxflash(units, "--serial '\x1b[2J' --check");
    EXPECT_EQ(FirstControl(one.err), -1) << one.err;
    EXPECT_EQ(FirstControl(one.out), -1) << one.out;
    EXPECT_NE(one.err.find("no unit with serial number '\\x1b[2J'"), std::string::npos) << one.err;
}

// Serial numbers that one name used to stand for: each unit gets its own log and record.
TEST(DeviceStrings, EveryUnitHasFilesOfItsOwn) {
    qxtest::ScratchDir dir;
    const Result r =
        RunQxflash("QXSIM_UNITS=U1,U2,U3 QXSIM_FLASH_FILE=" + dir.File("flash.bin") +
                       " QXSIM_UNIT_U1='SERIAL=QX 0001' QXSIM_UNIT_U2='SERIAL=QX/0001' "
                       "QXSIM_UNIT_U3='SERIAL=QX_0001'",
                   "--all --yes --log-dir " + dir.File("logs"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::pair<const char*, const char*> files[] = {
        {"QX 0001", "QX%200001"}, {"QX/0001", "QX%2F0001"}, {"QX_0001", "QX_0001"}};
    for (const auto& [serial, name] : files) {
        const std::string log = qxtest::ReadText(dir.File("logs/" + std::string(name) + ".log"));
        EXPECT_EQ(qxtest::LastLine(log), kEnd) << name;
        EXPECT_EQ(LinesOf(log).size(), 18U) << log; // one run, not three interleaved
        const nlohmann::json record = nlohmann::json::parse(
            qxtest::ReadText(dir.File("logs/" + std::string(name) + ".json")));
        EXPECT_EQ(record["serial"], serial);
    }
}

// A link that someone left in the log folder is never followed: nothing is written through it,
// and no unit is touched.
TEST(DeviceStrings, ALinkInTheLogFolderIsNotFollowed) {
    qxtest::ScratchDir dir;
    const std::string victim = dir.File("victim.txt");
    { std::ofstream(victim) << "keep\n"; }
    std::filesystem::create_directories(dir.File("logs"));
    std::filesystem::create_symlink(victim, dir.File("logs/QA.log"));
    const Result r = RunQxflash("QXSIM_UNITS=QA QXSIM_FLASH_FILE=" + dir.File("flash.bin"),
                                "--all --yes --log-dir " + dir.File("logs"));
    EXPECT_EQ(r.status, 73) << r.out << r.err;
    EXPECT_NE(r.err.find("cannot write the unit log '" + dir.File("logs/QA.log") +
                         "': it is a symbolic link; nothing was done"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(qxtest::ReadText(victim), "keep\n");
    const std::string flash = qxtest::ReadText(dir.File("flash-QA.bin"));
    ASSERT_EQ(flash.size(), 0x40000U);
    EXPECT_EQ(flash.substr(0x3FFFC), std::string("\x73\x13\x01\x10")); // still v1.10
}

// A link in the place of a unit's record: the record replaces the link, the file it pointed at
// stays as it was.
TEST(DeviceStrings, ALinkInPlaceOfARecordIsReplacedNotFollowed) {
    qxtest::ScratchDir dir;
    const std::string victim = dir.File("victim.txt");
    { std::ofstream(victim) << "keep\n"; }
    std::filesystem::create_directories(dir.File("logs"));
    std::filesystem::create_symlink(victim, dir.File("logs/QA.json"));
    const Result r = RunQxflash("QXSIM_UNITS=QA QXSIM_FLASH_FILE=" + dir.File("flash.bin"),
                                "--all --yes --log-dir " + dir.File("logs"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(qxtest::ReadText(victim), "keep\n");
    EXPECT_FALSE(std::filesystem::is_symlink(dir.File("logs/QA.json")));
    EXPECT_EQ(nlohmann::json::parse(qxtest::ReadText(dir.File("logs/QA.json")))["serial"], "QA");
}

// The README's bench with its flash folder missing: the simulator refuses to open the units, and
// the runner says so for each of them, with every worker ending normally.
TEST(DeviceStrings, ABenchWhoseUnitsDoNotOpenEndsWithARecordEach) {
    qxtest::ScratchDir dir;
    const Result r =
        RunQxflash("QXSIM_UNITS=QA,QB,QC QXSIM_FLASH_FILE=" + dir.File("missing/flash.bin") +
                       " QXSIM_UNIT_QB='FAULTS=nack@300'",
                   "--all --yes --json --log-dir " + dir.File("logs"));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err.find("status -1"), std::string::npos) << r.err;
    const std::vector<std::string> records = LinesOf(r.out);
    ASSERT_EQ(records.size(), 3U) << r.out;
    for (const char* serial : {"QA", "QB", "QC"}) {
        const std::string log = qxtest::ReadText(dir.File("logs/" + std::string(serial) + ".log"));
        EXPECT_NE(log.find("qxflash: the unit with serial number '" + std::string(serial) +
                           "' is connected but could not be opened"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("terminate called"), std::string::npos) << log;
    }
}

// A driver (here a recording) that claims billions of devices: refused with its count, and no
// memory is asked for it.
TEST(DeviceStrings, AnImplausibleDeviceCountIsRefused) {
    qxtest::ScratchDir dir;
    const std::string recording = dir.File("many.rec");
    {
        std::ofstream(recording) << "# qxflash-record 1 qxflash 1.0.0\n"
                                    "1 1 0 FT_CreateDeviceInfoList -> 0 n=4294967295\n";
    }
    const Result r = RunQxflash("QXSIM_REPLAY=" + recording, "--list");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("*** Error (USB) *** : Implausible nmb of USB devices (4294967295) "
                         "reported by the driver *** "),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos) << r.err;
}

} // namespace
