// The summary that ends a run over several units (--all, --watch): one row per unit, each listed
// once with its final state (serial number, version before, result in the outcome words of the
// table of outcomes, with a station its runs, and the time its workers ran), a closing line that
// counts units, not runs, and the exit status that the units' final states stand for.
#pragma once

#include "run_result.h"

#include <chrono>
#include <string>
#include <vector>

namespace qxcli {

// One unit: how its last run ended, and what came before.
struct UnitSummary {
    std::string serial;        // as shown: control characters made visible (UnitName)
    std::string versionBefore; // as its first run read it ("1.10"); empty: not read
    RunResult last;            // its last run's result; Running: it had none
    std::string reason;        // the last run's plain reason, for a failure
    bool unplugged = false;    // the last run ended because the unit was unplugged
    bool leftAlone = false;    // connected at the start of a station and left alone
    // With leftAlone: the unit was to be updated but never started, and why ("the station ended
    // first", "in use by another program"); empty: the technician left it alone.
    std::string notStarted;
    std::vector<std::string> runs;                  // each run's outcome word, in order
    std::chrono::steady_clock::duration duration{}; // the time its workers ran
};

struct Summary {
    std::string text; // the table and the closing line, each line ending in '\n'
    // 0 every unit done (or left alone); 130 when a stop request left a unit not done (or one
    // was interrupted); 1 any failed or was unplugged during its run; else 2 (paused at a
    // Continue request)
    int exitStatus = 0;
};

// `stopped`: a stop request (Ctrl+C, SIGTERM) cut runs short. `showRuns` adds the runs column
// (a long list of runs shows its count and the last one). Within `width` columns (0: any): a
// table too wide for it shows the short outcome words and the reasons below it, one line each,
// and every line is cut with "…" to fit.
Summary Summarize(const std::vector<UnitSummary>& units, bool stopped, bool showRuns,
                  std::size_t width = 0);

// The unit's final state in the outcome words: "done: updated", "interrupted: the unit was
// unplugged during the run", "left alone: connected at the start", ...
std::string FinalState(const UnitSummary& unit);

// The unit's final state in a few words: "done: updated", "failed: image incomplete", "left
// alone", ...
std::string ShortState(const UnitSummary& unit);

// "12.3 s"
std::string Seconds(std::chrono::steady_clock::duration duration);

} // namespace qxcli
