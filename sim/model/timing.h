// The timing model: what the wire and the flash cost, in nanoseconds. Instant mode only counts
// these times; real mode also waits for them (see README.md).
#pragma once

#include "ftdi_link.h"

#include <cstdint>

namespace qxsim {

enum class Timing { Instant, Real };

constexpr std::uint64_t kWireBaud = d2xx::kLinkBaud;
constexpr std::uint64_t kBitsPerByte = d2xx::kLinkBitsPerByte;
constexpr std::uint64_t kSectorEraseNs = 400'000'000;
constexpr std::uint64_t kPageProgramNs = 500'000;
constexpr std::uint32_t kPageSize = 256;

constexpr std::uint64_t WireNs(std::uint64_t bytes) {
    return bytes * kBitsPerByte * 1'000'000'000ULL / kWireBaud;
}

// Program time of [address, address + count): every 256-byte page it touches costs one page time.
constexpr std::uint64_t ProgramNs(std::uint32_t address, std::uint32_t count) {
    if (count == 0) {
        return 0;
    }
    const std::uint64_t first = address / kPageSize;
    const std::uint64_t last = (static_cast<std::uint64_t>(address) + count - 1) / kPageSize;
    return (last - first + 1) * kPageProgramNs;
}

} // namespace qxsim
