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

void BridgePort::PurgeReceive() {
    fifo_.clear();
}

void BridgePort::Reset() {
    fifo_.clear();
    baud_ = 0;
    data_ = 8;
    eventChar_ = 0;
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
    return result;
}

void BridgePort::Pull(std::uint64_t nowNs) {
    const std::size_t ready = unit_.Ready(nowNs);
    if (ready == 0) {
        return;
    }
    std::vector<std::uint8_t> bytes(ready);
    bytes.resize(unit_.Take(bytes.data(), bytes.size(), nowNs));
    if (MatchesUnit(baud_, data_)) {
        fifo_.insert(fifo_.end(), bytes.begin(), bytes.end());
    }
}

bool BridgePort::EventCharWaiting() const {
    if ((eventChar_ & 0x100) == 0) {
        return false;
    }
    const auto wanted = static_cast<std::uint8_t>(eventChar_ & 0xFF);
    return std::find(fifo_.begin(), fifo_.end(), wanted) != fifo_.end();
}

std::optional<std::vector<std::uint8_t>> BridgePort::NextPacket(std::uint64_t nowNs) {
    Pull(nowNs);
    const std::size_t payload = kBulkPacketSize - kStatusBytes;
    const bool due = fifo_.size() >= payload || EventCharWaiting() ||
                     nowNs >= lastPacketNs_ + latencyMs_ * kMsNs;
    if (!due) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> packet{kModemStatus, kLineStatus};
    const std::size_t n = std::min(payload, fifo_.size());
    packet.insert(packet.end(), fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(n));
    fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(n));
    lastPacketNs_ = nowNs;
    return packet;
}

std::uint64_t BridgePort::NextPacketNs(std::uint64_t nowNs) const {
    if (fifo_.size() >= kBulkPacketSize - kStatusBytes || EventCharWaiting()) {
        return nowNs;
    }
    std::uint64_t next = lastPacketNs_ + latencyMs_ * kMsNs;
    if (const std::optional<std::uint64_t> arrival = unit_.ArrivalOf(1); arrival) {
        next = std::min(next, std::max(*arrival, nowNs));
    }
    return std::max(next, nowNs);
}

} // namespace qxsim
