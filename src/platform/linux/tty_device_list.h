// The FTDI bridges that the kernel's USB serial driver offers as ttys, found through libudev and
// described as FTDI's D2XX library describes them in its device list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat::tty {

struct TtyDevice {
    std::string node;          // e.g. /dev/ttyUSB0
    std::string sysPath;       // of the usb-serial port: the list's sort key
    std::string latencyFile;   // the port's sysfs latency_timer, "" if it has none
    std::string usbNode;       // the chip's USB device node (/dev/bus/usb/...), "" if none
    std::uint16_t channel = 0; // the port in the chip's requests: 0 one-port, else port + 1
    std::string description;   // USB product string, " A", " B", ... for multi-interface chips
    std::string serial;        // USB serial number, "A", "B", ... appended likewise
    std::uint32_t type = 3;    // D2XX device type (3: unknown)
    std::uint32_t id = 0;      // vendor << 16 | product
    std::uint32_t location = 0;
};

// Every tty whose USB device has FTDI's vendor ID, ordered by device path (stable between
// calls while nothing is plugged or unplugged).
std::vector<TtyDevice> ListFtdiTtys();

// The D2XX device type for a bridge's bcdDevice (release number).
std::uint32_t DeviceTypeOf(std::uint32_t bcdDevice);

// The D2XX location: the bus number and the hub port path, one hex digit each
// ("3" and "1.4" give 0x314), then the interface index + 1 for multi-interface chips.
std::uint32_t LocationOf(std::uint32_t bus, const std::string& portPath, int interfaceIndex,
                         int interfaceCount);

} // namespace plat::tty
