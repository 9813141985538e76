// The summary that ends a run over several units (--all, --watch): one row per unit run with
// serial number, version before, result and duration, and a closing line that names the units
// that did not reach the closing line; plus the exit status it stands for.
#pragma once

#include "report.h"

#include <chrono>
#include <string>
#include <vector>

namespace qxcli {

struct SummaryRow {
    UnitRecord record;
    int exitStatus = -1; // the worker's
    std::chrono::steady_clock::duration duration{};
};

struct Summary {
    std::string text; // the table and the closing line, each line ending in '\n'
    // 0 every unit reached the closing line; 130 after a stop request; 1 any failed or was
    // pulled out; else 2 (stopped at a Continue request)
    int exitStatus = 0;
};

// `stopped`: the runs were cut short by a stop request (Ctrl+C, SIGTERM).
Summary Summarize(const std::vector<SummaryRow>& rows, bool stopped);

// "12.3 s"
std::string Seconds(std::chrono::steady_clock::duration duration);

} // namespace qxcli
