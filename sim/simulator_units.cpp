// The simulator's units and their files: configuration from the environment and the settings,
// the flash and statistics files (saved when changed, reloaded when another process changed them),
// the unit locks, and the control API of the QxSim_* exports.
#include "simulator.h"

#include "files.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace qxsim {

namespace {

// The location of the first listed bridge; the others follow.
constexpr FT_DWORD kFirstLocation = 0x1011;

// The flash still holds what was last loaded from or saved to its file.
bool MatchesSaved(const std::vector<std::uint8_t>& saved, const Flash& flash) {
    return saved.size() == kFlashSize && std::equal(saved.begin(), saved.end(), flash.Data());
}

} // namespace

Simulator::Simulator() {
    Config config;
    std::string error;
    if (!ApplyEnvironment(config, ProcessEnvironment, &error) || !LoadPlug(config, plug_, error)) {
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

Unit& Simulator::Materialize(UnitSlot& slot) {
    if (slot.unit) {
        return *slot.unit;
    }
    slot.unit = std::make_unique<Unit>();
    Unit& unit = *slot.unit;
    const UnitConfig& config = slot.config;
    Flash& flash = unit.GetFlash();
    const bool loaded = !config.flashFile.empty() &&
                        LoadFlashFile(config.flashFile, flash) == FlashFileLoad::Loaded;
    if (!loaded) {
        LoadPreset(config, flash);
    }
    flash.SetStuck(config.stuck);
    if (loaded || (!config.flashFile.empty() && SaveFlashFile(config.flashFile, flash))) {
        slot.saved.assign(flash.Data(), flash.Data() + kFlashSize);
    }
    unit.SetTiming(config_.timing);
    PowerOnBridge(unit);
    unit.SetFaults(config.faults);
    return unit;
}

void Simulator::PowerOnBridge(Unit& unit) {
    BridgeSettings settings;
    settings.model = config_.bridge != BridgeMode::Off;
    settings.transferSize = kDefaultTransferSize;
    unit.Bridge().Configure(settings, NowNs());
}

void Simulator::SaveUnit(UnitSlot& slot) {
    if (!slot.unit) {
        return; // never used here: nothing of this process to save
    }
    const Flash& flash = slot.unit->GetFlash();
    if (!slot.config.flashFile.empty() && !MatchesSaved(slot.saved, flash)) {
        if (SaveFlashFile(slot.config.flashFile, flash)) {
            slot.saved.assign(flash.Data(), flash.Data() + kFlashSize);
        }
    }
    if (!slot.config.statsFile.empty()) {
        SaveStats(slot.config.statsFile, slot.unit->Stats(), config_.timing);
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
    if (!slot.lock.Acquire(slot.config.flashFile + ".lock")) {
        return false;
    }
    // A unit whose flash can't keep what is programmed fails its open, as a real unit that
    // can't be written would fail, instead of reporting an update that is then lost.
    std::string reason;
    if (!FlashFileWritable(slot.config.flashFile, reason)) {
        slot.lock.Release();
        std::fprintf(stderr, "qxsim: %s; the unit is not opened\n", reason.c_str());
        return false;
    }
    Flash& flash = Materialize(slot).GetFlash();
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
        // A flash file exists from the start, as before any use: another process may look.
        std::error_code noSize;
        if (!unitConfig.flashFile.empty() &&
            std::filesystem::file_size(unitConfig.flashFile, noSize) != kFlashSize) {
            Flash preset;
            LoadPreset(unitConfig, preset);
            preset.SetStuck(unitConfig.stuck);
            SaveFlashFile(unitConfig.flashFile, preset);
        }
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
            device.listedSerial = serial;
            device.location = kFirstLocation + static_cast<FT_DWORD>(i);
            devices_.push_back(std::move(device));
        }
    } else {
        for (std::size_t i = 0; i < units_.size(); ++i) {
            Device device;
            device.description = units_[i]->config.description;
            device.serial = units_[i]->config.serial;
            device.listedSerial = units_[i]->config.listedSerial.value_or(device.serial);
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

bool Simulator::Reset(const char* settings) {
    Config config;
    std::string error;
    std::unique_ptr<PlugBus> plug;
    const bool ok = ApplyEnvironment(config, ProcessEnvironment, &error) &&
                    (settings == nullptr || ApplySettings(config, settings, &error)) &&
                    LoadPlug(config, plug, error);
    const Lock lock(mutex_);
    if (!ok) {
        lastError_ = error;
        return false;
    }
    lastError_.clear();
    SaveFiles();
    plug_ = std::move(plug);
    Configure(config);
    return true;
}

bool Simulator::SetFaults(const char* faults) {
    FaultPlan plan;
    std::string error;
    const bool ok = plan.Parse(faults != nullptr ? faults : "", error);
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

} // namespace qxsim
