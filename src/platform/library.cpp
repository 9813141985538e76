// Run-time library loading for both platforms: the registry of built-in modules first, then the
// system's loader, and around the module chosen the driver recorder when QXFLASH_RECORD asks for
// a recording. A handle is the Module that the load made (module.h).
#include "module.h"
#include "platform.h"
#include "record/recorder.h"

#include <cstdlib>
#include <cstring>

namespace plat {

ModulePtr LoadModule(const char* fileName) {
    if (fileName != nullptr) {
        for (const BuiltinModule& builtin : BuiltinModules()) {
            if (std::strcmp(builtin.fileName, fileName) == 0) {
                return builtin.load(fileName);
            }
        }
    }
    return LoadSystemModule(fileName);
}

LibraryHandle LoadLibraryA(const char* fileName) {
    LoadError ignored;
    return LoadLibraryA(fileName, ignored);
}

LibraryHandle LoadLibraryA(const char* fileName, LoadError& error) {
    error = LoadError{};
    const char* recordingPath = std::getenv(qxrecording::kRecordingVariable);
    ModulePtr module =
        recordingPath == nullptr || *recordingPath == '\0'
            ? LoadModule(fileName)
            : qxrecording::Recorder::Instance().Load(fileName, recordingPath, &LoadModule, error);
    if (module == nullptr && error.trouble == LoadTrouble::None) {
        error.trouble = LoadTrouble::NotLoaded;
    }
    return module.release();
}

LoadError RecordingTrouble() {
    return qxrecording::Recorder::Instance().Trouble();
}

Procedure GetProcAddress(LibraryHandle library, const char* name) {
    return library != nullptr ? static_cast<Module*>(library)->Find(name) : nullptr;
}

void FreeLibrary(LibraryHandle library) {
    // The handle owned the module since LoadLibraryA released it.
    ModulePtr(static_cast<Module*>(library)).reset();
}

d2xx::Extension* DriverExtension(LibraryHandle library) {
    return library != nullptr ? static_cast<Module*>(library)->GetExtension() : nullptr;
}

} // namespace plat
