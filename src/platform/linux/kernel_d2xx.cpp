// The kernel backend's D2XX entry points, the library-with-kernel-behind-it module, and the
// backend choice. Handles are the addresses of open ports held here; any other value is refused
// with FT_INVALID_HANDLE.
#include "kernel_d2xx.h"

#include "d2xx.h"
#include "event_char.h"
#include "tty_device_list.h"
#include "tty_port.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

namespace plat::tty {

namespace {

// The port's ErrorBuf holds 119 characters and the NUL.
constexpr std::size_t kMessageMax = 119;
constexpr const char* kPermissionFormat =
    "*** Error (USB) *** : Permission denied on %s: install 60-qxflash.rules or join group "
    "dialout ***";
constexpr const char* kHeldFormat = "*** Error (USB) *** : %s is in use by another program ***";

constexpr FT_ULONG kFlagOpened = 1;

// Formats `format` with `node`, shortening the node from the left until the line fits.
std::string FitMessage(const char* format, const std::string& node) {
    std::string shown = node;
    for (;;) {
        char line[512];
        std::snprintf(line, sizeof line, format, shown.c_str());
        const std::size_t length = std::strlen(line);
        if (length <= kMessageMax) {
            return line;
        }
        const std::size_t excess = length - kMessageMax;
        const std::size_t keep = shown.size() > excess + 3 ? shown.size() - excess - 3 : 0;
        shown = "..." + shown.substr(shown.size() - keep);
    }
}

void CopyText(char* out, std::size_t size, const std::string& text) {
    std::snprintf(out, size, "%s", text.c_str());
}

// ---- kernel backend state --------------------------------------------------------------------

struct OpenPort {
    TtyPort port;
    std::string usbNode; // for the chip's vendor requests
    std::uint16_t channel = 0;
};

struct KernelState {
    std::mutex mutex;
    std::vector<std::unique_ptr<OpenPort>> ports;
    std::vector<TtyDevice> scanned;  // by the last FT_CreateDeviceInfoList
    std::vector<TtyDevice> reported; // by the last FT_GetDeviceInfoList
    // An open failure a user can act on: it stands for later failed opens while its node is
    // still listed, so that trying the next description does not hide it.
    std::string openError;
    std::string openErrorNode;
};

KernelState& Kernel() {
    static KernelState state;
    return state;
}

thread_local char tOpenError[kMessageMax + 1];

TtyPort* PortOf(FT_HANDLE handle) {
    KernelState& k = Kernel();
    const std::lock_guard<std::mutex> lock(k.mutex);
    for (const auto& open : k.ports) {
        if (static_cast<void*>(open.get()) == handle) {
            return &open->port;
        }
    }
    return nullptr;
}

void FillRecord(const KernelState& k, const TtyDevice& device, FT_DEVICE_LIST_INFO_NODE& record) {
    record = FT_DEVICE_LIST_INFO_NODE{};
    FT_HANDLE handle = nullptr;
    for (const auto& open : k.ports) {
        if (open->port.Node() == device.node) {
            handle = open.get();
        }
    }
    record.Flags = handle != nullptr ? kFlagOpened : 0;
    record.Type = device.type;
    record.ID = device.id;
    record.LocId = device.location;
    CopyText(record.SerialNumber, sizeof record.SerialNumber, device.serial);
    CopyText(record.Description, sizeof record.Description, device.description);
    record.ftHandle = handle;
}

FT_STATUS OpenNode(const TtyDevice& device, FT_HANDLE* handle) {
    auto open = std::make_unique<OpenPort>();
    open->usbNode = device.usbNode;
    open->channel = device.channel;
    OpenFailure failure;
    const FT_STATUS status = open->port.Open(device.node, device.latencyFile, failure);
    KernelState& k = Kernel();
    const std::lock_guard<std::mutex> lock(k.mutex);
    if (status != FT_OK) {
        k.openErrorNode = device.node;
        if (failure.held) {
            k.openError = HeldMessage(device.node);
        } else if (failure.error == EACCES || failure.error == EPERM) {
            k.openError = PermissionMessage(device.node);
        } else {
            k.openError.clear();
        }
        return status;
    }
    k.openError.clear();
    *handle = open.get();
    k.ports.push_back(std::move(open));
    return FT_OK;
}

// A failed open with no unit to try: an earlier reason stands while its unit is still there.
FT_STATUS NoMatch(const std::vector<TtyDevice>& devices) {
    KernelState& k = Kernel();
    const std::lock_guard<std::mutex> lock(k.mutex);
    const bool stillThere =
        std::any_of(devices.begin(), devices.end(),
                    [&k](const TtyDevice& device) { return device.node == k.openErrorNode; });
    if (!stillThere) {
        k.openError.clear();
    }
    return FT_DEVICE_NOT_FOUND;
}

// ---- the 18 entry points of the kernel backend ------------------------------------------------

FT_STATUS FTAPI KernelCreateDeviceInfoList(FT_DWORD* numDevs) {
    if (numDevs == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    std::vector<TtyDevice> devices = ListFtdiTtys();
    KernelState& k = Kernel();
    const std::lock_guard<std::mutex> lock(k.mutex);
    k.scanned = std::move(devices);
    *numDevs = static_cast<FT_DWORD>(k.scanned.size());
    return FT_OK;
}

FT_STATUS FTAPI KernelGetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, FT_DWORD* numDevs) {
    if (list == nullptr || numDevs == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    KernelState& k = Kernel();
    const std::lock_guard<std::mutex> lock(k.mutex);
    // Never more records than the last FT_CreateDeviceInfoList reported room for.
    for (std::size_t i = 0; i < k.scanned.size(); ++i) {
        FillRecord(k, k.scanned[i], list[i]);
    }
    k.reported = k.scanned;
    *numDevs = static_cast<FT_DWORD>(k.scanned.size());
    return FT_OK;
}

FT_STATUS FTAPI KernelOpen(int deviceNumber, FT_HANDLE* handle) {
    if (handle == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    const std::vector<TtyDevice> devices = ListFtdiTtys();
    if (deviceNumber < 0 || static_cast<std::size_t>(deviceNumber) >= devices.size()) {
        return NoMatch(devices);
    }
    return OpenNode(devices[static_cast<std::size_t>(deviceNumber)], handle);
}

FT_STATUS FTAPI KernelOpenEx(void* arg1, FT_DWORD flags, FT_HANDLE* handle) {
    if (handle == nullptr || (flags != FT_OPEN_BY_LOCATION && arg1 == nullptr) ||
        (flags != FT_OPEN_BY_SERIAL_NUMBER && flags != FT_OPEN_BY_DESCRIPTION &&
         flags != FT_OPEN_BY_LOCATION)) {
        return FT_INVALID_PARAMETER;
    }
    const std::vector<TtyDevice> devices = ListFtdiTtys();
    for (const TtyDevice& device : devices) {
        bool match = false;
        if (flags == FT_OPEN_BY_LOCATION) {
            match =
                static_cast<FT_DWORD>(reinterpret_cast<std::uintptr_t>(arg1)) == device.location;
        } else {
            const std::string& key =
                flags == FT_OPEN_BY_DESCRIPTION ? device.description : device.serial;
            match = key == static_cast<const char*>(arg1);
        }
        if (match) {
            return OpenNode(device, handle); // the first match only, as FTDI's library does
        }
    }
    return NoMatch(devices);
}

FT_STATUS FTAPI KernelClose(FT_HANDLE handle) {
    KernelState& k = Kernel();
    std::unique_ptr<OpenPort> closing;
    {
        const std::lock_guard<std::mutex> lock(k.mutex);
        const auto found = std::find_if(k.ports.begin(), k.ports.end(), [handle](const auto& open) {
            return static_cast<void*>(open.get()) == handle;
        });
        if (found == k.ports.end()) {
            return FT_INVALID_HANDLE;
        }
        closing = std::move(*found);
        k.ports.erase(found);
    }
    return FT_OK; // the port closes as `closing` goes
}

FT_STATUS FTAPI KernelRead(FT_HANDLE handle, void* buffer, FT_DWORD bytesToRead,
                           FT_DWORD* bytesReturned) {
    TtyPort* port = PortOf(handle);
    if (port == nullptr) {
        return FT_INVALID_HANDLE;
    }
    if (bytesReturned == nullptr || (buffer == nullptr && bytesToRead != 0)) {
        return FT_INVALID_PARAMETER;
    }
    return port->Read(static_cast<std::uint8_t*>(buffer), bytesToRead, *bytesReturned);
}

FT_STATUS FTAPI KernelWrite(FT_HANDLE handle, void* buffer, FT_DWORD bytesToWrite,
                            FT_DWORD* bytesWritten) {
    TtyPort* port = PortOf(handle);
    if (port == nullptr) {
        return FT_INVALID_HANDLE;
    }
    if (bytesWritten == nullptr || (buffer == nullptr && bytesToWrite != 0)) {
        return FT_INVALID_PARAMETER;
    }
    return port->Write(static_cast<const std::uint8_t*>(buffer), bytesToWrite, *bytesWritten);
}

FT_STATUS FTAPI KernelSetBaudRate(FT_HANDLE handle, FT_ULONG baudRate) {
    TtyPort* port = PortOf(handle);
    return port == nullptr ? FT_INVALID_HANDLE : port->SetBaudRate(baudRate);
}

FT_STATUS FTAPI KernelSetDataCharacteristics(FT_HANDLE handle, FT_UCHAR wordLength,
                                             FT_UCHAR stopBits, FT_UCHAR parity) {
    TtyPort* port = PortOf(handle);
    return port == nullptr ? FT_INVALID_HANDLE
                           : port->SetDataCharacteristics(wordLength, stopBits, parity);
}

FT_STATUS FTAPI KernelSetTimeouts(FT_HANDLE handle, FT_ULONG readTimeout, FT_ULONG writeTimeout) {
    TtyPort* port = PortOf(handle);
    if (port == nullptr) {
        return FT_INVALID_HANDLE;
    }
    port->SetTimeouts(readTimeout, writeTimeout);
    return FT_OK;
}

FT_STATUS FTAPI KernelGetStatus(FT_HANDLE handle, FT_DWORD* rxBytes, FT_DWORD* txBytes,
                                FT_DWORD* eventStatus) {
    TtyPort* port = PortOf(handle);
    if (port == nullptr) {
        return FT_INVALID_HANDLE;
    }
    if (rxBytes == nullptr || txBytes == nullptr || eventStatus == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    *eventStatus = 0;
    return port->GetStatus(*rxBytes, *txBytes);
}

FT_STATUS FTAPI KernelPurge(FT_HANDLE handle, FT_ULONG mask) {
    TtyPort* port = PortOf(handle);
    if (port == nullptr) {
        return FT_INVALID_HANDLE;
    }
    if ((mask & ~(FT_PURGE_RX | FT_PURGE_TX)) != 0) {
        return FT_INVALID_PARAMETER;
    }
    return port->Purge(mask);
}

FT_STATUS FTAPI KernelGetLatencyTimer(FT_HANDLE handle, FT_UCHAR* timer) {
    TtyPort* port = PortOf(handle);
    if (port == nullptr) {
        return FT_INVALID_HANDLE;
    }
    if (timer == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    *timer = port->LatencyTimer();
    return FT_OK;
}

FT_STATUS FTAPI KernelSetLatencyTimer(FT_HANDLE handle, FT_UCHAR timer) {
    TtyPort* port = PortOf(handle);
    if (port == nullptr) {
        return FT_INVALID_HANDLE;
    }
    port->SetLatencyTimer(timer);
    return FT_OK; // a port that can't be tuned still works
}

FT_STATUS FTAPI KernelSetUSBParameters(FT_HANDLE handle, FT_ULONG /*inTransferSize*/,
                                       FT_ULONG /*outTransferSize*/) {
    // The kernel driver chooses its own transfer sizes.
    return PortOf(handle) == nullptr ? FT_INVALID_HANDLE : FT_OK;
}

FT_STATUS FTAPI KernelSetEventNotification(FT_HANDLE handle, FT_DWORD /*mask*/, void* /*param*/) {
    return PortOf(handle) == nullptr ? FT_INVALID_HANDLE : FT_NOT_SUPPORTED;
}

FT_STATUS FTAPI KernelGetModemStatus(FT_HANDLE handle, FT_ULONG* modemStatus) {
    TtyPort* port = PortOf(handle);
    if (port == nullptr) {
        return FT_INVALID_HANDLE;
    }
    if (modemStatus == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    return port->GetModemStatus(*modemStatus);
}

FT_STATUS FTAPI KernelSetFlowControl(FT_HANDLE handle, FT_USHORT flowControl, FT_UCHAR /*xonChar*/,
                                     FT_UCHAR /*xoffChar*/) {
    TtyPort* port = PortOf(handle);
    return port == nullptr ? FT_INVALID_HANDLE : port->SetFlowControl(flowControl);
}

// The optional FT_SetChars: the event character through the chip's USB device node. The error
// character is not set (ftdi_sio marks errors itself).
FT_STATUS FTAPI KernelSetChars(FT_HANDLE handle, FT_UCHAR eventChar, FT_UCHAR eventCharEnabled,
                               FT_UCHAR /*errorChar*/, FT_UCHAR /*errorCharEnabled*/) {
    std::string usbNode;
    std::uint16_t channel = 0;
    {
        KernelState& k = Kernel();
        const std::lock_guard<std::mutex> lock(k.mutex);
        const auto open = std::find_if(k.ports.begin(), k.ports.end(), [handle](const auto& p) {
            return static_cast<void*>(p.get()) == handle;
        });
        if (open == k.ports.end()) {
            return FT_INVALID_HANDLE;
        }
        usbNode = (*open)->usbNode;
        channel = (*open)->channel;
    }
    return SetEventChar(usbNode, channel, eventChar, eventCharEnabled != 0);
}

// QX_GetEventCharAccess: 1 when the event character of a record of the last FT_GetDeviceInfoList
// can be set, 0 when this process lacks the access (the port then stays on its latency timer),
// -1 for a record the kernel backend does not serve.
int KernelGetEventCharAccess(FT_DWORD index) {
    KernelState& k = Kernel();
    const std::lock_guard<std::mutex> lock(k.mutex);
    if (index >= k.reported.size() || k.reported[index].node.empty()) {
        return -1;
    }
    return CanSetEventChar(k.reported[index].usbNode) ? 1 : 0;
}

// QX_GetDeviceNode: the tty of a record of the last FT_GetDeviceInfoList.
FT_STATUS KernelGetDeviceNode(FT_DWORD index, char* node, FT_DWORD size) {
    if (node == nullptr || size == 0) {
        return FT_INVALID_PARAMETER;
    }
    KernelState& k = Kernel();
    const std::lock_guard<std::mutex> lock(k.mutex);
    if (index >= k.reported.size() || k.reported[index].node.empty()) {
        node[0] = '\0';
        return FT_DEVICE_NOT_FOUND;
    }
    const std::string& path = k.reported[index].node;
    if (path.size() >= size) {
        node[0] = '\0';
        return FT_INSUFFICIENT_RESOURCES;
    }
    CopyText(node, size, path);
    return FT_OK;
}

// QX_GetOpenError: why the last failed open failed, when a user can act on it.
const char* KernelGetOpenError() {
    KernelState& k = Kernel();
    const std::lock_guard<std::mutex> lock(k.mutex);
    CopyText(tOpenError, sizeof tOpenError, k.openError);
    return tOpenError;
}

// ---- the module tables -------------------------------------------------------------------------

constexpr std::size_t kEntryCount = std::size(kD2xxEntryNames);

enum Entry : std::size_t {
    kCreateDeviceInfoList,
    kGetDeviceInfoList,
    kOpen,
    kOpenEx,
    kClose,
    kRead,
    kWrite,
    kSetBaudRate,
    kSetDataCharacteristics,
    kSetTimeouts,
    kGetStatus,
    kPurge,
    kGetLatencyTimer,
    kSetLatencyTimer,
    kSetUSBParameters,
    kSetEventNotification,
    kGetModemStatus,
    kSetFlowControl,
};

template <typename Fn> Procedure AsProcedure(Fn fn) {
    return reinterpret_cast<Procedure>(fn);
}

const Procedure kKernelEntries[kEntryCount] = {
    AsProcedure(&KernelCreateDeviceInfoList),
    AsProcedure(&KernelGetDeviceInfoList),
    AsProcedure(&KernelOpen),
    AsProcedure(&KernelOpenEx),
    AsProcedure(&KernelClose),
    AsProcedure(&KernelRead),
    AsProcedure(&KernelWrite),
    AsProcedure(&KernelSetBaudRate),
    AsProcedure(&KernelSetDataCharacteristics),
    AsProcedure(&KernelSetTimeouts),
    AsProcedure(&KernelGetStatus),
    AsProcedure(&KernelPurge),
    AsProcedure(&KernelGetLatencyTimer),
    AsProcedure(&KernelSetLatencyTimer),
    AsProcedure(&KernelSetUSBParameters),
    AsProcedure(&KernelSetEventNotification),
    AsProcedure(&KernelGetModemStatus),
    AsProcedure(&KernelSetFlowControl),
};

// ---- FTDI's library with the kernel backend behind it ------------------------------------------

struct Library {
    std::mutex mutex;
    void* handle = nullptr;
    int loads = 0;
    Procedure entries[kEntryCount] = {};
    // The last device list: the library's records first, then the kernel's units it lacks.
    FT_DWORD libraryCount = 0;
    std::vector<std::size_t> kernelExtras; // indices into the kernel's scan
};

Library& Lib() {
    static Library library;
    return library;
}

template <typename Fn> Fn LibraryEntry(Entry entry) {
    return reinterpret_cast<Fn>(Lib().entries[entry]);
}

// A call on a handle goes to whichever side opened it.
template <Entry E, auto KernelFn> struct OnHandle;
template <Entry E, typename... Args, FT_STATUS (*KernelFn)(FT_HANDLE, Args...)>
struct OnHandle<E, KernelFn> {
    static FT_STATUS FTAPI Call(FT_HANDLE handle, Args... args) {
        if (PortOf(handle) != nullptr) {
            return KernelFn(handle, args...);
        }
        return LibraryEntry<FT_STATUS(FTAPI*)(FT_HANDLE, Args...)>(E)(handle, args...);
    }
};

FT_STATUS FTAPI BothCreateDeviceInfoList(FT_DWORD* numDevs) {
    Library& lib = Lib();
    FT_DWORD libraryCount = 0;
    const FT_STATUS status =
        LibraryEntry<PFT_CreateDeviceInfoList>(kCreateDeviceInfoList)(&libraryCount);
    FT_DWORD kernelCount = 0;
    KernelCreateDeviceInfoList(&kernelCount);
    std::vector<std::size_t> extras;
    if (kernelCount > 0) {
        // A unit that both see is listed once, as the library lists it (same serial number).
        std::vector<FT_DEVICE_LIST_INFO_NODE> records(status == FT_OK ? libraryCount : 0);
        FT_DWORD filled = static_cast<FT_DWORD>(records.size());
        if (!records.empty() && LibraryEntry<PFT_GetDeviceInfoList>(kGetDeviceInfoList)(
                                    records.data(), &filled) != FT_OK) {
            filled = 0;
        }
        records.resize(std::min<std::size_t>(filled, records.size()));
        KernelState& k = Kernel();
        const std::lock_guard<std::mutex> lock(k.mutex);
        for (std::size_t i = 0; i < k.scanned.size(); ++i) {
            const std::string& serial = k.scanned[i].serial;
            const bool listed = std::any_of(records.begin(), records.end(), [&](const auto& r) {
                return serial == std::string(r.SerialNumber, strnlen(r.SerialNumber, 16));
            });
            if (!listed) {
                extras.push_back(i);
            }
        }
    }
    const std::lock_guard<std::mutex> lock(lib.mutex);
    lib.libraryCount = status == FT_OK ? libraryCount : 0;
    lib.kernelExtras = std::move(extras);
    if (status != FT_OK && lib.kernelExtras.empty()) {
        return status;
    }
    if (numDevs == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    *numDevs = lib.libraryCount + static_cast<FT_DWORD>(lib.kernelExtras.size());
    return FT_OK;
}

FT_STATUS FTAPI BothGetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, FT_DWORD* numDevs) {
    Library& lib = Lib();
    FT_DWORD libraryCount = 0;
    std::vector<std::size_t> extras;
    {
        const std::lock_guard<std::mutex> lock(lib.mutex);
        libraryCount = lib.libraryCount;
        extras = lib.kernelExtras;
    }
    if (extras.empty()) {
        const FT_STATUS status =
            LibraryEntry<PFT_GetDeviceInfoList>(kGetDeviceInfoList)(list, numDevs);
        KernelState& k = Kernel();
        const std::lock_guard<std::mutex> lock(k.mutex);
        k.reported.assign(status == FT_OK && numDevs != nullptr ? *numDevs : 0, TtyDevice{});
        return status;
    }
    if (list == nullptr || numDevs == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    FT_DWORD filled = libraryCount;
    if (libraryCount > 0 &&
        LibraryEntry<PFT_GetDeviceInfoList>(kGetDeviceInfoList)(list, &filled) != FT_OK) {
        filled = 0;
    }
    filled = std::min(filled, libraryCount);
    KernelState& k = Kernel();
    const std::lock_guard<std::mutex> lock(k.mutex);
    // Records without a tty stand first in QX_GetDeviceNode's list too, with an empty node.
    k.reported.assign(filled, TtyDevice{});
    for (const std::size_t index : extras) {
        if (index < k.scanned.size()) {
            FillRecord(k, k.scanned[index], list[filled++]);
            k.reported.push_back(k.scanned[index]);
        }
    }
    *numDevs = filled;
    return FT_OK;
}

FT_STATUS FTAPI BothOpen(int deviceNumber, FT_HANDLE* handle) {
    Library& lib = Lib();
    FT_DWORD libraryCount = 0;
    std::vector<std::size_t> extras;
    {
        const std::lock_guard<std::mutex> lock(lib.mutex);
        libraryCount = lib.libraryCount;
        extras = lib.kernelExtras;
    }
    const auto number = static_cast<FT_DWORD>(deviceNumber);
    if (deviceNumber >= 0 && number >= libraryCount && number - libraryCount < extras.size()) {
        return KernelOpen(static_cast<int>(extras[number - libraryCount]), handle);
    }
    return LibraryEntry<PFT_Open>(kOpen)(deviceNumber, handle);
}

FT_STATUS FTAPI BothOpenEx(void* arg1, FT_DWORD flags, FT_HANDLE* handle) {
    const FT_STATUS status = LibraryEntry<PFT_OpenEx>(kOpenEx)(arg1, flags, handle);
    if (status == FT_OK || handle == nullptr) {
        return status;
    }
    // The library can't open it: perhaps the kernel driver holds the unit.
    FT_HANDLE kernelHandle = nullptr;
    if (KernelOpenEx(arg1, flags, &kernelHandle) == FT_OK) {
        *handle = kernelHandle;
        return FT_OK;
    }
    return status;
}

// FT_SetChars on either side's handle; a library without it answers FT_NOT_SUPPORTED.
FT_STATUS FTAPI BothSetChars(FT_HANDLE handle, FT_UCHAR eventChar, FT_UCHAR eventCharEnabled,
                             FT_UCHAR errorChar, FT_UCHAR errorCharEnabled) {
    if (PortOf(handle) != nullptr) {
        return KernelSetChars(handle, eventChar, eventCharEnabled, errorChar, errorCharEnabled);
    }
    Library& lib = Lib();
    void* library = nullptr;
    {
        const std::lock_guard<std::mutex> lock(lib.mutex);
        library = lib.handle;
    }
    const auto setChars = library != nullptr
                              ? reinterpret_cast<PFT_SetChars>(dlsym(library, "FT_SetChars"))
                              : nullptr;
    return setChars != nullptr
               ? setChars(handle, eventChar, eventCharEnabled, errorChar, errorCharEnabled)
               : FT_NOT_SUPPORTED;
}

const Procedure kBothEntries[kEntryCount] = {
    AsProcedure(&BothCreateDeviceInfoList),
    AsProcedure(&BothGetDeviceInfoList),
    AsProcedure(&BothOpen),
    AsProcedure(&BothOpenEx),
    AsProcedure(&OnHandle<kClose, &KernelClose>::Call),
    AsProcedure(&OnHandle<kRead, &KernelRead>::Call),
    AsProcedure(&OnHandle<kWrite, &KernelWrite>::Call),
    AsProcedure(&OnHandle<kSetBaudRate, &KernelSetBaudRate>::Call),
    AsProcedure(&OnHandle<kSetDataCharacteristics, &KernelSetDataCharacteristics>::Call),
    AsProcedure(&OnHandle<kSetTimeouts, &KernelSetTimeouts>::Call),
    AsProcedure(&OnHandle<kGetStatus, &KernelGetStatus>::Call),
    AsProcedure(&OnHandle<kPurge, &KernelPurge>::Call),
    AsProcedure(&OnHandle<kGetLatencyTimer, &KernelGetLatencyTimer>::Call),
    AsProcedure(&OnHandle<kSetLatencyTimer, &KernelSetLatencyTimer>::Call),
    AsProcedure(&OnHandle<kSetUSBParameters, &KernelSetUSBParameters>::Call),
    AsProcedure(&OnHandle<kSetEventNotification, &KernelSetEventNotification>::Call),
    AsProcedure(&OnHandle<kGetModemStatus, &KernelGetModemStatus>::Call),
    AsProcedure(&OnHandle<kSetFlowControl, &KernelSetFlowControl>::Call),
};

// The modules' handles: addresses that no dlopen returns.
char gKernelModule;
char gBothModule;

std::size_t EntryIndex(const char* name) {
    for (std::size_t i = 0; i < kEntryCount; ++i) {
        if (std::strcmp(kD2xxEntryNames[i], name) == 0) {
            return i;
        }
    }
    return kEntryCount;
}

} // namespace

Backend BackendFromEnvironment() {
    const char* value = std::getenv("QXFLASH_BACKEND");
    if (value != nullptr && std::strcmp(value, "d2xx") == 0) {
        return Backend::Library;
    }
    if (value != nullptr && std::strcmp(value, "kernel") == 0) {
        return Backend::Kernel;
    }
    return Backend::Automatic;
}

std::string PermissionMessage(const std::string& node) {
    return FitMessage(kPermissionFormat, node);
}

std::string HeldMessage(const std::string& node) {
    return FitMessage(kHeldFormat, node);
}

LibraryHandle LoadDriverModule(const char* fileName) {
    const Backend backend = BackendFromEnvironment();
    if (backend == Backend::Kernel) {
        return &gKernelModule;
    }
    void* library = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (backend == Backend::Library) {
        return library;
    }
    if (library == nullptr) {
        return &gKernelModule;
    }
    Library& lib = Lib();
    const std::lock_guard<std::mutex> lock(lib.mutex);
    if (lib.loads > 0 && library != lib.handle) {
        dlclose(library); // another library of that name while the first is in use: refused
        return nullptr;
    }
    if (lib.loads == 0) {
        lib.handle = library;
        for (std::size_t i = 0; i < kEntryCount; ++i) {
            lib.entries[i] = reinterpret_cast<Procedure>(dlsym(library, kD2xxEntryNames[i]));
        }
    }
    ++lib.loads;
    return &gBothModule;
}

bool IsBuiltinModule(LibraryHandle module) {
    return module == &gKernelModule || module == &gBothModule;
}

Procedure BuiltinProcedure(LibraryHandle module, const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    const bool kernel = module == &gKernelModule;
    if (std::strcmp(name, "QX_GetDeviceNode") == 0) {
        return AsProcedure(&KernelGetDeviceNode);
    }
    if (std::strcmp(name, "QX_GetOpenError") == 0) {
        return AsProcedure(&KernelGetOpenError);
    }
    if (std::strcmp(name, "QX_GetEventCharAccess") == 0) {
        return AsProcedure(&KernelGetEventCharAccess);
    }
    if (std::strcmp(name, "FT_SetChars") == 0) {
        return kernel ? AsProcedure(&KernelSetChars) : AsProcedure(&BothSetChars);
    }
    const std::size_t index = EntryIndex(name);
    if (kernel) {
        return index < kEntryCount ? kKernelEntries[index] : nullptr;
    }
    Library& lib = Lib();
    const std::lock_guard<std::mutex> lock(lib.mutex);
    if (index < kEntryCount) {
        // Present exactly where the library has it, so a library that lacks one still fails.
        return lib.entries[index] != nullptr ? kBothEntries[index] : nullptr;
    }
    return lib.handle != nullptr ? reinterpret_cast<Procedure>(dlsym(lib.handle, name)) : nullptr;
}

void FreeBuiltinModule(LibraryHandle module) {
    if (module != &gBothModule) {
        return;
    }
    Library& lib = Lib();
    const std::lock_guard<std::mutex> lock(lib.mutex);
    if (lib.loads == 0) {
        return;
    }
    dlclose(lib.handle);
    if (--lib.loads == 0) {
        lib.handle = nullptr;
        std::fill(std::begin(lib.entries), std::end(lib.entries), nullptr);
    }
}

} // namespace plat::tty
