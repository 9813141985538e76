// Descriptor bytes as the bridge chips present them (USB 2.0, full speed, 64-byte bulk packets).
#include "usb_descriptors.h"

namespace qxsim {

namespace {

constexpr std::uint8_t kPacketSize = 64;

// Descriptors hold 16-bit fields low byte first: 0x0403 is written as 0x03, 0x04.
std::uint8_t Low(std::uint16_t value) {
    return static_cast<std::uint8_t>(value & 0xFF);
}
std::uint8_t High(std::uint16_t value) {
    return static_cast<std::uint8_t>(value >> 8);
}

// A string descriptor: UTF-16LE of an ASCII text.
std::vector<std::uint8_t> StringDescriptor(const std::string& text) {
    // The first byte is the length of the whole descriptor, 10 for "FTDI". It is a single byte, so
    // a text can have at most 126 characters.
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(2 + 2 * text.size()), 0x03};
    for (const char c : text) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

} // namespace

UsbDescriptors MakeDescriptors(const BridgeIdentity& identity) {
    UsbDescriptors d;
    const bool dual = identity.chip == BridgePorts::Dual;
    d.productId = dual ? 0x6010 : 0x6001;
    d.deviceBcd = dual ? 0x0500 : 0x0600;
    d.interfaces = dual ? 2 : 1;
    d.device = {18,
                0x01,
                0x00,
                0x02, // USB 2.0
                0x00,
                0x00,
                0x00,
                dual ? kPacketSize : std::uint8_t{8},
                Low(kFtdiVendorId),
                High(kFtdiVendorId),
                Low(d.productId),
                High(d.productId),
                Low(d.deviceBcd),
                High(d.deviceBcd),
                1,
                2,
                3,
                1};
    // One configuration header plus an interface and two endpoint descriptors per port: 32 bytes
    // for the single-port chip, 55 for the two-port chip. It must match what the loop below
    // appends.
    const auto total = static_cast<std::uint16_t>(9 + d.interfaces * (9 + 7 + 7));
    // 0xA0 means bus-powered with remote wakeup, and 45 counts in steps of 2 mA, so 90 mA.
    d.configuration = {9, 0x02, Low(total), High(total), static_cast<std::uint8_t>(d.interfaces),
                       1, 0,    0xA0,       45};
    for (int i = 0; i < d.interfaces; ++i) {
        const std::uint8_t interfaceBytes[] = {
            9, 0x04, static_cast<std::uint8_t>(i), 0, 2, 0xFF, 0xFF, 0xFF, 2};
        // Attribute 0x02 marks a bulk endpoint; the packet size takes two bytes, 64 and 0.
        const std::uint8_t inBytes[] = {7, 0x05, InEndpoint(i), 0x02, kPacketSize, 0, 0};
        const std::uint8_t outBytes[] = {7, 0x05, OutEndpoint(i), 0x02, kPacketSize, 0, 0};
        d.configuration.insert(d.configuration.end(), std::begin(interfaceBytes),
                               std::end(interfaceBytes));
        d.configuration.insert(d.configuration.end(), std::begin(inBytes), std::end(inBytes));
        d.configuration.insert(d.configuration.end(), std::begin(outBytes), std::end(outBytes));
    }
    // The order is fixed by the device descriptor, which names strings 1, 2 and 3 as manufacturer,
    // product and serial number. Entry 0 lists the language 0x0409, US English.
    d.strings = {{4, 0x03, 0x09, 0x04},
                 StringDescriptor("FTDI"),
                 StringDescriptor(identity.product),
                 StringDescriptor(identity.serial)};
    return d;
}

} // namespace qxsim
