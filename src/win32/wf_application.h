// The application object of our Win32 framework: the program's title (shown on the task bar and
// as the caption of its message boxes), the idle event, the message loop, and the display of an
// exception that ended the program.
//
// Like the classic desktop frameworks it keeps a hidden application window: its caption is the
// title, so the task bar shows the title while the main form keeps its own caption. The main
// form is owned by it.
//
// The idle rule: each turn of the loop handles every pending message, then calls OnIdle once
// with Done preset to true. When the handler leaves Done true, the loop sleeps until the next
// message arrives; when it sets Done to false, the loop turns again at once.
#pragma once

#include "wf_window.h"

#include <exception>
#include <functional>
#include <string>

namespace wf {

class Application final : public CustomWindow {
  public:
    using IdleHandler = std::function<void(void* sender, bool& done)>;

    Application();
    ~Application() override;

    void SetTitle(const std::string& title);
    const std::string& Title() const { return title_; }

    // The main form: its dialog keys are handled in the loop and it receives the application
    // window's close requests and focus.
    void SetMainForm(HWND form) { mainForm_ = form; }
    // Keyboard shortcuts of the main form, looked up before the dialog keys; not owned.
    void SetAccelerators(HACCEL accelerators) { accelerators_ = accelerators; }

    // Runs the loop until WM_QUIT and returns its exit code. An exception that a window's
    // message handler let escape ends the loop and is rethrown here.
    int Run();

    // Shows `error` in a message box with the title as caption.
    void ShowException(const std::exception& error) const;

    // Hands over an exception caught in a window procedure; Run rethrows it.
    void Fail(std::exception_ptr error);

    IdleHandler OnIdle;

  protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void HandleException(std::exception_ptr error) override { Fail(error); }

  private:
    void RethrowPending();

    std::string title_;
    HWND mainForm_ = nullptr;
    HACCEL accelerators_ = nullptr;
    std::exception_ptr pending_;
    bool comInitialised_ = false;
};

} // namespace wf
