// The service-bench pieces in-process, against the simulated units in simulated time: the
// device list, the version read that changes nothing, opening by serial number, the record and
// its JSON form, the table, and the per-unit file names.
#include "cli_host.h"
#include "cli_options.h"
#include "d2xx_provider.h"
#include "golden.h"
#include "list.h"
#include "per_unit_path.h"
#include "qxsim.h"
#include "record_reader.h"
#include "report.h"
#include "runner.h"
#include "sim_clock.h"

#include "CUSB_Flash.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>

namespace qxcli {
namespace {

const std::string kEnd = golden::ClosingLine();

struct ListCase {
    const char* name;
    const char* settings;
    std::vector<std::string> expected; // "description|serial|location|unit"
};

class DeviceList : public ::testing::TestWithParam<ListCase> {};

TEST_P(DeviceList, ShowsEveryFtdiDeviceAndWhichAreUnits) {
    const ListCase& c = GetParam();
    ASSERT_EQ(QxSim_Reset(c.settings), 1) << QxSim_LastError();
    CUQXport port;
    std::vector<DeviceInfo> devices;
    std::string error;
    ASSERT_TRUE(ListDevices(port, devices, error)) << error;
    std::vector<std::string> seen;
    for (const DeviceInfo& d : devices) {
        seen.push_back(d.description + "|" + d.serial + "|" + std::to_string(d.location) + "|" +
                       (d.isUnit ? "unit" : "other"));
        EXPECT_TRUE(d.node.empty()); // the simulator names no nodes
    }
    EXPECT_EQ(seen, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceList,
    ::testing::Values(
        ListCase{"NoDevice", "QXSIM_DEVICES=none", {}},
        ListCase{"OneUnit", "", {"KVR Vantor Voro|QXS00001|4113|unit"}},
        ListCase{"OtherDescriptionOfTheUnit",
                 "QXSIM_DEVICES=Quellordan Orvo REDU2-QX2",
                 {"Quellordan Orvo REDU2-QX2|QXS00001|4113|unit"}},
        ListCase{"SeveralUnitsAndAnotherDevice",
                 "QXSIM_UNITS=QXA1,QXA2,CBL;QXSIM_UNIT_QXA2=DESCRIPTION=Quellordan Orvo "
                 "REDU2-QX2;QXSIM_UNIT_CBL=DESCRIPTION=USB Serial Cable",
                 {"KVR Vantor Voro|QXA1|4113|unit", "Quellordan Orvo REDU2-QX2|QXA2|4114|unit",
                  "USB Serial Cable|CBL|4115|other"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct OpenedCase {
    const char* name;
    const char* settings;
    const char* held;   // a unit another program holds; "" for none
    const char* serial; // --serial; "" to open by description
    const char* opened; // "serial|description|location" of the unit the open took; "" for none
};

void PrintTo(const OpenedCase& c, std::ostream* out) {
    *out << c.name;
}

class OpenedUnit : public ::testing::TestWithParam<OpenedCase> {};

// The port names the list entry the driver actually opened, and the core's prediction for the
// listing agrees with it.
TEST_P(OpenedUnit, ThePortNamesTheUnitItOpened) {
    const OpenedCase& c = GetParam();
    ASSERT_EQ(QxSim_Reset(c.settings), 1) << QxSim_LastError();
    FT_HANDLE holder = nullptr;
    if (*c.held != '\0') {
        ASSERT_EQ(FT_OpenEx(const_cast<char*>(c.held), FT_OPEN_BY_SERIAL_NUMBER, &holder), FT_OK);
    }
    std::string opened;
    std::string predicted;
    {
        CUQXport port;
        std::snprintf(port.SerialNumber, sizeof port.SerialNumber, "%s", c.serial);
        const int status = port.OpenDevice(DEVTYPE_MADI);
        const DeviceEntry* entry = port.OpenedEntry();
        EXPECT_EQ(status == 1, entry != nullptr) << port.ErrorText();
        if (entry != nullptr) {
            opened =
                entry->serial + "|" + entry->description + "|" + std::to_string(entry->location);
        }
        if (*c.serial == '\0') {
            const std::optional<std::size_t> picked = UnitAnOpenPicks(port.LastListed);
            if (picked) {
                const DeviceEntry named = EntryOf(port.LastListed[*picked]);
                predicted =
                    named.serial + "|" + named.description + "|" + std::to_string(named.location);
            }
            EXPECT_EQ(predicted, opened) << "the listing's answer is the open's";
        }
        port.Close();
        EXPECT_EQ(port.OpenedEntry() != nullptr, entry != nullptr) << "kept for the record";
    }
    if (holder != nullptr) {
        ASSERT_EQ(FT_Close(holder), FT_OK);
    }
    EXPECT_EQ(opened, c.opened);
}

constexpr const char* kTwoDescriptions =
    "QXSIM_UNITS=QA,QB;QXSIM_UNIT_QB=DESCRIPTION=Quellordan Orvo REDU2-QX2";

INSTANTIATE_TEST_SUITE_P(
    Table, OpenedUnit,
    ::testing::Values(
        OpenedCase{"TheFirstOfTwo", "QXSIM_UNITS=QA,QB", "", "", "QA|KVR Vantor Voro|4113"},
        OpenedCase{"AHeldFirstUnitLeavesTheOtherDescription", kTwoDescriptions, "QA", "",
                   "QB|Quellordan Orvo REDU2-QX2|4114"},
        OpenedCase{"TheFirstDescriptionBeforeTheListOrder",
                   "QXSIM_UNITS=QA,QB;QXSIM_UNIT_QA=DESCRIPTION=Quellordan Orvo REDU2-QX2", "", "",
                   "QB|KVR Vantor Voro|4114"},
        OpenedCase{"AHeldUnitOfTheOnlyDescription", "QXSIM_UNITS=QA,QB", "QA", "", ""},
        OpenedCase{"BySerialNumber", kTwoDescriptions, "", "QB",
                   "QB|Quellordan Orvo REDU2-QX2|4114"},
        OpenedCase{"AMissingSerialNumber", kTwoDescriptions, "", "QC", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadVersion, ReadsTheRecordAndChangesNothing) {
    qxtest::SimClock clock;
    ASSERT_EQ(QxSim_Reset("QXSIM_FLASH=version:0115"), 1);
    std::vector<std::uint8_t> before(0x40000);
    ASSERT_EQ(QxSim_PeekFlash(0, 0x40000, before.data()), 1);
    CUQXport port;
    std::vector<DeviceInfo> devices;
    std::string error;
    ASSERT_TRUE(ListDevices(port, devices, error));
    ASSERT_EQ(devices.size(), 1U);
    ReadVersion(port, devices[0]);
    EXPECT_EQ(devices[0].version, "1.15");
    EXPECT_EQ(devices[0].versionError, "");
    EXPECT_EQ(QxSim_RequestCount(), 2U); // a link check and one read
    EXPECT_EQ(port.DevHandle, kNoDevice);
    std::vector<std::uint8_t> after(0x40000);
    ASSERT_EQ(QxSim_PeekFlash(0, 0x40000, after.data()), 1);
    EXPECT_EQ(before, after);
}

TEST(ReadVersion, AFailingUnitGivesItsErrorText) {
    qxtest::SimClock clock;
    ASSERT_EQ(QxSim_Reset("QXSIM_FAULTS=nack@2"), 1);
    CUQXport port;
    DeviceInfo device;
    device.serial = "QXS00001";
    ReadVersion(port, device);
    EXPECT_EQ(device.version, "");
    EXPECT_EQ(device.versionError, "*** Error (UQX) *** : NACK Response received (Erc=x) ***");
    EXPECT_EQ(device.versionFailure, Failure::Nack);
}

// A unit that another program holds says so in a word, not with the whole error line.
TEST(ReadVersion, AUnitInUseShowsInUse) {
    qxtest::SimClock clock;
    ASSERT_EQ(QxSim_Reset("QXSIM_UNITS=QA,QB;QXSIM_UNIT_QB=FAULTS=nack@2"), 1);
    FT_HANDLE holder = nullptr;
    ASSERT_EQ(FT_OpenEx(const_cast<char*>("QA"), FT_OPEN_BY_SERIAL_NUMBER, &holder), FT_OK);
    CUQXport port;
    std::vector<DeviceInfo> devices;
    std::string error;
    ASSERT_TRUE(ListDevices(port, devices, error));
    ASSERT_EQ(devices.size(), 2U);
    for (DeviceInfo& device : devices) {
        ReadVersion(port, device);
    }
    ASSERT_EQ(FT_Close(holder), FT_OK);
    EXPECT_EQ(devices[0].versionFailure, Failure::SerialInUse);
    EXPECT_EQ(QxSim_RequestCount(), 0U) << "nothing was sent to the held unit";
    EXPECT_EQ(
        FormatDeviceTable(devices, true),
        "DESCRIPTION      SERIAL  LOCATION  UNIT          VERSION\n"
        "KVR Vantor Voro  QA      0x1011    yes (in use)  in use\n"
        "KVR Vantor Voro  QB      0x1012    yes           *** Error (UQX) *** : NACK Response "
        "received (Erc=x) ***\n");
}

struct SerialCase {
    const char* name;
    const char* settings;
    const char* serial;
    int status;
    const char* lastLine;
};

class OpenBySerial : public ::testing::TestWithParam<SerialCase> {};

TEST_P(OpenBySerial, OpensThatUnitOrNamesTheSerialNumber) {
    const SerialCase& c = GetParam();
    qxtest::SimClock clock;
    ResetProgramState();
    ASSERT_EQ(QxSim_Reset(c.settings), 1) << QxSim_LastError();
    std::vector<std::string> lines(1);
    RunConfig config;
    config.mode = RunMode::Program;
    config.serial = c.serial;
    config.out = [&lines](const std::string& piece) {
        for (const char ch : piece) {
            if (ch == '\n') {
                lines.emplace_back();
            } else {
                lines.back() += ch;
            }
        }
    };
    EXPECT_EQ(RunUpdate(config), c.status);
    ASSERT_GE(lines.size(), 2U);
    // The log is the same as by description: the first step line does not change.
    EXPECT_EQ(lines[0].rfind("--STEP1--: Looking for 'Orvo REDU2-QX2' USB device . . . ", 0), 0U);
    EXPECT_EQ(lines[lines.size() - 2], c.lastLine);
    QxSimLink link{};
    QxSim_GetLink(&link);
    EXPECT_EQ(std::string(link.calls), c.status == kExitCompleted ? "UTLBDC" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenBySerial,
    ::testing::Values(SerialCase{"Matching", "QXSIM_UNITS=QXA1,QXA2;QXSIM_UNIT_QXA1=FLASH=current",
                                 "QXA2", kExitCompleted, kEnd.c_str()},
                      SerialCase{
                          "NotMatching", "QXSIM_UNITS=QXA1,QXA2", "QXB7", kExitFailed,
                          "*** Error (UDR) *** : USB Device(s) found, but none with serial number "
                          "'QXB7' ***"},
                      SerialCase{"NoDevice", "QXSIM_DEVICES=none", "QXA1", kExitFailed,
                                 "*** Error (USB) *** : No USB device(s) connected *** "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OpenBySerial, MessagesFitTheErrorBufferWithTheLongestSerialNumber) {
    for (const char* format : {usbmsg::kNoSuchSerial, usbmsg::kSerialInUse}) {
        char text[512];
        const int length = std::snprintf(text, sizeof text, format, "0123456789ABCDEFGHIJ");
        EXPECT_LT(length, static_cast<int>(CUSBFport::kErrorBufSize)) << text;
        EXPECT_NE(std::string(text).find("'0123456789ABCDE'"), std::string::npos) << text;
    }
}

TEST(RunOutcome, TellsTheVersionBeforeWhetherItProgrammedAndTheRequests) {
    qxtest::SimClock clock;
    ResetProgramState();
    ASSERT_EQ(QxSim_Reset("QXSIM_FLASH=old"), 1);
    RunConfig config;
    config.mode = RunMode::Program;
    RunResult outcome;
    ASSERT_EQ(RunUpdate(config, &outcome), kExitCompleted);
    ASSERT_TRUE(outcome.versionBefore.has_value());
    EXPECT_EQ(VersionText(*outcome.versionBefore), "1.10");
    EXPECT_TRUE(outcome.programmed);
    EXPECT_EQ(outcome.errorText, "");
    EXPECT_EQ(outcome.requests, QxSim_RequestCount());
    EXPECT_EQ(outcome.requests, 1348U);
}

TEST(Record, JsonCarriesEveryFieldAndReadsBack) {
    UnitRecord record;
    record.serial = "QXA1";
    record.description = "KVR Vantor Voro";
    record.versionBefore = "1.10";
    record.versionAfter = "";
    record.result = kResultFailed;
    record.error = "*** Error (UQX) *** : NACK Response received (Erc=x) ***";
    record.start = "2026-01-02T03:04:05.006Z";
    record.end = "2026-01-02T03:04:07.010Z";
    record.requests = 100;
    record.durationMs = 2004;
    const std::string line = RecordToJson(record, "9.8.7");
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const nlohmann::json j = nlohmann::json::parse(line);
    EXPECT_EQ(j.at("tool"), "qxflash");
    EXPECT_EQ(j.at("tool_version"), "9.8.7");
    EXPECT_EQ(j.at("release"), "1.20");
    EXPECT_EQ(j.at("release_date"), std::string(FW_DATE_TEXT));
    EXPECT_EQ(j.at("serial"), "QXA1");
    EXPECT_EQ(j.at("description"), "KVR Vantor Voro");
    EXPECT_EQ(j.at("version_before"), "1.10");
    EXPECT_TRUE(j.at("version_after").is_null());
    EXPECT_EQ(j.at("result"), "failed");
    EXPECT_EQ(j.at("error"), record.error);
    EXPECT_EQ(j.at("start"), record.start);
    EXPECT_EQ(j.at("end"), record.end);
    EXPECT_EQ(j.at("requests"), 100);
    EXPECT_EQ(j.at("duration_ms"), 2004);

    UnitRecord back;
    ASSERT_TRUE(RecordFromJson(line, back));
    EXPECT_EQ(back.serial, record.serial);
    EXPECT_EQ(back.versionAfter, "");
    EXPECT_EQ(back.error, record.error);
    EXPECT_EQ(back.requests, 100U);
    EXPECT_EQ(back.durationMs, 2004);
    EXPECT_FALSE(RecordFromJson("{\"result\":\"updated\"}", back));
    EXPECT_FALSE(RecordFromJson("not json", back));
}

TEST(Record, TimestampsAreUtcWithMilliseconds) {
    const auto when = std::chrono::system_clock::time_point(
        std::chrono::milliseconds(1700000000123LL)); // 2023-11-14T22:13:20.123Z
    EXPECT_EQ(UtcTimestamp(when), "2023-11-14T22:13:20.123Z");
}

TEST(DeviceTable, ColumnsFollowWhatIsKnown) {
    std::vector<DeviceInfo> devices(2);
    devices[0].description = "KVR Vantor Voro";
    devices[0].serial = "QXA1";
    devices[0].location = 0x1011;
    devices[0].isUnit = true;
    devices[0].version = "1.10";
    devices[1].description = "USB Serial Cable";
    devices[1].serial = "FT12";
    devices[1].location = 0x2022;
    EXPECT_EQ(FormatDeviceTable(devices, false), "DESCRIPTION       SERIAL  LOCATION  UNIT\n"
                                                 "KVR Vantor Voro   QXA1    0x1011    yes\n"
                                                 "USB Serial Cable  FT12    0x2022    no\n");
    // A backend that names nodes adds the tty column; --versions the version column.
    devices[0].node = "/dev/ttyUSB0";
    devices[0].opened = true;
    EXPECT_EQ(FormatDeviceTable(devices, true),
              "DESCRIPTION       SERIAL  LOCATION  TTY           UNIT          VERSION\n"
              "KVR Vantor Voro   QXA1    0x1011    /dev/ttyUSB0  yes (in use)  v1.10 (record)\n"
              "USB Serial Cable  FT12    0x2022    -             no            -\n");
    EXPECT_EQ(FormatDeviceTable({}, false), "No FTDI device found.\n");

    const nlohmann::json j = nlohmann::json::parse(DevicesToJson(devices, true));
    ASSERT_EQ(j.at("devices").size(), 2U);
    EXPECT_EQ(j["devices"][0].at("tty"), "/dev/ttyUSB0");
    EXPECT_EQ(j["devices"][0].at("version"), "1.10");
    EXPECT_EQ(j["devices"][0].at("in_use"), true);
    EXPECT_TRUE(j["devices"][1].at("tty").is_null());
    EXPECT_EQ(j["devices"][1].at("unit"), false);
    EXPECT_FALSE(j["devices"][1].contains("version"));
}

TEST(DeviceTable, AUnitWhoseEventCharacterCantBeSetIsNamed) {
    std::vector<DeviceInfo> devices(2);
    devices[0].description = "KVR Vantor Voro";
    devices[0].serial = "QXA1";
    devices[0].location = 0x1011;
    devices[0].isUnit = true;
    devices[0].node = "/dev/ttyUSB0";
    devices[0].eventChar = d2xx::EventChar::Settable;
    devices[1] = devices[0];
    devices[1].serial = "QXA2";
    devices[1].node = "/dev/ttyUSB1";
    // Where every unit takes it there is nothing to say.
    EXPECT_EQ(FormatDeviceTable(devices, false).find("EVENT"), std::string::npos);
    devices[1].eventChar = d2xx::EventChar::NoAccess;
    EXPECT_EQ(FormatDeviceTable(devices, false),
              "DESCRIPTION      SERIAL  LOCATION  TTY           EVENT CHAR              UNIT\n"
              "KVR Vantor Voro  QXA1    0x1011    /dev/ttyUSB0  yes                     yes\n"
              "KVR Vantor Voro  QXA2    0x1011    /dev/ttyUSB1  no access: low latency  yes\n");
    devices[0].eventChar = d2xx::EventChar::Unknown;
    const nlohmann::json j = nlohmann::json::parse(DevicesToJson(devices, false));
    EXPECT_TRUE(j["devices"][0].at("event_char").is_null());
    EXPECT_EQ(j["devices"][1].at("event_char"), false);
}

struct FileCase {
    const char* file;
    const char* expected;
};

class PerUnitFileName : public ::testing::TestWithParam<FileCase> {};

TEST_P(PerUnitFileName, InsertsTheSerialBeforeTheExtension) {
    EXPECT_EQ(qxshared::PerUnitPath(GetParam().file, "QXA1"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, PerUnitFileName,
                         ::testing::Values(FileCase{"calls.txt", "calls-QXA1.txt"},
                                           FileCase{"calls", "calls-QXA1"},
                                           FileCase{"dir.d/calls", "dir.d/calls-QXA1"},
                                           FileCase{"a/b.c/x.rec", "a/b.c/x-QXA1.rec"},
                                           FileCase{".hidden", ".hidden-QXA1"}));

} // namespace
} // namespace qxcli
