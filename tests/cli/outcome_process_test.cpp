// How the qxflash executable ends a run that does not simply succeed, as a script sees it: an
// interruption at several points of a run (the simulator raises SIGINT after a given request),
// output files that cannot be written, a unit that never verifies, and the advice on standard
// error. Each interrupted run must leave the device closed (the driver record ends with FT_Close)
// and a complete record.
#include "qxflash_process.h"
#include "scratch_dir.h"

#include "FwRelease.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qxtest::LastLine;
using qxtest::LinesOf;
using qxtest::Result;
using qxtest::RunQxflash;

const std::string kEnd = "------------------------ End ------------------------------";
const std::string kInterrupted = "##WARNING##: Update interrupted";
const std::string kIncomplete = "##WARNING##: Update interrupted: the firmware image is "
                                "incomplete, update the unit again before use";

bool HoldsTheRelease(const std::vector<std::uint8_t>& flash) {
    return flash.size() == 0x40000 && std::equal(FW_IMAGE, FW_IMAGE + FW_IMAGE_SIZE, flash.begin());
}

// The last driver call of a record written with --record (before the library is freed).
std::string LastDriverCall(const std::string& record) {
    std::string last;
    for (const std::string& line : LinesOf(record)) {
        if (line.find(" FT_") != std::string::npos) {
            last = line;
        }
    }
    const std::size_t call = last.find(" FT_");
    const std::size_t end = last.find(' ', call + 1);
    return call == std::string::npos ? "" : last.substr(call + 1, end - call - 1);
}

struct InterruptCase {
    const char* name;
    const char* flash;
    int request;            // the SIGINT arrives while this request is handled
    const char* lastLine;   // of the log
    const char* beforeLast; // the line before the blank line and the last line
    bool incomplete;        // the reason says that the image is incomplete
    bool programsNextTime;  // the next run finds a current record and a different image
};

class InterruptProcess : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(InterruptProcess, StopsAtTheNextRequestClosesTheDeviceAndKeepsTheRecord) {
    const InterruptCase& c = GetParam();
    qxtest::ScratchDir dir;
    const std::string environment =
        std::string("QXSIM_FLASH=") + c.flash + " QXSIM_FLASH_FILE=" + dir.File("flash.bin");
    const std::string report = dir.File("r.jsonl");
    const Result r =
        RunQxflash(environment + " QXSIM_INTERRUPT=" + std::to_string(c.request),
                   "--yes --json --report " + report + " --record " + dir.File("calls.txt"));
    EXPECT_EQ(r.status, 130) << r.out << r.err;
    const std::vector<std::string> lines = LinesOf(r.out);
    ASSERT_GE(lines.size(), 3U) << r.out;
    EXPECT_EQ(lines.back(), c.lastLine);
    EXPECT_EQ(lines[lines.size() - 2], "");
    EXPECT_EQ(lines[lines.size() - 3], c.beforeLast);
    EXPECT_EQ(LastDriverCall(qxtest::ReadText(dir.File("calls.txt"))), "FT_Close");

    const nlohmann::json j = nlohmann::json::parse(qxtest::ReadText(report));
    EXPECT_EQ(j.at("result"), "interrupted");
    EXPECT_EQ(j.at("error"), c.lastLine);
    EXPECT_EQ(j.at("requests"), c.request) << "the request under way finishes, no later one";
    EXPECT_EQ(j.at("reason").get<std::string>().find("incomplete") != std::string::npos,
              c.incomplete);
    EXPECT_FALSE(j.at("end").get<std::string>().empty());
    EXPECT_NE(r.err.find("qxflash: interrupted"), std::string::npos) << r.err;

    // The next run puts things right.
    const Result again = RunQxflash(environment, "--yes");
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(LastLine(again.out), kEnd);
    EXPECT_EQ(again.out.find("> Mismatch between Version nmb and Firmware") != std::string::npos,
              c.programsNextTime)
        << again.out;
    EXPECT_TRUE(HoldsTheRelease(qxtest::ReadWholeFile(dir.File("flash.bin"))));
}

