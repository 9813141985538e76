// The progress line's text and its drawing on a terminal.
#include "progress_line.h"

#include "shown_figures.h"

#include <cstdio>
#include <utility>

namespace qxcli {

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

std::vector<std::string> ProgressTexts(const ProgressEvent& event, std::int64_t elapsedMs) {
    const std::uint32_t done = event.done < event.total ? event.done : event.total;
    const std::string stage = StageName(event.stage);
    const std::string stagePercent = std::to_string(StagePercent(event)) + "%";
    const bool runKnown = event.overall > 0.0 || event.secondsLeft >= 0.0;
    std::string left;
    if (runKnown && event.secondsLeft >= 0.0) {
        left = ", " + DurationText(event.secondsLeft) + " left";
    } else if (!runKnown && done > 0 && done < event.total && elapsedMs > 0) {
        const std::int64_t leftMs = elapsedMs * (event.total - done) / done;
        left = ", " + DurationText(static_cast<double>(leftMs) / 1000.0) + " left";
    }
    const std::string head = "step " + std::to_string(event.step) + ", " + stage + ": ";
    if (!runKnown) {
        return {head + stagePercent + left, stage + " " + stagePercent + left, stagePercent + left,
                stagePercent};
    }
    const std::string runPercent = std::to_string(PercentDone(event)) + "%";
    return {head + stagePercent + ", run " + runPercent + left,
            stage + " " + stagePercent + ", run " + runPercent + left, "run " + runPercent + left,
            runPercent};
}

std::string ProgressText(const ProgressEvent& event, std::int64_t elapsedMs) {
    return ProgressTexts(event, elapsedMs).front();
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
    Draw(ProgressTexts(event, now - stageStart_));
}

void ProgressLine::BeforeLog() {
    if (shared_) {
        const std::vector<std::string> texts = shown_.empty() ? std::vector<std::string>() : texts_;
        Erase();
        pendingRedraw_ = texts;
    }
}

void ProgressLine::AfterLog(const std::string& piece) {
    const std::size_t lineBreak = piece.rfind('\n');
    column_ =
        lineBreak == std::string::npos ? column_ + piece.size() : piece.size() - lineBreak - 1;
    if (!piece.empty()) {
        lastChar_ = piece.back();
    }
    if (shared_ && !pendingRedraw_.empty()) {
        const std::vector<std::string> texts = std::move(pendingRedraw_);
        pendingRedraw_.clear();
        Draw(texts);
    }
}

void ProgressLine::Resize(std::size_t width) {
    if (width == width_) {
        return;
    }
    const std::vector<std::string> texts = shown_.empty() ? std::vector<std::string>() : texts_;
    width_ = width; // the way back to the log already runs on the new width
    Erase();
    if (!texts.empty()) {
        Draw(texts);
    }
}

void ProgressLine::Erase() {
    if (shown_.empty()) {
        return;
    }
    write_(shared_ ? "\n\r\033[K" + BackToLog() : "\r\033[K");
    shown_.clear();
}

void ProgressLine::Draw(const std::vector<std::string>& texts) {
    // One screen line at most, or it would wrap and the way back to the log would be wrong: the
    // longest form that fits, else the shortest cut to the width.
    std::string fitted = texts.back();
    for (const std::string& text : texts) {
        if (width_ <= 1 || text.size() < width_) {
            fitted = text;
            break;
        }
    }
    if (width_ > 1 && fitted.size() >= width_) {
        fitted.resize(width_ - 1);
    }
    texts_ = texts;
    if (fitted == shown_) {
        return;
    }
    write_(shared_ ? "\n\r\033[K" + fitted + BackToLog() : "\r\033[K" + fitted);
    shown_ = fitted;
}

// From the progress line up to the log's last line, at the column where the log goes on. A log
// line wider than the terminal has wrapped: the cursor is on its last screen line. One that ends
// exactly at the right edge leaves the cursor waiting there to wrap, which only writing its last
// character again brings back.
std::string ProgressLine::BackToLog() const {
    std::string back = "\033[A\r";
    const std::size_t column = width_ > 0 ? column_ % width_ : column_;
    if (column == 0 && column_ > 0 && width_ > 1) {
        return back + "\033[" + std::to_string(width_ - 1) + "C" + lastChar_;
    }
    if (column > 0) {
        back += "\033[" + std::to_string(column) + "C";
    }
    return back;
}

} // namespace qxcli
