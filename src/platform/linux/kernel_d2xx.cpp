// The kernel backend's D2XX entry points, its state and its driver extension (kernel_d2xx.h).
#include "kernel_d2xx.h"

#include "event_char.h"
#include "tty_device_list.h"
#include "tty_port.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

namespace plat::tty {

namespace {

void CopyText(char* out, std::size_t size, const std::string& text) {
    std::snprintf(out, size, "%s", text.c_str());
}

// ---- kernel backend state --------------------------------------------------------------------

struct OpenPort {
    // Closes its tty when destroyed, so dropping an OpenPort is all it takes to close the port.
    TtyPort port;
    std::string usbNode; // for the chip's vendor requests
    // Kept with the node from the time of opening, so that KernelSetChars can address the chip
    // without listing the devices again.
    std::uint16_t channel = 0;
};

// What all kernel modules of the process share. `mutex` guards each field below it. It is held for
// lookups and list changes, not while a port reads, writes or purges, so a long read on one port
// does not stop calls on another.
struct KernelState {
    std::mutex mutex;
    // A handle is the address of an OpenPort, so each one lives in its own allocation: the vector
    // may grow or erase without moving the others.
    std::vector<std::unique_ptr<OpenPort>> ports;
    // Sets how many records KernelGetDeviceInfoList fills, and is what the indices given to
    // ReportAfter refer to.
    std::vector<TtyDevice> scanned;  // by the last FT_CreateDeviceInfoList
    // What the extension's indices refer to. It is separate from `scanned` because a new scan must
    // not change the meaning of record numbers the caller already has, and because a merged list
    // also counts another driver's records.
    std::vector<TtyDevice> reported; // by the last FT_GetDeviceInfoList
    // An open failure a user can act on: it stands for later failed opens while its node is
    // still listed, so that trying the next description does not hide it.
    d2xx::OpenError openError;
};

// A function-local static: built on first use, and that first use may come from several threads at
// once.
KernelState& Kernel() {
    static KernelState state;
    return state;
}

// Compares addresses and never dereferences `handle`, so null, a closed handle or one from another
// driver just gives nullptr. The lock ends with the lookup, so the pointer is good only until
// KernelClose takes that port: a caller must not close a handle while another call is using it.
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

// The caller holds `k.mutex`. A unit counts as open when a port held here has the same node; a
// port that another program holds is not flagged.
void FillRecord(const KernelState& k, const TtyDevice& device, FT_DEVICE_LIST_INFO_NODE& record) {
    record = FT_DEVICE_LIST_INFO_NODE{};
    FT_HANDLE handle = nullptr;
    for (const auto& open : k.ports) {
        if (open->port.Node() == device.node) {
            handle = open.get();
        }
    }
    record.Flags = handle != nullptr ? FT_FLAGS_OPENED : 0;
    record.Type = device.type;
    record.ID = device.id;
    record.LocId = device.location;
    // CopyText cuts a text that is too long and still ends it with a null, so the record may hold
    // only the start of a serial number. The extension's SerialNumber gives the whole one.
    CopyText(record.SerialNumber, sizeof record.SerialNumber, device.serial);
    CopyText(record.Description, sizeof record.Description, device.description);
    record.ftHandle = handle;
}

// Opens the port before taking the mutex, so that a slow open does not hold up the other ports. On
// failure `*handle` is left alone, the reason is kept for LastOpenError, and the unused OpenPort
// goes with `open`.
FT_STATUS OpenNode(const TtyDevice& device, FT_HANDLE* handle) {
    auto open = std::make_unique<OpenPort>();
    open->usbNode = device.usbNode;
    open->channel = device.channel;
    OpenFailure failure;
    const FT_STATUS status = open->port.Open(device.node, device.latencyFile, failure);
    KernelState& k = Kernel();
    const std::lock_guard<std::mutex> lock(k.mutex);
    if (status != FT_OK) {
        // Recorded for every failure, even one whose kind is None: the newest attempt on a real
        // unit replaces the earlier reason.
        k.openError = d2xx::OpenError{OpenErrorKindOf(failure), device.node, failure.error};
        return status;
    }
    // A successful open clears the reason, so LastOpenError does not report a failure that has
    // been overcome.
    k.openError = d2xx::OpenError{};
    *handle = open.get();
    // The move empties `open`, so the handle had to be taken before it. The object itself stays
    // where it is, and the handle remains valid.
    k.ports.push_back(std::move(open));
    return FT_OK;
}

// A failed open with no unit to try: an earlier reason stands while its unit is still there.
FT_STATUS NoMatch(const std::vector<TtyDevice>& devices) {
    KernelState& k = Kernel();
    const std::lock_guard<std::mutex> lock(k.mutex);
    // With no error recorded the node is empty, and Describe drops units without a node, so an
    // empty one matches nothing here.
    const bool stillThere =
        std::any_of(devices.begin(), devices.end(),
                    [&k](const TtyDevice& device) { return device.node == k.openError.node; });
    if (!stillThere) {
        k.openError = d2xx::OpenError{};
    }
    return FT_DEVICE_NOT_FOUND;
}

} // namespace

// ---- the entry points of the kernel backend ---------------------------------------------------

FT_STATUS FTAPI KernelCreateDeviceInfoList(FT_DWORD* numDevs) {
    if (numDevs == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    // Listed before the lock is taken, so the udev scan does not block other calls. If udev is not
    // available the list is empty and the call still succeeds, with a count of 0.
    std::vector<TtyDevice> devices = ListFtdiTtys();
    KernelState& k = Kernel();
    const std::lock_guard<std::mutex> lock(k.mutex);
    k.scanned = std::move(devices);
    *numDevs = static_cast<FT_DWORD>(k.scanned.size());
    return FT_OK;
}

// `list` needs room for as many records as the last scan found. The units are not listed again
// here: one plugged in since then appears only after another KernelCreateDeviceInfoList.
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
    // From here on, the extension's index i means record i of this list.
    k.reported = k.scanned;
    *numDevs = static_cast<FT_DWORD>(k.scanned.size());
    return FT_OK;
}

// `deviceNumber` counts in a fresh listing, not in the last scan. The two agree while nothing is
// plugged or unplugged, because ListFtdiTtys sorts by device path.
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
    // A location travels as a number inside the pointer, so a null `arg1` is allowed there and
    // means location 0. For the two text searches it must point to a string.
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
            // The whole serial number, as the extension lists it: a longer one's first 15 bytes
            // in the record would also name another unit that shares them.
            const std::string& key =
                flags == FT_OPEN_BY_DESCRIPTION ? device.description : device.serial;
            // For a multi-interface chip the port's letter is part of the key: product "Dual" is
            // found as "Dual A" or "Dual B", not as "Dual".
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
    // Declared outside the locked block so that the port is destroyed after the mutex is released;
    // closing the tty then does not hold up other calls. Once the entry is erased, the handle is
    // refused, so a second close returns FT_INVALID_HANDLE.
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

// A time-out is not an error: the port returns FT_OK with the bytes that came in time, so the
// caller must compare `*bytesReturned` with what it asked for. A null buffer is accepted for a
// read of 0 bytes.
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

// As with reading, FT_OK may come with fewer bytes written than asked for when the write time-out
// passes.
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

// The port takes only the rates in its table: 115200 is set, while 250000 gives
// FT_INVALID_BAUD_RATE and leaves the line as it was.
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

// Times are in milliseconds and apply to each whole read or write, not to each byte. With 0 the
// port does not wait: a read returns what has already arrived.
FT_STATUS FTAPI KernelSetTimeouts(FT_HANDLE handle, FT_ULONG readTimeout, FT_ULONG writeTimeout) {
    TtyPort* port = PortOf(handle);
    if (port == nullptr) {
        return FT_INVALID_HANDLE;
    }
    port->SetTimeouts(readTimeout, writeTimeout);
    return FT_OK;
}

// The handle is checked before the pointers, as in the other entry points. The event status is
// reported as 0, since this backend has no event notification.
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
    // Bits other than the two purge flags are refused. A mask of 0 passes and does nothing.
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

// The port may settle on another value: when the driver accepts its low-latency flag, a request
// for 16 ms is recorded as 1 ms. Otherwise the value goes to the sysfs file, and is recorded only
// if that write succeeds.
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

// Tells a bad handle from a good one before refusing, so a caller can see that the feature is
// lacking and not the port.
FT_STATUS FTAPI KernelSetEventNotification(FT_HANDLE handle, FT_DWORD /*mask*/, void* /*param*/) {
    return PortOf(handle) == nullptr ? FT_INVALID_HANDLE : FT_NOT_SUPPORTED;
}

// The port translates the kernel's line bits into D2XX's: CTS and DSR both on give 0x10 | 0x20 =
// 0x30.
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

// The characters passed are ignored: XON/XOFF mode uses those already in the tty's settings.
FT_STATUS FTAPI KernelSetFlowControl(FT_HANDLE handle, FT_USHORT flowControl, FT_UCHAR /*xonChar*/,
                                     FT_UCHAR /*xoffChar*/) {
    TtyPort* port = PortOf(handle);
    return port == nullptr ? FT_INVALID_HANDLE : port->SetFlowControl(flowControl);
}

// The optional FT_SetChars: the event character through the chip's USB device node. The error
// character is not set (ftdi_sio marks errors itself).
FT_STATUS FTAPI KernelSetChars(FT_HANDLE handle, FT_UCHAR eventChar, FT_UCHAR eventCharEnabled,
                               FT_UCHAR /*errorChar*/, FT_UCHAR /*errorCharEnabled*/) {
    // Copied under the lock and used after it, so that the USB request runs without the mutex and
    // does not depend on the port staying open.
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

// ---- the extension and the stack's view ----------------------------------------------------

namespace {

// Holds no data of its own: every answer comes from KernelState under its mutex. Indices are those
// of the last reported device list, and an entry with an empty node stands for another driver's
// record.
class KernelExtensionImpl final : public d2xx::Extension {
  public:
    d2xx::OpenError LastOpenError() override {
        KernelState& k = Kernel();
        const std::lock_guard<std::mutex> lock(k.mutex);
        return k.openError;
    }

    FT_STATUS DeviceNode(FT_DWORD index, char* node, FT_DWORD size) override {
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
        // The terminating null needs a place too: "/dev/ttyUSB0" has 12 characters, so a `size` of
        // 12 is refused and 13 is enough. A cut path would name another node, so the caller gets
        // an empty string instead.
        if (path.size() >= size) {
            node[0] = '\0';
            return FT_INSUFFICIENT_RESOURCES;
        }
        CopyText(node, size, path);
        return FT_OK;
    }

    // Refuses a buffer that is too small rather than cutting the text, because KernelOpenEx
    // compares the whole serial number. A unit without one gives FT_OK and an empty string.
    FT_STATUS SerialNumber(FT_DWORD index, char* serial, FT_DWORD size) override {
        if (serial == nullptr || size == 0) {
            return FT_INVALID_PARAMETER;
        }
        KernelState& k = Kernel();
        const std::lock_guard<std::mutex> lock(k.mutex);
        if (index >= k.reported.size() || k.reported[index].node.empty()) {
            serial[0] = '\0';
            return FT_DEVICE_NOT_FOUND;
        }
        const std::string& whole = k.reported[index].serial;
        if (whole.size() >= size) {
            serial[0] = '\0';
            return FT_INSUFFICIENT_RESOURCES;
        }
        CopyText(serial, size, whole);
        return FT_OK;
    }

    // Unknown means that this backend has no tty for the record, so it cannot tell; NoAccess means
    // that the unit is its own but its USB node is absent or not writable.
    d2xx::EventChar EventCharAccess(FT_DWORD index) override {
        KernelState& k = Kernel();
        const std::lock_guard<std::mutex> lock(k.mutex);
        if (index >= k.reported.size() || k.reported[index].node.empty()) {
            return d2xx::EventChar::Unknown;
        }
        return CanSetEventChar(k.reported[index].usbNode) ? d2xx::EventChar::Settable
                                                          : d2xx::EventChar::NoAccess;
    }
};

// Expanded from the same list as the declarations, so the order follows QX_D2XX_ENTRIES, and an
// entry added there fails to build until its Kernel function exists.
const Procedure kKernelEntries[] = {
#define QX_KERNEL_ENTRY(name, need, params, args) AsProcedure(&Kernel##name),
    QX_D2XX_ENTRIES(QX_KERNEL_ENTRY)
#undef QX_KERNEL_ENTRY
};
static_assert(std::size(kKernelEntries) == kD2xxEntryCount, "one kernel entry per entry point");

} // namespace

// One object for the whole process, so the pointer a module holds stays valid however many modules
// come and go.
d2xx::Extension& KernelExtension() {
    static KernelExtensionImpl extension;
    return extension;
}

ModulePtr MakeKernelModule() {
    return std::make_unique<TableModule>(kKernelEntries, &KernelExtension());
}

bool KernelOwns(FT_HANDLE handle) {
    return PortOf(handle) != nullptr;
}

// A string's position is the index that ReportAfter expects, as long as no new scan comes between
// the two calls.
std::vector<std::string> ScannedSerials() {
    KernelState& k = Kernel();
    const std::lock_guard<std::mutex> lock(k.mutex);
    std::vector<std::string> serials;
    for (const TtyDevice& device : k.scanned) {
        serials.push_back(device.serial);
    }
    return serials;
}

// Blank entries keep the numbering in step with the other driver's list: DeviceNode and
// SerialNumber answer FT_DEVICE_NOT_FOUND for them, and EventCharAccess answers Unknown.
void ReportForeign(FT_DWORD count) {
    KernelState& k = Kernel();
    const std::lock_guard<std::mutex> lock(k.mutex);
    k.reported.assign(count, TtyDevice{});
}

// `list` needs room for `filled` records plus one for each index. With `filled` 2, three scanned
// units and indices {0, 3}, unit 0 goes to list[2], 3 is out of range and skipped, and the result
// is 3. `reported` then has three entries too, the first two blank.
FT_DWORD ReportAfter(FT_DEVICE_LIST_INFO_NODE* list, FT_DWORD filled,
                     const std::vector<std::size_t>& scanned) {
    KernelState& k = Kernel();
    const std::lock_guard<std::mutex> lock(k.mutex);
    // Records without a tty stand first in the extension's list too, with an empty node.
    k.reported.assign(filled, TtyDevice{});
    for (const std::size_t index : scanned) {
        if (index < k.scanned.size()) {
            FillRecord(k, k.scanned[index], list[filled++]);
            k.reported.push_back(k.scanned[index]);
        }
    }
    return filled;
}

// Needed because StatusFromErrno turns EACCES, EPERM and EBUSY all into FT_DEVICE_NOT_OPENED: the
// status alone cannot tell a busy port from a forbidden one.
d2xx::OpenErrorKind OpenErrorKindOf(const OpenFailure& failure) {
    if (failure.held) {
        return d2xx::OpenErrorKind::Held;
    }
    if (failure.error == EACCES || failure.error == EPERM) {
        return d2xx::OpenErrorKind::PermissionDenied;
    }
    return d2xx::OpenErrorKind::None;
}

} // namespace plat::tty
