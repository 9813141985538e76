// The receive side of the unit's USB bridge (an FTDI full-speed chip): bytes that the unit sends
// on the serial line wait in the chip until it puts them into a USB IN packet, and the host sees
// them only when the packet (and the USB transfer it ends) has reached it. No driver types; time
// is passed in as nanoseconds on any monotonic scale, as in unit.h.
//
// A packet is at most 64 bytes: two status bytes (modem status, line status), then up to 62
// data bytes. The chip sends one when
//   - 62 bytes wait (a full packet),
//   - its latency timer expires: the timer runs freely, expiring at phase + k * latency, and an
//     expiry with nothing waiting sends a status-only packet,
//   - the event character arrives, when one is enabled (the packet ends with it).
// A packet holds the bytes that have arrived by its moment, in order, 62 at most.
//
// Two kinds of users:
//   - USB level (a device emulation that answers the host's IN requests): FeedRun the bytes
//     with their arrival times, then NextEventNs() says when the next packet is due and
//     NextPacket(now) hands it out. Status-only packets that a late host missed collapse into one;
//     data packets are never dropped.
//   - Host level (a driver that keeps IN requests queued, as D2XX and ftdi_sio do): FeedRun, then
//     ArrivalOf/Ready/Take see the bytes when they reach the host. A host request collects packets
//     until one is short (under 64 bytes) or the transfer size is filled; its data reaches the
//     host at that packet's moment. With the model off, each fed run reaches the host whole
//     when its last byte has arrived, with no packets.
// Use one side or the other on one instance; the USB side always models packets (the model
// setting is for the host side). Not thread-safe: its owner locks.
//
// Causality: a byte is fed with an arrival time no earlier than the `nowNs` of any earlier call,
// so a packet whose moment has passed never changes. Answers about later moments hold for the
// bytes fed so far; bytes fed later can only make them earlier.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qxsim {

constexpr std::uint32_t kUsbPacketSize = 64;
constexpr std::uint32_t kPacketStatusBytes = 2;
constexpr std::uint32_t kPacketDataBytes = kUsbPacketSize - kPacketStatusBytes;
// Latency timers: the chip's default, what the tool sets through D2XX, ftdi_sio's low latency.
constexpr std::uint64_t kDefaultLatencyNs = 16'000'000;
constexpr std::uint64_t kD2xxLatencyNs = 2'000'000;
constexpr std::uint64_t kLowLatencyNs = 1'000'000;
// D2XX's IN transfer size until FT_SetUSBParameters changes it.
constexpr std::uint32_t kDefaultTransferSize = 4096;
// CTS and DSR asserted (bit 0 is always set by the chip); transmitter empty.
constexpr std::uint8_t kModemStatusByte = 0x31;
constexpr std::uint8_t kLineStatusByte = 0x60;

struct BridgeSettings {
    bool model = true;                           // false: bytes pass as whole runs, no packets
    std::uint64_t latencyNs = kDefaultLatencyNs; // > 0
    std::uint64_t phaseNs = 0;                   // the timer expires at phaseNs + k * latencyNs
    std::uint32_t transferSize = kUsbPacketSize; // host side: bytes per IN request (>= 64)
    bool eventCharEnabled = false;
    std::uint8_t eventChar = 0;
};

class BridgeChip {
  public:
    struct Packet {
        std::uint64_t timeNs = 0;
        std::vector<std::uint8_t> bytes; // the two status bytes, then the data
        std::size_t DataSize() const { return bytes.size() - kPacketStatusBytes; }
    };

    explicit BridgeChip(const BridgeSettings& settings = {});

    const BridgeSettings& Settings() const { return settings_; }
    // Changes apply to every packet not yet handed out (USB side) or not yet settled by Take or
    // Purge (host side); set them while nothing waits, or after taking what is due by `nowNs`.
    // A new latency restarts the timer at `nowNs`, as the chip reloads it when it is set.
    void SetLatency(std::uint64_t latencyNs, std::uint64_t nowNs);
    void SetEventChar(std::uint8_t eventChar, bool enabled, std::uint64_t nowNs);
    void SetTransferSize(std::uint32_t bytes, std::uint64_t nowNs);
    // Everything at once (the timer keeps `settings.phaseNs`); drops nothing.
    void Configure(const BridgeSettings& settings, std::uint64_t nowNs);

