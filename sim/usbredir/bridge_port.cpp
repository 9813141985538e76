// The emulated bridge port: vendor-request settings, the wire's pace, and the IN packets.
#include "bridge_port.h"

#include <algorithm>

namespace qxsim {

namespace {

constexpr std::uint64_t kMsNs = 1'000'000;
// The chip's transmit buffer: OUT packets are taken while the wire's backlog fits in it.
constexpr std::size_t kTransmitBuffer = 128;
// Fractions of the 232BM divisor, in eighths, by the 3-bit code above the 14-bit integer part.
constexpr std::uint32_t kEighths[8] = {0, 4, 2, 1, 3, 5, 6, 7};
constexpr std::uint32_t kBaseClock = 3'000'000;

// The unit's UART runs at kWireBaud 8N1; a bridge set otherwise garbles every byte it sends.
bool MatchesUnit(std::uint32_t baud, std::uint16_t data) {
    if (baud == 0) {
        return true;
    }
    const std::uint64_t diff = baud > kWireBaud ? baud - kWireBaud : kWireBaud - baud;
    const bool eightNoneOne = (data & 0x00FF) == 8 && (data & 0x3F00) == 0;
    return diff * 100 <= kWireBaud * 3 && eightNoneOne;
}

std::uint64_t LineNs(std::uint32_t baud, std::size_t bytes) {
    if (baud == 0 || baud == kWireBaud) {
        return WireNs(bytes);
    }
    return bytes * kBitsPerByte * 1'000'000'000ULL / baud;
}

} // namespace

std::uint32_t BridgePort::BaudOf(std::uint32_t divisor) {
    const std::uint32_t whole = divisor & 0x3FFF;
    const std::uint32_t eighths = kEighths[(divisor >> 14) & 0x7];
    if (whole == 0 && eighths == 0) {
        return kBaseClock;
    }
    if (whole == 1 && eighths == 0) {
        return 2'000'000;
    }
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(kBaseClock) * 8 /
                                      (whole * 8 + eighths));
}

void BridgePort::SetLatency(std::uint8_t ms, std::uint64_t nowNs) {
    latencyMs_ = ms == 0 ? 1 : ms;
    chip_.SetLatency(latencyMs_ * kMsNs, nowNs);
}

void BridgePort::SetEventChar(std::uint16_t value, std::uint64_t nowNs) {
    chip_.SetEventChar(static_cast<std::uint8_t>(value & 0xFF), (value & 0x100) != 0, nowNs);
}

void BridgePort::PurgeReceive(std::uint64_t nowNs) {
    Pull(nowNs);
    chip_.Purge(nowNs);
}

void BridgePort::Reset(std::uint64_t nowNs) {
    PurgeReceive(nowNs);
    baud_ = 0;
    data_ = 8;
    chip_.SetEventChar(0, false, nowNs);
}

BridgePort::OutResult BridgePort::HostOut(const std::uint8_t* data, std::size_t count,
                                          std::uint64_t nowNs) {
    OutResult result;
    const std::uint64_t startNs = std::max(nowNs, wireFreeNs_);
    wireFreeNs_ = startNs + LineNs(baud_, count);
    const std::uint64_t backlog = LineNs(baud_, kTransmitBuffer);
    result.doneNs = wireFreeNs_ > backlog ? std::max(nowNs, wireFreeNs_ - backlog) : nowNs;
    if (!MatchesUnit(baud_, data_)) {
        return result;
    }
    // The unit counts the request's own wire time from `startNs`.
    result.vanished = unit_.HostWrite(data, count, startNs).vanished;
    Pull(nowNs);
    return result;
}

void BridgePort::Pull(std::uint64_t nowNs) {
    std::vector<std::uint8_t> run;
    while (unit_.Queued() > 0) {
        // A reply leaves the unit as one run; the next run has a later arrival.
        const std::uint64_t arrival = *unit_.ArrivalOf(1);
        run.clear();
        std::uint8_t byte = 0;
        while (unit_.Queued() > 0 && *unit_.ArrivalOf(1) == arrival &&
               unit_.Take(&byte, 1, arrival) == 1) {
            run.push_back(byte);
        }
        if (!MatchesUnit(baud_, data_)) {
            continue;
        }
        // Without real timing the unit's replies are due at once: they still cross the wire.
        const std::uint64_t last = std::max(arrival, nowNs + WireNs(run.size()));
        chip_.FeedRun(run.data(), run.size(), last);
    }
}

std::optional<std::vector<std::uint8_t>> BridgePort::NextPacket(std::uint64_t nowNs) {
    Pull(nowNs);
    std::optional<BridgeChip::Packet> packet = chip_.NextPacket(nowNs);
    if (!packet) {
        return std::nullopt;
    }
    return std::move(packet->bytes);
}

} // namespace qxsim
