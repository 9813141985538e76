// The runners over several units (--all, --watch) at their edges, against simulated units: units
// that share a serial number or have an odd one, a worker killed while it programs, records that
// agree wherever they are written, outputs that fail while the station runs, a log folder that
// goes away, and a unit that another program holds.
#include "qxflash_process.h"
#include "station_process.h"

#include "FwRelease.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/file.h>
#include <sys/resource.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using qxtest::Records;
using qxtest::Station;

const std::string kIncompleteAdvice =
    "the firmware image is incomplete, update the unit again before use";

// Whether the unit's flash file holds the release's image.
bool HoldsTheRelease(const std::string& flashFile) {
    const std::string flash = qxtest::ReadText(flashFile);
    return flash.size() >= FW_IMAGE_SIZE &&
           flash.compare(0, FW_IMAGE_SIZE,
                         std::string(reinterpret_cast<const char*>(FW_IMAGE), FW_IMAGE_SIZE)) == 0;
}

// The simulator with `units` (QXSIM_UNITS), flash files in `dir` and the extra settings.
std::vector<std::string> Units(const qxtest::ScratchDir& dir, const std::string& units,
                               const std::vector<std::string>& extra = {}) {
    std::vector<std::string> environment{"LD_LIBRARY_PATH=" QXSIM_DIR, "QXSIM_UNITS=" + units,
                                         "QXSIM_FLASH=old",
                                         "QXSIM_FLASH_FILE=" + dir.File("flash.bin")};
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
}

// The names of the files in `folder` that end in `ending`.
std::set<std::string> FilesEndingIn(const std::string& folder, const std::string& ending) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > ending.size() &&
            name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
            names.insert(name);
        }
    }
    return names;
}

struct SharedCase {
    const char* name;
    std::vector<std::string> args; // DIR/ is the scratch folder's
    bool plugged;                  // the units come by a plug script (a station's)
};

class SharedSerial : public testing::TestWithParam<SharedCase> {};

