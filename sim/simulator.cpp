// The simulated bus: device list, handles, link record and the timed byte stream to the unit: the
// D2XX calls. The units, their files and the control API are in simulator_units.cpp.
#include "simulator.h"

#include "ftdi_link.h"
#include "interrupt_hook.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

namespace qxsim {

namespace {

// What the list reports for each bridge: an FT232R.
constexpr FT_ULONG kDeviceType = 5;
constexpr FT_ULONG kDeviceId = d2xx::DeviceId(0x6001);
// Handles are opaque tokens that are never reused, so a stale handle stays invalid.
constexpr std::uintptr_t kHandleBase = 0x51A0000;
// The first handle is 0x51A0000 + 0x10 * 1 = 0x51A0010, the next 0x51A0020. nextHandle_ keeps
// counting through a Reset, so a handle from before it can't match a device opened after it.
constexpr std::uintptr_t kHandleStep = 0x10;

// Each open replaces the whole record with this one. Fields not set here stay zero: the call
// letters are empty and the read time-out is 0, so a real-time Read before SetTimeouts doesn't
// wait.
QxSimLink PowerOnLink(const std::string& description) {
    QxSimLink link{};
    link.opened = 1;
    link.open = 1;
    std::snprintf(link.description, sizeof link.description, "%s", description.c_str());
    link.baudRate = 9600;
    link.wordLength = FT_BITS_8;
    link.stopBits = FT_STOP_BITS_1;
    link.parity = FT_PARITY_NONE;
    link.latencyTimer = 16;
    link.inTransferSize = kDefaultTransferSize;
    link.outTransferSize = kDefaultTransferSize;
    link.inTransferSize = 4096;
    link.outTransferSize = 4096;
    return link;
}

// Text that doesn't fit is cut to size - 1 characters; the result is terminated either way.
void CopyText(char* out, std::size_t size, const std::string& text) {
    std::snprintf(out, size, "%s", text.c_str());
}

} // namespace

// Counts from the simulator's construction on the steady clock, so a Reset doesn't restart it and
// deadlines never see time run backwards.
std::uint64_t Simulator::NowNs() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now() - epoch_)
                                          .count());
}

// Returns indexes into devices_, not list positions: with devices 0, 1, 2 and 1 unplugged it gives
// {0, 2}, so FT_Open(1) opens device 2. PlugStateOf also notes new connections on the way, which
// OpenDevice relies on. The caller holds the mutex.
std::vector<std::size_t> Simulator::Visible() {
    std::vector<std::size_t> visible;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const UnitSlot& slot = *units_[devices_[i].unit];
        // A unit not made yet has had no request, so no fault has made it vanish.
        if (!(slot.unit && slot.unit->Vanished()) && PlugStateOf(devices_[i]).plugged) {
            visible.push_back(i);
        }
    }
    return visible;
}

Simulator::Device* Simulator::Find(FT_HANDLE handle) {
    // Closed devices store nullptr as their handle, so without this test a null handle would match
    // the first closed one.
    if (handle == nullptr) {
        return nullptr;
    }
    for (Device& device : devices_) {
        if (device.handle == handle) {
            return &device;
        }
    }
    return nullptr;
}

// An unknown or closed handle gives FT_INVALID_HANDLE. A known one whose unit has vanished or was
// unplugged since the open gives FT_IO_ERROR, with `device` still set.
FT_STATUS Simulator::Check(FT_HANDLE handle, Device*& device) {
    device = Find(handle);
    if (device == nullptr) {
        return FT_INVALID_HANDLE;
    }
    return UnitOf(*device).Vanished() || Unplugged(*device) ? FT_IO_ERROR : FT_OK;
}

void Simulator::RecordCall(Device& device, char call) {
    const std::size_t used = std::strlen(device.link.calls);
    // One byte is kept for the terminator; once the record is full, further letters are dropped
    // and the first ones stay.
    if (used + 1 < sizeof device.link.calls) {
        device.link.calls[used] = call;
        device.link.calls[used + 1] = '\0';
    }
}

