// SET_EVENT_CHAR through usbdevfs.
#include "event_char.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace plat::tty {

namespace {
constexpr std::uint8_t kVendorOut = 0x40; // vendor request, host to device, to the device
constexpr std::uint8_t kSetEventChar = 6;
// The flag sits just above the character's byte, so the two share one 16-bit value without
// overlap.
constexpr std::uint16_t kEnable = 0x100;
constexpr unsigned kTimeoutMs = 1000;
} // namespace

FT_STATUS SetEventChar(const std::string& usbNode, std::uint16_t channel, std::uint8_t character,
                       bool enabled) {
    if (usbNode.empty()) {
        return FT_DEVICE_NOT_FOUND;
    }
    const int fd = ::open(usbNode.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        // Any other errno, such as ENOENT after an unplug, counts as no device.
        return errno == EACCES || errno == EPERM ? FT_INSUFFICIENT_RESOURCES : FT_DEVICE_NOT_FOUND;
    }
    usbdevfs_ctrltransfer request{};
    request.bRequestType = kVendorOut;
    request.bRequest = kSetEventChar;
    // Carriage return (0x0D) gives 0x10D when enabled and 0x0D when disabled.
    request.wValue = static_cast<std::uint16_t>(character | (enabled ? kEnable : 0));
    request.wIndex = channel;
    request.wLength = 0;
    request.timeout = kTimeoutMs;
    request.data = nullptr;
    const int result = ::ioctl(fd, USBDEVFS_CONTROL, &request);
    ::close(fd);
    // The request carries no data, so a successful ioctl returns 0 and only a negative result is a
    // failure.
    return result < 0 ? FT_IO_ERROR : FT_OK;
}

bool CanSetEventChar(const std::string& usbNode) {
    // This only tests the node's permissions; SetEventChar can still fail later, for example after
    // an unplug.
    return !usbNode.empty() && ::access(usbNode.c_str(), W_OK) == 0;
}

} // namespace plat::tty
