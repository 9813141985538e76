// The summary table, its closing line and its exit status, from the units' final results.
#include "run_summary.h"

#include "cli_options.h"
#include "run_words.h"
#include "table.h"
#include "visible_text.h"

#include <cstdio>

namespace qxcli {

std::string Seconds(std::chrono::steady_clock::duration duration) {
    // Both steps cut, never round: 12390 ms gives 12 whole seconds and 390 / 100 = 3, so "12.3 s";
    // anything under 100 ms shows as "0.0 s".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%01lld s", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000 / 100));
    return text;
}

// The tests go from the strongest to the weakest: a unit without an ended run has no outcome to
// word, and an unplugged one is worded as interrupted whatever its last outcome says.
std::string FinalState(const UnitSummary& unit) {
    if (unit.leftAlone || unit.last.outcome == RunOutcome::Running) {
        return kLeftAlone;
    }
    if (unit.unplugged) {
        // The station updates it again on its return; the record says whether its image is
        // incomplete.
        return std::string(OutcomeWord(RunOutcome::Interrupted)) + ": " + kUnpluggedDuringRun;
    }
    return OutcomeLine(unit.last, unit.reason);
}

// Makes the same first two tests in the same order as FinalState, so that the short table and the
// reason lines below it speak of the same state.
std::string ShortState(const UnitSummary& unit) {
    if (unit.leftAlone || unit.last.outcome == RunOutcome::Running) {
        return "left alone";
    }
    if (unit.unplugged) {
        return std::string(OutcomeWord(RunOutcome::Interrupted)) + ": unplugged";
    }
    if (unit.last.outcome == RunOutcome::Done) {
        return OutcomeLine(unit.last, "");
    }
    const std::string word = OutcomeWord(unit.last.outcome);
    // The reason is dropped here, but an incomplete image is still named: a failed run with one
    // gives "failed: image incomplete", without one just "failed".
    return unit.last.imageIncomplete ? word + ": image incomplete" : word;
}

namespace {

// The runs column: every run's word, or for many their count and the last one's.
std::string RunsText(const std::vector<std::string>& runs) {
    // Three runs are still listed word by word; a fourth turns the cell into a form like "4 runs,
    // last failed", which keeps the column from growing with each run.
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
    // The header and the cells below are built in the same order, with RUNS under the same
    // showRuns test, so every row has as many cells as the header.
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
        // FitToWidth changes only a line that is too long, so an unchanged line is one that fits.
        // Only lines ended by '\n' are looked at.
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
        // Puts back the '\n' that the search stepped over. Text after the last '\n' would be
        // dropped, so whatever is passed in has to end with one.
        fitted += FitToWidth(text.substr(start, end - start), width) + "\n";
    }
    return fitted;
}

} // namespace

Summary Summarize(const std::vector<UnitSummary>& units, bool stopped, bool showRuns,
                  std::size_t width) {
    std::string table = FormatTable(Rows(units, showRuns, FinalState));
    if (!Fits(table, width)) {
        // Too wide for the terminal: the table in short words, the reasons below it.
        table = FormatTable(Rows(units, showRuns, ShortState));
        for (const UnitSummary& unit : units) {
            // A unit whose short text already says everything gets no line of its own below the
            // table.
            if (FinalState(unit) != ShortState(unit)) {
                table += unit.serial + ": " + FinalState(unit) + "\n";
            }
        }
    }
    std::vector<std::string> notDone;
    std::size_t leftAlone = 0;
    bool anyFailed = false;
    bool anyInterrupted = false;
    bool anyRefused = false;
    // Each unit lands in one of three groups: left alone, done, or notDone. Only the last group
    // sets the flags that choose the exit status.
    for (const UnitSummary& unit : units) {
        if (unit.leftAlone || unit.last.outcome == RunOutcome::Running) {
            ++leftAlone;
            continue;
        }
        if (unit.last.outcome == RunOutcome::Done) {
            continue;
        }
        // A unit pulled out during its run has not been updated: that is a failure of the
        // station's work, not a stop.
        anyFailed = anyFailed || unit.unplugged || unit.last.outcome == RunOutcome::Failed;
        // An unplugged unit is kept out of this flag, since otherwise its interrupted outcome
        // would turn the exit status into that of a stop request.
        anyInterrupted =
            anyInterrupted || (!unit.unplugged && unit.last.outcome == RunOutcome::Interrupted);
        anyRefused = anyRefused || unit.last.outcome == RunOutcome::Refused;
        notDone.push_back(unit.serial + " (" + OutcomeWord(unit.last.outcome) + ")");
    }
    Summary summary;
    summary.text = "\n" + table;
    const std::string count = std::to_string(units.size()) + " unit(s)";
    const std::string alone =
        leftAlone == 0 ? "" : ", " + std::to_string(leftAlone) + " left alone";
    // With nothing left undone the status is completed even if a stop was requested. Of 5 units
    // with 2 left alone, the line reads "3 of 5 unit(s) done, 2 left alone".
    if (notDone.empty()) {
        summary.text += "qxflash: " +
                        (leftAlone == 0 ? "all " + count + " done"
                                        : std::to_string(units.size() - leftAlone) + " of " +
                                              count + " done" + alone) +
                        "\n";
        summary.exitStatus = kExitCompleted;
        // Cutting comes last, so that the closing line and the reason lines are held to the width
        // as well as the table.
        summary.text = FitLines(summary.text, width);
        return summary;
    }
    std::string names;
    for (const std::string& name : notDone) {
        names += (names.empty() ? "" : ", ") + name;
    }
    summary.text += "qxflash: " + std::to_string(notDone.size()) + " of " + count +
                    " not done: " + names + alone + "\n";
    // The first match wins: a stop outranks a failure, and a failure outranks a refusal. One
    // failed and one refused unit give kExitFailed, or kExitInterrupted if the run was also
    // stopped. Paused is what remains when no flag is set.
    summary.exitStatus = stopped || anyInterrupted ? kExitInterrupted
                         : anyFailed               ? kExitFailed
                         : anyRefused              ? kExitRefused
                                                   : kExitPaused;
    summary.text = FitLines(summary.text, width);
    return summary;
}

} // namespace qxcli
