// The bridge's receive side: packets from the flush rules, and the host's view of them.
#include "bridge_chip.h"

#include "timing.h"

#include <algorithm>

namespace qxsim {

namespace {
constexpr std::uint64_t kNever = UINT64_MAX;
} // namespace

BridgeChip::BridgeChip(const BridgeSettings& settings) {
    Configure(settings, 0);
}

void BridgeChip::Configure(const BridgeSettings& settings, std::uint64_t nowNs) {
    settings_ = settings;
    settings_.latencyNs = std::max<std::uint64_t>(settings_.latencyNs, 1);
    settings_.transferSize = std::max(settings_.transferSize, kUsbPacketSize);
    state_.clockNs = std::max(state_.clockNs, nowNs);
    state_.nextTickNs = TickAtOrAfter(state_.clockNs);
}

void BridgeChip::SetLatency(std::uint64_t latencyNs, std::uint64_t nowNs) {
    BridgeSettings settings = settings_;
    settings.latencyNs = latencyNs;
    settings.phaseNs = nowNs;
    Configure(settings, nowNs);
}

void BridgeChip::SetEventChar(std::uint8_t eventChar, bool enabled, std::uint64_t /*nowNs*/) {
    settings_.eventChar = eventChar;
    settings_.eventCharEnabled = enabled;
}

void BridgeChip::SetTransferSize(std::uint32_t bytes, std::uint64_t /*nowNs*/) {
    settings_.transferSize = std::max(bytes, kUsbPacketSize);
}

std::uint64_t BridgeChip::TickAtOrAfter(std::uint64_t timeNs) const {
    const std::uint64_t period = settings_.latencyNs;
    const std::uint64_t phase = settings_.phaseNs;
    if (timeNs <= phase) {
        return phase - (phase - timeNs) / period * period;
    }
    const std::uint64_t periods = (timeNs - phase + period - 1) / period;
    if (periods > (kNever - phase) / period) {
        return kNever;
    }
    return phase + periods * period;
}

std::uint64_t BridgeChip::TickAfter(std::uint64_t timeNs) const {
    return timeNs == kNever ? kNever : TickAtOrAfter(timeNs + 1);
}

void BridgeChip::FeedRun(const std::uint8_t* data, std::size_t count, std::uint64_t lastNs) {
    const std::uint64_t runNs = WireNs(count);
    std::uint64_t previous = Queued() > 0 ? bytes_.back().arrivalNs : 0;
    const std::size_t old = bytes_.size();
    bytes_.resize(old + count);
    for (std::size_t i = 0; i < count; ++i) {
        // Byte i has arrived once i + 1 bytes have crossed the wire (and not before the last).
        const std::uint64_t before = runNs - WireNs(i + 1);
        previous = std::max(previous, lastNs > before ? lastNs - before : 0);
        Byte& byte = bytes_[old + i];
        byte.value = data[i];
        byte.arrivalNs = previous;
        byte.runEndNs = lastNs;
        byte.hostNs = 0;
    }
}

BridgeChip::Step BridgeChip::NextStep(const State& state) const {
    const std::size_t first = state.packetized;
    std::uint64_t time = state.nextTickNs;
    if (Queued() - first >= kPacketDataBytes) {
        time = std::min(time, std::max(state.clockNs, At(first + kPacketDataBytes - 1).arrivalNs));
    }
    if (settings_.eventCharEnabled) {
        for (std::size_t i = first; i < Queued() && At(i).arrivalNs < time; ++i) {
            if (At(i).value == settings_.eventChar) {
                time = std::max(state.clockNs, At(i).arrivalNs);
                break;
            }
        }
    }
    // Arrivals never decrease: the packet takes the bytes that have arrived by its moment.
    const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(head_ + first);
    const auto end = begin + static_cast<std::ptrdiff_t>(
                                 std::min<std::size_t>(kPacketDataBytes, Queued() - first));
    const auto past = std::upper_bound(
        begin, end, time, [](std::uint64_t t, const Byte& byte) { return t < byte.arrivalNs; });
    return Step{time, static_cast<std::size_t>(past - begin)};
}

void BridgeChip::UseStep(State& state, const Step& step) const {
    state.clockNs = std::max(state.clockNs, step.timeNs);
    if (step.timeNs >= state.nextTickNs) {
        state.nextTickNs = TickAfter(step.timeNs);
    }
    state.packetized += step.count;
}

bool BridgeChip::ApplyHost(State& state, const Step& step) const {
    const std::uint32_t size = kPacketStatusBytes + static_cast<std::uint32_t>(step.count);
    state.transferFill += size;
    if (size < kUsbPacketSize || state.transferFill >= settings_.transferSize) {
        state.available = state.packetized;
        state.transferFill = 0;
        return true;
    }
    return false;
}

void BridgeChip::SkipIdleTicks(State& state, std::uint64_t limitNs) const {
    if (state.packetized < Queued()) {
        state.nextTickNs =
            std::max(state.nextTickNs, TickAtOrAfter(At(state.packetized).arrivalNs));
    } else {
        state.nextTickNs = std::max(state.nextTickNs, TickAfter(limitNs));
        state.clockNs = std::max(state.clockNs, limitNs);
    }
}

template <typename OnEnd>
bool BridgeChip::Advance(State& state, std::uint64_t limitNs, OnEnd&& onEnd) const {
    for (;;) {
        const Step step = NextStep(state);
        if (step.timeNs > limitNs || step.timeNs == kNever) {
            return false;
        }
        if (step.count == 0 && state.transferFill == 0) {
            // A status-only packet with no request open changes nothing on the host's side.
            SkipIdleTicks(state, limitNs);
            continue;
        }
        const std::size_t from = state.available;
        UseStep(state, step);
        if (ApplyHost(state, step) && onEnd(from, state.available, step.timeNs)) {
            return true;
        }
    }
}

void BridgeChip::Settle(std::uint64_t nowNs) {
    if (!settings_.model) {
        return;
    }
    Advance(state_, nowNs, [this](std::size_t from, std::size_t to, std::uint64_t timeNs) {
        for (std::size_t i = from; i < to; ++i) {
            At(i).hostNs = timeNs;
        }
        return false;
    });
    state_.clockNs = std::max(state_.clockNs, nowNs);
}

std::optional<std::uint64_t> BridgeChip::ArrivalOf(std::size_t count) const {
    if (count > Queued()) {
        return std::nullopt;
    }
    if (count == 0) {
        return 0;
    }
    if (!settings_.model) {
        return At(count - 1).runEndNs;
    }
    if (count <= state_.available) {
        return At(count - 1).hostNs;
    }
    State state = state_;
    std::uint64_t arrival = kNever;
    Advance(state, kNever, [&](std::size_t, std::size_t to, std::uint64_t timeNs) {
        arrival = timeNs;
        return to >= count;
    });
    return arrival;
}

std::uint64_t BridgeChip::SettleUntil(std::size_t count) {
    if (!settings_.model || count <= state_.available || count > Queued()) {
        return ArrivalOf(std::min(count, Queued())).value_or(0);
    }
    std::uint64_t arrival = kNever;
    Advance(state_, kNever, [&](std::size_t from, std::size_t to, std::uint64_t timeNs) {
        for (std::size_t i = from; i < to; ++i) {
            At(i).hostNs = timeNs;
        }
        arrival = timeNs;
        return to >= count;
    });
    state_.clockNs = std::max(state_.clockNs, arrival);
    return arrival;
}

std::size_t BridgeChip::Ready(std::uint64_t nowNs) const {
    if (!settings_.model) {
        std::size_t count = 0;
        while (count < Queued() && At(count).runEndNs <= nowNs) {
            ++count;
        }
        return count;
    }
    State state = state_;
    Advance(state, nowNs, [](std::size_t, std::size_t, std::uint64_t) { return false; });
    return state.available;
}

std::size_t BridgeChip::Take(std::uint8_t* out, std::size_t max, std::uint64_t nowNs) {
    Settle(nowNs);
    const std::size_t count = std::min(max, settings_.model ? state_.available : Ready(nowNs));
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = At(i).value;
    }
    Drop(count);
    if (settings_.model) {
        state_.available -= count;
        state_.packetized -= count;
    }
    return count;
}

