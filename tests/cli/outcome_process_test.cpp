// How the qxflash executable ends a run that does not simply succeed, as a script sees it: an
// interruption at several points of a run (the simulator raises SIGINT after a given request),
// output files that cannot be written, a unit that never verifies, and the advice on standard
// error. Each interrupted run must leave the device closed (the driver record ends with FT_Close)
// and a complete record.
#include "golden.h"
#include "qxflash_process.h"
#include "scratch_dir.h"

#include "FwRelease.h"
#include "run_words.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using qxtest::LastLine;
using qxtest::LinesOf;
using qxtest::Result;
using qxtest::RunQxflash;

const std::string kEnd = golden::ClosingLine();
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
    // Each record comes as its run ends, in either order.
    nlohmann::json qa = nlohmann::json::parse(records[0]);
    nlohmann::json qb = nlohmann::json::parse(records[1]);
    if (qa.at("serial") != "QA") {
        std::swap(qa, qb);
    }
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
    // One message on standard error, after the log (then the advice for the image the unit
    // holds, where the run says it is incomplete), and no word of a stop.
    const std::string reasonLine = "qxflash: failed: " + j.at("reason").get<std::string>();
    if (j.at("image_incomplete") == true) {
        EXPECT_NE(r.err.find(reasonLine + "\nqxflash: " + kIncompleteImageAdvice + "\n"),
                  std::string::npos)
            << r.err;
    } else {
        EXPECT_EQ(LastLine(r.err), reasonLine);
    }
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
                    "qxflash: cannot write the recording '/dev/null/calls.txt'"},
        RefusalCase{"AllRecord", "--all --yes --record /dev/null/calls.txt",
                    "qxflash: cannot write the recording '/dev/null/calls-probe.txt'"},
        RefusalCase{"AllReport", "--all --yes --json --report /dev/null/r.jsonl",
                    "qxflash: cannot write the report '/dev/null/r.jsonl'"},
        RefusalCase{"LogDir", "--all --yes --log-dir /dev/null/logs",
                    "qxflash: cannot create the log folder '/dev/null/logs'"},
        RefusalCase{"WatchReport", "--watch --yes --json --report /dev/null/r.jsonl",
                    "qxflash: cannot write the report '/dev/null/r.jsonl'"},
        // A station's workers record beside FILE, one file per unit, as --all's do.
        RefusalCase{"WatchRecord", "--watch --yes --record /dev/null/calls.txt",
                    "qxflash: cannot write the recording '/dev/null/calls-probe.txt'"},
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

// --report appends: JSON Lines keep the history of earlier runs.
TEST(ReportProcess, TwoRunsLeaveTwoLines) {
    qxtest::ScratchDir dir;
    const std::string report = dir.File("ap.jsonl");
    const std::string environment = "QXSIM_FLASH=old QXSIM_FLASH_FILE=" + dir.File("flash.bin");
    EXPECT_EQ(RunQxflash(environment, "--yes --json --report " + report).status, 0);
    EXPECT_EQ(RunQxflash(environment, "--check --json --report " + report).status, 0);
    const std::vector<std::string> records = LinesOf(qxtest::ReadText(report));
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(nlohmann::json::parse(records[0]).at("result"), "updated");
    EXPECT_EQ(nlohmann::json::parse(records[1]).at("result"), "up-to-date");
}

struct FailureCase {
    const char* name;        // the failure's name in the record
    const char* environment; // what produces it
    const char* args;        // besides --json
    const char* error;       // the log's error line, exactly
    bool incomplete;         // ended after the first erase without a verified image
    bool worker;             // also through a worker of --all (a unit that is found)
};

class FailureProcess : public ::testing::TestWithParam<FailureCase> {};

// One row per failure code the simulator can produce: the exit status, the record and the
// advice, through the command line and through a worker of --all, which hands its result to the
// runner as data.
TEST_P(FailureProcess, ExitStatusRecordAndAdvice) {
    const FailureCase& c = GetParam();
    qxtest::ScratchDir dir;
    // Each run starts from an old unit of its own: a run that got far enough changed its flash.
    const auto environment = [&c, &dir](const char* flash) {
        return std::string(c.environment) + " QXSIM_FLASH=old QXSIM_FLASH_FILE=" + dir.File(flash);
    };
    std::vector<nlohmann::json> records;
    const Result r = RunQxflash(environment("one.bin"), std::string(c.args) + " --json");
    EXPECT_EQ(r.status, 1) << r.err;
    records.push_back(nlohmann::json::parse(r.out));
    if (c.worker) {
        const std::string report = dir.File("all.jsonl");
        const Result all =
            RunQxflash(environment("all.bin"),
                       "--all --yes --json --report " + report + " --log-dir " + dir.File("logs"));
        EXPECT_EQ(all.status, 1) << all.out;
        EXPECT_NE(all.out.find("qxflash: 1 of 1 unit(s) not done: QXS00001 (failed)"),
                  std::string::npos)
            << all.out;
        const std::vector<std::string> lines = LinesOf(qxtest::ReadText(report));
        ASSERT_EQ(lines.size(), 1U);
        records.push_back(nlohmann::json::parse(lines[0]));
    }
    for (const nlohmann::json& j : records) {
        EXPECT_EQ(j.at("result"), "failed");
        EXPECT_EQ(j.at("error"), c.error);
        EXPECT_EQ(j.at("version_after"), nullptr);
    }
    for (const nlohmann::json& j : records) {
        EXPECT_EQ(j.at("failure"), c.name) << j.dump();
        EXPECT_EQ(j.at("image_incomplete"), c.incomplete);
    }
    EXPECT_EQ(r.err.find(kIncompleteImageAdvice) != std::string::npos, c.incomplete) << r.err;
}

