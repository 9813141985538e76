// The summary table and its closing line.
#include "run_summary.h"

#include "CUSB_Flash.h"
#include "cli_options.h"
#include "table.h"

#include <cstdio>

namespace qxcli {

// The tenths are cut off, not rounded: 12390 ms gives 12 and 390 / 100 = 3, so "12.3 s".
std::string Seconds(std::chrono::steady_clock::duration duration) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%01lld s", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000 / 100));
    return text;
}

// One pass over the runs builds the table rows and collects the units that did not close; the
// closing line and the exit status then follow from that list.
Summary Summarize(const std::vector<SummaryRow>& runs, bool stopped) {
    std::vector<std::vector<std::string>> rows{{"SERIAL", "BEFORE", "RESULT", "DURATION"}};
    std::vector<std::string> notClosed;
    bool anyFailed = false;
    for (const SummaryRow& run : runs) {
        const UnitRecord& r = run.record;
        std::string result;
        const bool interrupted = r.result == kResultInterrupted;
        if (r.result == kResultUpdated) {
            result = "updated";
        } else if (r.result == kResultUpToDate) {
            result = "already up to date";
        } else if (r.result == kResultNotProgrammed) {
            result =
                r.error == kStoppedNeedsProgramming ? "not programmed: needs programming" : r.error;
        } else if (interrupted) {
            // A stop request ends the log with one of two lines; a station's pulled-out unit
            // carries why in the error.
            result = r.error == flashtext::kInterruptedIncomplete
                         ? "interrupted: the image is incomplete, update the unit again"
                     : r.error == flashtext::kInterrupted ? "interrupted: stopped"
                                                          : "interrupted: " + r.error;
        } else {
            // The log's error line, or the plain words where they say more (a difference).
            result =
                "failed: " + (r.firstDifference.empty() || r.reason.empty() ? r.error : r.reason);
        }
        // The record and the worker's exit status must agree. A unit recorded as updated whose
        // worker ended with another status keeps "updated" in its row, but the closing line names
        // it as failed.
        const bool closed = run.exitStatus == kExitCompleted &&
                            (r.result == kResultUpdated || r.result == kResultUpToDate);
        if (!closed) {
            // An interrupted unit counts as failed here; one that stopped at the Continue request
            // does not, which keeps the two exit statuses apart.
            anyFailed = anyFailed || r.result != kResultNotProgrammed;
            notClosed.push_back(r.serial + " (" +
                                (r.result == kResultNotProgrammed ? "not programmed"
                                 : interrupted                    ? "interrupted"
                                                                  : "failed") +
                                ")");
        }
        rows.push_back({r.serial, r.versionBefore.empty() ? "-" : "v" + r.versionBefore, result,
                        Seconds(run.duration)});
    }
    Summary summary;
    summary.text = "\n" + FormatTable(rows);
    // This comes before the look at `stopped`: if all units closed, the status is kExitCompleted
    // even when a stop request arrived late.
    if (notClosed.empty()) {
        summary.text +=
            "qxflash: all " + std::to_string(runs.size()) + " unit(s) reached the closing line\n";
        summary.exitStatus = kExitCompleted;
        return summary;
    }
    std::string names;
    for (const std::string& name : notClosed) {
        names += (names.empty() ? "" : ", ") + name;
    }
    summary.text += "qxflash: " + std::to_string(notClosed.size()) + " of " +
                    std::to_string(runs.size()) +
                    " unit(s) did not reach the closing line: " + names + "\n";
    // The order sets the priority. With one failed unit and one not programmed the result is
    // kExitFailed, and a stop request outranks both.
    summary.exitStatus = stopped ? kExitInterrupted : anyFailed ? kExitFailed : kExitNotContinued;
    return summary;
}

} // namespace qxcli
