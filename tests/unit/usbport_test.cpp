// CUSBFport against the recording fake library: the open sequence, the failure paths of listing
// and opening, reads and writes with their messages, the status texts, the error buffer's rules
// and the closing order.
#include "Cusbport.h"
#include "fake_link.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

using qxtest::Bytes;
using qxtest::CallNames;
using qxtest::CallsNamed;
using qxtest::QueueRead;
using qxtest::Text;

constexpr const char* kFirst = "KVR Vantor Voro";
constexpr const char* kSentinel = "sentinel message";

std::string Format(const char* format, const char* argument) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, argument);
    return buffer;
}

class UsbPortTest : public qxtest::FakeLinkTest {
  protected:
    void SetUp() override {
        FakeLinkTest::SetUp();
        ASSERT_EQ(port_.LoadDriver(FAKE_D2XX_PATH), 1) << port_.ErrorText();
    }

    // Opens the port on a listed, openable device; NewCallNames then shows only later calls.
    void OpenDevice() {
        Fake_AddDevice(kFirst, 1);
        ASSERT_EQ(port_.Open(kFirst), 1) << port_.ErrorText();
        firstCall_ = Fake_CallCount();
    }

    std::vector<std::string> NewCallNames() const {
        std::vector<std::string> names = CallNames();
        return std::vector<std::string>(names.begin() + firstCall_, names.end());
    }

    void SetSentinel() { std::snprintf(port_.ErrorBuf, sizeof port_.ErrorBuf, "%s", kSentinel); }

    CUSBFport port_;
    std::uint32_t firstCall_ = 0;
};

TEST_F(UsbPortTest, AFailingSetCharsIsNoErrorAndLeavesTheMessageAlone) {
    Fake_AddDevice(kFirst, 1);
    Fake_ScriptSetChars(FT_IO_ERROR);
    SetSentinel();
    ASSERT_EQ(port_.Open(kFirst), 1);
    EXPECT_STREQ(port_.ErrorText(), kSentinel);
    EXPECT_EQ(CallNames().back(), "FT_SetChars");
    EXPECT_EQ(Fake_Call(8)->status, FT_IO_ERROR);
}

class UsbPortSettingTest : public UsbPortTest, public ::testing::WithParamInterface<const char*> {};

// A link setting that the driver refuses fails the open with its status, and the device is
// closed again: no run goes on over a link on the wrong settings.
TEST_P(UsbPortSettingTest, ARefusedSettingFailsTheOpenAndClosesTheDevice) {
    Fake_AddDevice(kFirst, 1);
    Fake_ScriptSetting(GetParam(), FT_IO_ERROR);
    EXPECT_EQ(port_.Open(kFirst), 0);
    EXPECT_STREQ(port_.ErrorText(),
                 "*** Error (UDR) *** : I/O error detected. Device been disconnected ? ***");
    EXPECT_EQ(port_.LastFailure(), Failure::IoError);
    EXPECT_EQ(port_.DevHandle, kNoDevice);
    EXPECT_EQ(port_.OpenedEntry(), nullptr);
    EXPECT_EQ(Fake_OpenDeviceCount(), 0U);
    const std::vector<std::string> names = CallNames();
    EXPECT_EQ(names.back(), "FT_Close");
    EXPECT_EQ(names[names.size() - 2], GetParam()) << "no setting after the refused one";
}

INSTANTIATE_TEST_SUITE_P(Settings, UsbPortSettingTest,
                         ::testing::Values("FT_SetUSBParameters", "FT_SetTimeouts",
                                           "FT_SetLatencyTimer", "FT_SetBaudRate",
                                           "FT_SetDataCharacteristics"),
                         [](const auto& info) { return std::string(info.param).substr(6); });

