// Station mode as a technician's bench sees it: qxflash --watch against simulated units that a
// plug script plugs in and pulls out while it runs (instant timing). The plug storm: ten units
// at staggered times, two pulled out during their update and plugged back, one with a fault and
// one FTDI device that is not a unit; then the same storm ended by Ctrl+C; and the interlock
// without a terminal.
#include "qxflash_process.h"
#include "scratch_dir.h"
#include "station_process.h"

#include "FwRelease.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using nlohmann::json;

const char* const kSerials[] = {"S0", "S1", "S2", "S3", "S4", "S5", "S6", "S7", "S8", "S9"};

// Ten units 0.15 s apart; S2 and S5 pulled out while being programmed and back 0.8 s later; S7 gets
// a NACK at its 40th request; FT is another FTDI device.
std::string StormScript() {
    std::string script;
    for (int i = 0; i < 10; ++i) {
        script += std::to_string(i * 150 / 1000) + "." + std::to_string(i * 150 % 1000 / 100) +
                  std::to_string(i * 150 % 100 / 10) + " plug " + kSerials[i] + "\n";
    }
    script += "@300 unplug S2\n+0.8 plug S2\n@500 unplug S5\n+0.8 plug S5\n0.5 plug FT\n";
    return script;
}

std::vector<std::string> StormEnvironment(const qxtest::ScratchDir& dir) {
    std::ofstream(dir.File("plug.txt"), std::ios::binary) << StormScript();
    return {"LD_LIBRARY_PATH=" QXSIM_DIR,
            "QXSIM_UNITS=S0,S1,S2,S3,S4,S5,S6,S7,S8,S9,FT",
            "QXSIM_UNIT_FT=DESCRIPTION=USB Serial Cable",
            "QXSIM_UNIT_S7=FAULTS=nack@40",
            "QXSIM_FLASH=old",
            "QXSIM_FLASH_FILE=" + dir.File("flash.bin"),
            "QXSIM_PLUG=" + dir.File("plug.txt")};
}

using qxtest::Records;
using qxtest::Station;

// The summary table's row of `serial`.
std::string RowOf(const std::string& table, const std::string& serial) {
    const std::size_t start = table.find("\n" + serial + " ");
    if (start == std::string::npos) {
        return "";
    }
    return table.substr(start + 1, table.find('\n', start + 1) - start - 1);
}

// No two runs of one serial overlap: each record's start comes after the previous one's end
// (ISO 8601 UTC times compare as text).
void ExpectOneWorkerPerSerial(const std::vector<json>& records) {
    std::map<std::string, std::string> lastEnd;
    for (const json& r : records) {
        const std::string serial = r["serial"];
        if (lastEnd.count(serial) != 0) {
            EXPECT_GE(r["start"].get<std::string>(), lastEnd[serial]) << serial;
        }
        lastEnd[serial] = r["end"];
    }
}

