// The Web Serial module: each entry point checks what it can here and asks the page for the
// rest (webserial_imports.h). The state of the ports (granted list, open handles, received bytes,
// time-outs) lives in the page, beside the ports themselves.
#include "webserial_d2xx.h"

#include "d2xx_extension.h"
#include "ftdi_link.h"
#include "module.h"
#include "webserial_imports.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace plat::web {

namespace {

// The line as the port needs it: the only set-up the browser's open gives.
// What the bridge's latency timer stays at: the operating system's default.
constexpr FT_UCHAR kDefaultLatencyMs = 16;

std::int32_t HandleOf(FT_HANDLE handle) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    return value > 0 && value <= INT32_MAX ? static_cast<std::int32_t>(value) : 0;
}

// FT_OK for an open handle, else FT_INVALID_HANDLE.
FT_STATUS Check(FT_HANDLE handle) {
    std::uint32_t queued = 0;
    return qxws_queued(HandleOf(handle), &queued);
}

FT_STATUS Opened(std::int32_t result, FT_HANDLE* handle) {
    if (result <= 0) {
        return result == 0 ? FT_DEVICE_NOT_OPENED : static_cast<FT_STATUS>(-result);
    }
    *handle = reinterpret_cast<FT_HANDLE>(static_cast<std::uintptr_t>(result));
    return FT_OK;
}