    // `count` bytes sent back to back at the wire's rate, the last one arriving at `lastNs`.
    void FeedRun(const std::uint8_t* data, std::size_t count, std::uint64_t lastNs);
    // Drops every byte in the chip and on the host's side (a receive purge); returns how many.
    std::size_t Purge(std::uint64_t nowNs);

    // USB level: the moment of the next packet (data or status-only), and that packet once its
    // moment is no later than `nowNs`.
    std::uint64_t NextEventNs() const;
    std::optional<Packet> NextPacket(std::uint64_t nowNs);

    // Host level: bytes fed and not yet taken.
    std::size_t Queued() const { return bytes_.size() - head_; }
    // When the first `count` queued bytes have all reached the host; empty if fewer are queued.
    std::optional<std::uint64_t> ArrivalOf(std::size_t count) const;
    // When the `count`-th queued byte left the serial line (0 < count <= Queued()).
    std::uint64_t WireArrivalOf(std::size_t count) const { return At(count - 1).arrivalNs; }
    // When the run (FeedRun) holding the `count`-th queued byte had fully arrived.
    std::uint64_t RunEndOf(std::size_t count) const { return At(count - 1).runEndNs; }
    // Bytes that have reached the host by `nowNs`.
    std::size_t Ready(std::uint64_t nowNs) const;
    // Settles the packets until the first `count` queued bytes (<= Queued()) have reached the
    // host, and returns that moment: what a host that waits for them sees.
    std::uint64_t SettleUntil(std::size_t count);
    // Takes up to `max` bytes that have reached the host by `nowNs`.
    std::size_t Take(std::uint8_t* out, std::size_t max, std::uint64_t nowNs);

  private:
    struct Byte {
        std::uint8_t value = 0;
        std::uint64_t arrivalNs = 0;
        std::uint64_t runEndNs = 0; // the arrival of its run's last byte (model off)
        std::uint64_t hostNs = 0;   // when it reached the host (valid below state_.available)
    };
    // The queued bytes, the first at index 0.
    const Byte& At(std::size_t index) const { return bytes_[head_ + index]; }
    Byte& At(std::size_t index) { return bytes_[head_ + index]; }
    // Drops the first `count` queued bytes.
    void Drop(std::size_t count);

    // Where the chip stands; indices count from the first queued byte.
    struct State {
        std::uint64_t clockNs = 0;      // packets up to here are settled
        std::uint64_t nextTickNs = 0;   // the first timer expiry not yet used
        std::size_t available = 0;      // bytes that have reached the host
        std::size_t packetized = 0;     // bytes sent in packets (the rest wait in the chip)
        std::uint32_t transferFill = 0; // packet bytes in the host's open request
    };
    struct Step {
        std::uint64_t timeNs = 0;
        std::size_t count = 0; // data bytes in the packet
    };

    // The next packet from `state`, without applying it.
    Step NextStep(const State& state) const;
    // Moves the clock to the packet's moment, uses up the timer expiry it took, counts its bytes.
    void UseStep(State& state, const Step& step) const;
    // Host side: the open request collects the packet and ends on a short packet or when full.
    // Returns true when the request ended (its bytes have then reached the host).
    bool ApplyHost(State& state, const Step& step) const;
    // Host side: runs the packets up to `limitNs`, calling onEnd(from, to, timeNs) for every
    // request that ends; stops when onEnd returns true (and then returns true).
    template <typename OnEnd>
    bool Advance(State& state, std::uint64_t limitNs, OnEnd&& onEnd) const;
    // Host side with no request open: status-only packets change nothing, so the timer jumps to
    // the expiry that finds data (or past `limitNs` when nothing waits).
    void SkipIdleTicks(State& state, std::uint64_t limitNs) const;
    // Host side: settles the packets up to `nowNs` and notes when their bytes reached the host.
    void Settle(std::uint64_t nowNs);
    std::uint64_t TickAtOrAfter(std::uint64_t timeNs) const;
    std::uint64_t TickAfter(std::uint64_t timeNs) const;

    BridgeSettings settings_;
    // The queued bytes are bytes_[head_...]: taking them moves head_, and the vector sheds what
    // was taken once that is most of it (a deque's per-byte cost shows in long fault sweeps).
    std::vector<Byte> bytes_;
    std::size_t head_ = 0;
    State state_;
};

} // namespace qxsim
