// The facts of the FTDI bridge and of the unit's serial link that the core, the platform
// backends and the simulator share: the bridge's USB vendor and the one rate the unit's UART runs
// at (8N1).
#pragma once

#include <cstdint>

namespace d2xx {

inline constexpr std::uint16_t kFtdiVendorId = 0x0403;
// The vendor as sysfs and udev write it: four lower-case hex digits.
inline constexpr const char* kFtdiVendorHex = "0403";
// A D2XX device-list ID: the vendor in the high half, the product in the low half.
inline constexpr std::uint32_t DeviceId(std::uint16_t product) {
    return std::uint32_t{kFtdiVendorId} << 16 | product;
}

inline constexpr std::uint32_t kLinkBaud = 460800;
inline constexpr std::uint32_t kLinkBitsPerByte = 10; // start bit, 8 data bits, stop bit

} // namespace d2xx