FT_STATUS FTAPI CreateDeviceInfoList(FT_DWORD* numDevs) {
    if (numDevs == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    *numDevs = static_cast<FT_DWORD>(qxws_refresh());
    return FT_OK;
}

FT_STATUS FTAPI GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, FT_DWORD* numDevs) {
    if (list == nullptr || numDevs == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    // The list as the last refresh found it; the browser names neither product nor serial.
    const std::int32_t count = qxws_refresh();
    FT_DWORD filled = 0;
    for (std::int32_t index = 0; index < count && filled < *numDevs; ++index, ++filled) {
        FT_DEVICE_LIST_INFO_NODE& node = list[filled];
        std::memset(&node, 0, sizeof node);
        node.ID = qxws_port_id(index);
        node.LocId = static_cast<FT_DWORD>(index) + 1;
    }
    *numDevs = filled;
    return FT_OK;
}

FT_STATUS FTAPI Open(int deviceNumber, FT_HANDLE* handle) {
    if (handle == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    return Opened(qxws_open(deviceNumber), handle);
}

FT_STATUS FTAPI OpenEx(void* arg1, FT_DWORD flags, FT_HANDLE* handle) {
    if (handle == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    switch (flags) {
    case FT_OPEN_BY_DESCRIPTION: {
        // No product strings: the port the user picked stands for every description.
        const std::int32_t picked = qxws_picked();
        return picked < 0 ? FT_DEVICE_NOT_FOUND : Opened(qxws_open(picked), handle);
    }
    case FT_OPEN_BY_LOCATION: {
        const auto location = static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(arg1));
        return location < 1 ? FT_DEVICE_NOT_FOUND : Opened(qxws_open(location - 1), handle);
    }
    default:
        // No serial numbers either: no port can match one.
        return FT_DEVICE_NOT_FOUND;
    }
}

FT_STATUS FTAPI Close(FT_HANDLE handle) {
    return qxws_close(HandleOf(handle));
}

FT_STATUS FTAPI Read(FT_HANDLE handle, void* buffer, FT_DWORD bytesToRead,
                     FT_DWORD* bytesReturned) {
    if (buffer == nullptr || bytesReturned == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    *bytesReturned = 0;
    return qxws_read(HandleOf(handle), buffer, bytesToRead, bytesReturned);
}

FT_STATUS FTAPI Write(FT_HANDLE handle, void* buffer, FT_DWORD bytesToWrite,
                      FT_DWORD* bytesWritten) {
    if (buffer == nullptr || bytesWritten == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    *bytesWritten = 0;
    return qxws_write(HandleOf(handle), buffer, bytesToWrite, bytesWritten);
}

FT_STATUS FTAPI SetBaudRate(FT_HANDLE handle, FT_ULONG baudRate) {
    const FT_STATUS status = Check(handle);
    if (status != FT_OK) {
        return status;
    }
    // The rate is the open's; another one would need the port opened anew.
    return baudRate == d2xx::kLinkBaud ? FT_OK : FT_INVALID_BAUD_RATE;
}

FT_STATUS FTAPI SetDataCharacteristics(FT_HANDLE handle, FT_UCHAR wordLength, FT_UCHAR stopBits,
                                       FT_UCHAR parity) {
    const FT_STATUS status = Check(handle);
    if (status != FT_OK) {
        return status;
    }
    const bool eightNOne =
        wordLength == FT_BITS_8 && stopBits == FT_STOP_BITS_1 && parity == FT_PARITY_NONE;
    return eightNOne ? FT_OK : FT_INVALID_PARAMETER;
}

FT_STATUS FTAPI SetTimeouts(FT_HANDLE handle, FT_ULONG readTimeout, FT_ULONG writeTimeout) {
    return qxws_set_timeouts(HandleOf(handle), readTimeout, writeTimeout);
}

FT_STATUS FTAPI GetStatus(FT_HANDLE handle, FT_DWORD* rxBytes, FT_DWORD* txBytes,
                          FT_DWORD* eventStatus) {
    if (rxBytes == nullptr || txBytes == nullptr || eventStatus == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    *txBytes = 0; // a write returns once the port has taken its bytes
    *eventStatus = 0;
    return qxws_queued(HandleOf(handle), rxBytes);
}

FT_STATUS FTAPI Purge(FT_HANDLE handle, FT_ULONG mask) {
    return qxws_purge(HandleOf(handle), mask);
}

FT_STATUS FTAPI GetLatencyTimer(FT_HANDLE handle, FT_UCHAR* timer) {
    if (timer == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    *timer = kDefaultLatencyMs;
    return Check(handle);
}

// The browser cannot reach the chip's latency timer, transfer sizes, event notification or event
// character: these succeed on an open port and change nothing.
FT_STATUS FTAPI SetLatencyTimer(FT_HANDLE handle, FT_UCHAR /*timer*/) {
    return Check(handle);
}

FT_STATUS FTAPI SetUSBParameters(FT_HANDLE handle, FT_ULONG /*inTransferSize*/,
                                 FT_ULONG /*outTransferSize*/) {
    return Check(handle);
}

FT_STATUS FTAPI SetEventNotification(FT_HANDLE handle, FT_DWORD /*mask*/, void* /*param*/) {
    return Check(handle);
}

FT_STATUS FTAPI SetChars(FT_HANDLE handle, FT_UCHAR /*eventChar*/, FT_UCHAR /*eventCharEnabled*/,
                         FT_UCHAR /*errorChar*/, FT_UCHAR /*errorCharEnabled*/) {
    return Check(handle);
}

FT_STATUS FTAPI GetModemStatus(FT_HANDLE handle, FT_ULONG* modemStatus) {
    if (modemStatus == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    *modemStatus = 0;
    const FT_STATUS status = Check(handle);
    // The lines can only be read by awaiting the browser, which nothing here needs.
    return status == FT_OK ? FT_NOT_SUPPORTED : status;
}

FT_STATUS FTAPI SetFlowControl(FT_HANDLE handle, FT_USHORT flowControl, FT_UCHAR /*xonChar*/,
                               FT_UCHAR /*xoffChar*/) {
    const FT_STATUS status = Check(handle);
    if (status != FT_OK) {
        return status;
    }
    return flowControl == 0 ? FT_OK : FT_INVALID_PARAMETER; // the open gives no flow control
}

class WebSerialExtension final : public d2xx::Extension {
  public:
    // The page names no node and can't tell a held port from a denied one: both are "held".
    d2xx::OpenError LastOpenError() override {
        char reason[16] = {};
        qxws_open_error(reason, sizeof reason);
        d2xx::OpenError error;
        if (reason[0] != '\0') {
            error.kind = d2xx::OpenErrorKind::Held;
            error.node = "the serial port";
        }
        return error;
    }
    FT_STATUS DeviceNode(FT_DWORD /*index*/, char* node, FT_DWORD size) override {
        if (node == nullptr || size == 0) {
            return FT_INVALID_PARAMETER;
        }
        return FT_DEVICE_NOT_FOUND; // a browser names no device node
    }
    d2xx::EventChar EventCharAccess(FT_DWORD /*index*/) override {
        return d2xx::EventChar::NoAccess;
    }
};

#define QX_WEB_ENTRY(name, need, params, args) AsProcedure(&(name)),
const TableModule::Table kWebEntries = {QX_D2XX_ENTRIES(QX_WEB_ENTRY)};
#undef QX_WEB_ENTRY
static_assert(std::size(kWebEntries) == kD2xxEntryCount, "one Web Serial entry per entry point");

ModulePtr LoadWebSerial(const char* /*fileName*/) {
    static WebSerialExtension extension;
    return std::make_unique<TableModule>(kWebEntries, &extension);
}

} // namespace

} // namespace plat::web

namespace plat {

const std::vector<BuiltinModule>& BuiltinModules() {
    static const std::vector<BuiltinModule> registry{{web::kDriverName, &web::LoadWebSerial}};
    return registry;
}

} // namespace plat
