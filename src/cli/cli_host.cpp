// Idle-call host of the controller for the command line and for whole-run tests.
#include "cli_host.h"

#include "CUSB_Flash.h"
#include "cli_options.h"
#include "message.h"
#include "text_memo.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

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

namespace {

// "           > Version = v1.10 " gives "1.10".
std::string VersionOf(const std::vector<std::string>& lines) {
    constexpr std::string_view kPrefix = "           > Version = v";
    for (const std::string& line : lines) {
        if (line.compare(0, kPrefix.size(), kPrefix) != 0) {
            continue;
        }
        const char* text = line.c_str() + kPrefix.size();
        if (std::isdigit(static_cast<unsigned char>(*text)) == 0) {
            continue;
        }
        char* end = nullptr;
        const unsigned long major = std::strtoul(text, &end, 10);
        if (*end != '.') {
            continue;
        }
        std::string minor;
        for (const char* p = end + 1;
             minor.size() < 2 && std::isxdigit(static_cast<unsigned char>(*p)) != 0; ++p) {
            minor += *p;
        }
        if (!minor.empty()) {
            return std::to_string(major) + "." + minor;
        }
    }
    return "";
}

} // namespace

int RunUpdate(const RunConfig& config, RunOutcome* outcome) {
    plat::TextMemo memo;
    LogStream stream(config.out);
    plat::MessageQueue queue;
    bool notContinued = false;
    {
        CKorvalind controller(&memo, queue.Handle());
        std::snprintf(controller.Port.SerialNumber, sizeof controller.Port.SerialNumber, "%s",
                      config.serial.c_str());
        memo.Clear();
        memo.SetListener([&stream](const plat::TextMemo& m) { stream.Update(m.Text()); });
        controller.SetState(stStart);

        int answers = 0;
        for (;;) {
            bool done = true;
            controller.OnAppIdle(nullptr, done);
            std::uint32_t message = 0;
            while (queue.Take(message)) {
                if (message != WM_FLASH_CONTINUE) {
                    continue;
                }
                bool goOn = false;
                if (config.stopAtContinue) {
                    goOn = false;
                } else if (config.autoYes) {
                    goOn = answers < kMaxAutoAnswers;
                    if (!goOn && config.note) {
                        config.note("qxflash: still no verified image after " +
                                    std::to_string(kMaxAutoAnswers) +
                                    " programming attempts; stopping");
                    }
                } else if (config.ask) {
                    goOn = config.ask();
                }
                if (goOn) {
                    ++answers;
                    controller.SetState(stContinue);
                } else {
                    notContinued = true;
                }
            }
            if (notContinued || done) {
                break;
            }
        }
        memo.SetListener(nullptr);
        if (outcome != nullptr) {
            outcome->requests = controller.Port.Requests;
            outcome->programmed = controller.Programmed != 0;
        }
    }
    stream.Finish(memo.Text());

    const std::vector<std::string> lines = memo.Lines();
    int status = kExitFailed;
    if (!lines.empty() && lines.back() == flashtext::kEndLine) {
        status = kExitCompleted;
    } else if (notContinued) {
        status = kExitNotContinued;
    }
    if (outcome != nullptr) {
        outcome->versionBefore = VersionOf(lines);
        if (status == kExitFailed && !lines.empty()) {
            outcome->errorText = lines.back();
        }
    }
    return status;
}

} // namespace qxcli
