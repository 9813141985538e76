// The recording, scripted fake D2XX library (see fake_d2xx.h). Built once complete, and once per
// entry point without that entry point (FAKE_OMIT_<name>), to test how the port binds the library.
// The entry points are implemented in `impl` under their short names and exported from the
// driver interface's table.
#include "fake_d2xx.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace {

struct Record {
    FakeCall call;
    std::vector<std::uint8_t> bytes;
};

struct Device {
    std::string description;
    bool opens;
    bool open;
};

struct QueuedRead {
    std::vector<std::uint8_t> bytes;
    FT_STATUS status;
};

struct State {
    std::vector<Record> records;
    std::vector<Device> devices;
    std::map<FT_HANDLE, std::size_t> handles; // open handle -> index into devices
    std::uintptr_t nextHandle = 0x51000;
    FT_STATUS listStatus = FT_OK;
    FT_DWORD listCount = 0; // what FT_CreateDeviceInfoList claims; 0: the devices added
    FT_STATUS openFailure = FT_DEVICE_NOT_FOUND;
    bool openFailureWrites = false;
    FT_HANDLE openFailureHandle = nullptr;
    std::deque<QueuedRead> reads;
    FT_STATUS writeStatus = FT_OK;
    std::int32_t writeCount = -1;
    FT_STATUS charsStatus = FT_OK;
    std::string refusedSetting; // the link setting that answers settingStatus
    FT_STATUS settingStatus = FT_OK;
    FT_UCHAR latency = 16;
    FakeClock clock = nullptr;
    void* clockContext = nullptr;
    FakeEventSink sink = nullptr;
    void* sinkContext = nullptr;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        // Runs when the library is unloaded (or at process exit for a linked copy).
        if (sink != nullptr) {
            sink("unload", sinkContext);
        }
    }

    void ResetScript() {
        records.clear();
        devices.clear();
        handles.clear();
        listStatus = FT_OK;
        listCount = 0;
        openFailure = FT_DEVICE_NOT_FOUND;
        openFailureWrites = false;
        openFailureHandle = nullptr;
        reads.clear();
        writeStatus = FT_OK;
        writeCount = -1;
        charsStatus = FT_OK;
        refusedSetting.clear();
        settingStatus = FT_OK;
        latency = 16;
    }
};

State& S() {
    static State state;
    return state;
}

// Starts the record of one call; the caller fills in arguments and finally the status.
Record& Begin(const char* name, FT_HANDLE handle) {
    State& s = S();
    Record record{};
    record.call.name = name;
    record.call.handle = handle;
    record.call.tick = s.clock != nullptr ? s.clock(s.clockContext) : 0;
    s.records.push_back(std::move(record));
    if (s.sink != nullptr) {
        s.sink(name, s.sinkContext);
    }
    return s.records.back();
}

FT_STATUS Finish(Record& record, FT_STATUS status) {
    record.call.status = status;
    return status;
}

bool IsOpen(FT_HANDLE handle) {
    return S().handles.count(handle) != 0;
}

// The common shape of the entry points that only take a handle and settings.
FT_STATUS Setting(const char* name, FT_HANDLE handle, FT_ULONG a0, FT_ULONG a1 = 0,
                  FT_ULONG a2 = 0) {
    Record& record = Begin(name, handle);
    record.call.args[0] = a0;
    record.call.args[1] = a1;
    record.call.args[2] = a2;
    if (!IsOpen(handle)) {
        return Finish(record, FT_INVALID_HANDLE);
    }
    return Finish(record, S().refusedSetting == name ? S().settingStatus : FT_OK);
}

FT_HANDLE OpenDevice(std::size_t index) {
    State& s = S();
    const auto handle = reinterpret_cast<FT_HANDLE>(s.nextHandle);
    s.nextHandle += 0x10;
    s.handles.emplace(handle, index);
    s.devices[index].open = true;
    return handle;
}

} // namespace

