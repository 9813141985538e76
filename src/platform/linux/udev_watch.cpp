// The udev monitor's thread and the polling watch it wakes.
#include "udev_watch.h"

#include "ftdi_link.h"
#include "notified_watch.h"

#include <libudev.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace plat {

namespace {

bool UnderFtdiBridge(udev_device* device) {
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    const char* vendor = usb != nullptr ? udev_device_get_sysattr_value(usb, "idVendor") : nullptr;
    return vendor != nullptr && std::strcmp(vendor, d2xx::kFtdiVendorHex) == 0;
}

// The chip itself: FTDI's library on Linux lists it with no tty (it detaches ftdi_sio).
bool IsFtdiChip(udev_device* device) {
    const char* type = udev_device_get_devtype(device);
    const char* vendor = udev_device_get_sysattr_value(device, "idVendor");
    return type != nullptr && std::strcmp(type, "usb_device") == 0 && vendor != nullptr &&
           std::strcmp(vendor, d2xx::kFtdiVendorHex) == 0;
}

class UdevWatch : public NotifiedWatch {
  public:
    UdevWatch(std::unique_ptr<DeviceWatch> polling, udev* context, udev_monitor* monitor)
        : NotifiedWatch(std::move(polling)), udev_(context), monitor_(monitor) {}

    bool Begin(std::string& error) {
        if (pipe2(stop_, O_CLOEXEC) != 0) {
            error = "cannot create a pipe for the device monitor";
            return false;
        }
        thread_ = std::thread([this] { Listen(); });
        return true;
    }

    ~UdevWatch() override {
        if (thread_.joinable()) {
            const char byte = 0;
            (void)!write(stop_[1], &byte, 1);
            thread_.join();
        }
        for (const int fd : stop_) {
            if (fd >= 0) {
                close(fd);
            }
        }
        udev_monitor_unref(monitor_);
        udev_unref(udev_);
    }
    UdevWatch(const UdevWatch&) = delete;
    UdevWatch& operator=(const UdevWatch&) = delete;

  private:
    void Listen() {
        pollfd fds[2] = {{udev_monitor_get_fd(monitor_), POLLIN, 0}, {stop_[0], POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0) {
                continue;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                return;
            }
            if ((fds[0].revents & POLLIN) == 0) {
                continue;
            }
            udev_device* device = udev_monitor_receive_device(monitor_);
            if (device == nullptr) {
                continue;
            }
            const char* action = udev_device_get_action(device);
            const bool add = action != nullptr && std::strcmp(action, "add") == 0;
            const bool remove = action != nullptr && std::strcmp(action, "remove") == 0;
            // A removed device's parents may be gone already: any removal is worth a look.
            if (remove || (add && (UnderFtdiBridge(device) || IsFtdiChip(device)))) {
                Noticed();
            }
            udev_device_unref(device);
        }
    }

    udev* udev_;
    udev_monitor* monitor_;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

} // namespace

std::unique_ptr<DeviceWatch> MakeUdevWatch(DeviceLister lister, WatchClock& clock,
                                           WatchTiming timing, std::string& error,
                                           std::function<void(const std::string&)> failed) {
    udev* context = udev_new();
    udev_monitor* monitor =
        context != nullptr ? udev_monitor_new_from_netlink(context, "udev") : nullptr;
    if (monitor == nullptr ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        error = "cannot watch udev for devices";
        udev_monitor_unref(monitor);
        udev_unref(context);
        return nullptr;
    }
    // A tty whose node is not there yet, or not open to this user, is not there for us.
    DeviceLister openable = [lister = std::move(lister)](std::vector<SeenDevice>& devices,
                                                         std::string& problem) {
        if (!lister(devices, problem)) {
            return false;
        }
        devices.erase(std::remove_if(devices.begin(), devices.end(),
                                     [](const SeenDevice& d) {
                                         return !d.node.empty() &&
                                                access(d.node.c_str(), R_OK | W_OK) != 0;
                                     }),
                      devices.end());
        return true;
    };
    auto watch = std::make_unique<UdevWatch>(
        MakePollingWatch(std::move(openable), clock, timing, std::move(failed)), context, monitor);
    if (!watch->Begin(error)) {
        return nullptr;
    }
    return watch;
}

std::unique_ptr<DeviceWatch> MakeDeviceWatch(DeviceLister lister, WatchClock& clock,
                                             WatchTiming timing,
                                             std::function<void(const std::string&)> error) {
    std::string problem;
    if (auto watch = MakeUdevWatch(lister, clock, timing, problem, error)) {
        return watch;
    }
    return MakePollingWatch(std::move(lister), clock, timing, std::move(error));
}

} // namespace plat
