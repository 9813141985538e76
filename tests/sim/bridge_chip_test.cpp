// The bridge's receive side: when a reply's bytes reach the host under the flush rules (reply
// length, latency timer, event character, where the reply falls in the timer's period, the host's
// transfer size), the packets a USB-level user pulls, and the unit's replies through the bridge.
#include "bridge_chip.h"
#include "timing.h"
#include "unit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using qxsim::BridgeChip;
using qxsim::BridgeSettings;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kUs = 1'000;

// A reply frame of `length` bytes (at least 5) that ends in 0x03; the payload holds 0x55, or
// 0x03 at `innerEnd` when that is inside it.
Bytes Reply(std::size_t length, std::size_t innerEnd = 0) {
    Bytes reply(length, 0x55);
    reply[0] = 0x02;
    reply[1] = 0x0E;
    reply[2] = static_cast<std::uint8_t>(0x10 | ((length - 5) >> 8));
    reply[3] = static_cast<std::uint8_t>((length - 5) & 0xFF);
    reply[length - 1] = 0x03;
    if (innerEnd > 3 && innerEnd < length - 1) {
        reply[innerEnd] = 0x03;
    }
    return reply;
}

struct FlushCase {
    const char* name;
    std::size_t length;       // reply bytes
    std::uint64_t latencyNs;  // the timer expires at 0, latency, 2 * latency, ...
    bool eventChar;           // 0x03 enabled as the event character
    std::uint64_t lastNs;     // when the reply's last byte leaves the serial line
    std::uint64_t expectedNs; // when the whole reply has reached the host
    std::uint32_t transferSize = qxsim::kUsbPacketSize;
    std::size_t innerEnd = 0; // a 0x03 inside the payload at this index
};

class BridgeFlush : public testing::TestWithParam<FlushCase> {};

TEST_P(BridgeFlush, WholeReplyReachesTheHostWhenTheRulesSay) {
    const FlushCase& c = GetParam();
    BridgeSettings settings;
    settings.latencyNs = c.latencyNs;
    settings.eventCharEnabled = c.eventChar;
    settings.eventChar = 0x03;
    settings.transferSize = c.transferSize;
    BridgeChip chip(settings);
    const Bytes reply = Reply(c.length, c.innerEnd);
    chip.FeedRun(reply.data(), reply.size(), c.lastNs);

    ASSERT_EQ(chip.ArrivalOf(reply.size()), c.expectedNs);
    EXPECT_EQ(chip.ArrivalOf(reply.size() + 1), std::nullopt);
    // Nothing is handed over early, and everything in order once it is there.
    EXPECT_LT(chip.Ready(c.expectedNs - 1), reply.size());
    Bytes got(reply.size());
    EXPECT_EQ(chip.Take(got.data(), got.size(), c.expectedNs), reply.size());
    EXPECT_EQ(got, reply);
    EXPECT_EQ(chip.Queued(), 0u);
}

