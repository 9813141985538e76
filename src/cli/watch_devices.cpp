// The polling watch over ListDevices.
#include "watch_devices.h"

#include "Cuqxport.h"
#include "list.h"
#include "os.h"

namespace qxcli {

// Builds the device watch of station mode by giving the platform's watch a function that lists
// devices through one port. Each call of that function either appends the listed devices to seen
// or returns false with the reason in problem.
std::unique_ptr<plat::DeviceWatch> MakeDeviceWatch(plat::WatchClock& clock,
                                                   const plat::WatchTiming& timing,
                                                   std::function<void(const std::string&)> error) {
    // The function holds a share of the port, so the port lives as long as the function does.
    auto port = std::make_shared<CUQXport>();
    return plat::MakeDeviceWatch(
        [port](std::vector<plat::SeenDevice>& seen, std::string& problem) {
            std::vector<DeviceInfo> devices;
            if (!ListDevices(*port, devices, problem)) {
                const std::string advice = port->LastFailure() == Failure::NoDriverLibrary
                                               ? plat::os::MissingDriverAdvice()
                                               : "";
                if (!advice.empty()) {
                    problem += "\nqxflash: " + advice;
                }
                return false;
            }
            for (const DeviceInfo& device : devices) {
                // The values are matched by position, so their order must follow the fields of
                // SeenDevice.
                seen.push_back({device.serial, device.description, device.location, device.node,
                                device.opened});
            }
            return true;
        },
        clock, timing, std::move(error));
}

} // namespace qxcli
