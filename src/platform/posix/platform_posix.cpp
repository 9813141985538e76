// POSIX side of the platform layer: monotonic clock and dlopen (the posted-message queue is in
// message_posix.cpp).
#include "../module.h"
#include "../platform.h"
#include "../platform_internal.h"

#include <dlfcn.h>
#include <time.h>

namespace plat {

std::uint32_t SystemTickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The sum is made in 64 bits so that the seconds cannot overflow before the cut to 32. For
    // example, 5 s and 250000000 ns give 5000 + 250 = 5250.
    const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000U +
                             static_cast<std::uint64_t>(now.tv_nsec) / 1000000U;
    return static_cast<std::uint32_t>(ms); // truncated: wraps every 2^32 ms like the original
}

namespace {

// A library from dlopen; destroying it is dlclose.
class SystemModule final : public Module {
  public:
    // Takes ownership of a handle that must not be null; LoadSystemModule creates the object only
    // after dlopen succeeded.
    explicit SystemModule(void* library) : library_(library) {}
    // Copying and moving are ruled out because two objects with one handle would each call
    // dlclose.
    SystemModule(const SystemModule&) = delete;
    SystemModule& operator=(const SystemModule&) = delete;
    SystemModule(SystemModule&&) = delete;
    SystemModule& operator=(SystemModule&&) = delete;
    ~SystemModule() override { dlclose(library_); }
    // The pointer found here is valid only while this module exists, since the destructor may
    // unmap the library.
    Procedure Find(const char* name) override {
        return reinterpret_cast<Procedure>(dlsym(library_, name));
    }

  private:
    void* library_;
};

} // namespace

ModulePtr LoadSystemModule(const char* fileName) {
    // RTLD_NOW makes a library with unresolved functions fail here, not at the first call into it;
    // RTLD_LOCAL keeps its symbols from resolving those of libraries loaded later.
    void* library = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    return library != nullptr ? std::make_unique<SystemModule>(library) : nullptr;
}

const char* DriverFileName() {
    return "libftd2xx.so";
}

} // namespace plat