TEST_F(UsbPortTest, OpenRunsTheListOpenAndSettingsSequenceThenWaitsTenMilliseconds) {
    Fake_AddDevice("Some other FTDI device", 1);
    Fake_AddDevice(kFirst, 1);

    ASSERT_EQ(port_.Open(kFirst), 1);
    const std::uint32_t end = Now();

    EXPECT_EQ(CallNames(), (std::vector<std::string>{
                               "FT_CreateDeviceInfoList", "FT_GetDeviceInfoList", "FT_OpenEx",
                               "FT_SetUSBParameters", "FT_SetTimeouts", "FT_SetLatencyTimer",
                               "FT_SetBaudRate", "FT_SetDataCharacteristics", "FT_SetChars"}));
    EXPECT_EQ(Fake_Call(1)->args[0], 2U) << "room for both listed records";
    const FakeCall& open = *Fake_Call(2);
    EXPECT_EQ(Text(open), kFirst);
    EXPECT_EQ(open.args[0], FT_OPEN_BY_DESCRIPTION);

    struct Expected {
        const char* name;
        FT_ULONG args[3];
    };
    const Expected settings[] = {{"FT_SetUSBParameters", {64, 512, 0}},
                                 {"FT_SetTimeouts", {6000, 2000, 0}},
                                 {"FT_SetLatencyTimer", {2, 0, 0}},
                                 {"FT_SetBaudRate", {460800, 0, 0}},
                                 {"FT_SetDataCharacteristics", {8, 0, 0}}};
    for (std::uint32_t i = 0; i < 5; ++i) {
        const FakeCall& call = *Fake_Call(3 + i);
        SCOPED_TRACE(call.name);
        EXPECT_STREQ(call.name, settings[i].name);
        EXPECT_EQ(call.handle, port_.DevHandle);
        EXPECT_EQ(call.status, FT_OK) << "called with the handle the open returned";
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(call.args[a], settings[i].args[a]);
        }
    }
    // After the link set-up: the frame's end byte as the event character, enabled; no error
    // character.
    const FakeCall& chars = *Fake_Call(8);
    EXPECT_EQ(chars.handle, port_.DevHandle);
    EXPECT_EQ(chars.args[0], 0x03U);
    EXPECT_EQ(chars.args[1], 1U);
    EXPECT_EQ(chars.args[2], 0U);
    EXPECT_EQ(chars.args[3], 0U);
    EXPECT_NE(port_.DevHandle, kNoDevice);
    EXPECT_EQ(Fake_OpenDeviceCount(), 1U);

    // Wait(10) ends once more than 10 ms have passed since the tick edge it starts on.
    const std::uint32_t waited = end - Fake_Call(8)->tick;
    EXPECT_GE(waited, 10U);
    EXPECT_LE(waited, 13U);
}

TEST_F(UsbPortTest, ListingFailureGivesTheStatusTextAndStopsThere) {
    Fake_AddDevice(kFirst, 1);
    Fake_ScriptListStatus(FT_IO_ERROR);

    EXPECT_EQ(port_.Open(kFirst), 0);
    EXPECT_STREQ(port_.ErrorText(), CUSBFport::StatusText(FT_IO_ERROR));
    EXPECT_EQ(CallNames(), std::vector<std::string>{"FT_CreateDeviceInfoList"});
    EXPECT_EQ(port_.DevHandle, kNoDevice);
}

TEST_F(UsbPortTest, NoDevicesListedGivesNoDeviceMessageAndNoFurtherCalls) {
    EXPECT_EQ(port_.Open(kFirst), 0);
    EXPECT_STREQ(port_.ErrorText(), "*** Error (USB) *** : No USB device(s) connected *** ");
    EXPECT_EQ(CallNames(), std::vector<std::string>{"FT_CreateDeviceInfoList"});
}

// A count that no machine could hold is refused before anything is allocated for it, by the open
// and by the list alike; the bound itself is still taken.
TEST_F(UsbPortTest, AnImplausibleDeviceCountIsRefused) {
    Fake_AddDevice(kFirst, 1);
    for (const FT_DWORD count :
         {FT_DWORD{4294967295U}, FT_DWORD{200000000U}, kMaxListedDevices + 1}) {
        Fake_ScriptListCount(count);
        EXPECT_EQ(port_.Open(kFirst), 0);
        EXPECT_EQ(port_.LastFailure(), Failure::TooManyDevices);
        EXPECT_EQ(std::string(port_.ErrorText()),
                  "*** Error (USB) *** : Implausible nmb of USB devices (" + std::to_string(count) +
                      ") reported by the driver *** ");
        std::vector<CUSBFport::ListedDevice> listed;
        EXPECT_EQ(port_.ListDevices(listed), 0);
        EXPECT_EQ(port_.LastFailure(), Failure::TooManyDevices);
        EXPECT_TRUE(listed.empty());
    }
    Fake_ScriptListCount(kMaxListedDevices);
    std::vector<CUSBFport::ListedDevice> listed;
    EXPECT_EQ(port_.ListDevices(listed), 1);
    EXPECT_EQ(listed.size(), 1U); // the driver filled one record of the room it was given
}