void BridgeChip::Drop(std::size_t count) {
    head_ += count;
    if (head_ == bytes_.size()) {
        bytes_.clear();
        head_ = 0;
    } else if (head_ >= 4096 && head_ * 2 >= bytes_.size()) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

std::size_t BridgeChip::Purge(std::uint64_t nowNs) {
    Settle(nowNs);
    const std::size_t dropped = Queued();
    bytes_.clear();
    head_ = 0;
    state_.available = 0;
    state_.packetized = 0;
    state_.transferFill = 0;
    return dropped;
}

std::uint64_t BridgeChip::NextEventNs() const {
    return NextStep(state_).timeNs;
}

std::optional<BridgeChip::Packet> BridgeChip::NextPacket(std::uint64_t nowNs) {
    for (;;) {
        const Step step = NextStep(state_);
        if (step.timeNs > nowNs || step.timeNs == kNever) {
            return std::nullopt;
        }
        if (step.count == 0) {
            // Status-only packets that the host missed collapse into the last one before data.
            std::uint64_t limit = nowNs;
            if (state_.packetized < Queued()) {
                const std::uint64_t data = At(state_.packetized).arrivalNs;
                limit = std::min(limit, data > 0 ? data - 1 : 0);
            }
            const std::uint64_t next = TickAfter(limit);
            const std::uint64_t last =
                next != kNever && next >= settings_.latencyNs ? next - settings_.latencyNs : 0;
            if (last > step.timeNs) {
                state_.nextTickNs = last;
                continue;
            }
        }
        UseStep(state_, step);
        Packet packet;
        packet.timeNs = step.timeNs;
        packet.bytes = {kModemStatusByte, kLineStatusByte};
        for (std::size_t i = 0; i < step.count; ++i) {
            packet.bytes.push_back(At(i).value);
        }
        Drop(step.count);
        state_.packetized = 0;
        return packet;
    }
}

} // namespace qxsim
