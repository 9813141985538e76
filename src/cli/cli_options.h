// Command-line options of qxflash, parsed by a pure function so that every case is testable.
#pragma once

#include <string>
#include <vector>

namespace qxcli {

struct Options {
    bool yes = false;   // answer the Continue requests by ourselves (at most kMaxAutoAnswers)
    bool check = false; // stop at the first Continue request
    bool help = false;
    bool version = false;
    bool list = false;     // list the FTDI devices instead of updating
    bool versions = false; // with list: read each unit's firmware version
    bool json = false;     // machine-readable records (or the list as JSON)
    bool all = false;      // update every connected unit, one worker process per unit
    bool watch = false;    // station mode: update every unit as it is plugged in
    int max = 0;           // with watch: end after this many finished runs (0: no limit)
    int pollMs = 0;        // with watch: the device list's poll interval (0: the default)
    int jobs = 0;          // with all or watch: at most this many workers at once (0: all units)
    std::string report;    // write the JSON records into this file instead of standard output
    std::string serial;    // open the unit with this serial number
    std::string logDir;    // with all: folder for the per-unit logs (empty: a dated default)
    std::string record;    // record every driver call into this file
    bool worker = false;   // a worker of --all: everything as messages on stdout (worker_stream.h)
    std::string error;     // non-empty: the arguments were not understood
};

// `args` excludes the program name.
Options ParseOptions(const std::vector<std::string>& args);

// The text of --help, options grouped by purpose.
std::string HelpText();

inline constexpr const char* kUsage = "Usage: qxflash [OPTIONS]   (qxflash --help lists them)";

// Longest serial number a device can carry (the device list's field holds 16 bytes with the NUL).
inline constexpr std::size_t kMaxSerial = 15;

// The range of --poll-interval, in milliseconds.
inline constexpr int kMinPollMs = 10;
inline constexpr int kMaxPollMs = 60000;

// Exit status of a run.
inline constexpr int kExitCompleted = 0;     // the run reached its closing line
inline constexpr int kExitFailed = 1;        // the run ended on an error
inline constexpr int kExitNotContinued = 2;  // stopped at a Continue request that was not answered
inline constexpr int kExitUsage = 64;        // the arguments were not understood
inline constexpr int kExitCannotCreate = 73; // an output file cannot be written; nothing was done
inline constexpr int kExitInterrupted = 130; // stopped by Ctrl+C, SIGTERM or a console close

} // namespace qxcli