TEST_F(UsbPortTest, DevicesButNoneOfTheDescriptionNamesTheDescription) {
    Fake_AddDevice("Some other FTDI device", 1);

    EXPECT_EQ(port_.Open(kFirst), 0);
    EXPECT_STREQ(
        port_.ErrorText(),
        "*** Error (UDR) *** : USB Device(s) found, but no 'KVR Vantor Voro' connected ***");
    EXPECT_EQ(CallNames(), (std::vector<std::string>{"FT_CreateDeviceInfoList",
                                                     "FT_GetDeviceInfoList", "FT_OpenEx"}));
    EXPECT_EQ(port_.DevHandle, kNoDevice);
}

// Whatever a failed FT_OpenEx leaves in the handle, the port holds no device afterwards and never
// hands that value to the library.
class UsbPortScribbleTest : public UsbPortTest, public ::testing::WithParamInterface<FT_HANDLE> {};

TEST_P(UsbPortScribbleTest, FailedOpenLeavesNoDeviceOpen) {
    Fake_AddDevice(kFirst, 0);
    Fake_ScriptOpenFailure(FT_DEVICE_NOT_OPENED, 1, GetParam());

    EXPECT_EQ(port_.Open(kFirst), 0);
    EXPECT_EQ(port_.DevHandle, kNoDevice);
    const std::uint32_t calls = Fake_CallCount();

    std::uint8_t buffer[4] = {};
    const std::uint32_t count = 4;
    EXPECT_EQ(port_.Read(buffer, count), 0);
    EXPECT_EQ(port_.Write(buffer, count), 0);
    port_.PurgeRx();
    port_.Close();
    EXPECT_EQ(Fake_CallCount(), calls);
    EXPECT_EQ(Fake_OpenDeviceCount(), 0U);
}

INSTANTIATE_TEST_SUITE_P(Handles, UsbPortScribbleTest,
                         ::testing::Values(nullptr, reinterpret_cast<FT_HANDLE>(0x1234),
                                           reinterpret_cast<FT_HANDLE>(0x51000)));

TEST_F(UsbPortTest, ClosedPortCallsNothing) {
    // Library loaded, no device open: nothing may reach the library.
    std::uint8_t buffer[8] = {};
    const std::uint32_t count = 8;
    EXPECT_EQ(port_.Read(buffer, count), 0);
    EXPECT_STREQ(port_.ErrorText(),
                 "*** Error (USB) *** : No USB Port (0,1,2 or 3) specified *** ");
    SetSentinel();
    EXPECT_EQ(port_.Write(buffer, count), 0);
    EXPECT_STREQ(port_.ErrorText(),
                 "*** Error (USB) *** : No USB Port (0,1,2 or 3) specified *** ");
    SetSentinel();
    port_.Close();
    port_.PurgeRx();
    EXPECT_STREQ(port_.ErrorText(), kSentinel) << "Close and PurgeRx report nothing";
    EXPECT_EQ(Fake_CallCount(), 0U);
}

TEST_F(UsbPortTest, CloseClosesOnceAndLeavesThePortClosed) {
    OpenDevice();
    const FT_HANDLE handle = port_.DevHandle;

    port_.Close();
    port_.Close();
    std::uint8_t buffer[4] = {};
    const std::uint32_t count = 4;
    EXPECT_EQ(port_.Read(buffer, count), 0);
    port_.PurgeRx();

    EXPECT_EQ(NewCallNames(), std::vector<std::string>{"FT_Close"});
    EXPECT_EQ(CallsNamed("FT_Close").at(0)->handle, handle);
    EXPECT_EQ(Fake_OpenDeviceCount(), 0U);
}

TEST_F(UsbPortTest, PurgeRxPurgesTheReceiveSideOnly) {
    OpenDevice();
    port_.PurgeRx();
    const auto purges = CallsNamed("FT_Purge");
    ASSERT_EQ(purges.size(), 1U);
    EXPECT_EQ(purges[0]->args[0], FT_PURGE_RX);
    EXPECT_EQ(purges[0]->handle, port_.DevHandle);
}