extern "C" {

// ---- control ---------------------------------------------------------------------------------

FTEXPORT void Fake_Reset() {
    S().ResetScript();
}

FTEXPORT void Fake_SetClock(FakeClock clock, void* context) {
    S().clock = clock;
    S().clockContext = context;
}

FTEXPORT void Fake_SetEventSink(FakeEventSink sink, void* context) {
    S().sink = sink;
    S().sinkContext = context;
}

FTEXPORT void Fake_ScriptListStatus(FT_STATUS status) {
    S().listStatus = status;
}

FTEXPORT void Fake_ScriptListCount(FT_DWORD count) {
    S().listCount = count;
}

FTEXPORT void Fake_AddDevice(const char* description, int opens) {
    S().devices.push_back(Device{description, opens != 0, false});
}

FTEXPORT void Fake_ScriptOpenFailure(FT_STATUS status, int writesHandle, FT_HANDLE written) {
    S().openFailure = status;
    S().openFailureWrites = writesHandle != 0;
    S().openFailureHandle = written;
}

FTEXPORT void Fake_QueueRead(const std::uint8_t* data, FT_DWORD size, FT_STATUS status) {
    QueuedRead read{{}, status};
    if (size != 0) {
        read.bytes.assign(data, data + size);
    }
    S().reads.push_back(std::move(read));
}

FTEXPORT void Fake_ScriptWrite(FT_STATUS status, std::int32_t written) {
    S().writeStatus = status;
    S().writeCount = written;
}

FTEXPORT void Fake_ScriptSetting(const char* name, FT_STATUS status) {
    S().refusedSetting = name != nullptr ? name : "";
    S().settingStatus = status;
}

FTEXPORT void Fake_ScriptSetChars(FT_STATUS status) {
    S().charsStatus = status;
}

FTEXPORT std::uint32_t Fake_CallCount() {
    return static_cast<std::uint32_t>(S().records.size());
}

FTEXPORT const FakeCall* Fake_Call(std::uint32_t index) {
    std::vector<Record>& records = S().records;
    if (index >= records.size()) {
        return nullptr;
    }
    Record& record = records[index];
    record.call.data = record.bytes.empty() ? nullptr : record.bytes.data();
    record.call.dataSize = static_cast<FT_DWORD>(record.bytes.size());
    return &record.call;
}

FTEXPORT std::uint32_t Fake_OpenDeviceCount() {
    return static_cast<std::uint32_t>(S().handles.size());
}

FTEXPORT std::uint32_t Fake_PendingReads() {
    return static_cast<std::uint32_t>(S().reads.size());
}

} // extern "C"

// ---- D2XX entry points -----------------------------------------------------------------------

namespace impl {

FT_STATUS CreateDeviceInfoList(FT_DWORD* numDevs) {
    Record& record = Begin("FT_CreateDeviceInfoList", nullptr);
    State& s = S();
    if (s.listStatus != FT_OK) {
        return Finish(record, s.listStatus);
    }
    *numDevs = s.listCount != 0 ? s.listCount : static_cast<FT_DWORD>(s.devices.size());
    record.call.args[0] = *numDevs;
    return Finish(record, FT_OK);
}

FT_STATUS GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, FT_DWORD* numDevs) {
    Record& record = Begin("FT_GetDeviceInfoList", nullptr);
    State& s = S();
    record.call.args[0] = *numDevs;
    // Fills no more records than the caller said it has room for.
    const std::size_t fill = std::min<std::size_t>(*numDevs, s.devices.size());
    for (std::size_t i = 0; i < fill; ++i) {
        FT_DEVICE_LIST_INFO_NODE node{};
        node.Flags = s.devices[i].open ? 1 : 0;
        node.Type = 5;
        node.ID = 0x04036001;
        node.LocId = static_cast<FT_DWORD>(0x100 + i);
        std::snprintf(node.SerialNumber, sizeof node.SerialNumber, "FK%06u",
                      static_cast<unsigned>(i % 1000000));
        std::snprintf(node.Description, sizeof node.Description, "%s",
                      s.devices[i].description.c_str());
        list[i] = node;
    }
    *numDevs = static_cast<FT_DWORD>(s.devices.size());
    return Finish(record, FT_OK);
}

FT_STATUS Open(int deviceNumber, FT_HANDLE* handle) {
    Record& record = Begin("FT_Open", nullptr);
    State& s = S();
    record.call.args[0] = static_cast<FT_ULONG>(deviceNumber);
    if (deviceNumber < 0 || static_cast<std::size_t>(deviceNumber) >= s.devices.size()) {
        return Finish(record, FT_DEVICE_NOT_FOUND);
    }
    const auto index = static_cast<std::size_t>(deviceNumber);
    if (!s.devices[index].opens || s.devices[index].open) {
        return Finish(record, FT_DEVICE_NOT_OPENED);
    }
    *handle = OpenDevice(index);
    return Finish(record, FT_OK);
}