// Two units with one serial number (EEPROMs never programmed): each is updated, by its location,
// each has its own record, log and record file, and the summary names both.
TEST_P(SharedSerial, EveryUnitIsUpdatedAndNamedByItsLocation) {
    qxtest::ScratchDir dir;
    std::ofstream(dir.File("plug.txt")) << "0.1 plug QA\n0.2 plug QB\n";
    std::vector<std::string> args;
    for (const std::string& arg : GetParam().args) {
        args.push_back(arg.rfind("DIR/", 0) == 0 ? dir.File(arg.substr(4)) : arg);
    }
    std::vector<std::string> settings{"QXSIM_UNIT_QB=SERIAL=QA"};
    if (GetParam().plugged) {
        settings.push_back("QXSIM_PLUG=" + dir.File("plug.txt"));
    }
    Station station(dir, args, Units(dir, "QA,QB", settings));
    const int status = station.WaitExit(60);
    const std::string out = station.Out();
    EXPECT_EQ(status, 0) << out << station.Err();
    EXPECT_TRUE(HoldsTheRelease(dir.File("flash-QA.bin")));
    EXPECT_TRUE(HoldsTheRelease(dir.File("flash-QB.bin")));
    const std::vector<json> records = Records(dir.File("r.jsonl"));
    ASSERT_EQ(records.size(), 2u) << out;
    std::set<std::uint32_t> locations;
    for (const json& r : records) {
        EXPECT_EQ(r["serial"], "QA");
        EXPECT_EQ(r["result"], "updated");
        locations.insert(r["location"].get<std::uint32_t>());
    }
    EXPECT_EQ(locations, (std::set<std::uint32_t>{0x1011, 0x1012}));
    EXPECT_EQ(FilesEndingIn(dir.File("logs"), ".log").size(), 2u);
    EXPECT_EQ(FilesEndingIn(dir.File("logs"), ".json").size(), 2u);
    EXPECT_NE(out.find("qxflash: all 2 unit(s) done"), std::string::npos) << out;
    EXPECT_NE(out.find("\nQA@0x1012 "), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Table, SharedSerial,
                         testing::Values(SharedCase{"All",
                                                    {"--all", "--yes", "--log-dir", "DIR/logs",
                                                     "--json", "--report", "DIR/r.jsonl"},
                                                    false},
                                         SharedCase{"Watch",
                                                    {"--watch", "--yes", "--max", "2", "--log-dir",
                                                     "DIR/logs", "--json", "--report",
                                                     "DIR/r.jsonl"},
                                                    true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A serial number that starts with '-' or is empty reaches the worker whole (or the location
// alone picks the unit): both units are updated, each with files of its own.
TEST(StationEdges, ADashLedOrEmptySerialNumberIsUpdatedLikeAnyOther) {
    qxtest::ScratchDir dir;
    const std::string logs = dir.File("logs");
    const qxtest::Result r = [&] {
        std::string environment;
        for (const std::string& e :
             Units(dir, "QA,QB", {"QXSIM_UNIT_QA=SERIAL=-x", "QXSIM_UNIT_QB=SERIAL="})) {
            environment += "'" + e + "' ";
        }
        return qxtest::RunQxflash(environment, "--all --yes --log-dir " + logs +
                                                   " --json --report " + dir.File("r.jsonl"));
    }();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(HoldsTheRelease(dir.File("flash-QA.bin")));
    EXPECT_TRUE(HoldsTheRelease(dir.File("flash-QB.bin")));
    std::set<std::string> serials;
    for (const json& record : Records(dir.File("r.jsonl"))) {
        EXPECT_EQ(record["result"], "updated") << record.dump();
        serials.insert(record["serial"].is_null() ? "" : record["serial"].get<std::string>());
    }
    EXPECT_EQ(serials, (std::set<std::string>{"-x", ""}));
    EXPECT_EQ(FilesEndingIn(logs, ".log").size(), 2u);
    for (const std::string& name : FilesEndingIn(logs, ".log")) {
        EXPECT_NE(qxtest::ReadText(logs + "/" + name).find("------------------------ End"),
                  std::string::npos)
            << name;
    }
}

// A worker killed with SIGKILL while it programs leaves no record of its own: the runner's says
// that it was killed, that the image is incomplete and what to do, and the unit's record file
// holds it whole.
TEST(StationEdges, AKilledWorkersRecordNamesTheSignalAndTheIncompleteImage) {
    qxtest::ScratchDir dir;
    const std::string logs = dir.File("logs");
    Station station(
        dir, {"--all", "--yes", "--log-dir", logs, "--json", "--report", dir.File("r.jsonl")},
        Units(dir, "QA", {"QXSIM_TIMING=real"}));
    ASSERT_TRUE(station.WaitFor("QA: step 5, ", 1, 60)) << station.Out() << station.Err();
    const std::vector<pid_t> workers = station.Children();
    ASSERT_EQ(workers.size(), 1u);
    kill(workers[0], SIGKILL);
    EXPECT_EQ(station.WaitExit(60), 1) << station.Out() << station.Err();
    const std::vector<json> records = Records(dir.File("r.jsonl"));
    ASSERT_EQ(records.size(), 1u);
    const json& record = records[0];
    EXPECT_EQ(record["result"], "failed");
    EXPECT_EQ(record["error"], "killed by signal 9 (SIGKILL)");
    EXPECT_EQ(record["image_incomplete"], true);
    EXPECT_EQ(record["advice"], kIncompleteAdvice);
    const std::vector<json> kept = Records(logs + "/QA.json");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0], record);
}

// Every run's record is the same in the report and in the unit's record file, which keeps every
// run; the unit's log tells its runs apart by a dated line. --watch and --all alike, and a second
// session in the same log folder adds to both.
TEST(StationEdges, RecordsAgreeWhereverTheyAreWrittenAndRunsAreToldApart) {
    qxtest::ScratchDir dir;
    const std::string logs = dir.File("logs");
    const std::string report = dir.File("r.jsonl");
    std::ofstream(dir.File("plug.txt")) << "0.1 plug QA\n2 unplug QA\n2.3 plug QA\n";
    Station station(
        dir, {"--watch", "--yes", "--max", "2", "--log-dir", logs, "--json", "--report", report},
        Units(dir, "QA", {"QXSIM_PLUG=" + dir.File("plug.txt")}));
    ASSERT_EQ(station.WaitExit(60), 0) << station.Out() << station.Err();
    const qxtest::Result again =
        qxtest::RunQxflash("QXSIM_UNITS=QA QXSIM_FLASH=current",
                           "--all --check --log-dir " + logs + " --json --report " + report);
    EXPECT_EQ(again.status, 0) << again.out << again.err;

    const std::vector<json> reported = Records(report);
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_EQ(Records(logs + "/QA.json"), reported);
    for (const char* field : {"location", "plug_in", "run", "after", "advice"}) {
        for (const json& r : reported) {
            EXPECT_TRUE(r.contains(field)) << field << " in " << r.dump();
        }
    }
    EXPECT_EQ(reported[1]["run"], 2);
    EXPECT_EQ(reported[1]["after"], "updated");
    const std::string log = qxtest::ReadText(logs + "/QA.log");
    EXPECT_EQ(Station::Count(log, "--STEP1--"), 3);
    EXPECT_EQ(Station::Count(log, " qxflash run of QA at 0x1011 ====\n"), 2) << log;
    EXPECT_EQ(log.rfind("==== ", 0), std::string::npos) << log; // nothing before the first run
}

// A record that can't be written stops the station at once, with the system's reason: it takes
// no new unit and ends with 1, instead of showing "done" for runs whose records are lost.
TEST(StationEdges, AReportThatCannotBeWrittenStopsTheStationAtOnce) {
    qxtest::ScratchDir dir;
    std::ofstream(dir.File("plug.txt")) << "0.1 plug QA\n20 plug QB\n";
    // The records take standard output, whose reader has gone.
    Station station(dir, {"--watch", "--yes", "--log-dir", dir.File("logs"), "--json"},
                    Units(dir, "QA,QB", {"QXSIM_PLUG=" + dir.File("plug.txt")}), true);
    EXPECT_EQ(station.WaitExit(15), 1) << station.Err();
    EXPECT_NE(station.Err().find("qxflash: stopping: cannot write the report '(standard output)': "
                                 "Broken pipe; no new runs"),
              std::string::npos)
        << station.Err();
    EXPECT_EQ(Station::Count(station.Err(), "cannot write the report"), 1) << station.Err();
    EXPECT_FALSE(HoldsTheRelease(dir.File("flash-QB.bin")));
    // The unit's own record file still has the run.
    EXPECT_EQ(Records(dir.File("logs/QA.json")).size(), 1u);
}

// A unit log that can't be written starts no worker: the station says why and stops; the unit is
// untouched.
TEST(StationEdges, AUnitLogThatCannotBeWrittenStopsTheStation) {
    qxtest::ScratchDir dir;
    const std::string logs = dir.File("logs");
    std::filesystem::create_directories(logs + "/QB.log"); // a folder where the log would go
    std::ofstream(dir.File("plug.txt")) << "0.1 plug QA\n1 plug QB\n20 plug QC\n";
    Station station(dir, {"--watch", "--yes", "--log-dir", logs},
                    Units(dir, "QA,QB,QC", {"QXSIM_PLUG=" + dir.File("plug.txt")}));
    EXPECT_EQ(station.WaitExit(15), 1) << station.Out() << station.Err();
    EXPECT_NE(station.Out().find("qxflash: stopping: cannot write the unit log '" + logs +
                                 "/QB.log': Is a directory; no new runs"),
              std::string::npos)
        << station.Out();
    EXPECT_TRUE(HoldsTheRelease(dir.File("flash-QA.bin")));
    EXPECT_FALSE(HoldsTheRelease(dir.File("flash-QB.bin")));
    EXPECT_FALSE(HoldsTheRelease(dir.File("flash-QC.bin")));
}

// A unit log that fails while a run writes it (here a file size limit, as a full disk would)
// stops the station with the reason once the run has ended; the next unit is not started.
TEST(StationEdges, AUnitLogThatFailsDuringARunStopsTheStation) {
    qxtest::ScratchDir dir;
    const std::string logs = dir.File("logs");
    std::ofstream(dir.File("plug.txt")) << "0.1 plug QA\n20 plug QB\n";
    // An earlier session's log takes the file up to near the limit, so that only this run's
    // lines pass it. The limit and an ignored SIGXFSZ reach the station through the spawn; the
    // units keep no flash files, which the limit would cut as well.
    std::filesystem::create_directories(logs);
    std::ofstream(logs + "/QA.log") << std::string(5000, '.') << "\n";
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const rlimit small{5200, before.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    Station station(dir, {"--watch", "--yes", "--log-dir", logs},
                    {"LD_LIBRARY_PATH=" QXSIM_DIR, "QXSIM_UNITS=QA,QB", "QXSIM_FLASH=old",
                     "QXSIM_PLUG=" + dir.File("plug.txt")});
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    EXPECT_EQ(station.WaitExit(15), 1) << station.Out() << station.Err();
    EXPECT_NE(station.Out().find("qxflash: stopping: cannot write the unit log '" + logs +
                                 "/QA.log': File too large; no new runs"),
              std::string::npos)
        << station.Out();
    EXPECT_EQ(station.Out().find("QB: worker started"), std::string::npos) << station.Out();
}

// A log folder deleted while the station runs is made again for the next unit, whose run and
// record are as any other's.
TEST(StationEdges, ADeletedLogFolderIsMadeAgain) {
    qxtest::ScratchDir dir;
    const std::string logs = dir.File("logs");
    std::ofstream(dir.File("plug.txt")) << "0.1 plug QA\n3 plug QB\n";
    Station station(dir, {"--watch", "--yes", "--max", "2", "--log-dir", logs},
                    Units(dir, "QA,QB", {"QXSIM_PLUG=" + dir.File("plug.txt")}));
    ASSERT_TRUE(station.WaitFor("QA: done", 1, 30)) << station.Out() << station.Err();
    std::filesystem::remove_all(logs);
    EXPECT_EQ(station.WaitExit(60), 0) << station.Out() << station.Err();
    EXPECT_TRUE(HoldsTheRelease(dir.File("flash-QB.bin")));
    const std::vector<json> records = Records(logs + "/QB.json");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["result"], "updated");
    EXPECT_NE(qxtest::ReadText(logs + "/QB.log").find("------------------------ End"),
              std::string::npos);
}

// A unit that another program holds (a second station) is waited for and shown as in use, not
// started and failed; once it is free it is updated, with one record.
TEST(StationEdges, AUnitHeldByAnotherProgramIsWaitedFor) {
    qxtest::ScratchDir dir;
    std::ofstream(dir.File("plug.txt")) << "0.1 plug QA\n";
    // The other program: it holds the unit's lock, as an open of it in another process does.
    // Not inherited by the station, or the lock would stay held through its copy.
    const int held =
        open(dir.File("flash-QA.bin.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const std::string report = dir.File("r.jsonl");
    Station station(dir,
                    {"--watch", "--yes", "--max", "1", "--log-dir", dir.File("logs"), "--json",
                     "--report", report},
                    Units(dir, "QA", {"QXSIM_PLUG=" + dir.File("plug.txt")}));
    EXPECT_TRUE(station.WaitFor("QA: in use by another program: waiting", 1, 30)) << station.Out();
    EXPECT_TRUE(Records(report).empty());
    close(held);
    EXPECT_EQ(station.WaitExit(60), 0) << station.Out() << station.Err();
    const std::vector<json> records = Records(report);
    ASSERT_EQ(records.size(), 1u) << station.Out();
    EXPECT_EQ(records[0]["result"], "updated");
    EXPECT_TRUE(HoldsTheRelease(dir.File("flash-QA.bin")));
}

// --location opens the unit on that port, of two with one serial number; with --serial the unit
// there must carry it, or nothing is opened.
TEST(StationEdges, ALocationOpensTheUnitOnThatPort) {
    qxtest::ScratchDir dir;
    const std::string environment = "QXSIM_UNITS=QA,QB QXSIM_UNIT_QB=SERIAL=QA QXSIM_FLASH=old "
                                    "QXSIM_FLASH_FILE=" +
                                    dir.File("flash.bin");
    const qxtest::Result wrong =
        qxtest::RunQxflash(environment, "--location 0x1012 --serial=QB --yes --json");
    EXPECT_EQ(wrong.status, 1) << wrong.out << wrong.err;
    EXPECT_EQ(json::parse(wrong.out)["failure"], "serial_not_found") << wrong.out;
    const qxtest::Result r = qxtest::RunQxflash(environment, "--location 0x1012 --yes --json");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["serial"], "QA") << r.out;
    EXPECT_FALSE(HoldsTheRelease(dir.File("flash-QA.bin")));
    EXPECT_TRUE(HoldsTheRelease(dir.File("flash-QB.bin")));
}

struct OutputCase {
    const char* name;
    const char* args; // DIR/ is the scratch folder's
    int status;
    const char* error; // a line of standard error, or ""
    bool updated;      // the unit holds the release afterwards
};

class OutputsFirst : public testing::TestWithParam<OutputCase> {};

// Every output of --all and --watch is checked before any device is touched, as a single run's
// are: one that can't be written refuses with 73, and the unit is as it was.
TEST_P(OutputsFirst, AreCheckedBeforeAnyDevice) {
    const OutputCase& c = GetParam();
    qxtest::ScratchDir dir;
    std::string args = c.args;
    for (std::size_t at = args.find("DIR/"); at != std::string::npos; at = args.find("DIR/")) {
        args.replace(at, 4, dir.File(""));
    }
    const qxtest::Result r = qxtest::RunQxflash(
        "QXSIM_UNITS=QA QXSIM_FLASH=old QXSIM_FLASH_FILE=" + dir.File("flash.bin"), args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(HoldsTheRelease(dir.File("flash-QA.bin")), c.updated);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutputsFirst,
    testing::Values(
        OutputCase{"AllRecordingOnAFullDevice", "--all --yes --record /dev/full --log-dir DIR/l",
                   73,
                   "qxflash: cannot write the recording '/dev/full': No space left on device; "
                   "nothing was done\n",
                   false},
        OutputCase{"WatchReportOnAFullDevice",
                   "--watch --yes --json --report /dev/full --log-dir DIR/l", 73,
                   "qxflash: cannot write the report '/dev/full': No space left on device; "
                   "nothing was done\n",
                   false},
        OutputCase{"ReportAndRecordOneFile", "--yes --json --report DIR/same --record DIR/same", 64,
                   "qxflash: --report and --record name one file: give each its own\n", false},
        OutputCase{"ReportInANewLogFolder",
                   "--all --yes --json --report DIR/new/r.jsonl --log-dir DIR/new", 0, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
