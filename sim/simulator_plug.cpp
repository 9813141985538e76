// The simulated bus's plug script: loading it, and where it has each device now.
#include "simulator.h"

#include <cstdio>

namespace qxsim {

bool Simulator::LoadPlug(const Config& config, std::unique_ptr<PlugBus>& plug, std::string& error) {
    plug.reset();
    if (config.plugFile.empty()) {
        return true;
    }
    std::vector<std::string> serials = config.units;
    if (serials.empty()) {
        for (std::size_t i = 0; i < config.devices.size(); ++i) {
            char serial[16];
            std::snprintf(serial, sizeof serial, "QXS%05u", static_cast<unsigned>(i + 1));
            serials.emplace_back(serial);
        }
    }
    auto loaded = std::make_unique<PlugBus>();
    if (!loaded->Load(config.plugFile, serials, error)) {
        return false;
    }
    plug = std::move(loaded);
    return true;
}

PlugState Simulator::PlugStateOf(Device& device) {
    if (!plug_) {
        return PlugState{};
    }
    const PlugState state = plug_->StateOf(device.serial);
    if (state.plugIns != device.plugIns) {
        device.plugIns = state.plugIns;
        // A unit not made yet has had no request.
        const std::unique_ptr<Unit>& unit = units_[device.unit]->unit;
        device.requestsAtPlug = unit ? unit->RequestCount() : 0;
    }
    return state;
}

void Simulator::SetPlugTime(std::int64_t ms) {
    const Lock lock(mutex_);
    if (plug_) {
        plug_->Pin(ms);
    }
}

bool Simulator::Unplugged(Device& device) {
    const PlugState state = PlugStateOf(device);
    // A handle from before an unplug stays dead after the unit is back, as on a real bus.
    return !state.plugged || state.plugIns != device.openPlugIns;
}

} // namespace qxsim