// Requests of an old unit's update: 1 link check, 20 version reads, the record's erase and write
// (22, 23), the sector erases (24..26), the blocks' writes (27..687) and reads (688..1348).
INSTANTIATE_TEST_SUITE_P(
    Table, FailureProcess,
    ::testing::Values(
        FailureCase{"no_devices", "QXSIM_DEVICES=none", "--yes",
                    "*** Error (USB) *** : No USB device(s) connected *** ", false, false},
        FailureCase{"description_not_found", "QXSIM_DEVICES='USB Serial Cable'", "--yes",
                    "*** Error (UDR) *** : USB Device(s) found, but no 'Quellordan Orvo "
                    "REDU2-QX2' connected ***",
                    false, false},
        FailureCase{"serial_not_found", "", "--yes --serial ZZ",
                    "*** Error (UDR) *** : USB Device(s) found, but none with serial number "
                    "'ZZ' ***",
                    false, false},
        FailureCase{"read_timeout", "QXSIM_FAULTS=noreply@1", "--yes",
                    "*** Error (USB) *** : Timeout during USB Read action *** ", false, true},
        FailureCase{"short_read", "QXSIM_FAULTS=short@300", "--yes",
                    "*** Error (USB) *** : Unsufficient nmb of Bytes Read *** ", true, true},
        FailureCase{"nack", "QXSIM_FAULTS=nack@300", "--yes",
                    "*** Error (UQX) *** : NACK Response received (Erc=x) ***", true, true},
        FailureCase{"invalid_response", "QXSIM_FAULTS=badcode@300", "--yes",
                    "*** Error (UQX) *** : Invalid Command response received ***", true, true},
        FailureCase{"no_start_of_frame", "QXSIM_FAULTS=badsof@300", "--yes",
                    "*** Error (UQX) *** : USB Message sychronisation (no SOF found) ***", true,
                    true},
        FailureCase{"no_end_of_frame", "QXSIM_FAULTS=badeof@300", "--yes",
                    "*** Error (UQX) *** : USB Message sychronisation (no EOF found) ***", true,
                    true},
        FailureCase{"oversized_reply", "QXSIM_FAULTS=oversize@300", "--yes",
                    "*** Error (UQX) *** : USB Message sychronisation (length too large) ***", true,
                    true},
        FailureCase{"read_length", "QXSIM_FAULTS=readshort@900", "--yes",
                    "*** Error (UQX) *** : Invalid nmb of Bytes in Read response ***", true, true},
        FailureCase{"io_error", "QXSIM_FAULTS=readfail@300", "--yes",
                    "*** Error (UDR) *** : I/O error detected. Device been disconnected ? ***",
                    true, true},
        FailureCase{"invalid_handle", "QXSIM_FAULTS=writefail:1@300", "--yes",
                    "*** Error (UDR) *** : Invalid handle. Device already in use ? ***", true,
                    true},
        FailureCase{"device_not_opened", "QXSIM_FAULTS=writefail:3@300", "--yes",
                    "*** Error (UDR) *** : Cannot open Device ***", true, true},
        FailureCase{"insufficient_resources", "QXSIM_FAULTS=writefail:5@300", "--yes",
                    "*** Error (UDR) *** : Insufficient resources ***", true, true},
        FailureCase{"invalid_parameter", "QXSIM_FAULTS=writefail:6@300", "--yes",
                    "*** Error (UDR) *** : Invalid parameter specified ***", true, true},
        FailureCase{"invalid_baud_rate", "QXSIM_FAULTS=writefail:7@300", "--yes",
                    "*** Error (UDR) *** : Invalid Baudrate specified ***", true, true},
        FailureCase{"write_failed", "QXSIM_FAULTS=writefail:10@300", "--yes",
                    "*** Error (UDR) *** : Unable to Write to Device ***", true, true},
        FailureCase{"eeprom_read_failed", "QXSIM_FAULTS=writefail:11@300", "--yes",
                    "*** Error (UDR) *** : EEProm read error ***", true, true},
        FailureCase{"eeprom_write_failed", "QXSIM_FAULTS=writefail:12@300", "--yes",
                    "*** Error (UDR) *** : EEProm write error ***", true, true},
        FailureCase{"eeprom_not_present", "QXSIM_FAULTS=writefail:14@300", "--yes",
                    "*** Error (UDR) *** : EEProm not found ***", true, true},
        FailureCase{"eeprom_not_programmed", "QXSIM_FAULTS=writefail:15@300", "--yes",
                    "*** Error (UDR) *** : EEProm not programmed ***", true, true},
        FailureCase{"undocumented_status", "QXSIM_FAULTS=writefail:17@300", "--yes",
                    "*** Error (UDR) *** : Undocumented Error code ***", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
