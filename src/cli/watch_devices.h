// Where station mode learns of devices: the platform's device watch over this program's own
// device list (the same driver and backend as --list).
#pragma once

#include "device_watch.h"

#include <functional>
#include <memory>
#include <string>

namespace qxcli {

// `error` hears once that the driver can't be asked. `clock` must outlive the watch.
std::unique_ptr<plat::DeviceWatch> MakeDeviceWatch(plat::WatchClock& clock,
                                                   const plat::WatchTiming& timing,
                                                   std::function<void(const std::string&)> error);

} // namespace qxcli
