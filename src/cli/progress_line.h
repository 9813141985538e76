// The progress line of the command line: the step that is running, the whole run's percentage and
// the time the run has left, drawn on standard error when that is a terminal. Its text is a pure
// function of a progress event and the time the stage has taken; ProgressLine draws it beside the
// log, within the terminal's width, and again when that width changes.
#pragma once

#include "run_result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qxcli {

// "checking", "programming", "verifying".
const char* StageName(RunStage stage);

// "step 5, programming: 43%, run 61%, 0:07 left": the stage's percentage, the whole run's and
// the time the whole run has left, as the run estimates them. Without the run's figures (the
// run's fraction still 0 and its time unknown) the stage stands alone: "step 5, programming:
// 43%, 0:07 left", its time left being the time taken so far scaled by the work that remains,
// left out until some work is done and once all of it is.
std::string ProgressText(const ProgressEvent& event, std::int64_t elapsedMs);

// The same, and shorter forms of it, longest first: "programming 43%, run 61%, 0:07 left",
// "run 61%, 0:07 left", "61%". The progress line shows the longest that fits.
std::vector<std::string> ProgressTexts(const ProgressEvent& event, std::int64_t elapsedMs);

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
    // The terminal is `width` columns wide now: the line is drawn again to fit.
    void Resize(std::size_t width);

  private:
    void Draw(const std::vector<std::string>& texts);
    std::string BackToLog() const;

    Writer write_;
    bool shared_;
    Clock clock_;
    std::size_t width_;
    ProgressEvent last_;
    bool haveEvent_ = false;
    std::int64_t stageStart_ = 0;
    std::string shown_;                      // what the screen shows, empty when nothing
    std::vector<std::string> pendingRedraw_; // taken away for a piece of the log, drawn after it
    std::vector<std::string> texts_;         // the forms of what the screen shows
    std::size_t column_ = 0;                 // characters on the log's last line
    char lastChar_ = ' ';                    // the last character of the log
};

} // namespace qxcli