FT_STATUS OpenEx(void* arg1, FT_DWORD flags, FT_HANDLE* handle) {
    Record& record = Begin("FT_OpenEx", nullptr);
    State& s = S();
    record.call.args[0] = flags;
    if (flags == FT_OPEN_BY_DESCRIPTION || flags == FT_OPEN_BY_SERIAL_NUMBER) {
        const char* text = static_cast<const char*>(arg1);
        record.bytes.assign(text, text + std::strlen(text));
    }
    if (flags == FT_OPEN_BY_DESCRIPTION) {
        const std::string description(static_cast<const char*>(arg1));
        for (std::size_t i = 0; i < s.devices.size(); ++i) {
            if (s.devices[i].description == description && s.devices[i].opens &&
                !s.devices[i].open) {
                *handle = OpenDevice(i);
                return Finish(record, FT_OK);
            }
        }
    }
    if (s.openFailureWrites) {
        *handle = s.openFailureHandle;
    }
    return Finish(record, s.openFailure);
}

FT_STATUS Close(FT_HANDLE handle) {
    Record& record = Begin("FT_Close", handle);
    State& s = S();
    const auto found = s.handles.find(handle);
    if (found == s.handles.end()) {
        return Finish(record, FT_INVALID_HANDLE);
    }
    s.devices[found->second].open = false;
    s.handles.erase(found);
    return Finish(record, FT_OK);
}

FT_STATUS Read(FT_HANDLE handle, void* buffer, FT_DWORD bytesToRead, FT_DWORD* bytesReturned) {
    Record& record = Begin("FT_Read", handle);
    State& s = S();
    record.call.args[0] = bytesToRead;
    *bytesReturned = 0;
    if (!IsOpen(handle)) {
        return Finish(record, FT_INVALID_HANDLE);
    }
    if (s.reads.empty()) {
        return Finish(record, FT_OK); // the read timed out with nothing received
    }
    QueuedRead read = std::move(s.reads.front());
    s.reads.pop_front();
    const std::size_t n = std::min<std::size_t>(read.bytes.size(), bytesToRead);
    if (n != 0) {
        std::memcpy(buffer, read.bytes.data(), n);
        record.bytes.assign(read.bytes.begin(), read.bytes.begin() + static_cast<long>(n));
    }
    *bytesReturned = static_cast<FT_DWORD>(n);
    return Finish(record, read.status);
}

FT_STATUS Write(FT_HANDLE handle, void* buffer, FT_DWORD bytesToWrite, FT_DWORD* bytesWritten) {
    Record& record = Begin("FT_Write", handle);
    State& s = S();
    record.call.args[0] = bytesToWrite;
    *bytesWritten = 0;
    if (bytesToWrite != 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        record.bytes.assign(bytes, bytes + bytesToWrite);
    }
    if (!IsOpen(handle)) {
        return Finish(record, FT_INVALID_HANDLE);
    }
    *bytesWritten = s.writeCount < 0
                        ? bytesToWrite
                        : std::min<FT_DWORD>(static_cast<FT_DWORD>(s.writeCount), bytesToWrite);
    return Finish(record, s.writeStatus);
}

FT_STATUS SetBaudRate(FT_HANDLE handle, FT_ULONG baudRate) {
    return Setting("FT_SetBaudRate", handle, baudRate);
}

FT_STATUS SetDataCharacteristics(FT_HANDLE handle, FT_UCHAR wordLength, FT_UCHAR stopBits,
                                 FT_UCHAR parity) {
    return Setting("FT_SetDataCharacteristics", handle, wordLength, stopBits, parity);
}

FT_STATUS SetTimeouts(FT_HANDLE handle, FT_ULONG readTimeout, FT_ULONG writeTimeout) {
    return Setting("FT_SetTimeouts", handle, readTimeout, writeTimeout);
}