TEST(WatchProcess, ThePlugStormUpdatesEveryUnitOnceAndFlagsTheRest) {
    qxtest::ScratchDir dir;
    const std::string logs = dir.File("logs");
    const std::string report = dir.File("records.jsonl");
    const std::string recording = dir.File("calls.rec");
    // Ten units and the two interrupted runs: the station ends by itself.
    Station station(dir,
                    {"--watch", "--yes", "--max", "12", "--log-dir", logs, "--json", "--report",
                     report, "--record", recording},
                    StormEnvironment(dir));
    const int status = station.Wait();
    const std::string out = station.Out();
    EXPECT_EQ(status, 1) << out << station.Err();

    const std::vector<json> records = Records(report);
    ASSERT_EQ(records.size(), 12u) << out;
    std::map<std::string, std::vector<json>> bySerial;
    for (const json& r : records) {
        bySerial[r["serial"]].push_back(r);
        for (const char* field : {"version_before", "version_after", "start", "end", "requests",
                                  "location", "plug_in", "run", "after"}) {
            EXPECT_TRUE(r.contains(field)) << field << " in " << r.dump();
        }
    }
    ExpectOneWorkerPerSerial(records);
    EXPECT_EQ(bySerial.count("FT"), 0u);
    for (const char* serial : kSerials) {
        const std::vector<json>& runs = bySerial[serial];
        const std::string s = serial;
        int updated = 0;
        for (const json& r : runs) {
            updated += r["result"] == "updated" ? 1 : 0;
        }
        if (s == "S7") {
            ASSERT_EQ(runs.size(), 1u);
            EXPECT_EQ(runs[0]["result"], "failed");
            EXPECT_EQ(updated, 0);
        } else if (s == "S2" || s == "S5") {
            ASSERT_EQ(runs.size(), 2u) << s;
            EXPECT_EQ(runs[0]["result"], "interrupted") << s;
            EXPECT_EQ(runs[0]["plug_in"], 1);
            EXPECT_EQ(runs[1]["result"], "updated") << s;
            EXPECT_EQ(runs[1]["plug_in"], 2);
            EXPECT_EQ(runs[1]["run"], 2);
            EXPECT_EQ(runs[1]["after"], "interrupted");
            EXPECT_EQ(updated, 1);
        } else {
            ASSERT_EQ(runs.size(), 1u) << s;
            EXPECT_EQ(updated, 1) << s;
        }
        const std::string unitFlash = qxtest::ReadText(dir.File("flash-" + s + ".bin"));
        EXPECT_EQ(unitFlash.compare(
                      0, FW_IMAGE_SIZE,
                      std::string(reinterpret_cast<const char*>(FW_IMAGE), FW_IMAGE_SIZE)) == 0,
                  s != "S7")
            << s;
        EXPECT_TRUE(std::filesystem::exists(logs + "/" + s + ".log")) << s;
    }
    // The other FTDI device: shown as ignored, never opened (no worker, no open in the
    // station's own driver calls).
    EXPECT_NE(out.find("FT 0x101B: ignored: not a unit (USB Serial Cable)"), std::string::npos)
        << out;
    EXPECT_FALSE(std::filesystem::exists(logs + "/FT.log"));
    EXPECT_FALSE(std::filesystem::exists(dir.File("calls-FT.rec")));
    EXPECT_EQ(qxtest::ReadText(recording).find("FT_Open"), std::string::npos);
    // The interrupted unit's log holds both runs.
    EXPECT_EQ(Station::Count(qxtest::ReadText(logs + "/S2.log"), "--STEP1--"), 2);
    EXPECT_NE(out.find("S2: interrupted: the unit was unplugged during the run"),
              std::string::npos);
    // The summary: each unit once with its final state and its runs; S2 and S5, updated after
    // their replug, count as done, and the count is of units. S7's failure makes the exit 1.
    const std::string table = out.substr(out.find("SERIAL  BEFORE  RESULT"));
    for (const char* serial : kSerials) {
        EXPECT_EQ(Station::Count(table, std::string("\n") + serial + " "), 1) << table;
    }
    for (const char* serial : {"S2", "S5"}) {
        const std::string row = RowOf(table, serial);
        EXPECT_EQ(row.rfind(std::string(serial) + "      v1.10   done: updated ", 0), 0u) << row;
        EXPECT_NE(row.find("  interrupted, done  "), std::string::npos) << row;
    }
    EXPECT_EQ(RowOf(table, "S7").rfind("S7      v1.10   failed: NACK Response received (Erc=x)", 0),
              0u)
        << table;
    EXPECT_EQ(table.find("FT "), std::string::npos) << table;
    EXPECT_NE(out.find("\nqxflash: 1 of 10 unit(s) not done: S7 (failed)\n"), std::string::npos)
        << out;
    // Each plain line of an event starts with its local time.
    const std::size_t plugged = out.find(": plugged in\n");
    ASSERT_NE(plugged, std::string::npos) << out;
    const std::size_t lineStart = out.rfind('\n', plugged) + 1;
    EXPECT_TRUE(std::regex_match(out.substr(lineStart, 20),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )")))
        << out.substr(lineStart, 40);
}

TEST(WatchProcess, CtrlCInTheStormEndsCleanly) {
    qxtest::ScratchDir dir;
    const std::string report = dir.File("records.jsonl");
    Station station(
        dir, {"--watch", "--yes", "--log-dir", dir.File("logs"), "--json", "--report", report},
        StormEnvironment(dir));
    ASSERT_TRUE(station.WaitFor("worker started", 3, 20)) << station.Out();
    station.Interrupt();
    const int status = station.Wait();
    const std::string out = station.Out();
    EXPECT_NE(status, -1) << out;
    // No worker starts after the stop, and every worker that started has its record.
    const int started = Station::Count(out, "worker started");
    EXPECT_LT(started, 12) << out;
    const std::vector<json> records = Records(report);
    EXPECT_EQ(static_cast<int>(records.size()), started) << out;
    ExpectOneWorkerPerSerial(records);
    EXPECT_NE(out.find("SERIAL  BEFORE  RESULT"), std::string::npos) << out;
    EXPECT_NE(out.find(" unit(s)"), std::string::npos) << out;
    // A run that the stop cut short ends in the interruption's line, and makes the exit 130.
    bool cutShort = false;
    for (const json& r : records) {
        if (r["result"] == "interrupted" &&
            r["error"].get<std::string>().rfind("##WARNING##: Update interrupted", 0) == 0) {
            cutShort = true;
        }
    }
    if (cutShort) {
        EXPECT_EQ(status, 130) << out;
    }
}

// A stop while a unit is being programmed: the station passes it to the worker, which stops at
// its next request and says that the image is incomplete; no unit plugged in afterwards is
// started; exit 130.
TEST(WatchProcess, AStopReachesTheRunningWorkerAndEndsItsRunAsInterrupted) {
    qxtest::ScratchDir dir;
    const std::string logs = dir.File("logs");
    const std::string report = dir.File("records.jsonl");
    std::ofstream(dir.File("plug.txt"), std::ios::binary) << "0.1 plug QB\n30 plug QC\n";
    // QB tells the station at its 300th request (programming), as a Ctrl+C would.
    Station station(dir, {"--watch", "--yes", "--log-dir", logs, "--json", "--report", report},
                    {"LD_LIBRARY_PATH=" QXSIM_DIR, "QXSIM_UNITS=QB,QC", "QXSIM_FLASH=old",
                     "QXSIM_FLASH_FILE=" + dir.File("flash.bin"), "QXSIM_INTERRUPT=300@parent",
                     "QXSIM_PLUG=" + dir.File("plug.txt")});
    const int status = station.Wait();
    const std::string out = station.Out();
    EXPECT_EQ(status, 130) << out << station.Err();
    const std::vector<json> records = Records(report);
    ASSERT_EQ(records.size(), 1u) << out;
    EXPECT_EQ(records[0]["serial"], "QB");
    EXPECT_EQ(records[0]["result"], "interrupted");
    // The stop travels through the station, so on a busy machine QB may have finished programming
    // before it hears it; the log ends in the interruption's line either way. Stopped while it
    // verifies the new image, the log's line is the plain one, but the image is still unproven:
    // the station's line follows the record's image_incomplete.
    const std::string error = records[0]["error"];
    EXPECT_TRUE(error ==
                    "##WARNING##: Update interrupted: the firmware image is incomplete, update "
                    "the unit again before use" ||
                error == "##WARNING##: Update interrupted")
        << error;
    const bool incomplete = records[0]["image_incomplete"].get<bool>();
    EXPECT_TRUE(incomplete || error == "##WARNING##: Update interrupted") << error;
    EXPECT_GE(records[0]["requests"].get<int>(), 300);
    const std::string log = qxtest::ReadText(logs + "/QB.log");
    EXPECT_NE(log.find("\n" + error + "\n"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(logs + "/QC.log"));
    EXPECT_NE(out.find(incomplete ? "QB: interrupted: the firmware image is incomplete, update "
                                    "the unit again before use\n"
                                  : "QB: interrupted\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("qxflash: 1 of 1 unit(s) not done: QB (interrupted)"), std::string::npos)
        << out;
}

struct StopCase {
    const char* name;
    const char* mode; // --all or --watch
    int signal;
};

class StopWhileProgramming : public ::testing::TestWithParam<StopCase> {};

// A stop request while two units are being programmed (real timing, so that programming takes
// seconds): every worker stops at its next request and leaves its record, and the runner writes
// them all to the report, prints the summary and exits with 130.
TEST_P(StopWhileProgramming, EveryRecordTheReportAndTheSummaryThen130) {
    const StopCase& c = GetParam();
    qxtest::ScratchDir dir;
    const std::string logs = dir.File("logs");
    const std::string report = dir.File("records.jsonl");
    std::ofstream(dir.File("plug.txt"), std::ios::binary) << "0.1 plug QA\n0.1 plug QB\n";
    std::vector<std::string> environment{"LD_LIBRARY_PATH=" QXSIM_DIR, "QXSIM_UNITS=QA,QB",
                                         "QXSIM_FLASH=old", "QXSIM_TIMING=real",
                                         "QXSIM_FLASH_FILE=" + dir.File("flash.bin")};
    if (std::string(c.mode) == "--watch") {
        environment.push_back("QXSIM_PLUG=" + dir.File("plug.txt"));
    }
    Station station(dir, {c.mode, "--yes", "--log-dir", logs, "--json", "--report", report},
                    environment);
    ASSERT_TRUE(station.WaitFor(": step 5, ", 2, 60)) << station.Out() << station.Err();
    station.Signal(c.signal);
    const int status = station.Wait();
    const std::string out = station.Out();
    EXPECT_EQ(status, 130) << out << station.Err();
    const std::vector<json> records = Records(report);
    ASSERT_EQ(records.size(), 2u) << out;
    for (const json& r : records) {
        EXPECT_EQ(r["result"], "interrupted") << r.dump();
        EXPECT_EQ(r["image_incomplete"], true) << r.dump();
        EXPECT_EQ(r["error"],
                  "##WARNING##: Update interrupted: the firmware image is incomplete, update the "
                  "unit again before use");
    }
    EXPECT_NE(out.find("SERIAL  BEFORE  RESULT"), std::string::npos) << out;
    EXPECT_NE(out.find("qxflash: 2 of 2 unit(s) not done: QA (interrupted), QB (interrupted)\n"),
              std::string::npos)
        << out;
}

INSTANTIATE_TEST_SUITE_P(Table, StopWhileProgramming,
                         ::testing::Values(StopCase{"AllTerm", "--all", SIGTERM},
                                           StopCase{"WatchTerm", "--watch", SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

// A station whose driver can't be loaded knows nothing of what is connected: it says so and ends
// with the failure's status at once, instead of waiting for units it can never see.
TEST(WatchProcess, ADriverThatCannotBeLoadedEndsTheStationAtOnce) {
    qxtest::ScratchDir dir;
    Station station(dir, {"--watch", "--yes", "--log-dir", dir.File("logs")},
                    {"LD_LIBRARY_PATH=" + dir.File("nowhere"), "QXFLASH_BACKEND=d2xx"});
    const int status = station.WaitExit(20);
    EXPECT_EQ(status, 1) << station.Out() << station.Err();
    EXPECT_NE(station.Err().find("Unable to open FTDI DLL"), std::string::npos) << station.Err();
    EXPECT_NE(station.Out().find("qxflash: the station did not start: the device list failed; "
                                 "nothing was programmed\n"),
              std::string::npos)
        << station.Out();
}

TEST(WatchProcess, WithoutATerminalItRefusesUnlessYesOrCheck) {
    qxtest::ScratchDir dir;
    const qxtest::Result result =
        qxtest::RunQxflash("QXSIM_UNITS=QA", "--watch --log-dir " + dir.File("logs"));
    EXPECT_EQ(result.status, 64);
    EXPECT_EQ(result.out,
              "qxflash: --watch asks once before it programs, and there is no terminal to ask: "
              "--yes programs every unit, --check only verifies\n");
    EXPECT_FALSE(std::filesystem::exists(dir.File("logs")));
}

} // namespace
