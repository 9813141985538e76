// Hosts the update controller without a window: it runs the controller's idle calls until the
// controller rests, answers the Continue requests by the chosen policy, and streams the log to
// an output sink exactly as the window's log holds it, one '\n'-ended output line per log line.
// What the run found and did comes back as the controller's result, and its progress as the
// controller's events.
#pragma once

#include "cli_options.h"
#include "run_result.h"
#include "run_words.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class CUQXport;

namespace qxcli {

using ::kMaxAutoAnswers;

struct RunConfig {
    // How the Continue requests are answered.
    RunMode mode = RunMode::Ask;
    // With RunMode::Program: also answer the Continue request for a unit newer than the release
    // (without it, such a run ends refused, before any write).
    bool allowDowngrade = false;
    // With RunMode::Ask: asks the user whether to go on; empty when there is nobody to ask.
    std::function<bool()> ask;
    // Receives each piece of the log as it is written ('\n' ends a line).
    std::function<void(const std::string&)> out;
    // Receives notes for the user that are not part of the log.
    std::function<void(const std::string&)> note;
    // Open the unit with this serial number instead of by description (empty: by description).
    std::string serial;
    // Open the unit at this USB location (which must carry `serial` where that is given).
    std::optional<std::uint32_t> location;
    // Receives the run's progress events; empty: none.
    ProgressSink progress;
    // The stop request: set (by a signal handler too) to end the run at the next request
    // boundary; may be null.
    const std::atomic<bool>* stopRequest = nullptr;
    // Called with the run's own port just before the run starts and once it has ended, so that
    // a look at the device list goes through the driver that the run loads: a second load of the
    // driver in one process would not replay from a recording. Either may be empty.
    std::function<void(CUQXport& port)> beforeRun;
    std::function<void(CUQXport& port, const RunResult& result)> afterRun;
};

// Runs one update from Start until the controller rests; returns the exit status. `result`
// receives what the run found and did. A unit that still differs after the last programming
// attempt that --yes makes has failed.
int RunUpdate(const RunConfig& config, RunResult* result = nullptr);

// The exit status of a run that ended with `result`.
int ExitStatusOf(const RunResult& result);

} // namespace qxcli
