// Win32 side of the platform layer: GetTickCount, LoadLibraryEx with the program's search for
// the driver (driver_search.h), PostMessage, and a message-only window as the posted-message queue.
#include "../message.h"
#include "../module.h"
#include "../platform.h"
#include "../platform_internal.h"
#include "driver_search.h"

#include <windows.h>
// <windows.h> maps PostMessage to PostMessageA, which would rename our own function here only.
#undef PostMessage

namespace plat {

std::uint32_t SystemTickCount() {
    return ::GetTickCount();
}

namespace {

// A library from LoadLibraryEx; destroying it is FreeLibrary.
class SystemModule final : public Module {
  public:
    explicit SystemModule(HMODULE library) : library_(library) {}
    ~SystemModule() override { ::FreeLibrary(library_); }
    Procedure Find(const char* name) override {
        return reinterpret_cast<Procedure>(::GetProcAddress(library_, name));
    }

  private:
    HMODULE library_;
};

} // namespace

ModulePtr LoadSystemModule(const char* fileName) {
    const HMODULE library = ::LoadLibraryExA(fileName, nullptr, DriverSearchFlags());
    return library != nullptr ? std::make_unique<SystemModule>(library) : nullptr;
}

const char* DriverFileName() {
    return "FTD2XX.DLL";
}

void PostMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                 std::intptr_t lParam) {
    // A null handle would post to the thread's queue instead of nowhere.
    if (window != nullptr) {
        ::PostMessageA(window, message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam));
    }
}

MessageQueue::MessageQueue() {
    window_ = ::CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                ::GetModuleHandleA(nullptr), nullptr);
}

MessageQueue::~MessageQueue() {
    if (window_ != nullptr) {
        ::DestroyWindow(window_);
    }
}

WindowHandle MessageQueue::Handle() const {
    return window_;
}

bool MessageQueue::Take(std::uint32_t& message) {
    MSG msg{};
    if (window_ == nullptr || !::PeekMessageA(&msg, window_, 0, 0, PM_REMOVE)) {
        return false;
    }
    message = msg.message;
    return true;
}

} // namespace plat
