// The form's logic that every window shares: what Start, Continue and Close do to the controller,
// which buttons each posted message enables and focuses, the status line while a run goes and
// when it rests, the progress shown outside the log, how a run under way is finished when the
// window closes or the session ends, and the exit status after a stop request.
//
// A window implements FormView with its own toolkit's calls and forwards its events here; it
// decides nothing itself. Everything the presenter decided is also kept as plain data
// (FormState), so that a host without widgets, such as the browser page's glue, can hand it on.
//
// One thread: the GUI thread, as the controller's. The stop request may be set from a signal
// handler.
#pragma once

#include "CUSB_Flash.h"
#include "exit_status.h"
#include "form_buttons.h"
#include "run_result.h"
#include "window_status.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qxfront {

// The caption of the form, and of the page's title.
inline constexpr const char* kFormCaption = "Voro QX Flash";

// What the progress outside the log (a task-bar button, a dock's launcher entry) shows.
enum class ProgressMark : std::uint8_t {
    Hidden,  // no run, or the run has ended
    Running, // the run goes on: `fraction` of it is done
    Paused,  // the run waits for Continue at `fraction`
};

struct ProgressShown {
    ProgressMark mark = ProgressMark::Hidden;
    double fraction = 0.0; // 0 to 1
    bool operator==(const ProgressShown& other) const {
        return mark == other.mark && fraction == other.fraction;
    }
};

// Everything the presenter has shown, as data.
struct FormState {
    // Indexed by FormButton: as the window is first shown, Start and Close enabled.
    std::array<bool, 3> enabled{true, false, true};
    std::optional<FormButton> focus; // the button last given the focus
    std::vector<std::string> status; // the status line's lines
    ProgressShown progress;
    std::string title = kFormCaption;
    bool running = false; // between Start (or Continue) and the rest that follows
    // The serial numbers of the connected units, in the driver's order, once a list has shown
    // more than one (empty otherwise: the open picks by description), and the one chosen.
    std::vector<std::string> units;
    std::string chosenUnit;
};

// The window's side: each call shows one thing the presenter decided.
class FormView {
  public:
    virtual void EnableButton(FormButton button, bool enabled) = 0;
    virtual void FocusButton(FormButton button) = 0;
    // The window joins the lines with its own line break; a window that cannot draw while a
    // step holds its loop draws at once.
    virtual void ShowStatus(const std::vector<std::string>& lines) = 0;
    virtual void ShowProgress(const ProgressShown& progress) = 0;
    virtual void ShowTitle(const std::string& title) = 0;
    // The units to choose from (empty: no choice to offer) and the chosen one. A window that
    // offers no choice ignores it.
    virtual void ShowUnits(const std::vector<std::string>& serials, const std::string& chosen) {
        static_cast<void>(serials);
        static_cast<void>(chosen);
    }
    // Start empties the log before anything else happens.
    virtual void ClearLog() = 0;

  protected:
    ~FormView() = default;
};

class FormPresenter {
  public:
    // `controller` is the window's own member: the presenter reads it at every call, so it sees
    // the controller gone once the window has deleted it. Both must outlive the presenter.
    FormPresenter(FormView& view, const std::unique_ptr<CKorvalind>& controller);
    FormPresenter(const FormPresenter&) = delete;
    FormPresenter& operator=(const FormPresenter&) = delete;

    // Hooks the presenter to the controller (its stop request and progress) and shows the window as
    // it is first shown. Call once the controller exists.
    void Attach();

    // The buttons. Close sets the stop state; the window then closes itself.
    void Start();
    void Continue();
    void Close();

    // The application's idle event: one transition of the controller. While it runs,
    // InTransition is true: a window that lets messages through meanwhile must not act on them.
    void Idle(void* sender, bool& done);
    bool InTransition() const { return inTransition_; }

    // A posted WM_FLASH_* message reached the window; any other message does nothing.
    void Message(std::uint32_t message);
    // The controller's progress of the run under way.
    void Progress(const ProgressEvent& event);

    // A run under way ends at its next request boundary as interrupted, its device closed, and
    // the status line says so: for a window that closes or a session that ends. Nothing happens
    // when no run is under way.
    void FinishRun();

    // From now on the controller's stop request is `flag` (set by the process's stop requests);
    // until then it is the presenter's own. The flag must outlive the presenter.
    void WatchStopRequests(std::atomic<bool>& flag);
    // Whether a stop request arrived that should close the window now; true only once. A run
    // resting at Continue then ends as interrupted; one under way has already stopped at its
    // request boundary and the window's close finishes it.
    bool TakeStopRequest();
    // The session is ending: a run under way, or one resting at Continue, ends now.
    void SessionEnding();
    // The session ended the program rather than its user.
    void SessionEnded() { stoppedByRequest_ = true; }
    bool StoppedByRequest() const { return stoppedByRequest_; }
    // The program's exit status: kExitInterrupted once a stop request or the session's end
    // closed the window, else 0.
    int ExitStatus() const { return stoppedByRequest_ ? kExitInterrupted : kExitCompleted; }

    // The unit the next Start opens, by USB serial number; "" opens by description as always.
    // A serial that is not among the listed units is not taken.
    void ChooseUnit(const std::string& serial);
    // Lists the connected units again (loading the driver if needed), unless a run is under
    // way; the choice stays while its unit is still there.
    void ListUnits();

    const FormState& State() const { return state_; }
    // The run's result as the status line renders it; a default result while no controller.
    RunResult Result() const;

  private:
    void SetStatus(std::vector<std::string> lines);
    void SetProgress(ProgressShown progress);
    void ShowResting();
    void ShowRunning();
    void TakeUnits(const std::vector<FT_DEVICE_LIST_INFO_NODE>& listed);

    FormView& view_;
    const std::unique_ptr<CKorvalind>& controller_;
    FormState state_;
    std::atomic<bool> ownStopRequest_{false};
    std::atomic<bool>* stopRequest_ = &ownStopRequest_;
    bool stoppedByRequest_ = false;
    bool inTransition_ = false;
    std::optional<ProgressEvent> progress_;
    UnitsInView units_;
};

// The serial numbers of the listed devices that are units, in the list's order.
std::vector<std::string> UnitSerials(const std::vector<FT_DEVICE_LIST_INFO_NODE>& listed);

} // namespace qxfront
