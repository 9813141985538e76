// --jobs N on the runners over several units (--all, --watch) against simulated units: no more
// than N workers at once, the others waiting their turn; every unit updated once with its record,
// and the tally right; a stop request while units wait ends those unstarted and untouched.
#include "qxflash_process.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using nlohmann::json;

const std::vector<std::string> kUnits = {"J1", "J2", "J3", "J4", "J5"};

std::vector<json> Records(const std::string& path) {
    std::vector<json> records;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        records.push_back(json::parse(line));
    }
    return records;
}

// The version record's last byte in a unit's flash file: 0x20 for 1.20, 0x10 for the old 1.10.
int VersionByte(const qxtest::ScratchDir& dir, const std::string& serial) {
    std::ifstream in(dir.File("flash-" + serial + ".bin"), std::ios::binary);
    in.seekg(0x3FFFF);
    const int byte = in.get();
    return byte;
}

// The most runs that overlapped at one moment, from the records' start and end stamps (ISO 8601
// UTC, so their text sorts as their time does).
int MostAtOnce(const std::vector<json>& records) {
    std::vector<std::pair<std::string, int>> moments;
    for (const json& r : records) {
        moments.emplace_back(r["start"].get<std::string>(), 1);
        moments.emplace_back(r["end"].get<std::string>(), -1);
    }
    // An end before a start at the same stamp: one run handing over to the next.
    std::sort(moments.begin(), moments.end());
    int now = 0;
    int most = 0;
    for (const auto& moment : moments) {
        now += moment.second;
        most = std::max(most, now);
    }
    return most;
}

// Shell assignments for five old units with their flash files in `dir`, plugged in at once for
// --watch.
std::string Environment(const qxtest::ScratchDir& dir, const std::string& mode) {
    std::string units;
    std::string plug;
    for (const std::string& serial : kUnits) {
        units += (units.empty() ? "" : ",") + serial;
        plug += "0 plug " + serial + "\n";
    }
    std::string environment =
        "QXSIM_UNITS=" + units + " QXSIM_FLASH=old QXSIM_FLASH_FILE=" + dir.File("flash.bin");
    if (mode == "--watch") {
        std::ofstream(dir.File("plug.txt"), std::ios::binary) << plug;
        environment += " QXSIM_PLUG=" + dir.File("plug.txt");
    }
    return environment;
}

std::string ModeArgs(const std::string& mode) {
    return mode == "--watch" ? "--watch --max " + std::to_string(kUnits.size()) : "--all";
}

struct JobsCase {
    const char* name;
    const char* mode;
    int jobs;
    int most; // workers at once at most
    bool waits;
};

class JobsProcess : public ::testing::TestWithParam<JobsCase> {};

