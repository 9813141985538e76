// Systems without a device event source: the polling watch alone.
#include "device_watch.h"

namespace plat {

std::unique_ptr<DeviceWatch> MakeDeviceWatch(DeviceLister lister, WatchClock& clock,
                                             WatchTiming timing,
                                             std::function<void(const std::string&)> error) {
    return MakePollingWatch(std::move(lister), clock, timing, std::move(error));
}

} // namespace plat
