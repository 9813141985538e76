// qxflash --watch: station mode. Waits for units and updates each one that is plugged in once,
// in a worker process of its own (as --all does), in parallel with the others:
// - a unit is not touched again until it has been unplugged and plugged back in, whatever its
//   result; never two workers on one serial number;
// - a unit unplugged during its run is reported as interrupted, and updated again when it comes
//   back (its record says so);
// - units connected at the start are listed and updated only when the technician says so or
//   with --yes; a device that is not a unit is shown as ignored and never opened;
// - it ends on a stop request (Ctrl+C: no new workers, the running ones stop at their next
//   request) or after --max N finished runs, and prints the --all summary.
#pragma once

#include "cli_options.h"
#include "device_watch.h"

#include <cstdio>
#include <functional>
#include <string>

namespace qxcli {

struct WatchConfig {
    Options options;
    std::string program;     // the worker program: this program's own file
    std::string toolVersion; // for the records
    std::FILE* human = stdout;
    bool live = false; // redraw the unit lines and the tally in place (a terminal)
    std::size_t width = 80;
    // Asks the technician; empty when there is no terminal.
    std::function<bool(const std::string& question)> ask;
    // Receives each finished run's JSON record line (with --json); false when it could not be
    // written (the caller then reports the run as failed).
    std::function<bool(const std::string& line)> record;
    plat::DeviceWatch* watch = nullptr;
    // Whether a device with this USB description is a unit this tool updates.
    std::function<bool(const std::string& description)> isUnit;
    // True once the run is to stop (the workers hear it themselves).
    std::function<bool()> stopRequested;
};

// The question asked once at the start without --yes or --check.
inline constexpr const char* kWatchQuestion =
    "program every out-of-date unit that is plugged in from now on? [y/N] ";

// Returns the exit status: that of the summary, or 64 when it may not start.
int RunWatch(const WatchConfig& config);

} // namespace qxcli
