// The library's exported functions: the 18 D2XX entry points, the optional FT_SetChars, and the
// QxSim_* control API, all over one process-wide simulator that is created on first use and saves
// its files when the library is unloaded. With QXSIM_REPLAY set, the entry points answer from that
// recording instead.
#include "d2xx.h"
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
    replay->Load(path, &error);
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

// Forwards an entry point to the replay or the simulator, or answers `refused` once it is gone.
template <typename SimMethod, typename ReplayMethod, typename... Args>
FT_STATUS Call(FT_STATUS refused, SimMethod simMethod, ReplayMethod replayMethod, Args... args) {
    Instance* instance = Get();
    if (instance == nullptr) {
        return refused;
    }
    return instance->replay ? (instance->replay.get()->*replayMethod)(args...)
                            : (instance->simulator.*simMethod)(args...);
}

} // namespace

extern "C" {

FTEXPORT FT_STATUS FTAPI FT_CreateDeviceInfoList(FT_DWORD* numDevs) {
    return Call(FT_DEVICE_NOT_FOUND, &qxsim::Simulator::CreateDeviceInfoList,
                &qxsim::Replay::CreateDeviceInfoList, numDevs);
}

FTEXPORT FT_STATUS FTAPI FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, FT_DWORD* numDevs) {
    return Call(FT_DEVICE_NOT_FOUND, &qxsim::Simulator::GetDeviceInfoList,
                &qxsim::Replay::GetDeviceInfoList, list, numDevs);
}

FTEXPORT FT_STATUS FTAPI FT_Open(int deviceNumber, FT_HANDLE* handle) {
    return Call(FT_DEVICE_NOT_FOUND, &qxsim::Simulator::Open, &qxsim::Replay::Open, deviceNumber,
                handle);
}

FTEXPORT FT_STATUS FTAPI FT_OpenEx(void* arg1, FT_DWORD flags, FT_HANDLE* handle) {
    return Call(FT_DEVICE_NOT_FOUND, &qxsim::Simulator::OpenEx, &qxsim::Replay::OpenEx, arg1, flags,
                handle);
}

FTEXPORT FT_STATUS FTAPI FT_Close(FT_HANDLE handle) {
    return Call(FT_INVALID_HANDLE, &qxsim::Simulator::Close, &qxsim::Replay::Close, handle);
}

FTEXPORT FT_STATUS FTAPI FT_Read(FT_HANDLE handle, void* buffer, FT_DWORD bytesToRead,
                                 FT_DWORD* bytesReturned) {
    return Call(FT_INVALID_HANDLE, &qxsim::Simulator::Read, &qxsim::Replay::Read, handle, buffer,
                bytesToRead, bytesReturned);
}

FTEXPORT FT_STATUS FTAPI FT_Write(FT_HANDLE handle, void* buffer, FT_DWORD bytesToWrite,
                                  FT_DWORD* bytesWritten) {
    return Call(FT_INVALID_HANDLE, &qxsim::Simulator::Write, &qxsim::Replay::Write, handle, buffer,
                bytesToWrite, bytesWritten);
}

FTEXPORT FT_STATUS FTAPI FT_SetBaudRate(FT_HANDLE handle, FT_ULONG baudRate) {
    return Call(FT_INVALID_HANDLE, &qxsim::Simulator::SetBaudRate, &qxsim::Replay::SetBaudRate,
                handle, baudRate);
}

FTEXPORT FT_STATUS FTAPI FT_SetDataCharacteristics(FT_HANDLE handle, FT_UCHAR wordLength,
                                                   FT_UCHAR stopBits, FT_UCHAR parity) {
    return Call(FT_INVALID_HANDLE, &qxsim::Simulator::SetDataCharacteristics,
                &qxsim::Replay::SetDataCharacteristics, handle, wordLength, stopBits, parity);
}

FTEXPORT FT_STATUS FTAPI FT_SetTimeouts(FT_HANDLE handle, FT_ULONG readTimeout,
                                        FT_ULONG writeTimeout) {
    return Call(FT_INVALID_HANDLE, &qxsim::Simulator::SetTimeouts, &qxsim::Replay::SetTimeouts,
                handle, readTimeout, writeTimeout);
}

FTEXPORT FT_STATUS FTAPI FT_GetStatus(FT_HANDLE handle, FT_DWORD* rxBytes, FT_DWORD* txBytes,
                                      FT_DWORD* eventStatus) {
    return Call(FT_INVALID_HANDLE, &qxsim::Simulator::GetStatus, &qxsim::Replay::GetStatus, handle,
                rxBytes, txBytes, eventStatus);
}

FTEXPORT FT_STATUS FTAPI FT_Purge(FT_HANDLE handle, FT_ULONG mask) {
    return Call(FT_INVALID_HANDLE, &qxsim::Simulator::Purge, &qxsim::Replay::Purge, handle, mask);
}

FTEXPORT FT_STATUS FTAPI FT_GetLatencyTimer(FT_HANDLE handle, FT_UCHAR* timer) {
    return Call(FT_INVALID_HANDLE, &qxsim::Simulator::GetLatencyTimer,
                &qxsim::Replay::GetLatencyTimer, handle, timer);
}

FTEXPORT FT_STATUS FTAPI FT_SetLatencyTimer(FT_HANDLE handle, FT_UCHAR timer) {
    return Call(FT_INVALID_HANDLE, &qxsim::Simulator::SetLatencyTimer,
                &qxsim::Replay::SetLatencyTimer, handle, timer);
}

FTEXPORT FT_STATUS FTAPI FT_SetUSBParameters(FT_HANDLE handle, FT_ULONG inTransferSize,
                                             FT_ULONG outTransferSize) {
    return Call(FT_INVALID_HANDLE, &qxsim::Simulator::SetUSBParameters,
                &qxsim::Replay::SetUSBParameters, handle, inTransferSize, outTransferSize);
}

FTEXPORT FT_STATUS FTAPI FT_SetEventNotification(FT_HANDLE handle, FT_DWORD mask, void* param) {
    return Call(FT_INVALID_HANDLE, &qxsim::Simulator::SetEventNotification,
                &qxsim::Replay::SetEventNotification, handle, mask, param);
}

FTEXPORT FT_STATUS FTAPI FT_GetModemStatus(FT_HANDLE handle, FT_ULONG* modemStatus) {
    return Call(FT_INVALID_HANDLE, &qxsim::Simulator::GetModemStatus,
                &qxsim::Replay::GetModemStatus, handle, modemStatus);
}

FTEXPORT FT_STATUS FTAPI FT_SetFlowControl(FT_HANDLE handle, FT_USHORT flowControl,
                                           FT_UCHAR xonChar, FT_UCHAR xoffChar) {
    return Call(FT_INVALID_HANDLE, &qxsim::Simulator::SetFlowControl,
                &qxsim::Replay::SetFlowControl, handle, flowControl, xonChar, xoffChar);
}

FTEXPORT FT_STATUS FTAPI FT_SetChars(FT_HANDLE handle, FT_UCHAR eventChar,
                                     FT_UCHAR eventCharEnabled, FT_UCHAR errorChar,
                                     FT_UCHAR errorCharEnabled) {
    return Call(FT_INVALID_HANDLE, &qxsim::Simulator::SetChars, &qxsim::Replay::SetChars, handle,
                eventChar, eventCharEnabled, errorChar, errorCharEnabled);
}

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
