// The driver recorder: with QXFLASH_RECORD=FILE in the environment, the platform layer's library
// loading hands the port a wrapping module instead of the driver module itself. The wrapper's 18
// D2XX entry points and the optional FT_SetChars forward to the module's own and write each call
// into FILE (record_format.h), so the core never learns that it is being recorded; an entry the
// module lacks is lacking in the wrapper too. Other names pass straight through to the module.
//
// One recording per process: the file is opened (and emptied) at the first load that asks for
// it, stays open across later loads of the same file, and is closed when a load asks for another
// file or for none, or when the process ends. One wrapped module at a time: a second module
// loaded while the first is still loaded is handed out unwrapped, with a note on stderr.
//
// A recording that can't be written refuses the load: the tool must not run a session that the
// user believes recorded. The reason goes to stderr; the port reports the driver as not loaded.
#pragma once

#include "platform.h"
#include "record_format.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace qxrec {

// The variable that turns recording on, and the loader the recorder goes through.
inline constexpr const char* kRecordVariable = "QXFLASH_RECORD";

struct Loader {
    plat::LibraryHandle (*load)(const char* fileName);
    plat::Procedure (*getProc)(plat::LibraryHandle library, const char* name);
    void (*free)(plat::LibraryHandle library);
};

// The real module's entry points that the wrapper forwards to.
struct EntryPoints {
    PFT_CreateDeviceInfoList createDeviceInfoList = nullptr;
    PFT_GetDeviceInfoList getDeviceInfoList = nullptr;
    PFT_Open open = nullptr;
    PFT_OpenEx openEx = nullptr;
    PFT_Close close = nullptr;
    PFT_Read read = nullptr;
    PFT_Write write = nullptr;
    PFT_SetBaudRate setBaudRate = nullptr;
    PFT_SetDataCharacteristics setDataCharacteristics = nullptr;
    PFT_SetTimeouts setTimeouts = nullptr;
    PFT_GetStatus getStatus = nullptr;
    PFT_Purge purge = nullptr;
    PFT_GetLatencyTimer getLatencyTimer = nullptr;
    PFT_SetLatencyTimer setLatencyTimer = nullptr;
    PFT_SetUSBParameters setUSBParameters = nullptr;
    PFT_SetEventNotification setEventNotification = nullptr;
    PFT_GetModemStatus getModemStatus = nullptr;
    PFT_SetFlowControl setFlowControl = nullptr;
    PFT_SetChars setChars = nullptr; // optional in the module
};

class Recorder {
  public:
    // The process's one recorder. Its entry points have no context argument, so they reach the
    // recording through this.
    static Recorder& Instance();

    // What plat::LoadLibraryA, GetProcAddress and FreeLibrary do. `recordPath` is the value of
    // QXFLASH_RECORD (nullptr or "" = do not record).
    plat::LibraryHandle Load(const char* fileName, const char* recordPath, const Loader& loader);
    plat::Procedure GetProcAddress(plat::LibraryHandle library, const char* name,
                                   const Loader& loader);
    void FreeLibrary(plat::LibraryHandle library, const Loader& loader);

    // For the entry points.
    const EntryPoints& Real() const { return real_; }
    std::string HandleName(FT_HANDLE handle);
    // Names a handle that an open has just returned.
    void AddHandle(FT_HANDLE handle);
    void Write(Call& call, std::uint32_t startTick);

    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

  private:
    Recorder() = default;
    bool OpenFile(const std::string& path);
    void CloseFile();
    void WriteLine(const std::string& line);

    struct Module {
        plat::LibraryHandle real = nullptr;
    };

    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    std::string path_;
    std::string refusedPath_; // said once on stderr, not at every load
    bool writeFailed_ = false;
    std::uint32_t startTick_ = 0;
    std::uint32_t calls_ = 0;
    std::vector<FT_HANDLE> handles_;
    Module module_; // its address is the wrapping module's handle
    EntryPoints real_;
};

} // namespace qxrec
