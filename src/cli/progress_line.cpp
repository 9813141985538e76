// The progress line's text and its drawing on a terminal.
#include "progress_line.h"

#include <cstdio>
#include <utility>

namespace qxcli {

namespace {

// "0:07", "12:30", "1:02:03"; whole seconds, rounded up.
std::string Duration(std::int64_t ms) {
    const std::int64_t seconds = (ms + 999) / 1000;
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(
            text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
            static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    }
    return text;
}

} // namespace

const char* StageName(RunStage stage) {
    switch (stage) {
    case RunStage::Check:
        return "checking";
    case RunStage::Program:
        return "programming";
    case RunStage::Verify:
        return "verifying";
    }
    return "working";
}

std::string ProgressText(const ProgressEvent& event, std::int64_t elapsedMs) {
    const std::uint32_t done = event.done < event.total ? event.done : event.total;
    const std::uint32_t percent =
        event.total == 0 ? 0 : static_cast<std::uint32_t>(std::uint64_t{done} * 100 / event.total);
    std::string text = "step " + std::to_string(event.step) + ", " + StageName(event.stage) + ": " +
                       std::to_string(percent) + "%";
    if (done > 0 && done < event.total && elapsedMs > 0) {
        const std::int64_t left = elapsedMs * (event.total - done) / done;
        text += ", " + Duration(left) + " left";
    }
    return text;
}

ProgressLine::ProgressLine(Writer write, bool sharesScreenWithLog, Clock clock, std::size_t width)
    : write_(std::move(write)), shared_(sharesScreenWithLog), clock_(std::move(clock)),
      width_(width) {}

void ProgressLine::Progress(const ProgressEvent& event) {
    const std::int64_t now = clock_();
    // A new stage, or the same kind of stage once more (programming after a failed verify).
    if (!haveEvent_ || event.stage != last_.stage || event.done < last_.done) {
        stageStart_ = now;
    }
    last_ = event;
    haveEvent_ = true;
    if (event.done >= event.total) {
        Erase(); // the step's work is done; its result follows in the log
        return;
    }
    Draw(ProgressText(event, now - stageStart_));
}

void ProgressLine::BeforeLog() {
    if (shared_) {
        const std::string text = shown_;
        Erase();
        shown_.clear();
        pendingRedraw_ = text;
    }
}

void ProgressLine::AfterLog(const std::string& piece) {
    const std::size_t lineBreak = piece.rfind('\n');
    column_ =
        lineBreak == std::string::npos ? column_ + piece.size() : piece.size() - lineBreak - 1;
    if (shared_ && !pendingRedraw_.empty()) {
        Draw(pendingRedraw_);
        pendingRedraw_.clear();
    }
}

void ProgressLine::Erase() {
    if (shown_.empty()) {
        return;
    }
    write_(shared_ ? "\n\r\033[K" + BackToLog() : "\r\033[K");
    shown_.clear();
}

void ProgressLine::Draw(const std::string& text) {
    // One screen line at most, or it would wrap and the way back to the log would be wrong.
    const std::string fitted =
        width_ > 1 && text.size() >= width_ ? text.substr(0, width_ - 1) : text;
    if (fitted == shown_) {
        return;
    }
    write_(shared_ ? "\n\r\033[K" + fitted + BackToLog() : "\r\033[K" + fitted);
    shown_ = fitted;
}

// From the progress line up to the log's last line, at the column where the log goes on.
std::string ProgressLine::BackToLog() const {
    std::string back = "\033[A\r";
    if (column_ > 0) {
        back += "\033[" + std::to_string(column_) + "C";
    }
    return back;
}

} // namespace qxcli