FT_STATUS Simulator::CreateDeviceInfoList(FT_DWORD* numDevs) {
    if (numDevs == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    const Lock lock(mutex_);
    // Remembered as the limit for GetDeviceInfoList: with 2 counted here and 3 visible later, only
    // 2 records are written.
    listed_ = Visible().size();
    *numDevs = static_cast<FT_DWORD>(listed_);
    return FT_OK;
}

FT_STATUS Simulator::GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, FT_DWORD* numDevs) {
    if (list == nullptr || numDevs == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    const Lock lock(mutex_);
    const std::vector<std::size_t> visible = Visible();
    // Never more records than the last FT_CreateDeviceInfoList reported room for.
    const std::size_t count = std::min(listed_, visible.size());
    for (std::size_t i = 0; i < count; ++i) {
        const Device& device = devices_[visible[i]];
        // When another device on the same unit is open here, openHandles isn't 0 and the lock file
        // isn't asked, so this process's own lock doesn't mark the unit's other devices as opened.
        const UnitSlot& slot = *units_[device.unit];
        // Open here, or (a unit with a flash file) held by another process.
        const bool opened =
            device.handle != nullptr || (!slot.config.flashFile.empty() && slot.openHandles == 0 &&
                                         UnitLock::HeldElsewhere(slot.config.flashFile + ".lock"));
        FT_DEVICE_LIST_INFO_NODE& node = list[i];
        node = FT_DEVICE_LIST_INFO_NODE{};
        node.Flags = opened ? FT_FLAGS_OPENED : 0;
        node.Type = kDeviceType;
        node.ID = kDeviceId;
        node.LocId = device.location;
        CopyText(node.SerialNumber, sizeof node.SerialNumber, device.listedSerial);
        CopyText(node.Description, sizeof node.Description, device.description);
        node.ftHandle = device.handle;
    }
    *numDevs = static_cast<FT_DWORD>(count);
    return FT_OK;
}

// Expects the mutex held and an index fresh from Visible. Nothing is changed until Claim has
// succeeded, so a refused open leaves the device, its link record and the handle count as they
// were.
FT_STATUS Simulator::OpenDevice(std::size_t index, FT_HANDLE* handle) {
    Device& device = devices_[index];
    if (device.handle != nullptr) {
        return FT_DEVICE_NOT_OPENED;
    }
    UnitSlot& slot = *units_[device.unit];
    if (!Claim(slot)) {
        return FT_DEVICE_NOT_OPENED; // another process has the unit open
    }
    ++slot.openHandles;
    // Ties the handle to this connection. Visible has just refreshed plugIns; once the count moves
    // on, Unplugged reports the handle as dead.
    device.openPlugIns = device.plugIns;
    if (plug_) {
        plug_->NoteOpen(device.serial, device.plugIns);
    }
    device.handle = reinterpret_cast<FT_HANDLE>(kHandleBase + kHandleStep * nextHandle_++);
    device.link = PowerOnLink(device.description);
    // Stays set after Close, so GetLink can still show the record of a device that has been
    // closed.
    lastOpened_ = index;
    Unit& unit = Materialize(slot);
    // The unit's link and bridge start over along with the fresh link record, so a latency timer
    // or event character set through an earlier handle doesn't carry over.
    unit.ResetLink(NowNs());
    PowerOnBridge(unit);
    *handle = device.handle;
    return FT_OK;
}

FT_STATUS Simulator::Open(int deviceNumber, FT_HANDLE* handle) {
    if (handle == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    const Lock lock(mutex_);
    const std::vector<std::size_t> visible = Visible();
    if (deviceNumber < 0 || static_cast<std::size_t>(deviceNumber) >= visible.size()) {
        return FT_DEVICE_NOT_FOUND;
    }
    return OpenDevice(visible[static_cast<std::size_t>(deviceNumber)], handle);
}

FT_STATUS Simulator::OpenEx(void* arg1, FT_DWORD flags, FT_HANDLE* handle) {
    if (handle == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    // The location travels in the pointer value itself, so null is accepted for it; it means
    // location 0, which no device has. The flags must equal one of the three values; a combination
    // is refused.
    if (flags != FT_OPEN_BY_LOCATION && (arg1 == nullptr || (flags != FT_OPEN_BY_DESCRIPTION &&
                                                             flags != FT_OPEN_BY_SERIAL_NUMBER))) {
        return FT_INVALID_PARAMETER;
    }
    const Lock lock(mutex_);
    // The first match in list order decides. If two devices share a description and the first is
    // already open, the call fails and doesn't try the second.
    for (const std::size_t i : Visible()) {
        const Device& device = devices_[i];
        bool match = false;
        if (flags == FT_OPEN_BY_LOCATION) {
            match = reinterpret_cast<std::uintptr_t>(arg1) == device.location;
        } else {
            const std::string& key =
                flags == FT_OPEN_BY_DESCRIPTION ? device.description : device.listedSerial;
            match = key == static_cast<const char*>(arg1);
        }
        if (match) {
            return OpenDevice(i, handle);
        }
    }
    return FT_DEVICE_NOT_FOUND;
}

FT_STATUS Simulator::Close(FT_HANDLE handle) {
    const Lock lock(mutex_);
    // Find instead of Check: a handle whose unit has vanished or been unplugged must still be
    // closed and counted down, or the unit's lock would stay held. The loss is only reported in
    // the final status.
    Device* device = Find(handle);
    if (device == nullptr) {
        return FT_INVALID_HANDLE;
    }
    device->handle = nullptr;
    device->link.open = 0;
    UnitSlot& slot = *units_[device->unit];
    // Saved while the unit's lock is still held, so the flash file is written before another
    // process can claim the unit.
    SaveFiles();
    if (--slot.openHandles == 0) {
        slot.lock.Release();
    }
    return Materialize(slot).Vanished() || Unplugged(*device) ? FT_IO_ERROR : FT_OK;
}

FT_STATUS Simulator::Read(FT_HANDLE handle, void* buffer, FT_DWORD bytesToRead,
                          FT_DWORD* bytesReturned) {
    return OnDevice(handle, [&](Device& opened, Lock& lock) -> FT_STATUS {
        Device* device = &opened; // checked again after every sleep

        if (bytesReturned == nullptr || (buffer == nullptr && bytesToRead != 0)) {
            return FT_INVALID_PARAMETER;
        }
        *bytesReturned = 0;
        // A planned failure is returned before any bytes are taken, with the returned count
        // already 0.
        if (const std::uint32_t failure = UnitOf(*device).TakeReadFailure(); failure != 0) {
            return failure;
        }
        auto* out = static_cast<std::uint8_t*>(buffer);
        if (UnitOf(*device).GetTiming() == Timing::Instant) {
            *bytesReturned = static_cast<FT_DWORD>(UnitOf(*device).Take(out, bytesToRead, NowNs()));
            return FT_OK;
        }

        // Real timing: block until the bytes have arrived or the read time-out has passed.
        const std::uint64_t deadline =
            NowNs() + static_cast<std::uint64_t>(device->link.readTimeout) * 1000000U;
        // Each pass either delivers and returns or sleeps until the next moment that matters. A
        // time-out is still FT_OK; only the returned count shows that fewer bytes came.
        for (;;) {
            const std::uint64_t now = NowNs();
            // Looked up anew on every pass: a reset while this read slept replaces the units.
            Unit& unit = UnitOf(*device);
            const std::optional<std::uint64_t> arrival = unit.ArrivalOf(bytesToRead);
            if ((arrival && *arrival <= now) || now >= deadline) {
                *bytesReturned = static_cast<FT_DWORD>(unit.Take(out, bytesToRead, now));
                return FT_OK;
            }
            // Both times lie after `now` here, or the branch above would have returned, so wake -
            // now can't wrap below zero.
            const std::uint64_t wake = arrival ? std::min(*arrival, deadline) : deadline;
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::nanoseconds(wake - now));
            lock.lock();
            // While the mutex was free, a Close or Reset may have ended the handle, or the unit
            // may have been unplugged. Check also sets `device` anew, as a Reset rebuilds the
            // device list.
            const FT_STATUS again = Check(handle, device);
            if (again != FT_OK) {
                return again;
            }
        }
    });
}

FT_STATUS Simulator::Write(FT_HANDLE handle, void* buffer, FT_DWORD bytesToWrite,
                           FT_DWORD* bytesWritten) {
    return OnDevice(handle, [&](Device& device, Lock& lock) -> FT_STATUS {
        if (bytesWritten == nullptr || (buffer == nullptr && bytesToWrite != 0)) {
            return FT_INVALID_PARAMETER;
        }
        *bytesWritten = 0;
        // The + 1 counts the request about to be sent. With requestsAtPlug 10 and unplugAtRequest
        // 3, a count of 12 gives 12 - 10 + 1 = 3 and the unit is pulled, after two processed
        // requests.
        if (const PlugState plug = PlugStateOf(device);
            plug.pendingEvent &&
            UnitOf(device).RequestCount() - device.requestsAtPlug + 1 >= plug.unplugAtRequest) {
            // Pulled out as this request reaches it: nothing of it is processed.
            plug_->Trigger(*plug.pendingEvent);
            SaveFiles();
            return FT_IO_ERROR;
        }
        if (plug_ && UnitOf(device).RequestCount() == device.requestsAtPlug) {
            plug_->NoteFirstRequest(device.serial, device.plugIns);
        }
        // The counts before and after show which requests this write completed. The hook is called
        // before the result is examined, so it also runs for a write that fails.
        const std::uint32_t requestsBefore = UnitOf(device).RequestCount();
        const Unit::WriteResult result = UnitOf(device).HostWrite(
            static_cast<const std::uint8_t*>(buffer), bytesToWrite, NowNs());
        InterruptIfAsked(requestsBefore, UnitOf(device).RequestCount());
        if (result.vanished) {
            SaveFiles();
            return FT_IO_ERROR;
        }
        if (result.status != 0) {
            return result.status;
        }
        *bytesWritten = bytesToWrite;
        if (UnitOf(device).GetTiming() == Timing::Real) {
            // The unit has already taken the bytes; the sleep only stands for their time on the
            // wire. Neither the device nor the unit is used afterwards, so no second Check is
            // needed as in Read.
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::nanoseconds(result.wireNs));
        }
        return FT_OK;
    });
}

} // namespace qxsim
