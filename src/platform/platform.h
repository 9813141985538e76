// The platform services that the core needs: the millisecond tick count and run-time
// library loading. POSIX and Win32 each provide one implementation (posix/, win32/).
//
// Contract: all functions are called on the GUI thread only. The tick count is a free-running
// unsigned 32-bit millisecond counter that wraps at 2^32 and never runs backwards.
#pragma once

#include <cstdint>
#include <string>

namespace d2xx {
class Extension;
}

namespace plat {

// Milliseconds since an arbitrary start, wrapping at 2^32. Answers from the installed tick
// source when one is set (tests run their waits in simulated time), else from the system.
std::uint32_t GetTickCount();

// Replaces the tick source; nullptr restores the system clock. The one process-wide hook of the
// platform layer, meant for tests and never set by the programs themselves.
using TickSource = std::uint32_t (*)(void* context);
void SetTickSource(TickSource source, void* context);

// Run-time library loading: dlopen/dlsym/dlclose on POSIX, the Win32 calls on Windows, unless
// the platform's registry of built-in modules has a module for the file name (on Linux, the D2XX
// driver's name gives FTDI's library with the kernel's ttys behind it, or the kernel backend
// alone: linux/driver_stack.h). A handle of nullptr means "not loaded"; a procedure of nullptr
// means "not found". With QXFLASH_RECORD set, the module's D2XX calls are recorded.
using LibraryHandle = void*;
using Procedure = void (*)();
LibraryHandle LoadLibraryA(const char* fileName);

// What went wrong with a library load or with its recording, as values: the caller words it.
enum class LoadTrouble : std::uint8_t {
    None,
    NotLoaded,              // no module and no library of that name could be loaded
    RecordingUnwritable,    // QXFLASH_RECORD names a file that can't be created or written
    RecordingWriteFailed,   // the recording was started, but a later line could not be written
    SecondModuleUnrecorded, // a second module while the first was recorded: handed out unwrapped
};
struct LoadError {
    LoadTrouble trouble = LoadTrouble::None;
    std::string path; // the recording's file (the module's file name for SecondModuleUnrecorded)
    int error = 0;    // the system's error number, where there was one
};
// LoadLibraryA that says why it gave no library: `error` is left None after a load that worked
// and was recorded as asked (a load that worked may still report SecondModuleUnrecorded).
LibraryHandle LoadLibraryA(const char* fileName, LoadError& error);
// The first trouble that the recording has met since it started (RecordingWriteFailed), or None.
LoadError RecordingTrouble();
Procedure GetProcAddress(LibraryHandle library, const char* name);
void FreeLibrary(LibraryHandle library);

// What the loaded module offers beyond the D2XX entry points (d2xx_extension.h): the built-in
// modules have it; nullptr for a library from the system's loader or no library.
d2xx::Extension* DriverExtension(LibraryHandle library);

// The FTDI D2XX driver's file name on this platform, found through the normal library search.
const char* DriverFileName();

} // namespace plat
