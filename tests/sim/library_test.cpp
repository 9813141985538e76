// The simulator library through its exported functions, as the tool's driver calls reach it:
// device list, opening, handles, the byte stream, purges, faults, files and the control API.
#include "d2xx_provider.h"
#include "qxsim.h"
#include "sim_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The tool's "no device" value: never a valid handle.
FT_HANDLE const kNoDevice = reinterpret_cast<FT_HANDLE>(~std::uintptr_t{0});

class Library : public testing::Test {
  protected:
    void SetUp() override {
        qxtest::ClearSimEnvironment();
        ASSERT_EQ(QxSim_Reset(""), 1) << QxSim_LastError();
    }
    void TearDown() override { QxSim_Reset(""); }

    static void Reset(const std::string& settings) {
        ASSERT_EQ(QxSim_Reset(settings.c_str()), 1) << QxSim_LastError();
    }
    static FT_HANDLE OpenFirst() {
        FT_HANDLE handle = nullptr;
        EXPECT_EQ(FT_Open(0, &handle), FT_OK);
        return handle;
    }
    static FT_STATUS Write(FT_HANDLE handle, Bytes bytes) {
        FT_DWORD written = 0xDEAD;
        const FT_STATUS status =
            FT_Write(handle, bytes.data(), static_cast<FT_DWORD>(bytes.size()), &written);
        EXPECT_EQ(written, status == FT_OK ? bytes.size() : 0u);
        return status;
    }
    static Bytes Read(FT_HANDLE handle, FT_DWORD count) {
        Bytes bytes(count);
        FT_DWORD got = 0xDEAD;
        EXPECT_EQ(FT_Read(handle, bytes.data(), count, &got), FT_OK);
        bytes.resize(got);
        return bytes;
    }
    static FT_DWORD RxQueued(FT_HANDLE handle) {
        FT_DWORD rx = 0, tx = 0, event = 0;
        EXPECT_EQ(FT_GetStatus(handle, &rx, &tx, &event), FT_OK);
        return rx;
    }
};

struct ListCase {
    const char* settings;
    std::vector<std::string> descriptions;
};

class LibraryDeviceList : public Library, public testing::WithParamInterface<ListCase> {};

