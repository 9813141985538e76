// The page's host of the update controller: the browser's counterpart of the windows' form. It
// runs the controller's idle calls until the run rests (the module is suspended while the port
// answers, so the page stays live), streams the log to the page as the memo changes, and hands
// the page the posted messages, the progress events and the run's result.
//
// The page calls the exported functions below with the host that qxweb_create returned. A run
// (qxweb_start, qxweb_continue, qxweb_close) is one awaited call; while it is under way the page
// calls only qxweb_stop and the getters, which never suspend.
#include "CUSB_Flash.h"
#include "FwRelease.h"
#include "message.h"
#include "run_result.h"
#include "run_words.h"
#include "text_memo.h"

#include <emscripten.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace {

// clang-format off
EM_JS(void, qxweb_log_changed, (const char* text), {
    Module["qxPage"].logChanged(UTF8ToString(text));
});
EM_JS(void, qxweb_posted, (std::uint32_t message), {
    Module["qxPage"].posted(message);
});
EM_JS(void, qxweb_progress, (int stage, int step, std::uint32_t done, std::uint32_t total,
                             double overall, double secondsLeft), {
    Module["qxPage"].progress(stage, step, done, total, overall, secondsLeft);
});
// clang-format on

class WebHost {
  public:
    WebHost() : controller_(&memo_, queue_.Handle()) {
        controller_.SetStopFlag(&stop_);
        controller_.SetProgressSink([](const ProgressEvent& event) {
            qxweb_progress(static_cast<int>(event.stage), event.step, event.done, event.total,
                           event.overall, event.secondsLeft);
        });
        memo_.SetListener(
            [](const plat::TextMemo& memo) { qxweb_log_changed(memo.Text().c_str()); });
    }

    // Start as the windows' Start button: an empty log, then the run from its first step.
    int Start() {
        stop_ = false;
        memo_.Clear();
        controller_.SetState(stStart);
        return RunUntilRest();
    }
    int Continue() {
        controller_.SetState(stContinue);
        return RunUntilRest();
    }
    // Close as the windows' close: a run resting at a Continue request is ended there (the
    // device is closed, nothing is written); a run under way is stopped by qxweb_stop first.
    int Close() {
        if (controller_.State != stIdle || controller_.Result().outcome == RunOutcome::Paused) {
            controller_.SetState(stStop);
        }
        return RunUntilRest();
    }
    void RequestStop() { stop_ = true; }

    const RunResult& Result() const { return controller_.Result(); }
    const char* StatusText() {
        status_ = StatusLine(controller_.Result());
        return status_.c_str();
    }

  private:
    int RunUntilRest() {
        for (bool done = false; !done;) {
            controller_.OnAppIdle(nullptr, done);
            std::uint32_t message = 0;
            while (queue_.Take(message)) {
                qxweb_posted(message);
            }
        }
        return static_cast<int>(controller_.Result().outcome);
    }

    plat::TextMemo memo_;
    plat::MessageQueue queue_;
    std::atomic<bool> stop_{false};
    CKorvalind controller_;
    std::string status_;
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
EMSCRIPTEN_KEEPALIVE int qxweb_outcome(WebHost* host) {
    return static_cast<int>(host->Result().outcome);
}
EMSCRIPTEN_KEEPALIVE int qxweb_programmed(WebHost* host) {
    return host->Result().programmed ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE int qxweb_image_incomplete(WebHost* host) {
    return host->Result().imageIncomplete ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE const char* qxweb_status_line(WebHost* host) {
    return host->StatusText();
}
// The texts of the release and of the interruption that the page shows outside a run.
EMSCRIPTEN_KEEPALIVE const char* qxweb_version_text() {
    return FW_VERSION_TEXT;
}
EMSCRIPTEN_KEEPALIVE const char* qxweb_date_text() {
    return FW_DATE_TEXT;
}
EMSCRIPTEN_KEEPALIVE const char* qxweb_interrupted_line(int incomplete) {
    return incomplete != 0 ? flashtext::kInterruptedIncomplete : flashtext::kInterrupted;
}

} // extern "C"
