// The simulated bus: device list, handles, link record and the timed byte stream to the unit.
#include "simulator.h"

#include "files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

namespace qxsim {

namespace {

// What the list reports for each bridge: an FT232R.
constexpr FT_ULONG kDeviceType = 5;
constexpr FT_ULONG kDeviceId = 0x04036001;
constexpr FT_DWORD kFirstLocation = 0x1011;
constexpr FT_ULONG kFlagOpened = 1;
// Handles are opaque tokens that are never reused, so a stale handle stays invalid.
constexpr std::uintptr_t kHandleBase = 0x51A0000;
constexpr std::uintptr_t kHandleStep = 0x10;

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
    return link;
}

// The flash still holds what was last loaded from or saved to its file.
bool MatchesSaved(const std::vector<std::uint8_t>& saved, const Flash& flash) {
    return saved.size() == kFlashSize && std::equal(saved.begin(), saved.end(), flash.Data());
}

void CopyText(char* out, std::size_t size, const std::string& text) {
    std::snprintf(out, size, "%s", text.c_str());
}

} // namespace

Simulator::Simulator() {
    Config config;
    std::string error;
    if (!ApplyEnvironment(config, ProcessEnvironment, &error)) {
        std::fprintf(stderr, "qxsim: %s; no device is connected\n", error.c_str());
        lastError_ = error;
        config = Config{};
        config.devices.clear();
    }
    Configure(config);
}

Simulator::~Simulator() {
    const Lock lock(mutex_);
    SaveFiles();
}

void Simulator::PowerOnBridge(Unit& unit) {
    BridgeSettings settings;
    settings.model = config_.bridge != BridgeMode::Off;
    settings.transferSize = kDefaultTransferSize;
    unit.Bridge().Configure(settings, NowNs());
}

std::uint64_t Simulator::NowNs() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now() - epoch_)
                                          .count());
}

void Simulator::SaveUnit(UnitSlot& slot) {
    const Flash& flash = slot.unit.GetFlash();
    if (!slot.config.flashFile.empty() && !MatchesSaved(slot.saved, flash)) {
        if (SaveFlashFile(slot.config.flashFile, flash)) {
            slot.saved.assign(flash.Data(), flash.Data() + kFlashSize);
        }
    }
    if (!slot.config.statsFile.empty()) {
        SaveStats(slot.config.statsFile, slot.unit.Stats(), config_.timing);
    }
}

void Simulator::SaveFiles() {
    for (auto& slot : units_) {
        SaveUnit(*slot);
    }
}

bool Simulator::Claim(UnitSlot& slot) {
    if (slot.config.flashFile.empty() || slot.openHandles > 0) {
        return true;
    }
    if (!slot.lock.TryAcquire(slot.config.flashFile + ".lock")) {
        return false;
    }
    Flash& flash = slot.unit.GetFlash();
    Flash loaded;
    if (MatchesSaved(slot.saved, flash) &&
        LoadFlashFile(slot.config.flashFile, loaded) == FlashFileLoad::Loaded) {
        // Another process may have changed the unit since this one loaded it.
        flash.Poke(0, loaded.Data(), kFlashSize);
        flash.SetStuck(slot.config.stuck);
        slot.saved.assign(flash.Data(), flash.Data() + kFlashSize);
    }
    return true;
}

