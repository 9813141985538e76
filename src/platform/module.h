// Loaded driver modules, inside the platform layer. A library handle that plat::LoadLibraryA
// hands out is a Module that it made: a library from the system's loader, a built-in module from
// the registry, or the recorder's wrapper around either. plat::GetProcAddress asks the module,
// plat::FreeLibrary destroys it, and plat::DriverExtension hands out its extension.
//
// The registry of built-in modules maps a library's file name to the module that stands for it
// (on Linux: FTDI's library with the kernel backend behind it, or the kernel backend alone, for
// the driver's name). Every other name goes to the system's loader.
#pragma once

#include "d2xx.h"
#include "d2xx_extension.h"
#include "platform.h"

#include <memory>
#include <vector>

namespace plat {

class Module {
  public:
    Module() = default;
    virtual ~Module() = default;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // An export by name: the D2XX entry points and whatever else the module has; nullptr when it
    // has no such export.
    virtual Procedure Find(const char* name) = 0;
    // What the module offers beyond the entry points; nullptr for a library from the system.
    virtual d2xx::Extension* GetExtension() { return nullptr; }
};

using ModulePtr = std::unique_ptr<Module>;

// A built-in module whose entry points are a fixed table, one procedure per entry of the D2XX
// table (nullptr where it has none); it has no other exports.
class TableModule : public Module {
  public:
    using Table = Procedure[kD2xxEntryCount];
    TableModule(const Table& entries, d2xx::Extension* extension)
        : entries_(entries), extension_(extension) {}
    Procedure Find(const char* name) override {
        const std::size_t index = name != nullptr ? D2xxIndexOf(name) : kD2xxEntryCount;
        return index < kD2xxEntryCount ? entries_[index] : nullptr;
    }
    d2xx::Extension* GetExtension() override { return extension_; }

  private:
    const Table& entries_;
    d2xx::Extension* extension_;
};

// The system's own loader (posix/, win32/): nullptr when the library can't be loaded.
ModulePtr LoadSystemModule(const char* fileName);

// One entry of the registry: the file name a built-in module stands for, and how to make it
// (nullptr when it can't be made).
struct BuiltinModule {
    const char* fileName;
    ModulePtr (*load)(const char* fileName);
};
// This platform's registry (linux/driver_stack.cpp; empty elsewhere).
const std::vector<BuiltinModule>& BuiltinModules();

// The module for `fileName`: the registry's, else the system loader's.
ModulePtr LoadModule(const char* fileName);

template <typename Fn> Procedure AsProcedure(Fn fn) {
    return reinterpret_cast<Procedure>(fn);
}

} // namespace plat
