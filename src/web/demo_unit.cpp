// The simulated unit for the page's demo mode and its tests: the simulator's device model
// (flash, frames, faults, timing, the bridge's receive side) behind a small C interface, which
// the page's simulated serial port (fake_serial.js) drives with the page's clock.
//
// Settings are the simulator's `NAME=value;...` strings (QXSIM_FLASH, QXSIM_FAULTS, QXSIM_STUCK,
// QXSIM_TIMING, QXSIM_BRIDGE). Times are milliseconds on the page's clock.
#include "config.h"
#include "ftdi_link.h"
#include "unit.h"

#include <emscripten.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

namespace {

struct DemoUnit {
    qxsim::Unit unit;
    std::string error;
};

std::uint64_t Ns(double ms) {
    return ms <= 0 ? 0 : static_cast<std::uint64_t>(std::llround(ms * 1e6));
}

} // namespace

extern "C" {

// A new unit from `settings`; on a malformed setting the unit is still made (with nothing
// applied) and qxsim_error says why.
EMSCRIPTEN_KEEPALIVE DemoUnit* qxsim_create(const char* settings, double nowMs) {
    auto demo = std::make_unique<DemoUnit>();
    qxsim::Config config;
    if (!qxsim::ApplySettings(config, settings != nullptr ? settings : "", &demo->error)) {
        config = qxsim::Config{};
    }
    qxsim::LoadPreset(config, demo->unit.GetFlash());
    demo->unit.GetFlash().SetStuck(config.stuck);
    demo->unit.SetTiming(config.timing);
    demo->unit.SetFaults(config.faults);
    qxsim::BridgeSettings bridge;
    bridge.model = config.bridge != qxsim::BridgeMode::Off;
    demo->unit.Bridge().Configure(bridge, Ns(nowMs));
    return demo.release(); // owned by the page until qxsim_destroy
}
EMSCRIPTEN_KEEPALIVE void qxsim_destroy(DemoUnit* demo) {
    std::unique_ptr<DemoUnit>{demo};
}
EMSCRIPTEN_KEEPALIVE const char* qxsim_error(DemoUnit* demo) {
    return demo->error.c_str();
}
// Bytes from the host; 0 when the unit took them, else the failure status of the write.
EMSCRIPTEN_KEEPALIVE std::uint32_t qxsim_write(DemoUnit* demo, const std::uint8_t* data,
                                               std::uint32_t count, double nowMs) {
    return demo->unit.HostWrite(data, count, Ns(nowMs)).status;
}
EMSCRIPTEN_KEEPALIVE int qxsim_vanished(DemoUnit* demo) {
    return demo->unit.Vanished() ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE std::uint32_t qxsim_ready(DemoUnit* demo, double nowMs) {
    return static_cast<std::uint32_t>(demo->unit.Ready(Ns(nowMs)));
}
EMSCRIPTEN_KEEPALIVE std::uint32_t qxsim_take(DemoUnit* demo, std::uint8_t* out, std::uint32_t max,
                                              double nowMs) {
    return static_cast<std::uint32_t>(demo->unit.Take(out, max, Ns(nowMs)));
}
// When the host will have the next queued byte, in ms; negative when nothing is queued.
EMSCRIPTEN_KEEPALIVE double qxsim_next_ms(DemoUnit* demo) {
    const auto arrival = demo->unit.ArrivalOf(1);
    return arrival ? static_cast<double>(*arrival) / 1e6 : -1.0;
}
EMSCRIPTEN_KEEPALIVE std::uint32_t qxsim_take_read_failure(DemoUnit* demo) {
    return demo->unit.TakeReadFailure();
}
EMSCRIPTEN_KEEPALIVE void qxsim_reset_link(DemoUnit* demo, double nowMs) {
    demo->unit.ResetLink(Ns(nowMs));
}
// Whether the unit answers in no time (QXSIM_TIMING=instant).
EMSCRIPTEN_KEEPALIVE int qxsim_instant(DemoUnit* demo) {
    return demo->unit.GetTiming() == qxsim::Timing::Instant ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE std::uint32_t qxsim_requests(DemoUnit* demo) {
    return demo->unit.RequestCount();
}
// The bridge's USB vendor, as the simulated list reports it.
EMSCRIPTEN_KEEPALIVE std::uint32_t qxsim_usb_vendor() {
    return d2xx::kFtdiVendorId;
}
// The version record's last two bytes (major, minor) as the flash holds them now.
EMSCRIPTEN_KEEPALIVE std::uint32_t qxsim_version(DemoUnit* demo) {
    std::uint8_t record[4] = {};
    demo->unit.GetFlash().Read(qxsim::kVersionAddress, sizeof record, record);
    return static_cast<std::uint32_t>(record[2] << 8 | record[3]);
}

} // extern "C"