struct ReadCase {
    const char* label;
    std::uint32_t delivered; // of the 4 bytes asked for
    FT_STATUS status;
    int result;
    const char* message; // nullptr: the error buffer stays as it was
    Failure failure;     // None: the last failure stays as it was
};

std::ostream& operator<<(std::ostream& out, const ReadCase& c) {
    return out << c.label;
}

class UsbPortReadTest : public UsbPortTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(UsbPortReadTest, ReadResultAndMessage) {
    const ReadCase& c = GetParam();
    OpenDevice();
    const std::vector<std::uint8_t> all{0x11, 0x22, 0x33, 0x44};
    QueueRead(std::vector<std::uint8_t>(all.begin(), all.begin() + c.delivered), c.status);
    SetSentinel();

    std::uint8_t buffer[4] = {};
    const std::uint32_t count = 4;
    EXPECT_EQ(port_.Read(buffer, count), c.result);
    EXPECT_STREQ(port_.ErrorText(), c.message != nullptr ? c.message : kSentinel);
    EXPECT_EQ(port_.LastFailure(), c.failure);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + c.delivered),
              std::vector<std::uint8_t>(all.begin(), all.begin() + c.delivered));
    const auto reads = CallsNamed("FT_Read");
    ASSERT_EQ(reads.size(), 1U);
    EXPECT_EQ(reads[0]->args[0], 4U);
    EXPECT_EQ(reads[0]->handle, port_.DevHandle);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsbPortReadTest,
    ::testing::Values(
        ReadCase{"Nothing", 0, FT_OK, 0,
                 "*** Error (USB) *** : Timeout during USB Read action *** ", Failure::ReadTimeout},
        ReadCase{"One", 1, FT_OK, 0, "*** Error (USB) *** : Unsufficient nmb of Bytes Read *** ",
                 Failure::ShortRead},
        ReadCase{"Two", 2, FT_OK, 0, "*** Error (USB) *** : Unsufficient nmb of Bytes Read *** ",
                 Failure::ShortRead},
        ReadCase{"Three", 3, FT_OK, 0, "*** Error (USB) *** : Unsufficient nmb of Bytes Read *** ",
                 Failure::ShortRead},
        ReadCase{"All", 4, FT_OK, 1, nullptr, Failure::None},
        ReadCase{"AllButIoError", 4, FT_IO_ERROR, 0,
                 "*** Error (UDR) *** : I/O error detected. Device been disconnected ? ***",
                 Failure::IoError},
        ReadCase{"NoneAndInvalidHandle", 0, FT_INVALID_HANDLE, 0,
                 "*** Error (UDR) *** : Invalid handle. Device already in use ? ***",
                 Failure::InvalidHandle}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.label; });

TEST_F(UsbPortTest, WriteSendsTheBytesOnceAndAShortCountFailsAtOnce) {
    OpenDevice();
    Fake_ScriptWrite(FT_OK, 5);
    SetSentinel();

    const std::uint8_t bytes[5] = {0x02, 0x02, 0x10, 0x00, 0x03};
    const std::uint32_t count = 5;
    EXPECT_EQ(port_.Write(bytes, count), 1);
    EXPECT_STREQ(port_.ErrorText(), kSentinel);
    const auto writes = CallsNamed("FT_Write");
    ASSERT_EQ(writes.size(), 1U);
    EXPECT_EQ(Bytes(*writes[0]), std::vector<std::uint8_t>(bytes, bytes + 5));
    EXPECT_EQ(writes[0]->args[0], 5U);
    EXPECT_EQ(writes[0]->handle, port_.DevHandle);

    // The driver took part of it (its write time-out ran out): no reply will come, so the write
    // fails now instead of the read after it six seconds later.
    Fake_ScriptWrite(FT_OK, 2);
    EXPECT_EQ(port_.Write(bytes, count), 0);
    EXPECT_STREQ(port_.ErrorText(), "*** Error (USB) *** : Timeout during USB Write action *** ");
    EXPECT_EQ(port_.LastFailure(), Failure::WriteTimeout);
    EXPECT_EQ(CallsNamed("FT_Write").size(), 2U) << "nothing is retried";
}

