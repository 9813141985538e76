// qxflash --watch: station mode. Waits for units and updates each one that is plugged in once,
// in a worker process of its own (as --all does), in parallel with the others:
// - a unit is not touched again until it has been unplugged and plugged back in, whatever its
//   result; never two workers on one unit (its serial number and USB location);
// - a unit unplugged during its run is reported as interrupted, and updated again when it comes
//   back (its record says so);
// - units connected at the start are listed and updated only when the technician says so or
//   with --yes; a device that is not a unit is shown as ignored and never opened;
// - it ends on a stop request (Ctrl+C, SIGTERM: no new workers, and the running ones, which hear
//   it from this program, stop at their next request and write their records), on a hangup
//   (SIGHUP: no new workers, and the running ones finish their runs) or after --max N finished
//   runs, and prints the summary: each unit once, with its final state and its runs.
#pragma once

#include "device_watch.h"
#include "worker_pool.h"

#include <cstdio>
#include <functional>
#include <string>

namespace qxcli {

// The settings of --watch: those it shares with --all, and its device watch.
struct WatchConfig : PoolSettings {
    plat::DeviceWatch* watch = nullptr;
    // The watch's timing: the start waits for its debounce before it lists what is connected.
    plat::WatchTiming timing;
    // Whether a device with this USB description is a unit this tool updates.
    std::function<bool(const std::string& description)> isUnit;
};

// The question asked once at the start without --yes or --check.
inline constexpr const char* kWatchQuestion =
    "program every out-of-date unit that is plugged in from now on? [y/N] ";

// Returns the exit status: that of the summary, or 64 when it may not start.
int RunWatch(const WatchConfig& config);

} // namespace qxcli
