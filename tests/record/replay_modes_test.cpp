// Every mode of qxflash recorded with --record and replayed from its recording: the replay gives
// the same log and exit status without leaving the recording. A mode that loads the driver more
// than once in one process would replay from the start at the second load and fail at its third
// request. --all and --watch record one file per unit (the worker's); each replays, with the
// worker's options, to the unit's log.
#include "qxflash_process.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using qxtest::Result;
using qxtest::RunQxflash;

struct ModeCase {
    const char* name;
    const char* device; // QXSIM_* settings of the recorded run
    const char* args;   // of the recorded run and of its replay; DIR is the scratch folder
    int status;
    // --all and --watch: the units whose recordings replay, and the worker's mode option.
    std::vector<std::string> units;
    const char* workerMode;
};

std::string WithDir(std::string text, const std::string& dir) {
    for (std::size_t at = text.find("DIR"); at != std::string::npos; at = text.find("DIR", at)) {
        text.replace(at, 3, dir);
        at += dir.size();
    }
    return text;
}

// A run's records hold when it ran; everything else of them must replay.
std::string WithoutTimes(const std::string& text) {
    static const std::regex times(R"re("(start|end)":"[^"]*"|"duration_ms":[0-9]+)re");
    return std::regex_replace(text, times, "$1");
}

class ReplayMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ReplayMode, EveryRecordingReplaysToTheSameLog) {
    const ModeCase& c = GetParam();
    const qxtest::ScratchDir dir;
    const std::string args = WithDir(c.args, dir.File("")) + " --record " + dir.File("calls.rec");
    const Result original = RunQxflash(c.device, args);
    ASSERT_EQ(original.status, c.status) << original.out << original.err;

    if (c.units.empty()) {
        const Result replay =
            RunQxflash("QXSIM_REPLAY=" + dir.File("calls.rec"),
                       WithDir(c.args, dir.File("")) + " --record " + dir.File("again.rec"));
        EXPECT_EQ(replay.status, original.status) << replay.err;
        EXPECT_EQ(WithoutTimes(replay.out), WithoutTimes(original.out));
        EXPECT_EQ(replay.err, original.err);
        return;
    }
    for (std::size_t i = 0; i < c.units.size(); ++i) {
        const std::string& unit = c.units[i];
        const std::string log = qxtest::ReadText(dir.File("logs/" + unit + ".log"));
        ASSERT_FALSE(log.empty()) << unit << original.out << original.err;
        // The worker opens its unit at its location (the simulator's are 0x1011 up).
        const std::string location = "0x" + std::to_string(1011 + i);
        const Result replay =
            RunQxflash("QXSIM_REPLAY=" + dir.File("calls-" + unit + ".rec"),
                       "--location " + location + " --serial=" + unit + " --json --report " +
                           dir.File(unit + "-again.json") + " " + c.workerMode);
        EXPECT_EQ(replay.status, 0) << unit << replay.err;
        EXPECT_EQ(replay.out, log) << unit;
        EXPECT_EQ(replay.err.find("qxsim: replay:"), std::string::npos) << unit << replay.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ReplayMode,
    ::testing::Values(
        ModeCase{"Plain", "QXSIM_FLASH=old", "--yes", 0, {}, ""},
        ModeCase{"Json", "QXSIM_FLASH=old", "--yes --json", 0, {}, ""},
        ModeCase{"JsonReport",
                 "QXSIM_UNITS=QA,QB",
                 "--serial QB --yes --json --report DIRr.jsonl",
                 0,
                 {},
                 ""},
        ModeCase{"Check", "QXSIM_FLASH=old", "--check", 2, {}, ""},
        ModeCase{
            "CheckJson", "QXSIM_FLASH=current", "--check --json --report DIRr.jsonl", 0, {}, ""},
        ModeCase{"ListVersions",
                 "QXSIM_UNITS=QA,QB QXSIM_UNIT_QB=FLASH=current",
                 "--list --versions",
                 0,
                 {},
                 ""},
        ModeCase{"ListVersionsJson", "QXSIM_UNITS=QA,QB", "--list --versions --json", 0, {}, ""},
        ModeCase{"All",
                 "QXSIM_UNITS=QA,QB QXSIM_UNIT_QB=FLASH=current",
                 "--all --yes --log-dir DIRlogs",
                 0,
                 {"QA", "QB"},
                 "--yes"},
        ModeCase{"AllCheck",
                 "QXSIM_UNITS=QA,QB QXSIM_FLASH=current",
                 "--all --check --log-dir DIRlogs",
                 0,
                 {"QA", "QB"},
                 "--check"},
        ModeCase{"Watch",
                 "QXSIM_UNITS=QA,QB",
                 "--watch --yes --max 2 --log-dir DIRlogs",
                 0,
                 {"QA", "QB"},
                 "--yes"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
