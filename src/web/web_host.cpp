// The page's host of the update controller: the browser's counterpart of the windows' form. It
// runs the controller's idle calls until the run rests (the module is suspended while the port
// answers, so the page stays live), streams the log to the page as the memo changes, and answers
// what the page shows: the buttons' states and focus, the outcome, the status line and advice,
// the progress in the windows' words with the page's own time left, whether the unit's image is
// incomplete, and the bridge's vendor and the link's rate for the page's port chooser.
//
// The page calls the exported functions below with the host that qxweb_create returned. A run
// (qxweb_start, qxweb_continue, qxweb_close) is one awaited call; while it is under way the page
// calls only qxweb_stop and the getters, which never suspend.
#include "CUSB_Flash.h"
#include "FwRelease.h"
#include "form_buttons.h"
#include "ftdi_link.h"
#include "message.h"
#include "page_estimate.h"
#include "page_words.h"
#include "run_result.h"
#include "run_words.h"
#include "shown_figures.h"
#include "text_memo.h"
#include "window_status.h"

#include <emscripten.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

// clang-format off
EM_JS(void, qxweb_log_changed, (const char* text), {
    Module["qxPage"].logChanged(UTF8ToString(text));
});
EM_JS(void, qxweb_changed, (), {
    Module["qxPage"].changed();
});
EM_JS(void, qxweb_progress, (const char* stage, int step, int percent, double overall,
                             const char* words), {
    Module["qxPage"].progress(UTF8ToString(stage), step, percent, overall, UTF8ToString(words));
});
// clang-format on

using qxfront::ButtonAction;
using qxfront::FormButton;

const char* StageName(RunStage stage) {
    return kStageNames[static_cast<std::size_t>(stage)];
}

// The page's buttons by the names of their elements.
bool ButtonNamed(const char* name, FormButton& button) {
    if (std::strcmp(name, "start") == 0) {
        button = FormButton::Start;
    } else if (std::strcmp(name, "continue") == 0) {
        button = FormButton::Continue;
    } else if (std::strcmp(name, "close") == 0) {
        button = FormButton::Close;
    } else {
        return false;
    }
    return true;
}

const char* NameOf(FormButton button) {
    switch (button) {
    case FormButton::Start:
        return "start";
    case FormButton::Continue:
        return "continue";
    case FormButton::Close:
        break;
    }
    return "close";
}

class WebHost {
  public:
    WebHost() : controller_(&memo_, queue_.Handle()) {
        controller_.SetStopRequest(&stopRequest_);
        controller_.SetProgressSink([this](const ProgressEvent& event) { OnProgress(event); });
        memo_.SetListener(
            [](const plat::TextMemo& memo) { qxweb_log_changed(memo.Text().c_str()); });
    }

    // Start as the windows' Start button: an empty log, then the run from its first step.
    int Start() {
        stopRequest_ = false;
        wrote_ = false;
        stage_ = RunStage::Check;
        estimate_.Start();
        memo_.Clear();
        controller_.SetState(stStart);
        return RunUntilRest();
    }
    int Continue() {
        controller_.SetState(stContinue);
        return RunUntilRest();
    }
    // Close as the windows' close: a run resting at a Continue request ends there as
    // interrupted (the device is closed, nothing is written); a run under way is stopped by
    // qxweb_stop first.
    int Close() {
        if (controller_.Result().outcome == RunOutcome::Paused) {
            controller_.InterruptAtRest();
        } else if (controller_.State != stIdle) {
            controller_.SetState(stStop);
        }
        return RunUntilRest();
    }
    void RequestStop() { stopRequest_ = true; }

    const RunResult& Result() const { return controller_.Result(); }
    bool Busy() const { return busy_; }
    // A stop now would leave the unit without a whole image: the run has begun to write it and
    // it has not verified since.
    bool StopHarms() const { return busy_ && wrote_ && !Result().verified; }
    // Whether the button is enabled, and the button that has the focus ("" while the page's own
    // harmless place has it, during a run).
    bool Enabled(FormButton button) const { return enabled_[static_cast<int>(button)]; }
    const char* Focus() const { return focus_; }

    const std::string& StatusText() {
        status_ = busy_ ? qxweb::RunningWords(stage_) : qxweb::RestingWords(Result());
        return status_;
    }
    const std::string& AdviceText(const qxweb::BrowserTraits& browser) {
        advice_ = busy_ ? "" : qxweb::Advice(Result(), browser);
        return advice_;
    }

  private:
    int RunUntilRest() {
        for (bool done = false; !done;) {
            controller_.OnAppIdle(nullptr, done);
            std::uint32_t message = 0;
            while (queue_.Take(message)) {
                Apply(message);
                qxweb_changed();
            }
        }
        return static_cast<int>(controller_.Result().outcome);
    }

