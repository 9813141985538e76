// Control interface of the recording fake D2XX library. The fake exports the 18 D2XX entry points
// and the optional FT_SetChars, records every call with its arguments in order, and answers from
// a script that the test sets here: the device list, which descriptions open, the replies of
// successive reads and the outcome of writes. The functions are plain C exports so that a test
// can also reach them through dlsym/GetProcAddress in a copy of the fake that it loads itself.
//
// State is one instance per loaded copy of the library; it is not thread-safe (the port is used
// from one thread).
#pragma once

#include "d2xx_provider.h"

#include <cstdint>

extern "C" {

// One recorded library call. `data` stays valid until the next Fake_Reset.
struct FakeCall {
    const char* name;         // entry point, e.g. "FT_Write"
    FT_HANDLE handle;         // handle argument; nullptr for functions that take none
    FT_ULONG args[4];         // numeric arguments in declaration order (counts, settings, flags)
    const std::uint8_t* data; // FT_Write: bytes passed; FT_Read: bytes delivered;
                              // FT_OpenEx: the description (without its terminator)
    FT_DWORD dataSize;
    std::uint32_t tick; // reading of the clock set by Fake_SetClock, 0 without one
    FT_STATUS status;   // what the fake returned
};

using FakeClock = std::uint32_t (*)(void* context);
// Told the entry point's name on every call, and "unload" when the library is unloaded.
using FakeEventSink = void (*)(const char* event, void* context);

// Forgets all calls and the whole script: no devices, listing succeeds, a failed open returns
// FT_DEVICE_NOT_FOUND and leaves the handle alone, no queued reads (a read then delivers 0 bytes
// with FT_OK), writes succeed in full. Clock and event sink are kept.
FTEXPORT void Fake_Reset();
FTEXPORT void Fake_SetClock(FakeClock clock, void* context);
FTEXPORT void Fake_SetEventSink(FakeEventSink sink, void* context);

// FT_CreateDeviceInfoList answers `status`; on FT_OK it reports the devices added below.
FTEXPORT void Fake_ScriptListStatus(FT_STATUS status);
// FT_CreateDeviceInfoList claims `count` devices, whatever was added (0: the devices added), as
// a faulty driver or recording might.
FTEXPORT void Fake_ScriptListCount(FT_DWORD count);
// Adds a device to the list; FT_OpenEx by this description succeeds when `opens` is nonzero and
// the device is not open already.
FTEXPORT void Fake_AddDevice(const char* description, int opens);
// What a failed FT_OpenEx returns, and whether it writes `written` into the caller's handle.
FTEXPORT void Fake_ScriptOpenFailure(FT_STATUS status, int writesHandle, FT_HANDLE written);
// Queues the answer of one FT_Read call: up to `size` bytes of `data` (never more than asked
// for), reported as delivered, with `status`.
FTEXPORT void Fake_QueueRead(const std::uint8_t* data, FT_DWORD size, FT_STATUS status);
// Every following FT_Write returns `status` and reports `written` bytes (a negative value: all).
FTEXPORT void Fake_ScriptWrite(FT_STATUS status, std::int32_t written);
// What the link setting `name` ("FT_SetBaudRate") returns on an open handle (FT_OK after
// Fake_Reset).
FTEXPORT void Fake_ScriptSetting(const char* name, FT_STATUS status);
// What FT_SetChars returns on an open handle (FT_OK after Fake_Reset).
FTEXPORT void Fake_ScriptSetChars(FT_STATUS status);

FTEXPORT std::uint32_t Fake_CallCount();
// The call at `index` (0 = first), or nullptr past the end.
FTEXPORT const FakeCall* Fake_Call(std::uint32_t index);
// Devices open right now.
FTEXPORT std::uint32_t Fake_OpenDeviceCount();
// Queued FT_Read answers not yet taken.
FTEXPORT std::uint32_t Fake_PendingReads();
}
