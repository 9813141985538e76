// The progress line of the command line: the percentage and the time left of the step that is
// running, drawn on standard error when that is a terminal. Its text is a pure function of a
// progress event and the time the stage has taken; ProgressLine draws it beside the log.
#pragma once

#include "run_result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace qxcli {

// "checking", "programming", "verifying".
const char* StageName(RunStage stage);

// "step 5, programming: 43%, 0:07 left". The time left is left out until some work is done and
// once all of it is; it is the time taken so far scaled by the work that remains.
std::string ProgressText(const ProgressEvent& event, std::int64_t elapsedMs);

// Draws the progress line on a terminal with VT100 sequences. When the log shares the screen
// (it goes to the same terminal), the line stands on the screen line below the log's last line
// and is taken away before each piece of the log is written; otherwise it is redrawn in place.
class ProgressLine {
  public:
    using Writer = std::function<void(const std::string&)>;
    using Clock = std::function<std::int64_t()>; // milliseconds, monotonic

    // `write` writes to the terminal and flushes; `width` is the terminal's columns.
    ProgressLine(Writer write, bool sharesScreenWithLog, Clock clock, std::size_t width);

    void Progress(const ProgressEvent& event);
    // Around each piece of the log written to the shared screen.
    void BeforeLog();
    void AfterLog(const std::string& piece);
    // Takes the line away, before a note or a question and at the end of the run.
    void Erase();

  private:
    void Draw(const std::string& text);
    std::string BackToLog() const;

    Writer write_;
    bool shared_;
    Clock clock_;
    std::size_t width_;
    ProgressEvent last_;
    bool haveEvent_ = false;
    std::int64_t stageStart_ = 0;
    std::string shown_;         // what the screen shows, empty when nothing
    std::string pendingRedraw_; // taken away for a piece of the log, drawn again after it
    std::size_t column_ = 0;    // characters on the log's last line
};

} // namespace qxcli
