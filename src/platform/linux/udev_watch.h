// Station mode's device watch on the kernel backend: libudev's monitor. A tty that is added or
// removed under an FTDI bridge (USB vendor 0403) makes the polling watch look at once instead
// of at its next poll; the polls stay as a fallback. A tty counts only once its node exists and
// this user may open it (udev applies the rules, and so the permissions, before it announces
// the device; the check covers a rule that comes later).
#pragma once

#include "device_watch.h"

#include <functional>
#include <memory>
#include <string>

namespace plat {

// `lister`, `clock` and `failed` (the watch's failure) as for MakePollingWatch. Returns nullptr,
// with `error`, when the monitor can't be set up (the caller then polls).
std::unique_ptr<DeviceWatch> MakeUdevWatch(DeviceLister lister, WatchClock& clock,
                                           WatchTiming timing, std::string& error,
                                           std::function<void(const std::string&)> failed = {});

} // namespace plat
