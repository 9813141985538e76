// The driver recorder: with QXFLASH_RECORD=FILE in the environment, the platform layer's library
// loading hands the port a wrapping module around whichever module it chose (module.h). The
// wrapper's D2XX entry points forward to the module's own and write each call into FILE
// (record_format.h), so the core never learns that it is being recorded; an entry the module
// lacks (the optional FT_SetChars) is lacking in the wrapper too. Other names and the
// module's extension pass straight through to the module. Loads that ask for no recording do not
// reach the recorder at all.
//
// One recording per process: the file is opened (and emptied) at the first load that asks for
// it, stays open across later loads of the same file, and is closed when a load asks for another
// file (or, called directly, for none), or when the process ends. One wrapped module at a time: a
// second module loaded while the first is still loaded is handed out unwrapped, and the load says
// so (SecondModuleUnrecorded).
//
// A recording that can't be written refuses the load: the tool must not run a session that the
// user believes recorded. The load then says why (RecordingUnwritable, with the file and the
// system's error), and the port words it; a line that can't be written later is kept as the
// recording's trouble (Trouble). The recorder itself never prints.
#pragma once

#include "module.h"
#include "platform.h"
#include "record_format.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace qxrecording {

// The variable that turns recording on.
inline constexpr const char* kRecordingVariable = "QXFLASH_RECORD";

// Makes the module for a file name (plat::LoadModule, or a test's stand-in).
using ModuleLoader = plat::ModulePtr (*)(const char* fileName);

class Recorder {
  public:
    // The process's one recorder. Its entry points have no context argument, so they reach the
    // recording through this.
    static Recorder& Instance();

    // Loads `fileName` through `load` and wraps the module for a recording into `recordingPath`
    // (nullptr or "" = do not record: the module itself). nullptr when the module can't be loaded
    // or the recording can't be written; `error` then says which (a module that can't be loaded
    // leaves it None), and also names a second module handed out unwrapped.
    plat::ModulePtr Load(const char* fileName, const char* recordingPath, ModuleLoader load,
                         plat::LoadError& error);
    plat::ModulePtr Load(const char* fileName, const char* recordingPath, ModuleLoader load) {
        plat::LoadError ignored;
        return Load(fileName, recordingPath, load, ignored);
    }
    // The first line of the current recording that could not be written (RecordingWriteFailed
    // with the file and the system's error), or None.
    plat::LoadError Trouble();

    // For the wrapper's entry points: the wrapped module's own entry point E.
    template <D2xxEntry E> typename D2xxEntryInfo<E>::Pointer Real() const {
        return reinterpret_cast<typename D2xxEntryInfo<E>::Pointer>(real_[D2xxIndex(E)]);
    }
    std::string HandleName(FT_HANDLE handle);
    // Names a handle that an open has just returned.
    void AddHandle(FT_HANDLE handle);
    void Write(Call& call, std::uint32_t startTick);

    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

  private:
    Recorder() = default;
    // 0, or the system's error number when the file can't be opened or its header written.
    int OpenFile(const std::string& path);
    void CloseFile();
    void WriteLine(const std::string& line);

    class Wrapper;
    friend class Wrapper;
    // The wrapper's lookup of an entry point and its end (recorder.cpp).
    plat::Procedure Bind(std::size_t index, plat::Procedure real);
    void Release(plat::ModulePtr& module);

    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    std::string path_;
    bool writeFailed_ = false;
    plat::LoadError trouble_; // the first line of the recording that could not be written
    std::uint32_t startTick_ = 0;
    std::uint32_t calls_ = 0;
    std::vector<FT_HANDLE> handles_;
    bool wrapping_ = false; // a wrapper is handed out and not yet released
    plat::Procedure real_[kD2xxEntryCount] = {};
};

} // namespace qxrecording
