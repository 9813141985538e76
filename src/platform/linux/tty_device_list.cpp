// Enumeration of FTDI ttys with libudev: the ports of the kernel's USB serial drivers whose USB
// device has FTDI's vendor ID.
#include "tty_device_list.h"

#include "ftdi_link.h"

#include <libudev.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace plat::tty {

namespace {

// One overload for each libudev type, so that a single UdevPtr serves all three. Each drops one
// reference; unique_ptr does not call it for null.
struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T> using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// A missing attribute reads as "". The text is copied because libudev's pointer belongs to the
// device object.
std::string Attribute(udev_device* device, const char* name) {
    const char* value = udev_device_get_sysattr_value(device, name);
    return value != nullptr ? value : "";
}

// Text without leading digits, such as a missing attribute's "", gives 0.
std::uint32_t Number(const std::string& text, int base) {
    return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, base));
}

// The device node of the tty below a usb-serial port (its child in class tty).
std::string NodeOf(udev* context, udev_device* port) {
    // The port's name occurs twice: ttyUSB0 has its tty at <port path>/tty/ttyUSB0.
    const std::string path =
        std::string(udev_device_get_syspath(port)) + "/tty/" + udev_device_get_sysname(port);
    const UdevPtr<udev_device> tty(udev_device_new_from_syspath(context, path.c_str()));
    const char* node = tty ? udev_device_get_devnode(tty.get()) : nullptr;
    return node != nullptr ? node : "";
}

// Fills `out` from a usb-serial port; false when it is not an FTDI bridge's tty.
bool Describe(udev* context, udev_device* port, TtyDevice& out) {
    // Parents belong to the child and are not unreferenced.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(port, "usb", "usb_device");
    udev_device* usbInterface =
        udev_device_get_parent_with_subsystem_devtype(port, "usb", "usb_interface");
    // The vendor is compared as sysfs text, so other makers' bridges are dropped before anything
    // else is read.
    if (usb == nullptr || Attribute(usb, "idVendor") != d2xx::kFtdiVendorHex) {
        return false;
    }
    out.node = NodeOf(context, port);
    // A port whose tty is not there, for example while it is being unplugged, is left out: the
    // backend finds units by node and takes an empty one as "no tty".
    if (out.node.empty()) {
        return false;
    }
    out.sysPath = udev_device_get_syspath(port);
    const std::string latency = out.sysPath + "/latency_timer";
    out.latencyFile = ::access(latency.c_str(), F_OK) == 0 ? latency : "";

    const int interfaceCount = static_cast<int>(Number(Attribute(usb, "bNumInterfaces"), 10));
    // sysfs gives the interface count in decimal but the interface number in hexadecimal, hence
    // the two bases.
    const int interfaceIndex =
        usbInterface != nullptr
            ? static_cast<int>(Number(Attribute(usbInterface, "bInterfaceNumber"), 16))
            : 0;
    const char* usbNode = udev_device_get_devnode(usb);
    out.usbNode = usbNode != nullptr ? usbNode : "";
    // The second port of a two-port chip has index 1 and so channel 2; a one-port chip stays at 0.
    out.channel = interfaceCount > 1 ? static_cast<std::uint16_t>(interfaceIndex + 1) : 0;
    out.description = Attribute(usb, "product");
    out.serial = Attribute(usb, "serial");
    if (interfaceCount > 1) {
        // Index 0 gives 'A' and 1 gives 'B'; the limit of 25 keeps the suffix within 'Z'.
        const char letter = static_cast<char>('A' + std::min(interfaceIndex, 25));
        out.description += std::string(" ") + letter;
        out.serial += letter;
    }
    out.type = DeviceTypeOf(Number(Attribute(usb, "bcdDevice"), 16));
    // Vendor 0x0403 with product 0x6001 gives 0x04036001.
    out.id = Number(Attribute(usb, "idVendor"), 16) << 16 | Number(Attribute(usb, "idProduct"), 16);
    out.location = LocationOf(Number(Attribute(usb, "busnum"), 10), Attribute(usb, "devpath"),
                              interfaceIndex, interfaceCount);
    return true;
}

} // namespace

std::uint32_t DeviceTypeOf(std::uint32_t bcdDevice) {
    // Only the high byte, the major release, counts: 0x0600 and 0x0601 both give 6 and so type 5.
    switch (bcdDevice >> 8) {
    case 0x02:
        return 1; // FT8U232AM
    case 0x04:
        return 0; // FT232B/FT245B
    case 0x05:
        return 4; // FT2232C
    case 0x06:
        return 5; // FT232R
    case 0x07:
        return 6; // FT2232H
    case 0x08:
        return 7; // FT4232H
    case 0x09:
        return 8; // FT232H
    case 0x10:
        return 9; // FT-X series
    default:
        return 3; // unknown
    }
}

std::uint32_t LocationOf(std::uint32_t bus, const std::string& portPath, int interfaceIndex,
                         int interfaceCount) {
    // Each part keeps only its low four bits, so it fills one hex digit and cannot spill into its
    // neighbour.
    std::uint32_t location = bus & 0xF;
    std::size_t at = 0;
    // Takes one number between dots at a time. Bus 3 with "1.4" goes from 0x3 to 0x31 to 0x314;
    // interface 1 of a two-port chip then makes it 0x3142.
    while (at < portPath.size()) {
        const std::size_t dot = portPath.find('.', at);
        const std::string port =
            portPath.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        location = location << 4 | (Number(port, 10) & 0xF);
        at = dot == std::string::npos ? portPath.size() : dot + 1;
    }
    if (interfaceCount > 1) {
        location = location << 4 | static_cast<std::uint32_t>((interfaceIndex + 1) & 0xF);
    }
    return location;
}

// A udev failure gives an empty list, which callers cannot tell from having no units.
std::vector<TtyDevice> ListFtdiTtys() {
    std::vector<TtyDevice> devices;
    const UdevPtr<udev> context(udev_new());
    if (!context) {
        return devices;
    }
    const UdevPtr<udev_enumerate> enumeration(udev_enumerate_new(context.get()));
    if (!enumeration) {
        return devices;
    }
    // The ports of the kernel's USB serial drivers: ftdi_sio's ttyUSBn and nothing else.
    udev_enumerate_add_match_subsystem(enumeration.get(), "usb-serial");
    udev_enumerate_scan_devices(enumeration.get());
    for (udev_list_entry* entry = udev_enumerate_get_list_entry(enumeration.get());
         entry != nullptr; entry = udev_list_entry_get_next(entry)) {
        const UdevPtr<udev_device> port(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        TtyDevice device;
        // `port` is null when the device went away after the scan; it is skipped like one that
        // Describe refuses.
        if (port && Describe(context.get(), port.get(), device)) {
            devices.push_back(std::move(device));
        }
    }
    // KernelOpen's device numbers are positions in this list, so they depend on a fixed order
    // rather than on the order of udev's listing.
    std::sort(devices.begin(), devices.end(),
              [](const TtyDevice& a, const TtyDevice& b) { return a.sysPath < b.sysPath; });
    return devices;
}

} // namespace plat::tty