// The wire carries a byte in 21.7 us: a 9-byte reply takes 0.195 ms, a 261-byte one 5.66 ms.
INSTANTIATE_TEST_SUITE_P(
    Rules, BridgeFlush,
    testing::Values(
        // A short reply waits for the timer's next expiry...
        FlushCase{"short_waits_for_timer_2ms", 9, 2 * kMs, false, 10'300 * kUs, 12 * kMs},
        FlushCase{"short_waits_for_timer_1ms", 9, 1 * kMs, false, 10'300 * kUs, 11 * kMs},
        FlushCase{"short_waits_for_timer_16ms", 9, 16 * kMs, false, 10'300 * kUs, 16 * kMs},
        FlushCase{"ends_on_an_expiry", 9, 2 * kMs, false, 10 * kMs, 10 * kMs},
        FlushCase{"ends_just_after_an_expiry", 9, 2 * kMs, false, 10 * kMs + 1, 12 * kMs},
        FlushCase{"ends_just_before_an_expiry", 9, 2 * kMs, false, 12 * kMs - 1, 12 * kMs},
        // ... unless its end is the event character, which sends it at once.
        FlushCase{"event_char", 9, 2 * kMs, true, 10'300 * kUs, 10'300 * kUs},
        FlushCase{"event_char_16ms", 9, 16 * kMs, true, 10'300 * kUs, 10'300 * kUs},
        FlushCase{"event_char_inside_payload", 40, 16 * kMs, true, 10'300 * kUs, 10'300 * kUs, 64,
                  20},
        // 62 bytes fill a packet, which leaves at once.
        FlushCase{"full_packet", 62, 16 * kMs, false, 10'300 * kUs, 10'300 * kUs},
        FlushCase{"one_over_a_packet", 63, 16 * kMs, false, 10'300 * kUs, 16 * kMs},
        // A 256-byte read: four full packets and a tail; with a 2 ms timer the expiries during
        // the reply (6, 8, 10 ms) flush partial packets, and the tail still waits for 12 ms.
        FlushCase{"read_block_2ms", 261, 2 * kMs, false, 10'300 * kUs, 12 * kMs},
        FlushCase{"read_block_16ms", 261, 16 * kMs, false, 10'300 * kUs, 16 * kMs},
        FlushCase{"read_block_event_char", 261, 2 * kMs, true, 10'300 * kUs, 10'300 * kUs},
        // With D2XX's default transfer size a full packet does not end the host's request: only
        // a short packet does, the next expiry's at the latest.
        FlushCase{"full_packet_big_transfer", 62, 2 * kMs, false, 9'900 * kUs, 10 * kMs, 4096},
        FlushCase{"event_char_full_big_transfer", 124, 16 * kMs, true, 10'300 * kUs, 16 * kMs,
                  4096},
        FlushCase{"event_char_short_big_transfer", 9, 2 * kMs, true, 10'300 * kUs, 10'300 * kUs,
                  4096}),
    [](const testing::TestParamInfo<FlushCase>& info) { return info.param.name; });

TEST(BridgeChip, ModelOffHandsOverEachRunWhenItsLastByteArrives) {
    BridgeSettings settings;
    settings.model = false;
    BridgeChip chip(settings);
    const Bytes first = Reply(9);
    const Bytes second = Reply(261);
    chip.FeedRun(first.data(), first.size(), 10 * kMs);
    chip.FeedRun(second.data(), second.size(), 20 * kMs);
    EXPECT_EQ(chip.ArrivalOf(1), 10 * kMs);
    EXPECT_EQ(chip.ArrivalOf(9), 10 * kMs);
    EXPECT_EQ(chip.ArrivalOf(10), 20 * kMs);
    EXPECT_EQ(chip.Ready(20 * kMs - 1), 9u);
    EXPECT_EQ(chip.Purge(0), 270u);
    EXPECT_EQ(chip.Queued(), 0u);
}

TEST(BridgeChip, AReplyWaitsHalfATimerPeriodOnAverage) {
    // Over evenly spread arrival phases the tail of a short reply waits latency / 2 on average.
    for (const std::uint64_t latency : {kMs, 2 * kMs, 16 * kMs}) {
        BridgeSettings settings;
        settings.latencyNs = latency;
        BridgeChip chip(settings);
        const Bytes reply = Reply(9);
        std::uint64_t waited = 0;
        constexpr int kSteps = 400;
        std::uint64_t start = 100 * kMs;
        for (int i = 0; i < kSteps; ++i) {
            const std::uint64_t last = start + latency * static_cast<std::uint64_t>(i) / kSteps;
            chip.FeedRun(reply.data(), reply.size(), last);
            const std::uint64_t host = *chip.ArrivalOf(reply.size());
            waited += host - last;
            Bytes got(reply.size());
            ASSERT_EQ(chip.Take(got.data(), got.size(), host), reply.size());
            start += 3 * latency;
        }
        const double mean = static_cast<double>(waited) / kSteps;
        EXPECT_NEAR(mean, static_cast<double>(latency) / 2, static_cast<double>(latency) / 100)
            << latency;
    }
}

TEST(BridgeChip, KthByteAndTakeFollowThePackets) {
    BridgeSettings settings;
    settings.latencyNs = 16 * kMs;
    BridgeChip chip(settings);
    const Bytes reply = Reply(100);
    const std::uint64_t last = 10 * kMs;
    chip.FeedRun(reply.data(), reply.size(), last);
    const std::uint64_t fullAt = chip.WireArrivalOf(62);
    EXPECT_EQ(fullAt, last - qxsim::WireNs(100) + qxsim::WireNs(62));
    EXPECT_EQ(chip.ArrivalOf(1), fullAt);
    EXPECT_EQ(chip.ArrivalOf(62), fullAt);
    EXPECT_EQ(chip.ArrivalOf(63), 16 * kMs);
    EXPECT_EQ(chip.Ready(fullAt - 1), 0u);
    EXPECT_EQ(chip.Ready(fullAt), 62u);

    Bytes got(100);
    EXPECT_EQ(chip.Take(got.data(), 50, 15 * kMs), 50u);
    EXPECT_EQ(chip.Ready(15 * kMs), 12u);
    EXPECT_EQ(chip.Take(got.data() + 50, 50, 16 * kMs), 50u);
    EXPECT_EQ(got, reply);
}

TEST(BridgeChip, PurgeDropsWaitingAndDeliveredBytes) {
    BridgeChip chip;
    const Bytes reply = Reply(70);
    chip.FeedRun(reply.data(), reply.size(), 5 * kMs);
    EXPECT_EQ(chip.Ready(5 * kMs), 62u);
    EXPECT_EQ(chip.Purge(5 * kMs), 70u);
    const Bytes next = Reply(9);
    chip.FeedRun(next.data(), next.size(), 20 * kMs);
    EXPECT_EQ(chip.ArrivalOf(9), 32 * kMs);
}

TEST(BridgeChip, NewLatencyRestartsTheTimer) {
    BridgeChip chip;
    chip.SetLatency(2 * kMs, 5'500 * kUs);
    const Bytes reply = Reply(9);
    chip.FeedRun(reply.data(), reply.size(), 10 * kMs);
    EXPECT_EQ(chip.ArrivalOf(9), 11'500 * kUs);
}

// USB level: the packets themselves.
TEST(BridgeChipPackets, IdleTimerSendsStatusOnlyPackets) {
    BridgeSettings settings;
    settings.latencyNs = kMs;
    settings.phaseNs = 300 * kUs;
    BridgeChip chip(settings);
    EXPECT_EQ(chip.NextEventNs(), 300 * kUs);
    EXPECT_EQ(chip.NextPacket(299 * kUs), std::nullopt);
    const auto packet = chip.NextPacket(300 * kUs);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->timeNs, 300 * kUs);
    EXPECT_EQ(packet->bytes, (Bytes{qxsim::kModemStatusByte, qxsim::kLineStatusByte}));
    EXPECT_EQ(chip.NextEventNs(), 1'300 * kUs);
    // A host that comes late gets one status-only packet for all it missed.
    const auto late = chip.NextPacket(10 * kMs);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->timeNs, 9'300 * kUs);
    EXPECT_EQ(chip.NextPacket(10 * kMs), std::nullopt);
    EXPECT_EQ(chip.NextEventNs(), 10'300 * kUs);
}

TEST(BridgeChipPackets, DataPacketsFollowTheFlushRules) {
    BridgeSettings settings;
    settings.latencyNs = 2 * kMs;
    BridgeChip chip(settings);
    const Bytes first = Reply(70);
    chip.FeedRun(first.data(), first.size(), 9'900 * kUs);
    const std::uint64_t fullAt = chip.WireArrivalOf(62);
    // No expiry between the first byte and the 62nd.
    ASSERT_GT(chip.WireArrivalOf(1), 8 * kMs);
    ASSERT_LT(fullAt, 10 * kMs);

    // Polled late, at 20 ms: the missed status-only packets collapse, the data keeps its moments.
    std::vector<BridgeChip::Packet> packets;
    while (auto packet = chip.NextPacket(20 * kMs)) {
        packets.push_back(*packet);
    }
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_EQ(packets[0].timeNs, 8 * kMs);
    EXPECT_EQ(packets[0].DataSize(), 0u);
    EXPECT_EQ(packets[1].timeNs, fullAt);
    EXPECT_EQ(packets[1].DataSize(), 62u);
    EXPECT_EQ(packets[2].timeNs, 10 * kMs);
    EXPECT_EQ(packets[2].DataSize(), 8u);
    EXPECT_EQ(packets[3].timeNs, 20 * kMs);
    EXPECT_EQ(packets[3].DataSize(), 0u);
    Bytes data;
    for (const auto& packet : packets) {
        EXPECT_EQ(packet.bytes[0], qxsim::kModemStatusByte);
        EXPECT_EQ(packet.bytes[1], qxsim::kLineStatusByte);
        data.insert(data.end(), packet.bytes.begin() + 2, packet.bytes.end());
    }
    EXPECT_EQ(data, first);

    // The event character ends a packet the moment it arrives.
    chip.SetEventChar(0x03, true, 21 * kMs);
    const Bytes second = Reply(9);
    chip.FeedRun(second.data(), second.size(), 21'100 * kUs);
    EXPECT_EQ(chip.NextEventNs(), 21'100 * kUs);
    const auto packet = chip.NextPacket(21'100 * kUs);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->timeNs, 21'100 * kUs);
    EXPECT_EQ(Bytes(packet->bytes.begin() + 2, packet->bytes.end()), second);
    EXPECT_EQ(chip.NextEventNs(), 22 * kMs);
}

// The unit's replies through the bridge: a link check's 8-byte reply ends 1.282 ms after a
// request sent at 1 ms (5 + 8 bytes on the wire); the timer expires every 2 ms from 0.
struct UnitBridgeCase {
    const char* name;
    bool eventChar;
    qxsim::Timing timing;
    std::uint64_t hostNs;   // when the host has the reply (real timing)
    std::uint64_t bridgeNs; // the delay the statistics count
};

class UnitBridge : public testing::TestWithParam<UnitBridgeCase> {};

TEST_P(UnitBridge, RepliesReachTheHostAsTheBridgeSendsThem) {
    const UnitBridgeCase& c = GetParam();
    qxsim::Unit unit;
    unit.SetTiming(c.timing);
    BridgeSettings settings;
    settings.latencyNs = 2 * kMs;
    settings.eventCharEnabled = c.eventChar;
    settings.eventChar = 0x03;
    unit.Bridge().Configure(settings, 0);
    const Bytes link = {0x02, 0x02, 0x10, 0x00, 0x03};
    const std::uint64_t start = kMs;
    unit.HostWrite(link.data(), link.size(), start);
    const std::uint64_t end = start + qxsim::WireNs(5) + qxsim::WireNs(8);
    Bytes reply(8);
    if (c.timing == qxsim::Timing::Real) {
        EXPECT_EQ(unit.ArrivalOf(8), c.hostNs);
        // The reply's length byte is 0x03 too: with the event character its first four bytes
        // leave early.
        EXPECT_EQ(unit.Ready(c.hostNs - 1), c.eventChar ? 4u : 0u);
        EXPECT_EQ(unit.Take(reply.data(), reply.size(), c.hostNs), 8u);
    } else {
        EXPECT_EQ(unit.ArrivalOf(8), 0u);
        EXPECT_EQ(unit.Take(reply.data(), reply.size(), 0), 8u);
    }
    EXPECT_EQ(unit.Stats().bridgeNs, c.bridgeNs - (c.bridgeNs != 0 ? end : 0));
    EXPECT_TRUE(unit.Stats().bridge);

    // The next request starts when the host has the reply, even when instant mode's clock lags.
    unit.HostWrite(link.data(), link.size(), 0);
    const std::uint64_t next = (c.eventChar ? end : 2 * kMs) + qxsim::WireNs(5) + qxsim::WireNs(8);
    EXPECT_EQ(unit.Bridge().WireArrivalOf(8), next);
    EXPECT_EQ(unit.PurgeReceive(next), 8u);
}

INSTANTIATE_TEST_SUITE_P(
    Timing, UnitBridge,
    testing::Values(
        // bridgeNs: 0 for none, else the moment the host has the reply (the test subtracts end).
        UnitBridgeCase{"real_timer", false, qxsim::Timing::Real, 2 * kMs, 2 * kMs},
        UnitBridgeCase{"real_event_char", true, qxsim::Timing::Real,
                       kMs + qxsim::WireNs(5) + qxsim::WireNs(8), 0},
        UnitBridgeCase{"instant_timer", false, qxsim::Timing::Instant, 0, 2 * kMs},
        UnitBridgeCase{"instant_event_char", true, qxsim::Timing::Instant, 0, 0}),
    [](const testing::TestParamInfo<UnitBridgeCase>& info) { return info.param.name; });

} // namespace
