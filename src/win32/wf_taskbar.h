// The progress on a window's task-bar button (Windows 7 and later, through the shell's
// ITaskbarList3): a bar that fills while a run goes, shown paused while it waits for the user,
// and gone when it ends. Where the shell offers no task-bar list (an old system, a shell without
// task bar) nothing is shown and nothing fails. COM must be initialised on the thread.
#pragma once

#include <windows.h>

#include <memory>

struct ITaskbarList3;

namespace wf {

class TaskbarProgress {
  public:
    // `window` owns the task-bar button (for our program, the application window).
    explicit TaskbarProgress(HWND window);
    ~TaskbarProgress();
    TaskbarProgress(const TaskbarProgress&) = delete;
    TaskbarProgress& operator=(const TaskbarProgress&) = delete;

    // Fills `percent` (0 to 100) of the bar; only a change reaches the shell.
    void Show(int percent);
    // Keeps the bar as it is, marked as waiting.
    void Pause();
    // Takes the bar away.
    void Hide();

  private:
    struct Release {
        void operator()(ITaskbarList3* list) const;
    };
    // The shell's task-bar list, made at the first use; null where the shell has none.
    ITaskbarList3* List();

    HWND window_;
    std::unique_ptr<ITaskbarList3, Release> list_;
    bool triedList_ = false;
    int shownPercent_ = -1; // -1: no bar
    bool paused_ = false;
};

} // namespace wf