TEST_P(LibraryDeviceList, ReportsEveryConfiguredDevice) {
    Reset(GetParam().settings);
    FT_DWORD count = 99;
    ASSERT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
    const std::vector<std::string>& expected = GetParam().descriptions;
    ASSERT_EQ(count, expected.size());
    std::vector<FT_DEVICE_LIST_INFO_NODE> list(count + 1);
    FT_DWORD filled = 0;
    ASSERT_EQ(FT_GetDeviceInfoList(list.data(), &filled), FT_OK);
    ASSERT_EQ(filled, count);
    for (FT_DWORD i = 0; i < count; ++i) {
        EXPECT_EQ(list[i].Description, expected[i]);
        EXPECT_GT(std::strlen(list[i].SerialNumber), 0u);
        EXPECT_EQ(list[i].Flags, 0u);
        EXPECT_EQ(list[i].ftHandle, nullptr);
        for (FT_DWORD j = 0; j < i; ++j) {
            EXPECT_STRNE(list[i].SerialNumber, list[j].SerialNumber);
            EXPECT_NE(list[i].LocId, list[j].LocId);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, LibraryDeviceList,
    testing::Values(ListCase{"", {"KVR Vantor Voro"}}, ListCase{"QXSIM_DEVICES=none", {}},
                    ListCase{"QXSIM_DEVICES=", {}},
                    ListCase{"QXSIM_DEVICES=USB Serial Converter,Quellordan Orvo REDU2-QX2",
                             {"USB Serial Converter", "Quellordan Orvo REDU2-QX2"}}));

TEST_F(Library, OpenByDescriptionNeedsAnExactMatch) {
    Reset("QXSIM_DEVICES=USB Serial Converter,Quellordan Orvo REDU2-QX2");
    FT_HANDLE handle = nullptr;
    for (const char* miss : {"KVR Vantor Voro", "Quellordan Orvo REDU2-QX",
                             "quellordan orvo redu2-qx2", "Quellordan Orvo REDU2-QX2 ", ""}) {
        EXPECT_EQ(FT_OpenEx(const_cast<char*>(miss), FT_OPEN_BY_DESCRIPTION, &handle),
                  FT_DEVICE_NOT_FOUND)
            << miss;
    }
    ASSERT_EQ(
        FT_OpenEx(const_cast<char*>("Quellordan Orvo REDU2-QX2"), FT_OPEN_BY_DESCRIPTION, &handle),
        FT_OK);
    QxSimLink link{};
    QxSim_GetLink(&link);
    EXPECT_STREQ(link.description, "Quellordan Orvo REDU2-QX2");
    EXPECT_EQ(link.open, 1);

    // The list shows which device is open.
    FT_DWORD count = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
    FT_DEVICE_LIST_INFO_NODE list[2]{};
    ASSERT_EQ(FT_GetDeviceInfoList(list, &count), FT_OK);
    EXPECT_EQ(list[0].Flags & 1u, 0u);
    EXPECT_EQ(list[1].Flags & 1u, 1u);
    EXPECT_EQ(list[1].ftHandle, handle);
}

TEST_F(Library, AnOpenDeviceCannotBeOpenedAgainUntilClosed) {
    FT_HANDLE first = nullptr;
    FT_HANDLE second = nullptr;
    char description[] = "KVR Vantor Voro";
    ASSERT_EQ(FT_OpenEx(description, FT_OPEN_BY_DESCRIPTION, &first), FT_OK);
    EXPECT_EQ(FT_OpenEx(description, FT_OPEN_BY_DESCRIPTION, &second), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(FT_Open(0, &second), FT_DEVICE_NOT_OPENED);
    ASSERT_EQ(FT_Close(first), FT_OK);
    ASSERT_EQ(FT_Open(0, &second), FT_OK);
    EXPECT_NE(second, first); // a new handle; the old one stays dead
    EXPECT_EQ(FT_Close(first), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_Close(second), FT_OK);
}

TEST_F(Library, OpenByIndexSerialAndLocation) {
    Reset("QXSIM_DEVICES=A,B");
    FT_HANDLE handle = nullptr;
    EXPECT_EQ(FT_Open(2, &handle), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FT_Open(-1, &handle), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FT_Open(0, nullptr), FT_INVALID_PARAMETER);
    EXPECT_EQ(FT_OpenEx(nullptr, FT_OPEN_BY_DESCRIPTION, &handle), FT_INVALID_PARAMETER);

    FT_DWORD count = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
    FT_DEVICE_LIST_INFO_NODE list[2]{};
    ASSERT_EQ(FT_GetDeviceInfoList(list, &count), FT_OK);
    ASSERT_EQ(FT_OpenEx(list[1].SerialNumber, FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
    QxSimLink link{};
    QxSim_GetLink(&link);
    EXPECT_STREQ(link.description, "B");
    ASSERT_EQ(FT_Close(handle), FT_OK);
    ASSERT_EQ(FT_OpenEx(reinterpret_cast<void*>(static_cast<std::uintptr_t>(list[0].LocId)),
                        FT_OPEN_BY_LOCATION, &handle),
              FT_OK);
    QxSim_GetLink(&link);
    EXPECT_STREQ(link.description, "A");
}

TEST_F(Library, ConfigurationCallsAreRecordedInOrderAndValidated) {
    FT_HANDLE handle = OpenFirst();
    QxSimLink link{};
    QxSim_GetLink(&link);
    EXPECT_EQ(link.opened, 1);
    EXPECT_EQ(link.baudRate, 9600u); // power-on values before any call
    EXPECT_EQ(link.latencyTimer, 16);
    EXPECT_STREQ(link.calls, "");

    EXPECT_EQ(FT_SetBaudRate(handle, 115200), FT_OK);
    EXPECT_EQ(FT_SetDataCharacteristics(handle, FT_BITS_7, FT_STOP_BITS_2, FT_PARITY_EVEN), FT_OK);
    EXPECT_EQ(FT_SetLatencyTimer(handle, 5), FT_OK);
    EXPECT_EQ(FT_SetTimeouts(handle, 100, 200), FT_OK);
    EXPECT_EQ(FT_SetUSBParameters(handle, 128, 256), FT_OK);
    EXPECT_EQ(FT_SetFlowControl(handle, 0x0100, 0x11, 0x13), FT_OK);
    EXPECT_EQ(FT_SetEventNotification(handle, 1, nullptr), FT_OK);
    EXPECT_EQ(FT_SetBaudRate(handle, 0), FT_INVALID_BAUD_RATE);
    EXPECT_EQ(FT_SetDataCharacteristics(handle, 9, FT_STOP_BITS_1, FT_PARITY_NONE),
              FT_INVALID_PARAMETER);
    FT_UCHAR latency = 0;
    EXPECT_EQ(FT_GetLatencyTimer(handle, &latency), FT_OK);
    EXPECT_EQ(latency, 5);
    FT_ULONG modem = 0;
    EXPECT_EQ(FT_GetModemStatus(handle, &modem), FT_OK);

    QxSim_GetLink(&link);
    EXPECT_STREQ(link.calls, "BDLTUFEBD"); // refused calls are recorded too, getters are not
    EXPECT_EQ(link.baudRate, 115200u);     // a refused value is not taken
    EXPECT_EQ(link.wordLength, FT_BITS_7);
    EXPECT_EQ(link.stopBits, FT_STOP_BITS_2);
    EXPECT_EQ(link.parity, FT_PARITY_EVEN);
    EXPECT_EQ(link.readTimeout, 100u);
    EXPECT_EQ(link.writeTimeout, 200u);
    EXPECT_EQ(link.inTransferSize, 128u);
    EXPECT_EQ(link.outTransferSize, 256u);
    EXPECT_EQ(link.flowControl, 0x0100);

    // A reset forgets the record.
    Reset("");
    QxSim_GetLink(&link);
    EXPECT_EQ(link.opened, 0);
    EXPECT_STREQ(link.calls, "");
}

TEST_F(Library, SetCharsIsRecordedWithItsCharacters) {
    FT_HANDLE handle = OpenFirst();
    QxSimLink link{};
    QxSim_GetLink(&link);
    EXPECT_EQ(link.eventCharEnabled, 0);
    EXPECT_EQ(FT_SetChars(handle, 0x03, 1, 0x21, 0), FT_OK);
    QxSim_GetLink(&link);
    EXPECT_STREQ(link.calls, "C");
    EXPECT_EQ(link.eventChar, 0x03);
    EXPECT_EQ(link.eventCharEnabled, 1);
    EXPECT_EQ(link.errorChar, 0x21);
    EXPECT_EQ(link.errorCharEnabled, 0);
    // The next open starts from the bridge's power-on state again.
    ASSERT_EQ(FT_Close(handle), FT_OK);
    handle = OpenFirst();
    QxSim_GetLink(&link);
    EXPECT_EQ(link.eventChar, 0);
    EXPECT_EQ(link.eventCharEnabled, 0);
}

// Every call that takes a handle, so the handle checks can be run over all of them.
using HandleCall = FT_STATUS (*)(FT_HANDLE);
struct HandleCallCase {
    const char* name;
    HandleCall call;
};

FT_STATUS CallRead(FT_HANDLE h) {
    std::uint8_t b[4];
    FT_DWORD n = 0;
    return FT_Read(h, b, 4, &n);
}
FT_STATUS CallWrite(FT_HANDLE h) {
    std::uint8_t b[5] = {0x02, 0x02, 0x10, 0x00, 0x03};
    FT_DWORD n = 0;
    return FT_Write(h, b, 5, &n);
}
FT_STATUS CallGetStatus(FT_HANDLE h) {
    FT_DWORD a = 0, b = 0, c = 0;
    return FT_GetStatus(h, &a, &b, &c);
}
FT_STATUS CallGetLatency(FT_HANDLE h) {
    FT_UCHAR t = 0;
    return FT_GetLatencyTimer(h, &t);
}
FT_STATUS CallModem(FT_HANDLE h) {
    FT_ULONG m = 0;
    return FT_GetModemStatus(h, &m);
}

const HandleCallCase kHandleCalls[] = {
    {"Read", CallRead},
    {"Write", CallWrite},
    {"SetBaudRate", [](FT_HANDLE h) { return FT_SetBaudRate(h, 460800); }},
    {"SetDataCharacteristics",
     [](FT_HANDLE h) { return FT_SetDataCharacteristics(h, FT_BITS_8, 0, 0); }},
    {"SetTimeouts", [](FT_HANDLE h) { return FT_SetTimeouts(h, 1, 1); }},
    {"GetStatus", CallGetStatus},
    {"Purge", [](FT_HANDLE h) { return FT_Purge(h, FT_PURGE_RX); }},
    {"GetLatencyTimer", CallGetLatency},
    {"SetLatencyTimer", [](FT_HANDLE h) { return FT_SetLatencyTimer(h, 2); }},
    {"SetUSBParameters", [](FT_HANDLE h) { return FT_SetUSBParameters(h, 64, 512); }},
    {"SetEventNotification", [](FT_HANDLE h) { return FT_SetEventNotification(h, 0, nullptr); }},
    {"GetModemStatus", CallModem},
    {"SetFlowControl", [](FT_HANDLE h) { return FT_SetFlowControl(h, 0, 0, 0); }},
    {"SetChars", [](FT_HANDLE h) { return FT_SetChars(h, 0x03, 1, 0, 0); }},
    {"Close", FT_Close},
};

class LibraryHandleCall : public Library, public testing::WithParamInterface<HandleCallCase> {};

TEST_P(LibraryHandleCall, RefusesHandlesThatAreNotOpen) {
    const HandleCall call = GetParam().call;
    EXPECT_EQ(call(nullptr), FT_INVALID_HANDLE);
    EXPECT_EQ(call(kNoDevice), FT_INVALID_HANDLE);
    FT_HANDLE handle = OpenFirst();
    ASSERT_EQ(FT_Close(handle), FT_OK);
    EXPECT_EQ(call(handle), FT_INVALID_HANDLE);
    // A reset closes everything: a handle from before it is dead.
    handle = OpenFirst();
    Reset("");
    EXPECT_EQ(call(handle), FT_INVALID_HANDLE);
}

TEST_P(LibraryHandleCall, FailsWithIoErrorOnceTheDeviceVanished) {
    FT_HANDLE handle = OpenFirst();
    ASSERT_EQ(QxSim_SetFaults("vanish@1"), 1);
    ASSERT_EQ(CallWrite(handle), FT_IO_ERROR);
    EXPECT_EQ(GetParam().call(handle), FT_IO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Calls, LibraryHandleCall, testing::ValuesIn(kHandleCalls),
                         [](const testing::TestParamInfo<HandleCallCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Library, ReadsReturnWhatIsQueuedAndNothingWhenEmpty) {
    FT_HANDLE handle = OpenFirst();
    EXPECT_EQ(Read(handle, 4), Bytes{}); // instant mode: an empty queue is the read time-out
    ASSERT_EQ(Write(handle, qxtest::LinkRequest()), FT_OK);
    EXPECT_EQ(RxQueued(handle), 8u);
    EXPECT_EQ(Read(handle, 4), (Bytes{0x02, 0x0E, 0x10, 0x03}));
    EXPECT_EQ(RxQueued(handle), 4u);
    EXPECT_EQ(Read(handle, 10), (Bytes{0x79, 0x01, 0x04, 0x03})); // fewer than asked, FT_OK
    EXPECT_EQ(Read(handle, 0), Bytes{});
    EXPECT_EQ(QxSim_RequestCount(), 1u);
}

TEST_F(Library, PurgeRxDiscardsTheQueueAndIsCounted) {
    FT_HANDLE handle = OpenFirst();
    ASSERT_EQ(Write(handle, qxtest::ReadRequest(0, 16)), FT_OK);
    ASSERT_EQ(Read(handle, 4).size(), 4u);
    ASSERT_EQ(FT_Purge(handle, FT_PURGE_TX), FT_OK); // nothing waits to be sent
    EXPECT_EQ(RxQueued(handle), 17u);
    ASSERT_EQ(FT_Purge(handle, FT_PURGE_RX | FT_PURGE_TX), FT_OK);
    EXPECT_EQ(RxQueued(handle), 0u);
    EXPECT_EQ(QxSim_PurgeCount(), 2u);
    EXPECT_EQ(QxSim_PurgedBytes(), 17u);
    EXPECT_EQ(FT_Purge(handle, 4), FT_INVALID_PARAMETER);

    ASSERT_EQ(QxSim_SetFaults(""), 1);
    EXPECT_EQ(QxSim_PurgeCount(), 0u);
}

TEST_F(Library, ReopeningDropsWhatTheLastSessionLeftQueued) {
    FT_HANDLE handle = OpenFirst();
    ASSERT_EQ(Write(handle, qxtest::LinkRequest()), FT_OK);
    ASSERT_EQ(FT_Close(handle), FT_OK);
    handle = OpenFirst();
    EXPECT_EQ(RxQueued(handle), 0u);
}

TEST_F(Library, WriteFailAndReadFailReturnTheirStatus) {
    FT_HANDLE handle = OpenFirst();
    ASSERT_EQ(QxSim_SetFaults("writefail:10@1,readfail@2,readfail:11@3"), 1);
    EXPECT_EQ(Write(handle, qxtest::LinkRequest()), FT_FAILED_TO_WRITE_DEVICE);
    EXPECT_EQ(RxQueued(handle), 0u);

    ASSERT_EQ(Write(handle, qxtest::LinkRequest()), FT_OK);
    std::uint8_t buffer[8];
    FT_DWORD got = 0xDEAD;
    EXPECT_EQ(FT_Read(handle, buffer, 8, &got), FT_IO_ERROR);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(Read(handle, 8).size(), 8u); // only the first read after the request fails

    ASSERT_EQ(Write(handle, qxtest::LinkRequest()), FT_OK);
    EXPECT_EQ(FT_Read(handle, buffer, 8, &got), FT_EEPROM_READ_FAILED);
    EXPECT_EQ(QxSim_RequestCount(), 3u);
}

TEST_F(Library, VanishEmptiesTheListUntilReset) {
    FT_HANDLE handle = OpenFirst();
    ASSERT_EQ(QxSim_SetFaults("vanish@2"), 1);
    ASSERT_EQ(Write(handle, qxtest::LinkRequest()), FT_OK);
    EXPECT_EQ(Write(handle, qxtest::LinkRequest()), FT_IO_ERROR);

    FT_DWORD count = 99;
    EXPECT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
    EXPECT_EQ(count, 0u);
    FT_HANDLE other = nullptr;
    char description[] = "KVR Vantor Voro";
    EXPECT_EQ(FT_OpenEx(description, FT_OPEN_BY_DESCRIPTION, &other), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FT_Open(0, &other), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FT_Close(handle), FT_IO_ERROR);
    EXPECT_EQ(FT_Close(handle), FT_INVALID_HANDLE); // the failed close still released it

    Reset("");
    EXPECT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(FT_OpenEx(description, FT_OPEN_BY_DESCRIPTION, &other), FT_OK);
}

TEST_F(Library, MalformedSettingsAreRefusedAndChangeNothing) {
    Reset("QXSIM_DEVICES=Kept;QXSIM_FAULTS=nack@1");
    EXPECT_EQ(QxSim_Reset("QXSIM_DEVICES=Other;QXSIM_TIMING=fast"), 0);
    EXPECT_NE(std::string(QxSim_LastError()).find("QXSIM_TIMING"), std::string::npos);
    EXPECT_EQ(QxSim_SetFaults("nack@x"), 0);
    EXPECT_NE(std::string(QxSim_LastError()).find("QXSIM_FAULTS"), std::string::npos);

    FT_HANDLE handle = nullptr;
    char kept[] = "Kept";
    ASSERT_EQ(FT_OpenEx(kept, FT_OPEN_BY_DESCRIPTION, &handle), FT_OK);
    ASSERT_EQ(Write(handle, qxtest::LinkRequest()), FT_OK);
    EXPECT_EQ(Read(handle, 5), (Bytes{0x02, 0x0F, 0x10, 0x00, 0x03})); // the plan is still there
    ASSERT_EQ(QxSim_SetFaults(nullptr), 1);
    EXPECT_STREQ(QxSim_LastError(), "");
}

TEST_F(Library, PeekAndPokeAreRawAndRangeChecked) {
    Reset("QXSIM_FLASH=current");
    std::uint8_t record[4] = {};
    ASSERT_EQ(QxSim_PeekFlash(0x3FFFC, 4, record), 1);
    EXPECT_EQ(Bytes(record, record + 4), (Bytes{0x73, 0x13, 0x01, 0x20}));
    const std::uint8_t ff[2] = {0xFF, 0xFF};
    ASSERT_EQ(QxSim_PokeFlash(0x3FFFE, 2, ff), 1); // raw: sets bits programming could not
    ASSERT_EQ(QxSim_PeekFlash(0x3FFFC, 4, record), 1);
    EXPECT_EQ(Bytes(record, record + 4), (Bytes{0x73, 0x13, 0xFF, 0xFF}));
    EXPECT_EQ(QxSim_PeekFlash(0x3FFFE, 3, record), 0);
    EXPECT_EQ(QxSim_PokeFlash(0x40000, 1, ff), 0);
}

TEST_F(Library, AStuckCellDefeatsProgrammingOverTheProtocol) {
    Reset("QXSIM_FLASH=erased;QXSIM_STUCK=0x20001:0xFF");
    FT_HANDLE handle = OpenFirst();
    ASSERT_EQ(Write(handle, qxtest::WriteRequest(0x20000, {0x00, 0x00, 0x00})), FT_OK);
    ASSERT_EQ(Write(handle, qxtest::ReadRequest(0x20000, 3)), FT_OK);
    EXPECT_EQ(Read(handle, 13), (Bytes{0x02, 0x0E, 0x10, 0x00, 0x03, // the write is acknowledged
                                       0x02, 0x0E, 0x10, 0x03, 0x00, 0xFF, 0x00, 0x03}));
}

TEST_F(Library, FaultKindsAreListedForSweeps) {
    const std::string kinds = QxSim_FaultKinds();
    EXPECT_EQ(kinds, "nack,badcode,badsof,badeof,short,noreply,oversize,readshort,readlong,"
                     "writefail,readfail,vanish");
    std::size_t start = 0;
    while (start < kinds.size()) {
        const std::size_t comma = std::min(kinds.find(',', start), kinds.size());
        const std::string kind = kinds.substr(start, comma - start);
        const bool readsOnly = kind == "readshort" || kind == "readlong";
        EXPECT_EQ(QxSim_FaultAppliesToReadsOnly(kind.c_str()), readsOnly ? 1 : 0) << kind;
        EXPECT_EQ(QxSim_SetFaults((kind + "@1").c_str()), 1) << kind;
        start = comma + 1;
    }
    EXPECT_EQ(QxSim_FaultAppliesToReadsOnly("fire"), -1);
    EXPECT_EQ(QxSim_FaultAppliesToReadsOnly(nullptr), -1);
}

TEST_F(Library, FlashFileIsCreatedSavedOnCloseAndPreferredOverThePreset) {
    qxtest::ScratchDir dir;
    const std::string file = dir.File("unit.flash");
    Reset("QXSIM_FLASH=current;QXSIM_FLASH_FILE=" + file);
    Bytes saved = qxtest::ReadWholeFile(file);
    ASSERT_EQ(saved.size(), 0x40000u);
    EXPECT_EQ(saved[0x3FFFF], 0x20);

    FT_HANDLE handle = OpenFirst();
    ASSERT_EQ(Write(handle, qxtest::WriteRequest(0x3FFFF, {0x00})), FT_OK);
    EXPECT_EQ(qxtest::ReadWholeFile(file)[0x3FFFF], 0x20); // not yet: saved on close
    ASSERT_EQ(FT_Close(handle), FT_OK);
    EXPECT_EQ(qxtest::ReadWholeFile(file)[0x3FFFF], 0x00);

    // A new setup with the same file finds the device as it was left, whatever the preset.
    Reset("QXSIM_FLASH=erased;QXSIM_FLASH_FILE=" + file);
    std::uint8_t record[4] = {};
    ASSERT_EQ(QxSim_PeekFlash(0x3FFFC, 4, record), 1);
    EXPECT_EQ(Bytes(record, record + 4), (Bytes{0x73, 0x13, 0x01, 0x00}));
}

TEST_F(Library, FlashFileOfTheWrongSizeIsReplacedFromThePreset) {
    qxtest::ScratchDir dir;
    const std::string file = dir.File("torn.flash");
    {
        std::ofstream out(file, std::ios::binary);
        out << "half a device";
    }
    Reset("QXSIM_FLASH=version:0155;QXSIM_FLASH_FILE=" + file);
    const Bytes saved = qxtest::ReadWholeFile(file);
    ASSERT_EQ(saved.size(), 0x40000u);
    EXPECT_EQ(saved[0x3FFFE], 0x01);
    EXPECT_EQ(saved[0x3FFFF], 0x55);
}

TEST_F(Library, VanishAndResetSaveTheFlashFile) {
    qxtest::ScratchDir dir;
    const std::string file = dir.File("unit.flash");
    Reset("QXSIM_FLASH=erased;QXSIM_FAULTS=vanish@2;QXSIM_FLASH_FILE=" + file);
    FT_HANDLE handle = OpenFirst();
    ASSERT_EQ(Write(handle, qxtest::WriteRequest(0x100, {0x12})), FT_OK);
    ASSERT_EQ(Write(handle, qxtest::EraseRequest(0)), FT_IO_ERROR);
    EXPECT_EQ(qxtest::ReadWholeFile(file)[0x100], 0x12);

    ASSERT_EQ(QxSim_SetFaults(""), 1);
    ASSERT_EQ(Write(handle, qxtest::WriteRequest(0x101, {0x34})), FT_OK);
    Reset(""); // leaves the file behind, saved
    EXPECT_EQ(qxtest::ReadWholeFile(file)[0x101], 0x34);
}

TEST_F(Library, StatsAreWrittenOnClose) {
    qxtest::ScratchDir dir;
    const std::string stats = dir.File("stats.txt");
    Reset("QXSIM_STATS=" + stats);
    FT_HANDLE handle = OpenFirst();
    ASSERT_EQ(Write(handle, qxtest::EraseRequest(0)), FT_OK);
    ASSERT_EQ(Write(handle, qxtest::ReadRequest(0, 256)), FT_OK);
    ASSERT_EQ(FT_Close(handle), FT_OK);
    const std::string text = qxtest::ReadText(stats);
    EXPECT_NE(text.find("requests=2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("bytes_out=17\n"), std::string::npos) << text;
    EXPECT_NE(text.find("bytes_in=266\n"), std::string::npos) << text;
    EXPECT_NE(text.find("flash_ms=400.000\n"), std::string::npos) << text;
    // (8 + 9 + 5 + 261) bytes of 10 bits at 460,800 baud.
    EXPECT_NE(text.find("wire_ms=6.141\n"), std::string::npos) << text;
}

// Real timing, with short read time-outs so the waits stay small: what a read finally returns.
struct RealCase {
    const char* faults;
    std::size_t bytes;
};

class LibraryRealTiming : public Library, public testing::WithParamInterface<RealCase> {};

TEST_P(LibraryRealTiming, ReadWaitsForTheReplyOrTheTimeOut) {
    Reset(std::string("QXSIM_TIMING=real;QXSIM_FAULTS=") + GetParam().faults);
    FT_HANDLE handle = OpenFirst();
    ASSERT_EQ(FT_SetTimeouts(handle, 20, 20), FT_OK);
    ASSERT_EQ(Write(handle, qxtest::LinkRequest()), FT_OK);
    EXPECT_EQ(Read(handle, 8).size(), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Faults, LibraryRealTiming,
                         testing::Values(RealCase{"", 8}, RealCase{"short@1", 2},
                                         RealCase{"noreply@1", 0}));

} // namespace
