// The service-bench options of the qxflash executable as a script sees them: --list, --serial,
// --all with several simulated units in separate worker processes, the JSON records, and two
// programs on one unit at once. The simulator runs in instant timing.
#include "golden.h"
#include "qxflash_process.h"
#include "qxsim.h"
#include "sim_test_util.h"

#include "FwRelease.h"
#include "d2xx_provider.h"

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

const std::string kEnd = golden::ClosingLine();
constexpr std::uint32_t kRecordAddress = 0x3FFFC;

bool HoldsTheRelease(const std::vector<std::uint8_t>& flash) {
    return flash.size() == 0x40000 &&
           std::equal(FW_IMAGE, FW_IMAGE + FW_IMAGE_SIZE, flash.begin()) &&
           std::vector<std::uint8_t>(flash.begin() + kRecordAddress, flash.end()) ==
               std::vector<std::uint8_t>({0x73, 0x13, 0x01, 0x20});
}

// Three units QA, QB, QC with flash files in `dir`; `extra` adds settings.
std::string ThreeUnits(const qxtest::ScratchDir& dir, const std::string& extra) {
    return "QXSIM_UNITS=QA,QB,QC QXSIM_FLASH=old QXSIM_FLASH_FILE=" + dir.File("flash.bin") + " " +
           extra;
}

struct ListCase {
    const char* name;
    const char* environment;
    const char* args;
    const char* out;
};