void Simulator::Configure(const Config& config) {
    config_ = config;
    units_.clear();
    for (const UnitConfig& unitConfig : ResolveUnits(config_)) {
        auto slot = std::make_unique<UnitSlot>();
        slot->config = unitConfig;
        Flash& flash = slot->unit.GetFlash();
        const bool loaded = !unitConfig.flashFile.empty() &&
                            LoadFlashFile(unitConfig.flashFile, flash) == FlashFileLoad::Loaded;
        if (!loaded) {
            LoadPreset(unitConfig, flash);
        }
        flash.SetStuck(unitConfig.stuck);
        if (loaded ||
            (!unitConfig.flashFile.empty() && SaveFlashFile(unitConfig.flashFile, flash))) {
            slot->saved.assign(flash.Data(), flash.Data() + kFlashSize);
        }
        slot->unit.SetTiming(config_.timing);
        PowerOnBridge(slot->unit);
        slot->unit.SetFaults(unitConfig.faults);
        units_.push_back(std::move(slot));
    }

    devices_.clear();
    if (config_.units.empty()) {
        for (std::size_t i = 0; i < config_.devices.size(); ++i) {
            Device device;
            device.description = config_.devices[i];
            char serial[16];
            std::snprintf(serial, sizeof serial, "QXS%05u", static_cast<unsigned>(i + 1));
            device.serial = serial;
            device.location = kFirstLocation + static_cast<FT_DWORD>(i);
            devices_.push_back(std::move(device));
        }
    } else {
        for (std::size_t i = 0; i < units_.size(); ++i) {
            Device device;
            device.description = units_[i]->config.description;
            device.serial = units_[i]->config.serial;
            device.location = kFirstLocation + static_cast<FT_DWORD>(i);
            device.unit = i;
            devices_.push_back(std::move(device));
        }
    }
    lastOpened_ = SIZE_MAX;
    listed_ = 0;
    purgeCount_ = 0;
    purgedBytes_ = 0;
}

std::vector<std::size_t> Simulator::Visible() const {
    std::vector<std::size_t> visible;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        if (!units_[devices_[i].unit]->unit.Vanished()) {
            visible.push_back(i);
        }
    }
    return visible;
}

bool Simulator::Reset(const char* settings) {
    Config config;
    std::string error;
    const bool ok = ApplyEnvironment(config, ProcessEnvironment, &error) &&
                    (settings == nullptr || ApplySettings(config, settings, &error));
    const Lock lock(mutex_);
    if (!ok) {
        lastError_ = error;
        return false;
    }
    lastError_.clear();
    SaveFiles();
    Configure(config);
    return true;
}

bool Simulator::SetFaults(const char* faults) {
    FaultPlan plan;
    std::string error;
    const bool ok = plan.Parse(faults != nullptr ? faults : "", &error);
    const Lock lock(mutex_);
    if (!ok) {
        lastError_ = "QXSIM_FAULTS: " + error;
        return false;
    }
    lastError_.clear();
    FirstUnit().SetFaults(std::move(plan));
    purgeCount_ = 0;
    purgedBytes_ = 0;
    return true;
}

const char* Simulator::LastError() {
    const Lock lock(mutex_);
    return lastError_.c_str();
}

std::uint32_t Simulator::RequestCount() {
    const Lock lock(mutex_);
    return FirstUnit().RequestCount();
}

bool Simulator::PeekFlash(std::uint32_t address, std::uint32_t count, std::uint8_t* out) {
    const Lock lock(mutex_);
    return FirstUnit().GetFlash().Read(address, count, out);
}

bool Simulator::PokeFlash(std::uint32_t address, std::uint32_t count, const std::uint8_t* data) {
    const Lock lock(mutex_);
    return FirstUnit().GetFlash().Poke(address, data, count);
}

void Simulator::GetLink(QxSimLink* out) {
    if (out == nullptr) {
        return;
    }
    const Lock lock(mutex_);
    *out = lastOpened_ < devices_.size() ? devices_[lastOpened_].link : QxSimLink{};
}

std::uint32_t Simulator::PurgeCount() {
    const Lock lock(mutex_);
    return purgeCount_;
}

std::uint32_t Simulator::PurgedBytes() {
    const Lock lock(mutex_);
    return purgedBytes_;
}

