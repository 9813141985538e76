// Tick timer and USB port over the D2XX library: the driver binding, the one open by description
// or serial number, the link settings, reads and writes, and the wording of every failure.
#include "Cusbport.h"

#include "d2xx_extension.h"
#include "ftdi_link.h"
#include "platform.h"
#include "shown_figures.h"
#include "visible_text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

// ---- CTickTimer ----------------------------------------------------------------------------

std::uint32_t CTickTimer::Now() {
    // Two equal readings in a row: the count was not changing while it was read.
    for (;;) {
        const std::uint32_t first = plat::GetTickCount();
        const std::uint32_t second = plat::GetTickCount();
        if (first == second) {
            return first;
        }
    }
}

std::uint32_t CTickTimer::Start() {
    // Keep the reading from before the first tick edge, so the interval starts on an edge.
    const std::uint32_t before = Now();
    while (Now() == before) {
    }
    StartTick = before;
    return before;
}

std::uint32_t CTickTimer::Elapsed() {
    return Now() - StartTick;
}

int CTickTimer::Expired() {
    return Elapsed() > Timeout ? 1 : 0;
}

void CTickTimer::Wait(std::uint32_t ms) {
    Start();
    Timeout = ms;
    while (Expired() == 0) {
    }
}

void Trace(const char* /*format*/, ...) {}

// ---- CUSBFport -----------------------------------------------------------------------------

namespace {
// Stands in the code-2 status text where no description is at hand.
constexpr const char* kUnknownDescription = "(unknown)";
} // namespace

std::string FieldText(const char* field, std::size_t size) {
    return std::string(field, std::find(field, field + size, '\0'));
}

DeviceEntry EntryOf(const FT_DEVICE_LIST_INFO_NODE& record) {
    DeviceEntry entry;
    entry.description = FieldText(record.Description, sizeof record.Description);
    entry.serial = FieldText(record.SerialNumber, sizeof record.SerialNumber);
    entry.location = record.LocId;
    return entry;
}

namespace {
bool HasKey(const FT_DEVICE_LIST_INFO_NODE& record, FT_DWORD how, const char* key,
            std::uint32_t location) {
    if (how == FT_OPEN_BY_LOCATION) {
        return record.LocId == location;
    }
    return how == FT_OPEN_BY_SERIAL_NUMBER
               ? std::strncmp(record.SerialNumber, key, sizeof record.SerialNumber) == 0
               : std::strncmp(record.Description, key, sizeof record.Description) == 0;
}
} // namespace

std::optional<std::size_t> FirstListedWith(const std::vector<FT_DEVICE_LIST_INFO_NODE>& listed,
                                           FT_DWORD how, const char* key, std::uint32_t location) {
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (HasKey(listed[i], how, key, location)) {
            return i;
        }
    }
    return std::nullopt;
}

CUSBFport::CUSBFport() : ErrorBuf{}, LibHandle(nullptr), DevHandle(kNoDevice) {}

CUSBFport::~CUSBFport() {
    Close();
    if (LibHandle != nullptr) {
        plat::FreeLibrary(LibHandle);
        LibHandle = nullptr;
    }
}

int CUSBFport::Fail(Failure failure, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(ErrorBuf, sizeof ErrorBuf, format, args);
    va_end(args);
    lastFailure_ = failure;
    return 0;
}

int CUSBFport::FailStatus(FT_STATUS status) {
    return Fail(FailureOf(status), StatusText(status), kUnknownDescription);
}