// Requests of an update of an old unit: 1 link check, 20 version reads, then the record's erase
// and write (22, 23), 3 sector erases (24..26), 661 block writes (27..687), 661 block reads.
INSTANTIATE_TEST_SUITE_P(
    Table, InterruptProcess,
    ::testing::Values(InterruptCase{"DuringTheCheck", "old", 5, kInterrupted.c_str(),
                                    "--STEP3--: Checking Firmware Version . . . . . . . . . . ",
                                    false, false},
                      InterruptCase{"AfterTheRecordsErase", "old", 22, kIncomplete.c_str(),
                                    "--STEP4--: Programming Firmware Version. . . ", true, false},
                      InterruptCase{"DuringProgramming", "old", 300, kIncomplete.c_str(),
                                    "           > Programming image . . . . . ", true, true},
                      // The new image is written but not yet verified: it counts as incomplete.
                      InterruptCase{"DuringVerification", "old", 1000, kInterrupted.c_str(),
                                    "--STEP6--: Verifying Flash Image . . . . . . ", true, false},
                      InterruptCase{"VerifyingACurrentUnit", "current", 100, kInterrupted.c_str(),
                                    "--STEP4--: Verifying Flash Image . ", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AllInterruptProcess, EveryWorkerHearsItAndTheSummaryNamesTheInterruptedUnits) {
    qxtest::ScratchDir dir;
    // QB reaches request 300 while programming and tells the runner, as a Ctrl+C would; QA fails
    // at request 50 and never gets that far (a second stop would end the runner at once).
    const std::string environment =
        "QXSIM_UNITS=QA,QB QXSIM_FLASH=old QXSIM_FLASH_FILE=" + dir.File("flash.bin") +
        " QXSIM_UNIT_QA=FAULTS=nack@50 QXSIM_INTERRUPT=300@parent";
    const std::string report = dir.File("r.jsonl");
    const Result r = RunQxflash(environment, "--all --yes --json --report " + report +
                                                 " --log-dir " + dir.File("logs"));
    EXPECT_EQ(r.status, 130) << r.out << r.err;
    EXPECT_NE(r.out.find("QB (interrupted)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("QB      v1.10   interrupted"), std::string::npos) << r.out;
    const std::vector<std::string> records = LinesOf(qxtest::ReadText(report));
    ASSERT_EQ(records.size(), 2U);
    const nlohmann::json qa = nlohmann::json::parse(records[0]);
    const nlohmann::json qb = nlohmann::json::parse(records[1]);
    EXPECT_EQ(qb.at("result"), "interrupted");
    // The stop goes through the runner, so QB may send a few more requests before it hears it.
    EXPECT_GE(qb.at("requests").get<int>(), 300);
    const std::string log = qxtest::ReadText(dir.File("logs/QB.log"));
    EXPECT_TRUE(log.find("\n" + kIncomplete + "\n") != std::string::npos ||
                log.find("\n" + kInterrupted + "\n") != std::string::npos)
        << log;
    // QA ends on its fault, or, when a busy machine started it late, hears the stop before it
    // gets there; either way its record and the summary say which.
    const std::string qaResult = qa.at("result");
    EXPECT_TRUE(qaResult == "failed" || qaResult == "interrupted") << qaResult;
    EXPECT_NE(r.out.find("QA (" + qaResult + ")"), std::string::npos) << r.out;
    if (qaResult == "interrupted") {
        EXPECT_NE(qxtest::ReadText(dir.File("logs/QA.log")).find("\n" + kInterrupted + "\n"),
                  std::string::npos);
    }
}

TEST(FailedProcess, AUnitThatStillDiffersAfterTheLastAttemptHasFailed) {
    const Result r = RunQxflash("QXSIM_STUCK=4:0xFF", "--yes --json");
    EXPECT_EQ(r.status, 1) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j.at("result"), "failed");
    EXPECT_EQ(j.at("error"), "           > Please REPROGRAM the Firmware again !!      ");
    EXPECT_EQ(j.at("reason"), "no verified image after 3 programming attempts: first difference "
                              "at 0x00004, 1 of 661 blocks differ");
    EXPECT_EQ(j.at("first_difference"), "0x00004");
    EXPECT_EQ(j.at("differing_blocks"), 1);
    EXPECT_EQ(j.at("version_after"), nullptr);
    // One message on standard error, after the log, and no word of a stop.
    EXPECT_EQ(LastLine(r.err), "qxflash: failed: " + j.at("reason").get<std::string>());
    EXPECT_EQ(r.err.find("nothing was programmed"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("stopping"), std::string::npos) << r.err;
}

struct RefusalCase {
    const char* name;
    const char* args;
    const char* errorHas;
};

class RefusalProcess : public ::testing::TestWithParam<RefusalCase> {};

// An output file that cannot be written is found before the device is touched.
TEST_P(RefusalProcess, TouchesNothing) {
    qxtest::ScratchDir dir;
    const std::string environment = "QXSIM_FLASH=old QXSIM_FLASH_FILE=" + dir.File("flash.bin");
    ASSERT_EQ(RunQxflash(environment, "--list").status, 0);
    const std::vector<std::uint8_t> before = qxtest::ReadWholeFile(dir.File("flash.bin"));
    const Result r = RunQxflash(environment, GetParam().args);
    EXPECT_EQ(r.status, 73) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(GetParam().errorHas), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was done"), std::string::npos) << r.err;
    EXPECT_EQ(qxtest::ReadWholeFile(dir.File("flash.bin")), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusalProcess,
    ::testing::Values(
        RefusalCase{"Report", "--yes --json --report /dev/null/r.jsonl",
                    "qxflash: cannot write the report '/dev/null/r.jsonl': Not a directory"},
        RefusalCase{"Record", "--yes --record /dev/null/calls.txt",
                    "qxflash: cannot write the driver record '/dev/null/calls.txt'"},
        RefusalCase{"AllRecord", "--all --yes --record /dev/null/calls.txt",
                    "qxflash: cannot write the driver record '/dev/null/calls-probe.txt'"},
        RefusalCase{"AllReport", "--all --yes --json --report /dev/null/r.jsonl",
                    "qxflash: cannot write the report '/dev/null/r.jsonl'"},
        RefusalCase{"LogDir", "--all --yes --log-dir /dev/null/logs",
                    "qxflash: cannot create the log folder '/dev/null/logs'"},
        RefusalCase{"WatchReport", "--watch --yes --json --report /dev/null/r.jsonl",
                    "qxflash: cannot write the report '/dev/null/r.jsonl'"},
        RefusalCase{"WatchRecord", "--watch --yes --record /dev/null/calls.txt",
                    "qxflash: cannot write the driver record '/dev/null/calls.txt'"},
        RefusalCase{"WatchLogDir", "--watch --yes --log-dir /dev/null/logs",
                    "qxflash: cannot create the log folder '/dev/null/logs'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FailedProcess, AFullDiskIsAFailureAndTheUpdateStands) {
    qxtest::ScratchDir dir;
    const std::string environment = "QXSIM_FLASH=old QXSIM_FLASH_FILE=" + dir.File("flash.bin");
    const Result r = RunQxflash(environment, "--yes --json --report /dev/full");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(LastLine(r.out), kEnd);
    EXPECT_NE(r.err.find("qxflash: cannot write the report '/dev/full': No space left on device; "
                         "the unit's update stands"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(HoldsTheRelease(qxtest::ReadWholeFile(dir.File("flash.bin"))));
}

struct AdviceCase {
    const char* name;
    const char* environment;
    const char* args;
    int status;
    const char* lastLine; // of the log, exactly as without advice
    const char* advice;   // the last line of standard error
};

class AdviceProcess : public ::testing::TestWithParam<AdviceCase> {};

TEST_P(AdviceProcess, OneLineOnStandardErrorAndTheLogAsItWas) {
    const AdviceCase& c = GetParam();
    const Result r = RunQxflash(c.environment, c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(LastLine(r.out), c.lastLine);
    EXPECT_EQ(LastLine(r.err), c.advice);
    EXPECT_EQ(r.out.find("qxflash:"), std::string::npos) << "advice stays out of the log";
}

INSTANTIATE_TEST_SUITE_P(
    Table, AdviceProcess,
    ::testing::Values(
        AdviceCase{"NoDevice", "QXSIM_DEVICES=none", "--yes", 1,
                   "*** Error (USB) *** : No USB device(s) connected *** ",
                   "qxflash: no unit found: check cable and power, then qxflash --list; on "
                   "Linux, check the udev rule or membership of the group dialout"},
        AdviceCase{"OnlyOtherDevices", "QXSIM_DEVICES='USB Serial Cable'", "--yes", 1,
                   "*** Error (UDR) *** : USB Device(s) found, but no 'Quellordan Orvo "
                   "REDU2-QX2' connected ***",
                   "qxflash: no unit found: check cable and power, then qxflash --list; on "
                   "Linux, check the udev rule or membership of the group dialout"},
        AdviceCase{"NoTerminal", "QXSIM_FLASH=old", "", 2, "",
                   "qxflash: no terminal to ask: --yes programs, --check only verifies"},
        AdviceCase{"CheckNeedsNone", "QXSIM_FLASH=old", "--check", 2, "",
                   "qxflash: stopped at the Continue request; nothing was programmed in this "
                   "step"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonReason, PlainWordsBesideTheExactLogLine) {
    const Result r = RunQxflash("QXSIM_FAULTS=noreply@2", "--yes --json");
    EXPECT_EQ(r.status, 1);
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j.at("error"), "*** Error (USB) *** : Timeout during USB Read action *** ");
    EXPECT_EQ(j.at("reason"), "Timeout during USB Read action");
    EXPECT_TRUE(j.at("first_difference").is_null());
}

} // namespace