class ListProcess : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListProcess, PrintsTheDevices) {
    const ListCase& c = GetParam();
    const Result r = RunQxflash(c.environment, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(Table, ListProcess,
                         ::testing::Values(ListCase{"NoDevice", "QXSIM_DEVICES=none", "--list",
                                                    "No FTDI device found.\n"},
                                           ListCase{"NoDeviceJson", "QXSIM_DEVICES=none",
                                                    "--list --json", "{\n  \"devices\": []\n}\n"},
                                           ListCase{"OneUnit", "", "--list",
                                                    "DESCRIPTION      SERIAL    LOCATION  UNIT\n"
                                                    "KVR Vantor Voro  QXS00001  0x1011    yes\n"},
                                           ListCase{
                                               "SeveralUnitsAndAnotherDeviceWithVersions",
                                               "QXSIM_UNITS=QA,QB,CB QXSIM_UNIT_QB='FLASH=current' "
                                               "QXSIM_UNIT_CB='DESCRIPTION=USB Serial Cable'",
                                               "--list --versions",
                                               "DESCRIPTION       SERIAL  LOCATION  UNIT  VERSION\n"
                                               "KVR Vantor Voro   QA      0x1011    yes   v1.10 "
                                               "(record)\n"
                                               "KVR Vantor Voro   QB      0x1012    yes   v1.20 "
                                               "(record)\n"
                                               "USB Serial Cable  CB      0x1013    no    -\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SerialCase {
    const char* name;
    const char* args;
    int status;
    const char* lastLine;
};

class SerialProcess : public ::testing::TestWithParam<SerialCase> {};

TEST_P(SerialProcess, OpensThatUnitOnly) {
    const SerialCase& c = GetParam();
    const Result r = RunQxflash("QXSIM_UNITS=QA,QB QXSIM_UNIT_QA='FAULTS=nack@all'", c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(LastLine(r.out), c.lastLine) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SerialProcess,
    ::testing::Values(SerialCase{"Matching", "--serial QB --yes", 0, kEnd.c_str()},
                      SerialCase{"NotMatching", "--serial QZ --yes", 1,
                                 "*** Error (UDR) *** : USB Device(s) found, but none with serial "
                                 "number 'QZ' ***"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AllProcess, UpdatesEveryUnitAndNamesTheOneThatFailed) {
    qxtest::ScratchDir dir;
    const std::string report = dir.File("records.jsonl");
    const Result r =
        RunQxflash(ThreeUnits(dir, "QXSIM_UNIT_QB='FAULTS=nack@300'"),
                   "--all --yes --log-dir " + dir.File("logs") + " --json --report " + report);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(HoldsTheRelease(qxtest::ReadWholeFile(dir.File("flash-QA.bin"))));
    EXPECT_TRUE(HoldsTheRelease(qxtest::ReadWholeFile(dir.File("flash-QC.bin"))));
    EXPECT_FALSE(HoldsTheRelease(qxtest::ReadWholeFile(dir.File("flash-QB.bin"))));

    // Summary: one row per unit, then the line that names the unit that did not finish.
    const std::vector<std::string> lines = LinesOf(r.out);
    ASSERT_GE(lines.size(), 5U) << r.out;
    EXPECT_EQ(lines.back(), "qxflash: 1 of 3 unit(s) not done: QB (failed)");
    const std::string table = r.out.substr(r.out.find("SERIAL  BEFORE  RESULT"));
    // In the outcome words, with the failure's plain reason.
    EXPECT_NE(table.find("QA      v1.10   done: updated "), std::string::npos) << table;
    EXPECT_NE(table.find("QB      v1.10   failed: NACK Response received (Erc=x)"),
              std::string::npos)
        << table;
    EXPECT_NE(table.find("QC      v1.10   done: updated "), std::string::npos) << table;
    EXPECT_EQ(table.find("closing line"), std::string::npos) << table;

    // Each unit's full log in its own file.
    EXPECT_EQ(LastLine(qxtest::ReadText(dir.File("logs/QA.log"))), kEnd);
    // A NACK while programming leaves the image incomplete: the advice follows the error line.
    const std::vector<std::string> qb = LinesOf(qxtest::ReadText(dir.File("logs/QB.log")));
    ASSERT_GE(qb.size(), 2U);
    EXPECT_EQ(qb[qb.size() - 2], "*** Error (UQX) *** : NACK Response received (Erc=x) ***");
    EXPECT_EQ(
        qb.back(),
        "qxflash: " +
            std::string("the firmware image is incomplete, update the unit again before use"));

    // One record per unit, in list order.
    std::vector<std::string> records = LinesOf(qxtest::ReadText(report));
    ASSERT_EQ(records.size(), 3U);
    // Each record comes as its run ends; these serial numbers sort as the units do.
    std::sort(records.begin(), records.end(), [](const std::string& a, const std::string& b) {
        return nlohmann::json::parse(a).at("serial") < nlohmann::json::parse(b).at("serial");
    });
    const char* results[] = {"updated", "failed", "updated"};
    const char* serials[] = {"QA", "QB", "QC"};
    for (std::size_t i = 0; i < 3; ++i) {
        const nlohmann::json j = nlohmann::json::parse(records[i]);
        EXPECT_EQ(j.at("serial"), serials[i]);
        EXPECT_EQ(j.at("result"), results[i]);
        EXPECT_EQ(j.at("version_before"), "1.10");
    }
    const nlohmann::json failed = nlohmann::json::parse(records[1]);
    EXPECT_EQ(failed.at("error"), "*** Error (UQX) *** : NACK Response received (Erc=x) ***");
    EXPECT_TRUE(failed.at("version_after").is_null());
    EXPECT_EQ(failed.at("requests"), 300);
}

struct CheckCase {
    const char* name;
    const char* args;
};

class AllCheckProcess : public ::testing::TestWithParam<CheckCase> {};

// --check, and --all alone without a terminal to ask on: verify, never program.
TEST_P(AllCheckProcess, ChecksAndVerifiesOnly) {
    qxtest::ScratchDir dir;
    const std::string environment = ThreeUnits(dir, "QXSIM_UNIT_QB='FLASH=current'");
    // The setup writes the flash files; keep what they held.
    ASSERT_EQ(RunQxflash(environment, "--list").status, 0);
    const std::vector<std::uint8_t> before = qxtest::ReadWholeFile(dir.File("flash-QA.bin"));
    const Result r =
        RunQxflash(environment, std::string(GetParam().args) + " --log-dir " + dir.File("logs"));
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(qxtest::ReadWholeFile(dir.File("flash-QA.bin")), before);
    EXPECT_NE(r.out.find("QA      v1.10   stopped: needs programming"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("QB      v1.20   done: up to date"), std::string::npos) << r.out;
    EXPECT_EQ(LastLine(r.out), "qxflash: 2 of 3 unit(s) not done: QA (stopped), QC (stopped)");
}

INSTANTIATE_TEST_SUITE_P(Table, AllCheckProcess,
                         ::testing::Values(CheckCase{"Check", "--all --check"},
                                           CheckCase{"NobodyToAsk", "--all"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AllProcess, NoUnitIsAnError) {
    qxtest::ScratchDir dir;
    const Result r =
        RunQxflash("QXSIM_DEVICES='Other Cable'", "--all --yes --log-dir " + dir.File("l"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(LastLine(r.out),
              "qxflash: no unit connected (qxflash --list shows what the driver sees)");
}

TEST(JsonProcess, OneUnitsRecordOnStandardOutputAndTheLogOnStandardError) {
    const Result r = RunQxflash("QXSIM_FLASH=old", "--yes --json");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = LinesOf(r.out);
    ASSERT_EQ(lines.size(), 1U) << r.out;
    const nlohmann::json j = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(j.at("tool"), "qxflash");
    EXPECT_FALSE(j.at("tool_version").get<std::string>().empty());
    EXPECT_EQ(j.at("release"), "1.20");
    EXPECT_EQ(j.at("serial"), "QXS00001");
    EXPECT_EQ(j.at("description"), "KVR Vantor Voro");
    EXPECT_EQ(j.at("version_before"), "1.10");
    EXPECT_EQ(j.at("version_after"), "1.20");
    EXPECT_EQ(j.at("result"), "updated");
    EXPECT_EQ(j.at("error"), "");
    EXPECT_EQ(j.at("requests"), 1348);
    const std::string start = j.at("start");
    const std::string end = j.at("end");
    EXPECT_EQ(start.size(), 24U);
    EXPECT_EQ(start.back(), 'Z');
    EXPECT_LE(start, end);
    EXPECT_GE(j.at("duration_ms").get<long long>(), 0);
    EXPECT_EQ(LinesOf(r.err).front(),
              "--STEP1--: Looking for 'Orvo REDU2-QX2' USB device . . . OK    ");
    EXPECT_EQ(LastLine(r.err), kEnd);
}

// With the first unit held by another program the run opens the unit of the other description;
// the record names that one, not the held one that an open by description tried first.
TEST(JsonProcess, TheRecordNamesTheUnitTheRunOpened) {
    qxtest::ScratchDir dir;
    const std::string file = dir.File("flash.bin");
    qxtest::ClearSimEnvironment();
    const std::string units = "QXSIM_UNITS=QA,QB";
    const std::string second = "QXSIM_UNIT_QB=DESCRIPTION=Quellordan Orvo REDU2-QX2";
    ASSERT_EQ(QxSim_Reset((units + ";" + second + ";QXSIM_FLASH_FILE=" + file).c_str()), 1)
        << QxSim_LastError();
    FT_HANDLE holder = nullptr;
    ASSERT_EQ(FT_OpenEx(const_cast<char*>("QA"), FT_OPEN_BY_SERIAL_NUMBER, &holder), FT_OK);
    const Result r = RunQxflash(units + " QXSIM_UNIT_QB='DESCRIPTION=Quellordan Orvo REDU2-QX2' " +
                                    "QXSIM_FLASH_FILE=" + file,
                                "--check --json");
    const Result list =
        RunQxflash(units + " QXSIM_UNIT_QB='DESCRIPTION=Quellordan Orvo REDU2-QX2' " +
                       "QXSIM_FLASH_FILE=" + file,
                   "--list --json");
    ASSERT_EQ(FT_Close(holder), FT_OK);
    EXPECT_EQ(r.status, 2) << "the old image asks for Continue: " << r.err;
    const nlohmann::json j = nlohmann::json::parse(LinesOf(r.out).at(0));
    EXPECT_EQ(j.at("serial"), "QB");
    EXPECT_EQ(j.at("description"), "Quellordan Orvo REDU2-QX2");
    const nlohmann::json devices = nlohmann::json::parse(list.out).at("devices");
    ASSERT_EQ(devices.size(), 2U) << list.out;
    EXPECT_EQ(devices[0].at("picked"), false) << "held";
    EXPECT_EQ(devices[1].at("picked"), true);
}

// An image that differs under a current version record: the record's error and reason agree.
TEST(JsonProcess, AStoppedRunsErrorAndReasonSayTheSame) {
    const Result r = RunQxflash("QXSIM_FLASH=mismatch", "--check --json");
    EXPECT_EQ(r.status, 2) << r.err;
    const nlohmann::json j = nlohmann::json::parse(LinesOf(r.out).at(0));
    EXPECT_EQ(j.at("result"), "stopped");
    EXPECT_EQ(j.at("error"), "stopped at the Continue request: the image differs from the release "
                             "and its version record");
    EXPECT_EQ(j.at("reason"), j.at("error"));
}

TEST(JsonProcess, AFailedRunsRecordCarriesTheErrorText) {
    qxtest::ScratchDir dir;
    const std::string report = dir.File("r.jsonl");
    const Result r = RunQxflash("QXSIM_FAULTS=noreply@2", "--yes --json --report " + report);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(LastLine(r.out), "*** Error (USB) *** : Timeout during USB Read action *** ")
        << "with --report the log stays on standard output";
    const nlohmann::json j = nlohmann::json::parse(qxtest::ReadText(report));
    EXPECT_EQ(j.at("result"), "failed");
    EXPECT_EQ(j.at("error"), "*** Error (USB) *** : Timeout during USB Read action *** ");
    EXPECT_TRUE(j.at("version_before").is_null());
    EXPECT_TRUE(j.at("version_after").is_null());
    EXPECT_EQ(j.at("requests"), 2);
}

TEST(JsonProcess, AUnitThatNeverVerifiesHasFailedAfterTheLastAttempt) {
    // A stuck flash cell (image byte 4 held at 0xFF) defeats every verification.
    const Result r = RunQxflash("QXSIM_UNITS=QA QXSIM_UNIT_QA='STUCK=4:0xFF'", "--yes --json");
    EXPECT_EQ(r.status, 1) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j.at("result"), "failed");
    EXPECT_EQ(j.at("error"), "           > Please REPROGRAM the Firmware again !!      ");
    EXPECT_EQ(j.at("first_difference"), "0x00004");
    EXPECT_EQ(j.at("differing_blocks"), 1);
    EXPECT_EQ(j.at("version_before"), "1.10");
}

// This test process opens unit QA through the simulator, as a first qxflash would; a second
// program on the same unit must fail clearly and leave the flash as it was.
TEST(TwoPrograms, TheSecondFailsClearlyAndTheFlashStaysIntact) {
    qxtest::ScratchDir dir;
    const std::string file = dir.File("flash.bin");
    qxtest::ClearSimEnvironment();
    ASSERT_EQ(QxSim_Reset(("QXSIM_UNITS=QA;QXSIM_FLASH=old;QXSIM_FLASH_FILE=" + file).c_str()), 1)
        << QxSim_LastError();
    const std::vector<std::uint8_t> before = qxtest::ReadWholeFile(dir.File("flash-QA.bin"));
    FT_HANDLE first = nullptr;
    ASSERT_EQ(FT_OpenEx(const_cast<char*>("QA"), FT_OPEN_BY_SERIAL_NUMBER, &first), FT_OK);

    const std::string environment = "QXSIM_UNITS=QA QXSIM_FLASH=old QXSIM_FLASH_FILE=" + file;
    const Result bySerial = RunQxflash(environment, "--serial QA --yes");
    EXPECT_EQ(bySerial.status, 1);
    EXPECT_EQ(LastLine(bySerial.out),
              "*** Error (UDR) *** : USB Device 'QA' is in use by another program ***");
    const Result byDescription = RunQxflash(environment, "--yes");
    EXPECT_EQ(byDescription.status, 1);
    EXPECT_EQ(LastLine(byDescription.out),
              "*** Error (UDR) *** : USB Device 'QA' is in use by another program ***")
        << "a held unit is in use, whichever way it is opened";
    const Result list = RunQxflash(environment, "--list");
    EXPECT_NE(list.out.find("QA      0x1011    yes (in use)"), std::string::npos) << list.out;
    EXPECT_EQ(qxtest::ReadWholeFile(dir.File("flash-QA.bin")), before);

    ASSERT_EQ(FT_Close(first), FT_OK);
    const Result after = RunQxflash(environment, "--serial QA --yes");
    EXPECT_EQ(after.status, 0) << after.out;
    EXPECT_TRUE(HoldsTheRelease(qxtest::ReadWholeFile(dir.File("flash-QA.bin"))));
    QxSim_Reset("QXSIM_DEVICES=none");
}

} // namespace