TEST_P(JobsProcess, NoMoreWorkersAtOnceAndEveryUnitUpdatedOnce) {
    const JobsCase& c = GetParam();
    qxtest::ScratchDir dir;
    const std::string report = dir.File("records.jsonl");
    const qxtest::Result r =
        qxtest::RunQxflash(Environment(dir, c.mode),
                           ModeArgs(c.mode) + " --yes --jobs " + std::to_string(c.jobs) +
                               " --log-dir " + dir.File("logs") + " --json --report " + report);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<json> records = Records(report);
    ASSERT_EQ(records.size(), kUnits.size()) << r.out;
    std::vector<std::string> serials;
    for (const json& record : records) {
        EXPECT_EQ(record["result"], "updated") << record.dump();
        serials.push_back(record["serial"]);
    }
    std::sort(serials.begin(), serials.end());
    EXPECT_EQ(serials, kUnits);
    for (const std::string& serial : kUnits) {
        EXPECT_EQ(VersionByte(dir, serial), 0x20) << serial;
        // Each unit's own record file holds its one run.
        EXPECT_EQ(Records(dir.File("logs/" + serial + ".json")).size(), 1u) << serial;
    }
    EXPECT_LE(MostAtOnce(records), c.most) << r.out;
    EXPECT_EQ(r.out.find("waiting for its turn") != std::string::npos, c.waits) << r.out;
    EXPECT_NE(r.out.find("SERIAL  BEFORE  RESULT"), std::string::npos) << r.out;
    for (const std::string& serial : kUnits) {
        EXPECT_NE(r.out.find("\n" + serial + "      v1.10   done: updated"), std::string::npos)
            << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, JobsProcess,
                         ::testing::Values(JobsCase{"AllOneAtATime", "--all", 1, 1, true},
                                           JobsCase{"AllTwo", "--all", 2, 2, true},
                                           JobsCase{"AllMoreThanUnits", "--all", 9, 5, false},
                                           JobsCase{"WatchOneAtATime", "--watch", 1, 1, true},
                                           JobsCase{"WatchTwo", "--watch", 2, 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

class JobsStopProcess : public ::testing::TestWithParam<const char*> {};

// The first unit's worker passes a Ctrl+C to the runner while the others wait for their turn: it
// stops at its next request, the waiting ones never start and their units stay as they were;
// every unit still has its record, the summary names them all, and the exit is 130.
TEST_P(JobsStopProcess, TheWaitingUnitsEndUnstartedAndUntouched) {
    const std::string mode = GetParam();
    qxtest::ScratchDir dir;
    const std::string report = dir.File("records.jsonl");
    const qxtest::Result r =
        qxtest::RunQxflash(Environment(dir, mode) + " QXSIM_INTERRUPT=300@parent",
                           ModeArgs(mode) + " --yes --jobs 1 --log-dir " + dir.File("logs") +
                               " --json --report " + report);
    EXPECT_EQ(r.status, 130) << r.out << r.err;
    const std::vector<json> records = Records(report);
    ASSERT_EQ(records.size(), kUnits.size()) << r.out;
    int unstarted = 0;
    for (const json& record : records) {
        EXPECT_EQ(record["result"], "interrupted") << record.dump();
        const std::string serial = record["serial"];
        if (record["error"].get<std::string>().find(
                "stopped while it waited for its turn; the unit is untouched") !=
            std::string::npos) {
            ++unstarted;
            EXPECT_EQ(VersionByte(dir, serial), 0x10) << serial;
        }
    }
    EXPECT_EQ(unstarted, static_cast<int>(kUnits.size()) - 1) << r.out;
    EXPECT_NE(r.out.find("5 of 5 unit(s) not done"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Modes, JobsStopProcess, ::testing::Values("--all", "--watch"),
                         [](const auto& info) { return std::string(info.param + 2); });

// A station unit unplugged while it waits for its turn never gets a worker: its record says it
// was unplugged, and its flash is as it was. The first unit holds the one worker meanwhile: its
// reply never comes (real timing, so that the read time-out takes its six seconds).
TEST(JobsWatchProcess, AUnitUnpluggedWhileItWaitsNeverStarts) {
    qxtest::ScratchDir dir;
    const std::string report = dir.File("records.jsonl");
    std::ofstream(dir.File("plug.txt"), std::ios::binary) << "0 plug J1\n0 plug J2\n1 unplug J2\n";
    const qxtest::Result r = qxtest::RunQxflash(
        "QXSIM_UNITS=J1,J2 QXSIM_UNIT_J1=FAULTS=noreply@2 QXSIM_TIMING=real QXSIM_FLASH=old "
        "QXSIM_FLASH_FILE=" +
            dir.File("flash.bin") + " QXSIM_PLUG=" + dir.File("plug.txt"),
        "--watch --yes --jobs 1 --max 2 --log-dir " + dir.File("logs") + " --json --report " +
            report);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("J2: waiting for its turn (run 1)"), std::string::npos) << r.out;
    const std::vector<json> records = Records(report);
    ASSERT_EQ(records.size(), 2u) << r.out;
    // J2's end comes first: J1 still waits for its reply.
    EXPECT_EQ(records[0]["serial"], "J2");
    EXPECT_EQ(records[0]["result"], "interrupted");
    EXPECT_EQ(records[0]["error"], "the unit was unplugged during the run");
    EXPECT_EQ(records[1]["serial"], "J1");
    EXPECT_EQ(records[1]["result"], "failed");
    EXPECT_EQ(VersionByte(dir, "J2"), 0x10);
    EXPECT_EQ(r.out.find("J2: step"), std::string::npos) << r.out;
}

} // namespace
