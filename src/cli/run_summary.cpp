// The summary table, its closing line and its exit status, from the units' final results.
#include "run_summary.h"

#include "cli_options.h"
#include "run_words.h"
#include "table.h"
#include "visible_text.h"

#include <cstdio>

namespace qxcli {

std::string Seconds(std::chrono::steady_clock::duration duration) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%01lld s", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000 / 100));
    return text;
}

std::string FinalState(const UnitSummary& unit) {
    if (unit.leftAlone || unit.last.outcome == RunOutcome::Running) {
        return unit.notStarted.empty() ? kLeftAlone : "not started: " + unit.notStarted;
    }
    if (unit.unplugged) {
        // The station updates it again on its return; the record says whether its image is
        // incomplete.
        return std::string(OutcomeWord(RunOutcome::Interrupted)) + ": " + kUnpluggedDuringRun;
    }
    return OutcomeLine(unit.last, unit.reason);
}

std::string ShortState(const UnitSummary& unit) {
    if (unit.leftAlone || unit.last.outcome == RunOutcome::Running) {
        return unit.notStarted.empty() ? "left alone" : "not started";
    }
    if (unit.unplugged) {
        return std::string(OutcomeWord(RunOutcome::Interrupted)) + ": unplugged";
    }
    if (unit.last.outcome == RunOutcome::Done) {
        return OutcomeLine(unit.last, "");
    }
    const std::string word = OutcomeWord(unit.last.outcome);
    return unit.last.imageIncomplete ? word + ": image incomplete" : word;
}

namespace {

// The runs column: every run's word, or for many their count and the last one's.
std::string RunsText(const std::vector<std::string>& runs) {
    constexpr std::size_t kListed = 3;
    if (runs.size() > kListed) {
        return std::to_string(runs.size()) + " runs, last " + runs.back();
    }
    std::string text;
    for (const std::string& run : runs) {
        text += (text.empty() ? "" : ", ") + run;
    }
    return text.empty() ? "-" : text;
}

// The table's rows with each unit's result as `state` gives it.
template <typename State>
std::vector<std::vector<std::string>> Rows(const std::vector<UnitSummary>& units, bool showRuns,
                                           State state) {
    std::vector<std::vector<std::string>> rows{{"SERIAL", "BEFORE", "RESULT"}};
    if (showRuns) {
        rows.front().emplace_back("RUNS");
    }
    rows.front().emplace_back("DURATION");
    for (const UnitSummary& unit : units) {
        std::vector<std::string> row{
            unit.serial, unit.versionBefore.empty() ? "-" : "v" + unit.versionBefore, state(unit)};
        if (showRuns) {
            row.push_back(RunsText(unit.runs));
        }
        row.push_back(Seconds(unit.duration));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Whether every line of `text` fits `width` columns (0: any).
bool Fits(const std::string& text, std::size_t width) {
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start)) {
        const std::string line = text.substr(start, end - start);
        if (FitToWidth(line, width) != line) {
            return false;
        }
    }
    return true;
}

// Each line of `text` cut to `width`.
std::string FitLines(const std::string& text, std::size_t width) {
    std::string fitted;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start)) {
        fitted += FitToWidth(text.substr(start, end - start), width) + "\n";
    }
    return fitted;
}

// Each line of `text` within `width` columns (0: any), broken at the last blank that lets a piece
// fit, the pieces after the first indented by four; a piece with no such blank is cut.
std::string WrapLines(const std::string& text, std::size_t width) {
    constexpr std::size_t kIndent = 4;
    std::string wrapped;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start)) {
        std::string line = text.substr(start, end - start);
        std::string lead;
        while (width > kIndent + 1 && TextWidth(lead + line) > width) {
            const std::string head = CutToWidth(line, width - lead.size());
            const std::size_t blank = head.rfind(' ');
            if (blank == std::string::npos || blank == 0) {
                break;
            }
            wrapped += lead + line.substr(0, blank) + "\n";
            line.erase(0, blank + 1);
            lead.assign(kIndent, ' ');
        }
        wrapped += FitToWidth(lead + line, width) + "\n";
    }
    return wrapped;
}

} // namespace

Summary Summarize(const std::vector<UnitSummary>& units, bool stopped, bool showRuns,
                  std::size_t width) {
    std::string table = FormatTable(Rows(units, showRuns, FinalState));
    std::string reasons;
    if (!Fits(table, width)) {
        // Too wide for the terminal: the table in short words, the reasons below it.
        table = FormatTable(Rows(units, showRuns, ShortState));
        for (const UnitSummary& unit : units) {
            if (FinalState(unit) != ShortState(unit)) {
                reasons += unit.serial + ": " + FinalState(unit) + "\n";
            }
        }
    }
    std::vector<std::string> notDone;
    std::size_t leftAlone = 0;
    std::size_t notStarted = 0; // to be updated, but the station ended first
    bool anyFailed = false;
    bool anyInterrupted = false;
    bool anyRefused = false;
    for (const UnitSummary& unit : units) {
        if (unit.leftAlone || unit.last.outcome == RunOutcome::Running) {
            ++(unit.notStarted.empty() ? leftAlone : notStarted);
            continue;
        }
        if (unit.last.outcome == RunOutcome::Done) {
            continue;
        }
        // A unit pulled out during its run has not been updated: that is a failure of the
        // station's work, not a stop.
        anyFailed = anyFailed || unit.unplugged || unit.last.outcome == RunOutcome::Failed;
        anyInterrupted =
            anyInterrupted || (!unit.unplugged && unit.last.outcome == RunOutcome::Interrupted);
        anyRefused = anyRefused || unit.last.outcome == RunOutcome::Refused;
        notDone.push_back(unit.serial + " (" + OutcomeWord(unit.last.outcome) + ")");
    }
    Summary summary;
    // The table's rows are cut to the width; the reasons and the closing line are printed once,
    // after every redraw, and wrap at a blank instead, so that nothing of them is lost.
    summary.text = "\n" + FitLines(table, width) + WrapLines(reasons, width);
    const std::string count = std::to_string(units.size()) + " unit(s)";
    const std::string alone =
        (leftAlone == 0 ? "" : ", " + std::to_string(leftAlone) + " left alone") +
        (notStarted == 0 ? "" : ", " + std::to_string(notStarted) + " not started");
    if (notDone.empty()) {
        summary.text +=
            WrapLines("qxflash: " +
                          (alone.empty() ? "all " + count + " done"
                                         : std::to_string(units.size() - leftAlone - notStarted) +
                                               " of " + count + " done" + alone) +
                          "\n",
                      width);
        summary.exitStatus = kExitCompleted;
        return summary;
    }
    std::string names;
    for (const std::string& name : notDone) {
        names += (names.empty() ? "" : ", ") + name;
    }
    summary.text += WrapLines("qxflash: " + std::to_string(notDone.size()) + " of " + count +
                                  " not done: " + names + alone + "\n",
                              width);
    summary.exitStatus = stopped || anyInterrupted ? kExitInterrupted
                         : anyFailed               ? kExitFailed
                         : anyRefused              ? kExitRefused
                                                   : kExitPaused;
    return summary;
}

} // namespace qxcli
