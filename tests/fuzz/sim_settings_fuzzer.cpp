// The simulator's settings: `NAME=value;...` strings as QxSim_Reset takes them, and fault plans
// as QXSIM_FAULTS holds them. Checks: a rejected string leaves the settings and the plan exactly
// as they were, and an accepted plan matches only with the kinds and statuses it may carry.
#include "config.h"
#include "faults.h"
#include "scripted_link.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

bool Same(const qxsim::Config& a, const qxsim::Config& b) {
    return a.devices == b.devices && a.flash == b.flash && a.version == b.version &&
           a.flashFile == b.flashFile && a.timing == b.timing && a.statsFile == b.statsFile &&
           a.faults.Faults().size() == b.faults.Faults().size() && a.stuck.size() == b.stuck.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    qxsim::Config config;
    const qxsim::Config before = config;
    std::string error;
    if (!qxsim::ApplySettings(config, text, &error)) {
        if (!Same(config, before)) {
            qxfuzz::Violation("rejected settings changed the configuration");
        }
        if (error.empty()) {
            qxfuzz::Violation("rejected settings without a reason");
        }
    }

    qxsim::FaultPlan plan;
    std::string planError;
    if (plan.Parse(text, planError)) {
        for (const qxsim::Fault& fault : plan.Faults()) {
            const qxsim::FaultKindInfo& info = qxsim::InfoOf(fault.kind);
            if (fault.status == 0 || fault.status > 255 ||
                (!info.takesStatus && fault.status != qxsim::kDefaultFailStatus)) {
                qxfuzz::Violation("a fault with a status it can not carry");
            }
        }
    } else if (!plan.Empty()) {
        qxfuzz::Violation("a rejected fault plan was kept");
    }
    return 0;
}