Simulator::Device* Simulator::Find(FT_HANDLE handle) {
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

FT_STATUS Simulator::Check(FT_HANDLE handle, Device*& device) {
    device = Find(handle);
    if (device == nullptr) {
        return FT_INVALID_HANDLE;
    }
    return UnitOf(*device).Vanished() ? FT_IO_ERROR : FT_OK;
}

void Simulator::RecordCall(Device& device, char call) {
    const std::size_t used = std::strlen(device.link.calls);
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
        const UnitSlot& slot = *units_[device.unit];
        // Open here, or (a unit with a flash file) held by another process.
        const bool opened =
            device.handle != nullptr || (!slot.config.flashFile.empty() && slot.openHandles == 0 &&
                                         UnitLock::HeldElsewhere(slot.config.flashFile + ".lock"));
        FT_DEVICE_LIST_INFO_NODE& node = list[i];
        node = FT_DEVICE_LIST_INFO_NODE{};
        node.Flags = opened ? kFlagOpened : 0;
        node.Type = kDeviceType;
        node.ID = kDeviceId;
        node.LocId = device.location;
        CopyText(node.SerialNumber, sizeof node.SerialNumber, device.serial);
        CopyText(node.Description, sizeof node.Description, device.description);
        node.ftHandle = device.handle;
    }
    *numDevs = static_cast<FT_DWORD>(count);
    return FT_OK;
}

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
    device.handle = reinterpret_cast<FT_HANDLE>(kHandleBase + kHandleStep * nextHandle_++);
    device.link = PowerOnLink(device.description);
    lastOpened_ = index;
    slot.unit.ResetLink(NowNs());
    PowerOnBridge(slot.unit);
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
    if (flags != FT_OPEN_BY_LOCATION && (arg1 == nullptr || (flags != FT_OPEN_BY_DESCRIPTION &&
                                                             flags != FT_OPEN_BY_SERIAL_NUMBER))) {
        return FT_INVALID_PARAMETER;
    }
    const Lock lock(mutex_);
    for (const std::size_t i : Visible()) {
        const Device& device = devices_[i];
        bool match = false;
        if (flags == FT_OPEN_BY_LOCATION) {
            match = reinterpret_cast<std::uintptr_t>(arg1) == device.location;
        } else {
            const std::string& key =
                flags == FT_OPEN_BY_DESCRIPTION ? device.description : device.serial;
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
    Device* device = Find(handle);
    if (device == nullptr) {
        return FT_INVALID_HANDLE;
    }
    device->handle = nullptr;
    device->link.open = 0;
    UnitSlot& slot = *units_[device->unit];
    SaveFiles();
    if (--slot.openHandles == 0) {
        slot.lock.Release();
    }
    return slot.unit.Vanished() ? FT_IO_ERROR : FT_OK;
}

FT_STATUS Simulator::Read(FT_HANDLE handle, void* buffer, FT_DWORD bytesToRead,
                          FT_DWORD* bytesReturned) {
    Lock lock(mutex_);
    Device* device = nullptr;
    const FT_STATUS status = Check(handle, device);
    if (status != FT_OK) {
        return status;
    }
    if (bytesReturned == nullptr || (buffer == nullptr && bytesToRead != 0)) {
        return FT_INVALID_PARAMETER;
    }
    *bytesReturned = 0;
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
    for (;;) {
        const std::uint64_t now = NowNs();
        // Looked up anew on every pass: a reset while this read slept replaces the units.
        Unit& unit = UnitOf(*device);
        const std::optional<std::uint64_t> arrival = unit.ArrivalOf(bytesToRead);
        if ((arrival && *arrival <= now) || now >= deadline) {
            *bytesReturned = static_cast<FT_DWORD>(unit.Take(out, bytesToRead, now));
            return FT_OK;
        }
        const std::uint64_t wake = arrival ? std::min(*arrival, deadline) : deadline;
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::nanoseconds(wake - now));
        lock.lock();
        const FT_STATUS again = Check(handle, device);
        if (again != FT_OK) {
            return again;
        }
    }
}

FT_STATUS Simulator::Write(FT_HANDLE handle, void* buffer, FT_DWORD bytesToWrite,
                           FT_DWORD* bytesWritten) {
    Lock lock(mutex_);
    Device* device = nullptr;
    const FT_STATUS status = Check(handle, device);
    if (status != FT_OK) {
        return status;
    }
    if (bytesWritten == nullptr || (buffer == nullptr && bytesToWrite != 0)) {
        return FT_INVALID_PARAMETER;
    }
    *bytesWritten = 0;
    const Unit::WriteResult result =
        UnitOf(*device).HostWrite(static_cast<const std::uint8_t*>(buffer), bytesToWrite, NowNs());
    if (result.vanished) {
        SaveFiles();
        return FT_IO_ERROR;
    }
    if (result.status != 0) {
        return result.status;
    }
    *bytesWritten = bytesToWrite;
    if (UnitOf(*device).GetTiming() == Timing::Real) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::nanoseconds(result.wireNs));
    }
    return FT_OK;
}

} // namespace qxsim
