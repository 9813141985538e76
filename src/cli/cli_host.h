// Hosts the update controller without a window: it runs the controller's idle calls until the
// controller rests, answers the Continue requests by the chosen policy, and streams the log to
// an output sink exactly as the window's log holds it, one '\n'-ended output line per log line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qxcli {

inline constexpr int kMaxAutoAnswers = 3;

struct RunConfig {
    // Answer every Continue request with yes, up to kMaxAutoAnswers times in one run.
    bool autoYes = false;
    // Stop at the first Continue request.
    bool stopAtContinue = false;
    // Asks the user whether to go on; empty when there is nobody to ask.
    std::function<bool()> ask;
    // Receives each piece of the log as it is written ('\n' ends a line).
    std::function<void(const std::string&)> out;
    // Receives notes for the user that are not part of the log.
    std::function<void(const std::string&)> note;
    // Open the unit with this serial number instead of by description (empty: by description).
    std::string serial;
};

// What a run found and did, for the machine-readable record.
struct RunOutcome {
    std::string versionBefore; // "1.10" as the version line showed it; empty if not read
    bool programmed = false;   // the programming step completed at least once
    std::string errorText;     // the port's message when the run ended on an error
    std::uint32_t requests = 0;
};

// Runs one update from Start until the controller rests; returns the exit status.
int RunUpdate(const RunConfig& config, RunOutcome* outcome = nullptr);

} // namespace qxcli
