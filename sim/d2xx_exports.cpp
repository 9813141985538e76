// The library's exported functions: the D2XX entry points and the QxSim_* control API, all
// over one process-wide simulator that is created on first use and saves its files when the
// library is unloaded. With QXSIM_REPLAY set, the entry points answer from that recording instead.
#include "d2xx_provider.h"
#include "faults.h"
#include "qxsim.h"
#include "replay.h"
#include "simulator.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

// Set once the instance is destroyed, so that a late call (from another library's static
// destructor) is refused instead of reaching a dead object.
bool gDestroyed = false;

// The replay that QXSIM_REPLAY asks for: nullptr when it is unset or empty, else the loaded
// recording; `error` says why a recording can't be replayed (the replay then has no device).
std::unique_ptr<qxsim::Replay> ReplayFromEnvironment(std::string& error) {
    const char* path = std::getenv("QXSIM_REPLAY");
    if (path == nullptr || *path == '\0') {
        return nullptr;
    }
    auto replay = std::make_unique<qxsim::Replay>();
    replay->Load(path, error);
    return replay;
}

struct Instance {
    Instance() {
        replay = ReplayFromEnvironment(replayError);
        if (!replayError.empty()) {
            std::fprintf(stderr, "qxsim: replay: %s; no device is connected\n",
                         replayError.c_str());
        }
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    Instance(Instance&&) = delete;
    Instance& operator=(Instance&&) = delete;
    ~Instance() {
        // A run that ended early is a difference too, though no request showed it.
        if (replay && replay->Failure().empty() && replay->Position() < replay->Size()) {
            std::fprintf(stderr, "qxsim: replay: the tool made %zu of the %zu recorded calls\n",
                         replay->Position(), replay->Size());
        }
        gDestroyed = true;
    }

    qxsim::Simulator simulator;
    std::unique_ptr<qxsim::Replay> replay;
    std::string replayError; // keeps QxSim_LastError's text alive
};

Instance* Get() {
    if (gDestroyed) {
        return nullptr;
    }
    static Instance instance;
    return &instance;
}

qxsim::Simulator* Sim() {
    Instance* instance = Get();
    return instance != nullptr ? &instance->simulator : nullptr;
}

// Forwards an entry point to the replay or the simulator (`call` takes either), or answers
// `refused` once it is gone.
template <typename Forward> FT_STATUS Call(FT_STATUS refused, Forward call) {
    Instance* instance = Get();
    if (instance == nullptr) {
        return refused;
    }
    return instance->replay ? call(*instance->replay) : call(instance->simulator);
}

// What a late call gets: a call on a handle finds it invalid, a list or an open finds no device.
template <typename Fn> struct Refusal { static constexpr FT_STATUS kStatus = FT_DEVICE_NOT_FOUND; };
template <typename... Args> struct Refusal<FT_STATUS(FTAPI*)(FT_HANDLE, Args...)> {
    static constexpr FT_STATUS kStatus = FT_INVALID_HANDLE;
};

} // namespace

extern "C" {

// The entry points, one per entry of the table: FT_Read calls Simulator::Read or Replay::Read.
#define QXSIM_EXPORT(name, need, params, args)                                                     \
    FTEXPORT FT_STATUS FTAPI FT_##name params {                                                    \
        return Call(Refusal<PFT_##name>::kStatus, [&](auto& target) { return target.name args; }); \
    }
QX_D2XX_ENTRIES(QXSIM_EXPORT)
#undef QXSIM_EXPORT

QXSIM_API int QxSim_Reset(const char* settings) {
    Instance* instance = Get();
    if (instance == nullptr) {
        return 0;
    }
    // Both or nothing: an unusable recording leaves the simulator as it was, like a bad setting.
    std::string error;
    std::unique_ptr<qxsim::Replay> replay = ReplayFromEnvironment(error);
    if (!error.empty()) {
        instance->replayError = error;
        return 0;
    }
    instance->replayError.clear();
    if (!instance->simulator.Reset(settings)) {
        return 0;
    }
    instance->replay = std::move(replay);
    return 1;
}

QXSIM_API int QxSim_SetFaults(const char* faults) {
    qxsim::Simulator* sim = Sim();
    return sim != nullptr && sim->SetFaults(faults) ? 1 : 0;
}

QXSIM_API const char* QxSim_LastError(void) {
    Instance* instance = Get();
    if (instance == nullptr) {
        return "";
    }
    if (instance->replay) {
        const std::string failure = instance->replay->Failure();
        if (!failure.empty()) {
            instance->replayError = failure;
        }
    }
    // The recording's failure, or one that a QxSim_Reset refused, before the simulator's own.
    return !instance->replayError.empty() ? instance->replayError.c_str()
                                          : instance->simulator.LastError();
}

QXSIM_API uint32_t QxSim_RequestCount(void) {
    qxsim::Simulator* sim = Sim();
    return sim != nullptr ? sim->RequestCount() : 0;
}

QXSIM_API int QxSim_PeekFlash(uint32_t address, uint32_t count, uint8_t* out) {
    qxsim::Simulator* sim = Sim();
    return sim != nullptr && sim->PeekFlash(address, count, out) ? 1 : 0;
}

QXSIM_API int QxSim_PokeFlash(uint32_t address, uint32_t count, const uint8_t* data) {
    qxsim::Simulator* sim = Sim();
    return sim != nullptr && sim->PokeFlash(address, count, data) ? 1 : 0;
}

QXSIM_API void QxSim_GetLink(QxSimLink* out) {
    qxsim::Simulator* sim = Sim();
    if (sim != nullptr) {
        sim->GetLink(out);
    }
}

QXSIM_API void QxSim_SetPlugTime(int64_t ms) {
    qxsim::Simulator* sim = Sim();
    if (sim != nullptr) {
        sim->SetPlugTime(ms);
    }
}

QXSIM_API uint32_t QxSim_PurgeCount(void) {
    qxsim::Simulator* sim = Sim();
    return sim != nullptr ? sim->PurgeCount() : 0;
}

QXSIM_API uint32_t QxSim_PurgedBytes(void) {
    qxsim::Simulator* sim = Sim();
    return sim != nullptr ? sim->PurgedBytes() : 0;
}

QXSIM_API const char* QxSim_FaultKinds(void) {
    return qxsim::FaultKindNames().c_str();
}

QXSIM_API int QxSim_FaultAppliesToReadsOnly(const char* kind) {
    if (kind == nullptr) {
        return -1;
    }
    for (const qxsim::FaultKindInfo& info : qxsim::kFaultKinds) {
        if (std::string_view(kind) == info.name) {
            return info.readsOnly ? 1 : 0;
        }
    }
    return -1;
}

} // extern "C"