FT_STATUS GetStatus(FT_HANDLE handle, FT_DWORD* rxBytes, FT_DWORD* txBytes, FT_DWORD* eventStatus) {
    Record& record = Begin("FT_GetStatus", handle);
    if (!IsOpen(handle)) {
        return Finish(record, FT_INVALID_HANDLE);
    }
    FT_DWORD pending = 0;
    for (const QueuedRead& read : S().reads) {
        pending += static_cast<FT_DWORD>(read.bytes.size());
    }
    *rxBytes = pending;
    *txBytes = 0;
    *eventStatus = 0;
    return Finish(record, FT_OK);
}

FT_STATUS Purge(FT_HANDLE handle, FT_ULONG mask) {
    // Recorded only: the queued reads stand for what the device sends later.
    return Setting("FT_Purge", handle, mask);
}

FT_STATUS GetLatencyTimer(FT_HANDLE handle, FT_UCHAR* timer) {
    Record& record = Begin("FT_GetLatencyTimer", handle);
    if (!IsOpen(handle)) {
        return Finish(record, FT_INVALID_HANDLE);
    }
    *timer = S().latency;
    return Finish(record, FT_OK);
}

FT_STATUS SetLatencyTimer(FT_HANDLE handle, FT_UCHAR timer) {
    const FT_STATUS status = Setting("FT_SetLatencyTimer", handle, timer);
    if (status == FT_OK) {
        S().latency = timer;
    }
    return status;
}

FT_STATUS SetUSBParameters(FT_HANDLE handle, FT_ULONG inTransferSize, FT_ULONG outTransferSize) {
    return Setting("FT_SetUSBParameters", handle, inTransferSize, outTransferSize);
}

FT_STATUS SetEventNotification(FT_HANDLE handle, FT_DWORD mask, void* /*param*/) {
    return Setting("FT_SetEventNotification", handle, mask);
}

FT_STATUS GetModemStatus(FT_HANDLE handle, FT_ULONG* modemStatus) {
    Record& record = Begin("FT_GetModemStatus", handle);
    if (!IsOpen(handle)) {
        return Finish(record, FT_INVALID_HANDLE);
    }
    *modemStatus = 0;
    return Finish(record, FT_OK);
}

FT_STATUS SetFlowControl(FT_HANDLE handle, FT_USHORT flowControl, FT_UCHAR xonChar,
                         FT_UCHAR xoffChar) {
    return Setting("FT_SetFlowControl", handle, flowControl, xonChar, xoffChar);
}

FT_STATUS SetChars(FT_HANDLE handle, FT_UCHAR eventChar, FT_UCHAR eventCharEnabled,
                   FT_UCHAR errorChar, FT_UCHAR errorCharEnabled) {
    Record& record = Begin("FT_SetChars", handle);
    record.call.args[0] = eventChar;
    record.call.args[1] = eventCharEnabled;
    record.call.args[2] = errorChar;
    record.call.args[3] = errorCharEnabled;
    return Finish(record, IsOpen(handle) ? S().charsStatus : FT_INVALID_HANDLE);
}

} // namespace impl

// The exports, one per entry of the table. A variant built with FAKE_OMIT_<name> defined
// (FAKE_OMIT_Read for FT_Read) lacks that one: FAKE_IS_SET gives 1 for a macro defined as 1,
// else 0, and the export macro of that number is used.
#define FAKE_PLACEHOLDER_1 ignored,
#define FAKE_SECOND(first, second, ...) second
#define FAKE_IS_SET(macro) FAKE_IS_SET_(macro)
#define FAKE_IS_SET_(value) FAKE_IS_SET__(FAKE_PLACEHOLDER_##value)
#define FAKE_IS_SET__(placeholder) FAKE_SECOND(placeholder 1, 0, 0)
#define FAKE_CAT(a, b) FAKE_CAT_(a, b)
#define FAKE_CAT_(a, b) a##b
#define FAKE_EXPORT_0(name, params, args) QX_D2XX_DEFINE_EXPORT(impl, name, params, args)
#define FAKE_EXPORT_1(name, params, args)
#define FAKE_EXPORT(name, need, params, args)                                                      \
    FAKE_CAT(FAKE_EXPORT_, FAKE_IS_SET(FAKE_OMIT_##name))(name, params, args)
QX_D2XX_ENTRIES(FAKE_EXPORT)
