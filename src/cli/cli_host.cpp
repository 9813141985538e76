// Idle-call host of the controller for the command line and for whole-run tests.
#include "cli_host.h"

#include "CUSB_Flash.h"
#include "cli_options.h"
#include "message.h"
#include "run_words.h"
#include "text_memo.h"

#include <cstdint>
#include <cstdio>

namespace qxcli {

namespace {

// Turns the memo's changes into an output stream. The log only ever grows at the end of its
// last line or by new lines, so each change is printed as the text added since the last one;
// the last line's line break is held back until something follows it.
class LogStream {
  public:
    explicit LogStream(std::function<void(const std::string&)> out) : out_(std::move(out)) {}

    void Update(const std::string& text) {
        std::size_t end = text.size();
        if (end >= 2 && text.compare(end - 2, 2, "\r\n") == 0) {
            end -= 2;
        }
        std::size_t common = 0;
        while (common < printed_.size() && common < end && printed_[common] == text[common]) {
            ++common;
        }
        if (common < printed_.size()) {
            // Something already printed changed (a replaced tail): print the last line anew.
            const std::size_t lineStart = text.rfind("\r\n", end == 0 ? 0 : end - 1);
            common = (lineStart == std::string::npos || lineStart >= end) ? 0 : lineStart + 2;
            Emit("\n");
        }
        Emit(Convert(text.substr(common, end - common)));
        printed_.assign(text, 0, end);
    }

    void Finish(const std::string& text) {
        if (!printed_.empty() || !text.empty()) {
            Emit("\n");
        }
    }

  private:
    static std::string Convert(const std::string& piece) {
        std::string converted;
        converted.reserve(piece.size());
        for (std::size_t i = 0; i < piece.size(); ++i) {
            if (piece[i] == '\r' && i + 1 < piece.size() && piece[i + 1] == '\n') {
                continue;
            }
            converted += piece[i];
        }
        return converted;
    }

    void Emit(const std::string& piece) {
        if (!piece.empty() && out_) {
            out_(piece);
        }
    }

    std::function<void(const std::string&)> out_;
    std::string printed_;
};

} // namespace

int ExitStatusOf(const RunResult& result) {
    switch (result.outcome) {
    case RunOutcome::Done:
        return kExitCompleted;
    case RunOutcome::Paused:
        return kExitPaused;
    case RunOutcome::Interrupted:
        return kExitInterrupted;
    case RunOutcome::Refused:
        return kExitRefused;
    default:
        return kExitFailed;
    }
}

int RunUpdate(const RunConfig& config, RunResult* result) {
    plat::TextMemo memo;
    LogStream stream(config.out);
    plat::MessageQueue queue;
    RunResult ended;
    {
        CKorvalind controller(&memo, queue.Handle());
        controller.SetProgressSink(config.progress);
        controller.SetStopRequest(config.stopRequest);
        std::snprintf(controller.Port.SerialNumber, sizeof controller.Port.SerialNumber, "%s",
                      config.serial.c_str());
        controller.Port.Location = config.location;
        if (config.beforeRun) {
            config.beforeRun(controller.Port);
        }
        memo.Clear();
        memo.SetListener([&stream](const plat::TextMemo& m) { stream.Update(m.Text()); });
        controller.SetState(stStart);

        int answers = 0;
        bool paused = false; // resting at a Continue request that was not answered
        bool gaveUp = false;
        const auto stopping = [&config] {
            return config.stopRequest != nullptr && config.stopRequest->load();
        };
        bool refused = false;
        for (;;) {
            bool done = true;
            controller.OnAppIdle(nullptr, done);
            std::uint32_t message = 0;
            while (queue.Take(message)) {
                if (message != WM_FLASH_CONTINUE) {
                    continue;
                }
                bool goOn = false;
                const bool olderOnContinue = ContinueInstallsOlder(controller.Result());
                if (stopping() || config.mode == RunMode::Check) {
                    goOn = false;
                } else if (config.mode == RunMode::Program && olderOnContinue &&
                           !config.allowDowngrade) {
                    refused = true; // nobody was asked: no older version goes on unasked
                } else if (config.mode == RunMode::Program) {
                    goOn = answers < kMaxAutoAnswers;
                    gaveUp = !goOn;
                } else if (config.ask) {
                    if (olderOnContinue && config.note) {
                        config.note("qxflash: " + NewerOnUnit(*controller.Result().versionBefore));
                    }
                    goOn = config.ask();
                }
                if (stopping()) {
                    // Also when the question was cut short by the interruption.
                    controller.InterruptAtRest();
                } else if (refused) {
                    controller.RefuseAtRest();
                } else if (goOn) {
                    ++answers;
                    controller.SetState(stContinue);
                } else {
                    paused = true;
                }
            }
            if (paused || done) {
                break;
            }
        }
        memo.SetListener(nullptr);
        if (gaveUp) {
            // The last attempt did not give a verified image: the unit failed.
            controller.FailAtRest();
        }
        ended = controller.Result();
        if (config.afterRun) {
            config.afterRun(controller.Port, ended);
        }
    }
    stream.Finish(memo.Text());
    if (result != nullptr) {
        *result = ended;
    }
    return ExitStatusOf(ended);
}

} // namespace qxcli