    // The windows' button table for the message, with what the page does differently: Close
    // stays enabled during a run (it stops the run, asking first while the image is written),
    // Start is disabled at a Continue request (the run is waiting for Continue or Close), and
    // during a run the focus goes to a place where no key can harm the unit.
    void Apply(std::uint32_t message) {
        for (const qxfront::ButtonStep& step : qxfront::FlashButtonSteps(message)) {
            const int index = static_cast<int>(step.button);
            if (step.action == ButtonAction::Focus) {
                focus_ = NameOf(step.button);
            } else {
                enabled_[index] = step.action == ButtonAction::Enable;
            }
        }
        busy_ = message == WM_FLASH_BUSY;
        if (busy_) {
            focus_ = "";
            enabled_[static_cast<int>(FormButton::Close)] = true;
        } else if (message == WM_FLASH_CONTINUE) {
            enabled_[static_cast<int>(FormButton::Start)] = false;
        }
    }

    void OnProgress(const ProgressEvent& event) {
        stage_ = event.stage;
        if (event.stage == RunStage::Program && event.done > 0) {
            wrote_ = true;
        }
        // The page's own time left; none once the run is whole, and while the run goes on it
        // never says 0:00.
        const double seconds = estimate_.Update(event, emscripten_get_now() / 1000.0);
        ProgressEvent shown = event;
        shown.secondsLeft = event.overall >= 1.0 || seconds < 0.0 ? -1.0 : std::max(seconds, 1.0);
        qxweb_progress(StageName(event.stage), event.step, PercentDone(event), event.overall,
                       qxfront::ProgressText(shown).c_str());
    }

    plat::TextMemo memo_;
    plat::MessageQueue queue_;
    std::atomic<bool> stopRequest_{false};
    CKorvalind controller_;
    PageEstimate estimate_;
    bool enabled_[3] = {true, false, true}; // as the window first shows them
    const char* focus_ = "start";
    bool busy_ = false;
    bool wrote_ = false;
    RunStage stage_ = RunStage::Check;
    std::string status_;
    std::string advice_;
};

} // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE WebHost* qxweb_create() {
    return std::make_unique<WebHost>().release(); // owned by the page until qxweb_destroy
}
EMSCRIPTEN_KEEPALIVE void qxweb_destroy(WebHost* host) {
    std::unique_ptr<WebHost>{host};
}
EMSCRIPTEN_KEEPALIVE int qxweb_start(WebHost* host) {
    return host->Start();
}
EMSCRIPTEN_KEEPALIVE int qxweb_continue(WebHost* host) {
    return host->Continue();
}
EMSCRIPTEN_KEEPALIVE int qxweb_close(WebHost* host) {
    return host->Close();
}
EMSCRIPTEN_KEEPALIVE void qxweb_stop(WebHost* host) {
    host->RequestStop();
}
// "start", "continue", "close": 1 when the button is enabled; -1 for another name.
EMSCRIPTEN_KEEPALIVE int qxweb_button_enabled(WebHost* host, const char* name) {
    FormButton button;
    return ButtonNamed(name, button) ? (host->Enabled(button) ? 1 : 0) : -1;
}
EMSCRIPTEN_KEEPALIVE const char* qxweb_focus(WebHost* host) {
    return host->Focus();
}
EMSCRIPTEN_KEEPALIVE int qxweb_busy(WebHost* host) {
    return host->Busy() ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE int qxweb_stop_harms(WebHost* host) {
    return host->StopHarms() ? 1 : 0;
}
// The outcome in the words of the outcome table: "running", "done", "stopped", "failed",
// "interrupted".
EMSCRIPTEN_KEEPALIVE const char* qxweb_outcome(WebHost* host) {
    return OutcomeWord(host->Result().outcome);
}
EMSCRIPTEN_KEEPALIVE int qxweb_verified(WebHost* host) {
    return host->Result().verified ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE int qxweb_image_incomplete(WebHost* host) {
    return host->Result().imageIncomplete ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE const char* qxweb_status_line(WebHost* host) {
    return host->StatusText().c_str();
}
EMSCRIPTEN_KEEPALIVE const char* qxweb_advice(WebHost* host, int linux, int firefox) {
    return host->AdviceText({linux != 0, firefox != 0}).c_str();
}
// The texts of the release and the advice for an incomplete image, shown outside a run.
EMSCRIPTEN_KEEPALIVE const char* qxweb_version_text() {
    return FW_VERSION_TEXT;
}
EMSCRIPTEN_KEEPALIVE const char* qxweb_date_text() {
    return FW_DATE_TEXT;
}
// The bridge's USB vendor and the rate of the unit's link, for the page's port chooser and the
// line it opens.
EMSCRIPTEN_KEEPALIVE std::uint32_t qxweb_usb_vendor() {
    return d2xx::kFtdiVendorId;
}
EMSCRIPTEN_KEEPALIVE std::uint32_t qxweb_link_baud() {
    return d2xx::kLinkBaud;
}
// The page's own release, as the saved log's header names it.
EMSCRIPTEN_KEEPALIVE const char* qxweb_page_release() {
    return QXFLASH_VERSION;
}
EMSCRIPTEN_KEEPALIVE const char* qxweb_incomplete_advice() {
    return kIncompleteImageAdvice;
}

} // extern "C"
