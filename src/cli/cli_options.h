// Command-line options of qxflash, parsed by a pure function so that every case is testable.
#pragma once

#include "d2xx.h"
#include "exit_status.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qxcli {

// How a run answers the controller's Continue requests.
enum class RunMode : std::uint8_t {
    Ask,     // asks the user (no one to ask: the run stays at the request)
    Program, // --yes: answers yes, up to kMaxAutoAnswers times in one run
    Check,   // --check: stays at the first request, never programs
};

struct Options {
    bool yes = false;   // answer the Continue requests by ourselves (at most kMaxAutoAnswers)
    bool check = false; // rest at the first Continue request
    bool help = false;
    bool version = false;
    bool list = false;     // list the FTDI devices instead of updating
    bool versions = false; // with list: read each unit's firmware version
    bool json = false;     // machine-readable records (or the list as JSON)
    bool all = false;      // update every connected unit, one worker process per unit
    bool watch = false;    // station mode: update every unit as it is plugged in
    int max = 0;           // with watch: end after this many finished runs (0: no limit)
    std::optional<std::uint32_t> location; // open the unit at this USB location
    int pollMs = 0;        // with watch: the device list's poll interval (0: the default)
    int jobs = 0;          // with all or watch: at most this many workers at once (0: all units)
    std::string report;    // write the JSON records into this file instead of standard output
    std::string serial;    // open the unit with this serial number
    std::string logDir;    // with all: folder for the per-unit logs (empty: a dated default)
    std::string recording; // --record: record every driver call into this file
    bool worker = false;   // a worker of --all: everything as messages on stdout (worker_stream.h)
    // With --yes, --all or --watch: also program a unit whose version is newer than the release.
    bool allowDowngrade = false;
    std::string error; // non-empty: the arguments were not understood
};

// `args` excludes the program name.
Options ParseOptions(const std::vector<std::string>& args);

// The text of --help, options grouped by purpose.
std::string HelpText();

inline constexpr const char* kUsage = "Usage: qxflash [OPTIONS]   (qxflash --help lists them)";

// Longest serial number a bridge can carry, in bytes.
inline constexpr std::size_t kMaxSerial = kMaxSerialBytes;

// The range of --poll-interval, in milliseconds.
inline constexpr int kMinPollMs = 10;
inline constexpr int kMaxPollMs = 60000;

// The mode that the options ask for (they exclude each other).
RunMode ModeOf(const struct Options& options);
// The switch that gives a worker `mode` ("--yes", "--check"; "" for Ask).
const char* ModeSwitch(RunMode mode);

// Exit status of a run (exit_status.h), also by these names.
using ::kExitCannotCreate;
using ::kExitCompleted;
using ::kExitFailed;
using ::kExitInterrupted;
using ::kExitPaused;
using ::kExitRefused;
using ::kExitUsage;

} // namespace qxcli
