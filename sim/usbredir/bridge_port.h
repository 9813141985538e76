// One port of the emulated FTDI bridge between the USB side and the simulated unit: the settings
// that the driver's vendor requests change (baud divisor, data characteristics, latency timer,
// event character) and the bulk endpoints served by the chip's rules. This is the one seam
// through which qxsim-usbredir's bulk traffic passes: OUT bytes go to the unit at the wire's pace,
// IN packets come from NextPacket.
//
// IN packets follow the chip: each is at most 64 bytes and starts with the two modem-status
// bytes; waiting bytes leave when 62 are waiting, when the event character has arrived, or when
// the latency timer expires since the last packet (then a status-only packet if nothing waits).
#pragma once

#include "unit.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace qxsim {

constexpr std::size_t kBulkPacketSize = 64;
constexpr std::size_t kStatusBytes = 2;
// Modem status (CTS, DSR, and the bit that is always set) and line status (transmitter empty).
constexpr std::uint8_t kModemStatus = 0x31;
constexpr std::uint8_t kLineStatus = 0x60;
constexpr std::uint8_t kDefaultLatencyMs = 16;

class BridgePort {
  public:
    explicit BridgePort(Unit& unit) : unit_(unit) {}

    // Vendor requests. The divisor is the 17-bit value of the baud request (wValue and bit 0 of
    // the index's port-free part).
    void SetBaudDivisor(std::uint32_t divisor) { baud_ = BaudOf(divisor); }
    std::uint32_t Baud() const { return baud_; }
    void SetData(std::uint16_t value) { data_ = value; }
    void SetLatency(std::uint8_t ms) { latencyMs_ = ms == 0 ? 1 : ms; }
    std::uint8_t Latency() const { return latencyMs_; }
    void SetEventChar(std::uint16_t value) { eventChar_ = value; }
    void PurgeReceive();
    void PurgeTransmit() {}
    void Reset();

    struct OutResult {
        bool vanished = false;
        std::uint64_t doneNs = 0; // when the bytes have left on the wire
    };
    // Bytes of a bulk OUT packet, arriving at `nowNs`.
    OutResult HostOut(const std::uint8_t* data, std::size_t count, std::uint64_t nowNs);

    // The IN packet the chip sends on a poll at `nowNs`, if any is due.
    std::optional<std::vector<std::uint8_t>> NextPacket(std::uint64_t nowNs);
    // When NextPacket next has something, for a poll waiting now.
    std::uint64_t NextPacketNs(std::uint64_t nowNs) const;

    // 3 MBd / divisor as the 232BM-type chips decode it; 0 when none was set.
    static std::uint32_t BaudOf(std::uint32_t divisor);

  private:
    void Pull(std::uint64_t nowNs);
    bool EventCharWaiting() const;

    Unit& unit_;
    std::uint32_t baud_ = 0;
    std::uint16_t data_ = 8;
    std::uint8_t latencyMs_ = kDefaultLatencyMs;
    std::uint16_t eventChar_ = 0; // bit 8 enables the character in bits 0..7
    std::uint64_t lastPacketNs_ = 0;
    std::uint64_t wireFreeNs_ = 0;  // when the transmit wire is idle again
    std::deque<std::uint8_t> fifo_; // received from the unit, not yet sent to the host
};

} // namespace qxsim
