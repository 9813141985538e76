// The USB descriptors of the emulated FTDI bridges: the single-port chip (product 6001, one
// interface) and the two-port chip (product 6010, interfaces A and B), with the unit's product
// string and serial number.
#pragma once

#include "ftdi_link.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qxsim {

using d2xx::kFtdiVendorId;

enum class BridgePorts { Single, Dual };

struct BridgeIdentity {
    BridgePorts chip = BridgePorts::Single;
    std::string product = "KVR Vantor Voro";
    std::string serial = "QXR00001";
};

struct UsbDescriptors {
    std::vector<std::uint8_t> device;
    std::vector<std::uint8_t> configuration;
    std::vector<std::vector<std::uint8_t>> strings; // index 0: the language list
    std::uint16_t productId = 0;
    std::uint16_t deviceBcd = 0;
    int interfaces = 1;
};

// Each interface n has bulk IN endpoint 0x81 + 2n and bulk OUT endpoint 0x02 + 2n.
constexpr std::uint8_t InEndpoint(int interface) {
    return static_cast<std::uint8_t>(0x81 + 2 * interface);
}
constexpr std::uint8_t OutEndpoint(int interface) {
    return static_cast<std::uint8_t>(0x02 + 2 * interface);
}

UsbDescriptors MakeDescriptors(const BridgeIdentity& identity);

} // namespace qxsim
