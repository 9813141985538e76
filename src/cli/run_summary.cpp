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
        return kLeftAlone;
    }
    if (unit.unplugged) {
        // The station updates it again on its return; the record says whether its image is
        // incomplete.
        return std::string(OutcomeWord(RunOutcome::Interrupted)) + ": " + kUnpluggedDuringRun;
    }
    return OutcomeLine(unit.last, unit.reason);
}

Summary Summarize(const std::vector<UnitSummary>& units, bool stopped, bool showRuns) {
    std::vector<std::vector<std::string>> rows{{"SERIAL", "BEFORE", "RESULT"}};
    if (showRuns) {
        rows.front().emplace_back("RUNS");
    }
    rows.front().emplace_back("DURATION");
    std::vector<std::string> notDone;
    std::size_t leftAlone = 0;
    bool anyFailed = false;
    bool anyInterrupted = false;
    bool anyRefused = false;
    for (const UnitSummary& unit : units) {
        std::vector<std::string> row{VisibleText(unit.serial),
                                     unit.versionBefore.empty() ? "-" : "v" + unit.versionBefore,
                                     FinalState(unit)};
        if (showRuns) {
            std::string runs;
            for (const std::string& run : unit.runs) {
                runs += (runs.empty() ? "" : ", ") + run;
            }
            row.push_back(runs.empty() ? "-" : runs);
        }
        row.push_back(Seconds(unit.duration));
        rows.push_back(std::move(row));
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
        anyInterrupted =
            anyInterrupted || (!unit.unplugged && unit.last.outcome == RunOutcome::Interrupted);
        anyRefused = anyRefused || unit.last.outcome == RunOutcome::Refused;
        notDone.push_back(VisibleText(unit.serial) + " (" + OutcomeWord(unit.last.outcome) + ")");
    }
    Summary summary;
    summary.text = "\n" + FormatTable(rows);
    const std::string count = std::to_string(units.size()) + " unit(s)";
    const std::string alone =
        leftAlone == 0 ? "" : ", " + std::to_string(leftAlone) + " left alone";
    if (notDone.empty()) {
        summary.text += "qxflash: " +
                        (leftAlone == 0 ? "all " + count + " done"
                                        : std::to_string(units.size() - leftAlone) + " of " +
                                              count + " done" + alone) +
                        "\n";
        summary.exitStatus = kExitCompleted;
        return summary;
    }
    std::string names;
    for (const std::string& name : notDone) {
        names += (names.empty() ? "" : ", ") + name;
    }
    summary.text += "qxflash: " + std::to_string(notDone.size()) + " of " + count +
                    " not done: " + names + alone + "\n";
    summary.exitStatus = stopped || anyInterrupted ? kExitInterrupted
                         : anyFailed               ? kExitFailed
                         : anyRefused              ? kExitRefused
                                                   : kExitNotContinued;
    return summary;
}

} // namespace qxcli
