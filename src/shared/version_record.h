// The firmware's version record, as the unit's flash holds it: four bytes at the top of the flash,
// two tag bytes and the version's major and minor numbers ("73 13 01 20" is v1.20). The tool, the
// simulated unit and the tests read and write it through this one definition.
#pragma once

#include <cstdint>

namespace qxversion {

inline constexpr std::uint32_t kVersionAddress = 0x3FFFC;
inline constexpr std::uint8_t kVersionTag0 = 0x73;
inline constexpr std::uint8_t kVersionTag1 = 0x13;
inline constexpr std::uint32_t kVersionSize = 4;

// The record of `version` (0x0120 for v1.20), in address order.
struct VersionBytes {
    std::uint8_t bytes[kVersionSize];
};
constexpr VersionBytes RecordOf(std::uint16_t version) {
    return {{kVersionTag0, kVersionTag1, static_cast<std::uint8_t>(version >> 8),
             static_cast<std::uint8_t>(version & 0xFF)}};
}

// The version a record states (its last two bytes; the tags are not checked, as the tool never
// has).
constexpr std::uint16_t VersionOf(const std::uint8_t* record) {
    return static_cast<std::uint16_t>(record[2] << 8 | record[3]);
}

// The value of a hexadecimal digit (either case), or -1 for any other character. Versions are
// given as hex digits ("version:0110"), and so are the bytes of a recording.
constexpr int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace qxversion
