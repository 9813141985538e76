// The form's shared logic: buttons, status line, progress and the end of a run.
#include "presenter.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

namespace qxfront {

namespace {

// Clears a flag when the scope ends, however it ends.
class FlagScope {
  public:
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

  private:
    bool& flag_;
};

} // namespace

FormPresenter::FormPresenter(FormView& view, const std::unique_ptr<CKorvalind>& controller)
    : view_(view), controller_(controller) {}

void FormPresenter::Attach() {
    if (controller_) {
        controller_->SetStopRequest(stopRequest_);
        controller_->SetProgressSink([this](const ProgressEvent& event) { Progress(event); });
    }
    for (FormButton button : {FormButton::Start, FormButton::Continue, FormButton::Close}) {
        view_.EnableButton(button, state_.enabled[static_cast<int>(button)]);
    }
    view_.ShowTitle(state_.title);
}

void FormPresenter::Start() {
    view_.ClearLog();
    progress_.reset();
    units_ = {};
    if (controller_) {
        char* const serial = controller_->Port.SerialNumber;
        const std::size_t room = sizeof controller_->Port.SerialNumber;
        std::strncpy(serial, state_.chosenUnit.c_str(), room - 1);
        serial[room - 1] = '\0';
        controller_->SetState(stStart);
    }
}

void FormPresenter::Continue() {
    if (controller_) {
        controller_->SetState(stContinue);
    }
}

void FormPresenter::Close() {
    if (controller_) {
        controller_->SetState(stStop);
    }
}

void FormPresenter::Idle(void* sender, bool& done) {
    done = true;
    if (!controller_) {
        return;
    }
    FlagScope running(inTransition_);
    controller_->OnAppIdle(sender, done);
}

void FormPresenter::Message(std::uint32_t message) {
    const ButtonSteps steps = FlashButtonSteps(message);
    if (steps.empty()) {
        return;
    }
    for (const ButtonStep& step : steps) {
        switch (step.action) {
        case ButtonAction::Enable:
        case ButtonAction::Disable: {
            const bool enabled = step.action == ButtonAction::Enable;
            state_.enabled[static_cast<int>(step.button)] = enabled;
            view_.EnableButton(step.button, enabled);
            break;
        }
        case ButtonAction::Focus:
            state_.focus = step.button;
            view_.FocusButton(step.button);
            break;
        }
    }
    const double fraction = progress_ ? progress_->overall : 0.0;
    if (message == WM_FLASH_BUSY) {
        state_.running = true;
        ShowRunning();
        SetProgress({ProgressMark::Running, fraction});
        return;
    }
    state_.running = false;
    ShowResting();
    if (controller_) {
        TakeUnits(controller_->Port.LastListed);
    }
    SetProgress(message == WM_FLASH_CONTINUE ? ProgressShown{ProgressMark::Paused, fraction}
                                             : ProgressShown{});
}

void FormPresenter::Progress(const ProgressEvent& event) {
    progress_ = event;
    if (controller_ && controller_->Port.DevHandle != kNoDevice) {
        units_ = UnitsInViewOf(controller_->Port);
    }
    ShowRunning();
    SetProgress({ProgressMark::Running, event.overall});
}

void FormPresenter::FinishRun() {
    if (!controller_ || controller_->State == stIdle) {
        return;
    }
    // A stop that the process was asked for stays asked for: the window still has to close.
    const bool requested = stopRequest_->exchange(true);
    for (bool done = false; !done;) {
        Idle(this, done);
    }
    if (!requested) {
        *stopRequest_ = false;
    }
    state_.running = false;
    ShowResting();
}

void FormPresenter::WatchStopRequests(std::atomic<bool>& flag) {
    stopRequest_ = &flag;
    if (controller_) {
        controller_->SetStopRequest(stopRequest_);
    }
}

bool FormPresenter::TakeStopRequest() {
    if (stoppedByRequest_ || !stopRequest_->load()) {
        return false;
    }
    stoppedByRequest_ = true;
    if (controller_) {
        controller_->InterruptAtRest();
    }
    return true;
}

void FormPresenter::SessionEnding() {
    if (inTransition_) {
        return;
    }
    if (controller_) {
        controller_->InterruptAtRest();
    }
    FinishRun();
}

void FormPresenter::ChooseUnit(const std::string& serial) {
    const auto& units = state_.units;
    // A serial number the port cannot hold whole would open another unit, or none.
    const bool fits = controller_ && serial.size() < sizeof controller_->Port.SerialNumber;
    if (serial.empty() || (fits && std::find(units.begin(), units.end(), serial) != units.end())) {
        state_.chosenUnit = serial;
    }
}

void FormPresenter::ListUnits() {
    if (!controller_ || controller_->State != stIdle || state_.running) {
        return;
    }
    std::vector<CUSBFport::ListedDevice> devices;
    if (controller_->Port.ListDevices(devices) == 0) {
        return;
    }
    std::vector<FT_DEVICE_LIST_INFO_NODE> listed;
    listed.reserve(devices.size());
    for (const CUSBFport::ListedDevice& device : devices) {
        listed.push_back(device.info);
    }
    TakeUnits(listed);
}

void FormPresenter::TakeUnits(const std::vector<FT_DEVICE_LIST_INFO_NODE>& listed) {
    std::vector<std::string> units = UnitSerials(listed);
    if (units.size() < 2) {
        units.clear();
    }
    std::string chosen = state_.chosenUnit;
    if (std::find(units.begin(), units.end(), chosen) == units.end()) {
        // The unit that the run used stays chosen; with none, the first, as an open picks it.
        chosen = !units_.serial.empty() &&
                         std::find(units.begin(), units.end(), units_.serial) != units.end()
                     ? units_.serial
                 : units.empty() ? std::string()
                                 : units.front();
    }
    if (units == state_.units && chosen == state_.chosenUnit) {
        return;
    }
    state_.units = std::move(units);
    state_.chosenUnit = std::move(chosen);
    view_.ShowUnits(state_.units, state_.chosenUnit);
}

std::vector<std::string> UnitSerials(const std::vector<FT_DEVICE_LIST_INFO_NODE>& listed) {
    std::vector<std::string> serials;
    for (const FT_DEVICE_LIST_INFO_NODE& node : listed) {
        const bool unit = IsUnitDescription(FieldText(node.Description, sizeof node.Description));
        if (!unit) {
            continue;
        }
        std::string serial = FieldText(node.SerialNumber, sizeof node.SerialNumber);
        if (!serial.empty() && std::find(serials.begin(), serials.end(), serial) == serials.end()) {
            serials.push_back(std::move(serial));
        }
    }
    return serials;
}

RunResult FormPresenter::Result() const {
    return controller_ ? controller_->Result() : RunResult{};
}

void FormPresenter::SetStatus(std::vector<std::string> lines) {
    if (lines == state_.status) {
        return;
    }
    state_.status = std::move(lines);
    view_.ShowStatus(state_.status);
}

void FormPresenter::SetProgress(ProgressShown progress) {
    state_.progress = progress;
    view_.ShowProgress(progress);
}

void FormPresenter::ShowResting() {
    if (controller_) {
        SetStatus(RestingStatus(controller_->Result(), units_));
    }
}

void FormPresenter::ShowRunning() {
    SetStatus(RunningStatus(progress_ ? &*progress_ : nullptr, units_));
}

} // namespace qxfront