int CUSBFport::LoadDriver(const char* fileName) {
    if (LibHandle != nullptr) {
        return 1; // the first library loaded stays bound until destruction
    }
    LibHandle = plat::LoadLibraryA(fileName, loadError_);
    if (LibHandle == nullptr) {
        if (loadError_.trouble == plat::LoadTrouble::RecordingUnwritable) {
            return Fail(Failure::RecordingUnwritable, "%s",
                        NodeLine(usbmsg::kRecordingUnwritable, loadError_.path).c_str());
        }
        return Fail(Failure::NoDriverLibrary, usbmsg::kNoDll, fileName);
    }
    // Every entry point of the table by its name; only the optional ones (FT_Open) may be missing.
    bool complete = true;
#define QX_PORT_BIND(name, need, params, args)                                                     \
    FT_##name = reinterpret_cast<PFT_##name>(plat::GetProcAddress(LibHandle, "FT_" #name));        \
    complete = complete && (FT_##name != nullptr || D2xxNeed::need == D2xxNeed::Optional);
    QX_D2XX_ENTRIES(QX_PORT_BIND)
#undef QX_PORT_BIND
    if (complete) {
        return 1;
    }
    plat::FreeLibrary(LibHandle);
    LibHandle = nullptr;
    return Fail(Failure::DriverEntriesMissing, "%s", usbmsg::kNoFunctions);
}

int CUSBFport::FailOpen(Failure failure, const char* format, const char* key) {
    // Whatever a failed open left in the handle, no device is open.
    DevHandle = kNoDevice;
    // A built-in backend that can name the cause (permissions, a program holding the node) says so.
    if (d2xx::Extension* extension = plat::DriverExtension(LibHandle); extension != nullptr) {
        const d2xx::OpenError reason = extension->LastOpenError();
        switch (reason.kind) {
        case d2xx::OpenErrorKind::PermissionDenied:
            return Fail(Failure::PermissionDenied, "%s",
                        NodeLine(usbmsg::kPermissionDenied, reason.node).c_str());
        case d2xx::OpenErrorKind::Held:
            return Fail(Failure::NodeInUse, "%s",
                        NodeLine(usbmsg::kNodeInUse, reason.node).c_str());
        case d2xx::OpenErrorKind::None:
            break;
        }
    }
    return Fail(failure, format, key);
}

std::string CUSBFport::NodeLine(const char* format, const std::string& node) {
    // A long node name is shortened from the left, so that the line keeps its end.
    std::string shown = node;
    for (;;) {
        char line[512];
        std::snprintf(line, sizeof line, format, shown.c_str());
        const std::size_t length = std::strlen(line);
        if (length < kErrorBufSize || shown.size() <= 3) {
            return line;
        }
        const std::size_t excess = length - (kErrorBufSize - 1);
        const std::size_t keep = shown.size() > excess + 3 ? shown.size() - excess - 3 : 0;
        shown = "..." + shown.substr(shown.size() - keep);
    }
}

int CUSBFport::ConfigureLink() {
    using namespace usblink;
    FT_STATUS status = FT_SetUSBParameters(DevHandle, kInTransferSize, kOutTransferSize);
    if (status == FT_OK) {
        status = FT_SetTimeouts(DevHandle, kReadTimeoutMs, kWriteTimeoutMs);
    }
    if (status == FT_OK) {
        status = FT_SetLatencyTimer(DevHandle, kLatencyMs);
    }
    if (status == FT_OK) {
        status = FT_SetBaudRate(DevHandle, kBaudRate);
    }
    if (status == FT_OK) {
        status = FT_SetDataCharacteristics(DevHandle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE);
    }
    if (status != FT_OK) {
        // A link that runs on settings the driver refused would fail later, and less clearly.
        Close();
        return FailStatus(status);
    }
    // Every reply ends in the frame's end byte: as the event character it makes the bridge send
    // each reply the moment it is complete instead of at its next latency tick. Without it the
    // link only waits longer, so neither a missing entry nor a failure matters.
    if (FT_SetChars != nullptr) {
        FT_SetChars(DevHandle, kEventChar, 1, 0, 0);
    }

    CTickTimer timer;
    timer.Wait(kSettleMs);
    return 1;
}

int CUSBFport::Open(const char* description) {
    return OpenBy(FT_OPEN_BY_DESCRIPTION, description);
}

int CUSBFport::OpenBySerial(const char* serialNumber) {
    return OpenBy(FT_OPEN_BY_SERIAL_NUMBER, serialNumber);
}

int CUSBFport::OpenByLocation(std::uint32_t location, const char* serialNumber) {
    return OpenBy(FT_OPEN_BY_LOCATION, serialNumber, location);
}

int CUSBFport::OpenBy(FT_DWORD how, const char* key, std::uint32_t location) {
    OpenFoundHeld = false;
    if (DevHandle != kNoDevice) {
        return Fail(Failure::AlreadyOpen, "%s", usbmsg::kAlreadyOpen);
    }
    LastListed.clear();
    opened_.reset();
    if (LibHandle == nullptr && LoadDriver(plat::DriverFileName()) == 0) {
        return 0;
    }
    FT_DWORD count = 0;
    const FT_STATUS listStatus = FT_CreateDeviceInfoList(&count);
    if (listStatus != FT_OK) {
        return FailStatus(listStatus);
    }
    Trace("[usb]  Nmb of FTDI USB devices is %d", count);
    if (count == 0) {
        return Fail(Failure::NoDevices, "%s", usbmsg::kNoDevices);
    }
    if (count > kMaxListedDevices) {
        return Fail(Failure::TooManyDevices, usbmsg::kTooManyDevices,
                    static_cast<unsigned long>(count));
    }
    std::unique_ptr<FT_DEVICE_LIST_INFO_NODE[]> list(new (std::nothrow)
                                                         FT_DEVICE_LIST_INFO_NODE[count]);
    if (!list) {
        return Fail(Failure::NoMemory, "%s", usbmsg::kNoMemory);
    }
    // The list only tells a held unit from a missing one and names the unit opened; a list the
    // driver would not give counts empty.
    FT_DWORD listed = count;
    if (FT_GetDeviceInfoList(list.get(), &listed) != FT_OK || listed > count) {
        listed = 0;
    }
    LastListed.assign(list.get(), list.get() + listed);

    const bool bySerial = how == FT_OPEN_BY_SERIAL_NUMBER;
    const bool byLocation = how == FT_OPEN_BY_LOCATION;
    const std::string locationText = LocationText(location);
    void* arg = const_cast<char*>(key);
    if (byLocation) {
        // Another unit may sit on that port by now: the one there must carry the serial number.
        const std::optional<std::size_t> there = FirstListedWith(LastListed, how, key, location);
        if (!there) {
            return Fail(Failure::SerialNotFound, usbmsg::kNoSuchLocation, locationText.c_str());
        }
        if (key != nullptr && std::strncmp(LastListed[*there].SerialNumber, key,
                                           sizeof LastListed[*there].SerialNumber) != 0) {
            return Fail(Failure::SerialNotFound, usbmsg::kNoSuchSerial, VisibleText(key).c_str());
        }
        Trace("[usb]  Opening USB device at location %s ", locationText.c_str());
        arg = reinterpret_cast<void*>(static_cast<std::uintptr_t>(location));
    } else {
        Trace(bySerial ? "[usb]  Opening USB device with serial number '%s' "
                       : "[usb]  Opening USB device '%s' ",
              key);
    }
    const std::optional<std::size_t> first = FirstListedWith(LastListed, how, key, location);
    if (FT_OpenEx(arg, how, &DevHandle) == FT_OK) {
        if (ConfigureLink() == 0) {
            return 0;
        }
        if (first) {
            KeepOpened(LastListed, *first);
        }
        return 1;
    }
    // A unit that is there but held by another program is in use, not missing.
    for (const FT_DEVICE_LIST_INFO_NODE& node : LastListed) {
        if (HasKey(node, how, key, location) && (node.Flags & FT_FLAGS_OPENED) != 0) {
            OpenFoundHeld = true;
            return FailOpen(
                Failure::SerialInUse, usbmsg::kSerialInUse,
                VisibleText(FieldText(node.SerialNumber, sizeof node.SerialNumber)).c_str());
        }
    }
    if (byLocation) {
        return FailOpen(Failure::SerialNotFound, usbmsg::kNoSuchLocation, locationText.c_str());
    }
    // The serial number reaches the log, and so a terminal or a window: shown, not obeyed.
    return bySerial
               ? FailOpen(Failure::SerialNotFound, usbmsg::kNoSuchSerial, VisibleText(key).c_str())
               : FailOpen(Failure::DescriptionNotFound, usbmsg::kNotConnected, key);
}

void CUSBFport::KeepOpened(const std::vector<FT_DEVICE_LIST_INFO_NODE>& listed, std::size_t index) {
    DeviceEntry entry = EntryOf(listed[index]);
    d2xx::Extension* extension = plat::DriverExtension(LibHandle);
    char node[256] = {};
    if (extension != nullptr &&
        extension->DeviceNode(static_cast<FT_DWORD>(index), node, sizeof node) == FT_OK) {
        entry.node.assign(node, strnlen(node, sizeof node));
    }
    // The whole serial number, where the driver gives more than the list's field holds.
    char serial[kMaxSerialBytes + 1] = {};
    if (extension != nullptr &&
        extension->SerialNumber(static_cast<FT_DWORD>(index), serial, sizeof serial) == FT_OK) {
        entry.serial.assign(serial, strnlen(serial, sizeof serial));
    }
    Trace("[usb]  Opened USB device '%s' with serial number '%s' ", entry.description.c_str(),
          entry.serial.c_str());
    opened_ = std::move(entry);
}

void CUSBFport::Close() {
    if (DevHandle != kNoDevice) {
        FT_Close(DevHandle);
        DevHandle = kNoDevice;
    }
}

void CUSBFport::PurgeRx() {
    if (DevHandle != kNoDevice) {
        FT_Purge(DevHandle, FT_PURGE_RX);
    }
}

int CUSBFport::Write(const void* buffer, const std::uint32_t& count) {
    if (DevHandle == kNoDevice) {
        return Fail(Failure::NoPortSpecified, "%s", usbmsg::kNoPort);
    }
    FT_DWORD written = 0;
    const FT_STATUS status = FT_Write(DevHandle, const_cast<void*>(buffer), count, &written);
    if (status != FT_OK) {
        return FailStatus(status);
    }
    if (written != count) {
        // A request that did not go out whole gets no reply: say so now, not after the read's
        // time-out.
        return Fail(Failure::WriteTimeout, "%s", usbmsg::kWriteTimeout);
    }
    return 1;
}

int CUSBFport::Read(void* buffer, const std::uint32_t& count) {
    if (DevHandle == kNoDevice) {
        return Fail(Failure::NoPortSpecified, "%s", usbmsg::kNoPort);
    }
    FT_DWORD got = 0;
    const FT_STATUS status = FT_Read(DevHandle, buffer, count, &got);
    if (status != FT_OK) {
        return FailStatus(status);
    }
    if (got == 0) {
        return Fail(Failure::ReadTimeout, "%s", usbmsg::kReadTimeout);
    }
    if (got != count) {
        return Fail(Failure::ShortRead, "%s", usbmsg::kShortRead);
    }
    return 1;
}

namespace {

// The driver's statuses: what each one means, and its message line.
struct StatusRow {
    FT_STATUS status;
    Failure failure;
    const char* text;
};

constexpr const char* kUnableToWrite = "*** Error (UDR) *** : Unable to Write to Device ***";
constexpr const char* kEepromWrite = "*** Error (UDR) *** : EEProm write error ***";

constexpr StatusRow kStatusRows[] = {
    {FT_INVALID_HANDLE, Failure::InvalidHandle,
     "*** Error (UDR) *** : Invalid handle. Device already in use ? ***"},
    {FT_DEVICE_NOT_FOUND, Failure::DescriptionNotFound, usbmsg::kNotConnected},
    {FT_DEVICE_NOT_OPENED, Failure::DeviceNotOpened,
     "*** Error (UDR) *** : Cannot open Device ***"},
    {FT_IO_ERROR, Failure::IoError,
     "*** Error (UDR) *** : I/O error detected. Device been disconnected ? ***"},
    {FT_INSUFFICIENT_RESOURCES, Failure::InsufficientResources,
     "*** Error (UDR) *** : Insufficient resources ***"},
    {FT_INVALID_PARAMETER, Failure::InvalidParameter,
     "*** Error (UDR) *** : Invalid parameter specified ***"},
    {FT_INVALID_BAUD_RATE, Failure::InvalidBaudRate,
     "*** Error (UDR) *** : Invalid Baudrate specified ***"},
    {FT_DEVICE_NOT_OPENED_FOR_ERASE, Failure::WriteFailed, kUnableToWrite},
    {FT_DEVICE_NOT_OPENED_FOR_WRITE, Failure::WriteFailed, kUnableToWrite},
    {FT_FAILED_TO_WRITE_DEVICE, Failure::WriteFailed, kUnableToWrite},
    {FT_EEPROM_READ_FAILED, Failure::EepromReadFailed,
     "*** Error (UDR) *** : EEProm read error ***"},
    {FT_EEPROM_WRITE_FAILED, Failure::EepromWriteFailed, kEepromWrite},
    {FT_EEPROM_ERASE_FAILED, Failure::EepromWriteFailed, kEepromWrite},
    {FT_EEPROM_NOT_PRESENT, Failure::EepromNotPresent,
     "*** Error (UDR) *** : EEProm not found ***"},
    {FT_EEPROM_NOT_PROGRAMMED, Failure::EepromNotProgrammed,
     "*** Error (UDR) *** : EEProm not programmed ***"},
};
// Every other status, FT_OK included, has no message of its own.
constexpr StatusRow kUndocumented = {0, Failure::UndocumentedStatus,
                                     "*** Error (UDR) *** : Undocumented Error code ***"};

const StatusRow& RowOf(FT_STATUS status) {
    for (const StatusRow& row : kStatusRows) {
        if (row.status == status) {
            return row;
        }
    }
    return kUndocumented;
}

} // namespace

Failure CUSBFport::FailureOf(FT_STATUS status) {
    return status == FT_OK ? Failure::None : RowOf(status).failure;
}

const char* CUSBFport::StatusText(FT_STATUS status) {
    return RowOf(status).text;
}
