// Application window, message loop with the idle rule, and exception display.
#include "wf_application.h"

#include "qxflash_ids.h"

#include <commctrl.h>
#include <objbase.h>

namespace wf {

namespace {
constexpr const char* kApplicationClass = "QxflashApplication";
} // namespace

Application::Application() {
    // Single-threaded COM for the picture decoder.
    comInitialised_ = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);

    const HINSTANCE instance = ::GetModuleHandleA(nullptr);
    const auto icon = static_cast<HICON>(
        ::LoadImageA(instance, MAKEINTRESOURCEA(IDI_QXFLASH), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    const auto smallIcon = static_cast<HICON>(
        ::LoadImageA(instance, MAKEINTRESOURCEA(IDI_QXFLASH), IMAGE_ICON,
                     ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
    RegisterClass(kApplicationClass, nullptr, icon, smallIcon);
    CreateHandle(kApplicationClass, "",
                 WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX, 0, nullptr,
                 0);
    // A window without size: only its task-bar button is ever seen.
    const int left = ::GetSystemMetrics(SM_CXSCREEN) / 2;
    const int top = ::GetSystemMetrics(SM_CYSCREEN) / 2;
    ::SetWindowPos(Handle(), nullptr, left, top, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE);
}

Application::~Application() {
    if (comInitialised_) {
        ::CoUninitialize();
    }
}

void Application::SetTitle(const std::string& title) {
    title_ = title;
    ::SetWindowTextA(Handle(), title_.c_str());
}

int Application::Run() {
    ::ShowWindow(Handle(), SW_SHOWNOACTIVATE);
    for (;;) {
        MSG message{};
        while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                return static_cast<int>(message.wParam);
            }
            if (mainForm_ != nullptr && accelerators_ != nullptr &&
                ::TranslateAcceleratorA(mainForm_, accelerators_, &message)) {
                RethrowPending();
                continue;
            }
            if (mainForm_ == nullptr || !::IsDialogMessageA(mainForm_, &message)) {
                ::TranslateMessage(&message);
                ::DispatchMessageA(&message);
            }
            RethrowPending();
        }
        bool done = true;
        if (OnIdle) {
            OnIdle(this, done);
        }
        RethrowPending();
        if (done) {
            ::WaitMessage();
        }
    }
}

void Application::ShowException(const std::exception& error) const {
    ::MessageBoxA(nullptr, error.what(), title_.c_str(), MB_ICONSTOP | MB_OK);
}

void Application::Fail(std::exception_ptr error) {
    if (!pending_) {
        pending_ = error;
    }
}

void Application::RethrowPending() {
    if (pending_) {
        std::exception_ptr error = pending_;
        pending_ = nullptr;
        std::rethrow_exception(error);
    }
}

LRESULT Application::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE:
        // Closing from the task bar closes the main form, which ends the program.
        if (mainForm_ != nullptr) {
            ::PostMessageA(mainForm_, WM_CLOSE, 0, 0);
        }
        return 0;
    case WM_SETFOCUS:
        if (mainForm_ != nullptr && ::IsWindowEnabled(mainForm_)) {
            ::SetFocus(mainForm_);
        }
        return 0;
    default:
        return Default(message, wParam, lParam);
    }
}

} // namespace wf
