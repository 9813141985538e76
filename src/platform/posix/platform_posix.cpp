// POSIX side of the platform layer: monotonic clock, dlopen, and the posted-message queue.
// On Linux the D2XX driver's name also reaches the built-in kernel backend (linux/).
#include "../message.h"
#include "../platform.h"
#include "../platform_internal.h"

#include <cstring>
#include <dlfcn.h>
#include <time.h>

#if defined(QXFLASH_KERNEL_BACKEND)
#include "../linux/kernel_d2xx.h"
#endif

namespace plat {

std::uint32_t SystemTickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000U +
                             static_cast<std::uint64_t>(now.tv_nsec) / 1000000U;
    return static_cast<std::uint32_t>(ms); // truncated: wraps every 2^32 ms like the original
}

LibraryHandle SystemLoadLibrary(const char* fileName) {
#if defined(QXFLASH_KERNEL_BACKEND)
    if (fileName != nullptr && std::strcmp(fileName, DriverFileName()) == 0) {
        return tty::LoadDriverModule(fileName);
    }
#endif
    return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

Procedure SystemGetProcAddress(LibraryHandle library, const char* name) {
#if defined(QXFLASH_KERNEL_BACKEND)
    if (tty::IsBuiltinModule(library)) {
        return tty::BuiltinProcedure(library, name);
    }
#endif
    return reinterpret_cast<Procedure>(dlsym(library, name));
}

void SystemFreeLibrary(LibraryHandle library) {
#if defined(QXFLASH_KERNEL_BACKEND)
    if (tty::IsBuiltinModule(library)) {
        tty::FreeBuiltinModule(library);
        return;
    }
#endif
    dlclose(library);
}

const char* DriverFileName() {
    return "libftd2xx.so";
}

void PostMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                 std::intptr_t lParam) {
    if (window != nullptr) {
        window->Post(message, wParam, lParam);
    }
}

MessageQueue::MessageQueue() = default;
MessageQueue::~MessageQueue() = default;

WindowHandle MessageQueue::Handle() const {
    return const_cast<Target*>(&target_);
}

bool MessageQueue::Take(std::uint32_t& message) {
    if (target_.pending.empty()) {
        return false;
    }
    message = target_.pending.front();
    target_.pending.pop_front();
    return true;
}

} // namespace plat