TEST_F(UsbPortTest, WriteFailureGivesTheStatusText) {
    OpenDevice();
    Fake_ScriptWrite(FT_FAILED_TO_WRITE_DEVICE, 0);

    const std::uint8_t bytes[1] = {0x55};
    const std::uint32_t count = 1;
    EXPECT_EQ(port_.Write(bytes, count), 0);
    EXPECT_STREQ(port_.ErrorText(), "*** Error (UDR) *** : Unable to Write to Device ***");
}

struct StatusCase {
    const char* name;
    FT_STATUS status;
    const char* text;
    Failure failure;
};

const char* const kUndocumented = "*** Error (UDR) *** : Undocumented Error code ***";
const char* const kUnableToWrite = "*** Error (UDR) *** : Unable to Write to Device ***";
const char* const kEepromWrite = "*** Error (UDR) *** : EEProm write error ***";

class UsbPortStatusTest : public UsbPortTest, public ::testing::WithParamInterface<StatusCase> {};

// Whichever call the driver fails, its status reaches the error buffer as the message of what it
// means; the codes without a message of their own share the undocumented one.
TEST_P(UsbPortStatusTest, AFailedReadOrWriteLeavesTheStatusMessage) {
    const StatusCase& c = GetParam();
    OpenDevice();
    std::uint8_t buffer[1] = {0x55};
    const std::uint32_t count = 1;
    QueueRead({}, c.status);
    ASSERT_EQ(port_.Read(buffer, count), 0);
    EXPECT_STREQ(port_.ErrorText(), c.text);
    EXPECT_EQ(port_.LastFailure(), c.failure) << FailureName(port_.LastFailure());
    Fake_ScriptWrite(c.status, 0);
    ASSERT_EQ(port_.Write(buffer, count), 0);
    EXPECT_STREQ(port_.ErrorText(), c.text);
    EXPECT_EQ(port_.LastFailure(), c.failure);
    EXPECT_EQ(CUSBFport::FailureOf(c.status), c.failure);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, UsbPortStatusTest,
    ::testing::Values(
        StatusCase{"InvalidHandle", FT_INVALID_HANDLE,
                   "*** Error (UDR) *** : Invalid handle. Device already in use ? ***",
                   Failure::InvalidHandle},
        // Outside an open there is no description to name.
        StatusCase{"DeviceNotFound", FT_DEVICE_NOT_FOUND,
                   "*** Error (UDR) *** : USB Device(s) found, but no '(unknown)' connected ***",
                   Failure::DescriptionNotFound},
        StatusCase{"DeviceNotOpened", FT_DEVICE_NOT_OPENED,
                   "*** Error (UDR) *** : Cannot open Device ***", Failure::DeviceNotOpened},
        StatusCase{"IoError", FT_IO_ERROR,
                   "*** Error (UDR) *** : I/O error detected. Device been disconnected ? ***",
                   Failure::IoError},
        StatusCase{"InsufficientResources", FT_INSUFFICIENT_RESOURCES,
                   "*** Error (UDR) *** : Insufficient resources ***",
                   Failure::InsufficientResources},
        StatusCase{"InvalidParameter", FT_INVALID_PARAMETER,
                   "*** Error (UDR) *** : Invalid parameter specified ***",
                   Failure::InvalidParameter},
        StatusCase{"InvalidBaudRate", FT_INVALID_BAUD_RATE,
                   "*** Error (UDR) *** : Invalid Baudrate specified ***",
                   Failure::InvalidBaudRate},
        StatusCase{"NotOpenedForErase", FT_DEVICE_NOT_OPENED_FOR_ERASE, kUnableToWrite,
                   Failure::WriteFailed},
        StatusCase{"NotOpenedForWrite", FT_DEVICE_NOT_OPENED_FOR_WRITE, kUnableToWrite,
                   Failure::WriteFailed},
        StatusCase{"FailedToWrite", FT_FAILED_TO_WRITE_DEVICE, kUnableToWrite,
                   Failure::WriteFailed},
        StatusCase{"EepromReadFailed", FT_EEPROM_READ_FAILED,
                   "*** Error (UDR) *** : EEProm read error ***", Failure::EepromReadFailed},
        StatusCase{"EepromWriteFailed", FT_EEPROM_WRITE_FAILED, kEepromWrite,
                   Failure::EepromWriteFailed},
        StatusCase{"EepromEraseFailed", FT_EEPROM_ERASE_FAILED, kEepromWrite,
                   Failure::EepromWriteFailed},
        StatusCase{"EepromNotPresent", FT_EEPROM_NOT_PRESENT,
                   "*** Error (UDR) *** : EEProm not found ***", Failure::EepromNotPresent},
        StatusCase{"EepromNotProgrammed", FT_EEPROM_NOT_PROGRAMMED,
                   "*** Error (UDR) *** : EEProm not programmed ***", Failure::EepromNotProgrammed},
        StatusCase{"InvalidArgs", FT_INVALID_ARGS, kUndocumented, Failure::UndocumentedStatus},
        StatusCase{"NotSupported", FT_NOT_SUPPORTED, kUndocumented, Failure::UndocumentedStatus},
        StatusCase{"OtherError", FT_OTHER_ERROR, kUndocumented, Failure::UndocumentedStatus},
        StatusCase{"Code19", 19, kUndocumented, Failure::UndocumentedStatus},
        StatusCase{"LargestPositive", 0x7FFFFFFF, kUndocumented, Failure::UndocumentedStatus},
        StatusCase{"AllBits", 0xFFFFFFFF, kUndocumented, Failure::UndocumentedStatus}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

// The one text that a caller formats itself (the device list does) keeps its description slot,
// and success has no message of its own.
TEST(UsbPortStatusText, NotFoundLeavesTheDescriptionToTheCallerAndOkIsUndocumented) {
    EXPECT_EQ(Format(CUSBFport::StatusText(FT_DEVICE_NOT_FOUND), "X"),
              "*** Error (UDR) *** : USB Device(s) found, but no 'X' connected ***");
    EXPECT_STREQ(CUSBFport::StatusText(FT_OK), kUndocumented);
}

// A failing status reaches the error buffer as its text; code 2's description slot is filled,
// so no raw conversion ever shows.
TEST_F(UsbPortTest, StatusFailuresProduceCompleteLines) {
    OpenDevice();
    for (FT_STATUS status = 1; status <= 19; ++status) {
        SCOPED_TRACE(status);
        QueueRead({0x01}, status);
        std::uint8_t buffer[1] = {};
        const std::uint32_t count = 1;
        ASSERT_EQ(port_.Read(buffer, count), 0);
        const std::string text = port_.ErrorText();
        EXPECT_EQ(text.find('%'), std::string::npos);
        EXPECT_EQ(text.rfind("*** Error (UDR) *** : ", 0), 0U);
        EXPECT_EQ(text.substr(text.size() - 4), " ***");
        if (status != FT_DEVICE_NOT_FOUND) {
            EXPECT_EQ(text, CUSBFport::StatusText(status));
        }
    }
}

TEST_F(UsbPortTest, SuccessLeavesTheLastMessage) {
    std::uint8_t buffer[4] = {};
    const std::uint32_t count = 4;
    ASSERT_EQ(port_.Read(buffer, count), 0);
    const std::string failure = port_.ErrorText();

    Fake_AddDevice(kFirst, 1);
    ASSERT_EQ(port_.Open(kFirst), 1);
    EXPECT_EQ(port_.ErrorText(), failure);
    QueueRead({1, 2, 3, 4});
    ASSERT_EQ(port_.Read(buffer, count), 1);
    ASSERT_EQ(port_.Write(buffer, count), 1);
    port_.Close();
    EXPECT_EQ(port_.ErrorText(), failure);
}

// A second Open would overwrite the open handle, which could then never be closed.
TEST_F(UsbPortTest, OpenOnAnOpenPortIsRefusedAndKeepsTheDevice) {
    OpenDevice();
    const FT_HANDLE handle = port_.DevHandle;

    EXPECT_EQ(port_.Open(kFirst), 0);
    EXPECT_STREQ(port_.ErrorText(), "*** Error (USB) *** : USB device already open *** ");
    EXPECT_TRUE(NewCallNames().empty());
    EXPECT_EQ(port_.DevHandle, handle);

    port_.Close();
    EXPECT_EQ(Fake_OpenDeviceCount(), 0U) << "the first device is still the one to close";
}

TEST_F(UsbPortTest, ReopeningAfterCloseWorks) {
    OpenDevice();
    port_.Close();
    ASSERT_EQ(port_.Open(kFirst), 1) << port_.ErrorText();
    EXPECT_EQ(Fake_OpenDeviceCount(), 1U);
}

TEST_F(UsbPortTest, DestructorClosesTheDeviceExactlyOnce) {
    Fake_AddDevice(kFirst, 1);
    FT_HANDLE handle = nullptr;
    {
        CUSBFport port;
        ASSERT_EQ(port.LoadDriver(FAKE_D2XX_PATH), 1);
        ASSERT_EQ(port.Open(kFirst), 1);
        port.Close();
        ASSERT_EQ(port.Open(kFirst), 1);
        handle = port.DevHandle;
    }
    const auto closes = CallsNamed("FT_Close");
    ASSERT_EQ(closes.size(), 2U);
    EXPECT_EQ(closes[1]->handle, handle);
    EXPECT_EQ(closes[1]->status, FT_OK);
    EXPECT_EQ(CallNames().back(), "FT_Close");
    EXPECT_EQ(Fake_OpenDeviceCount(), 0U);
}

TEST_F(UsbPortTest, DestructorOfAPortWithoutDeviceCallsNothing) {
    { CUSBFport port; }
    {
        CUSBFport port;
        ASSERT_EQ(port.LoadDriver(FAKE_D2XX_PATH), 1);
    }
    EXPECT_EQ(Fake_CallCount(), 0U);
}

// Every line the port can write fits its 120-byte buffer whole, with the longest description
// the tool uses.
TEST(UsbPortMessages, FitTheErrorBuffer) {
    const char* const description = "Quellordan Orvo REDU2-QX2";
    std::vector<std::string> lines = {
        Format(usbmsg::kNoDll, "FTD2XX.DLL"),
        Format(usbmsg::kNoDll, "libftd2xx.so"),
        usbmsg::kNoFunctions,
        usbmsg::kNoDevices,
        usbmsg::kNoMemory,
        Format(usbmsg::kNotConnected, description),
        Format(usbmsg::kNotConnected, "(unknown)"),
        usbmsg::kNoPort,
        usbmsg::kReadTimeout,
        usbmsg::kShortRead,
        usbmsg::kAlreadyOpen,
    };
    for (FT_STATUS status = 0; status <= 19; ++status) {
        lines.push_back(Format(CUSBFport::StatusText(status), description));
    }
    for (const std::string& line : lines) {
        EXPECT_LT(line.size(), CUSBFport::kErrorBufSize) << line;
    }
}

// A backend's open failure names the node: the usual node whole, a long one cut from the left so
// that the line keeps its end and fits the buffer.
TEST(UsbPortMessages, NodeLinesFitTheErrorBufferWhateverTheNode) {
    EXPECT_EQ(CUSBFport::NodeLine(usbmsg::kPermissionDenied, "/dev/ttyUSB0"),
              "*** Error (USB) *** : Permission denied on /dev/ttyUSB0: install "
              "60-qxflash.rules or join group dialout ***");
    EXPECT_EQ(CUSBFport::NodeLine(usbmsg::kNodeInUse, "/dev/ttyUSB0"),
              "*** Error (USB) *** : /dev/ttyUSB0 is in use by another program ***");
    EXPECT_NE(
        CUSBFport::NodeLine(usbmsg::kPermissionDenied, "/dev/ttyUSB255").find("/dev/ttyUSB255"),
        std::string::npos);
    const std::string longNode =
        "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_" + std::string(60, 'A');
    for (const char* format : {usbmsg::kPermissionDenied, usbmsg::kNodeInUse}) {
        const std::string line = CUSBFport::NodeLine(format, longNode);
        EXPECT_LT(line.size(), CUSBFport::kErrorBufSize) << line;
        EXPECT_NE(line.find("..."), std::string::npos) << line;
        EXPECT_NE(line.find("AAAAAAAAAA"), std::string::npos) << line; // the node's end
        EXPECT_EQ(line.substr(line.size() - 4), " ***");
    }
}

TEST_F(UsbPortTest, OverlongDescriptionIsCutToTheBuffer) {
    Fake_AddDevice("Some other FTDI device", 1);
    const std::string description(300, 'x');

    EXPECT_EQ(port_.Open(description.c_str()), 0);
    const std::string text = port_.ErrorText();
    EXPECT_EQ(text.size(), CUSBFport::kErrorBufSize - 1);
    EXPECT_EQ(text.rfind("*** Error (UDR) *** : USB Device(s) found, but no 'xxx", 0), 0U);
}

} // namespace
