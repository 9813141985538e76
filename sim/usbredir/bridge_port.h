// One port of the emulated FTDI bridge between the USB side and the simulated unit: the settings
// that the driver's vendor requests change (baud divisor, data characteristics, latency timer,
// event character) and the bulk endpoints. This is the one seam through which qxsim-usbredir's
// bulk traffic passes: OUT bytes go to the unit at the wire's pace, and the unit's replies go
// through the simulator's chip model (bridge_chip.h), whose flush rules make the IN packets.
#pragma once

#include "bridge_chip.h"
#include "unit.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qxsim {

constexpr std::uint8_t kDefaultLatencyMs = 16;

class BridgePort {
  public:
    explicit BridgePort(Unit& unit) : unit_(unit) {}

    // Vendor requests. The divisor is the 17-bit value of the baud request (wValue and bit 0 of
    // the index's port-free part).
    void SetBaudDivisor(std::uint32_t divisor) { baud_ = BaudOf(divisor); }
    std::uint32_t Baud() const { return baud_; }
    void SetData(std::uint16_t value) { data_ = value; }
    void SetLatency(std::uint8_t ms, std::uint64_t nowNs);
    std::uint8_t Latency() const { return latencyMs_; }
    // Bits 0..7: the character; bit 8: enabled.
    void SetEventChar(std::uint16_t value, std::uint64_t nowNs);
    void PurgeReceive(std::uint64_t nowNs);
    void PurgeTransmit() {}
    void Reset(std::uint64_t nowNs);

    struct OutResult {
        bool vanished = false;
        std::uint64_t doneNs = 0; // when the bytes have left on the wire
    };
    // Bytes of a bulk OUT packet, arriving at `nowNs`.
    OutResult HostOut(const std::uint8_t* data, std::size_t count, std::uint64_t nowNs);

    // The IN packet the chip sends on a poll at `nowNs`, if any is due.
    std::optional<std::vector<std::uint8_t>> NextPacket(std::uint64_t nowNs);
    // When NextPacket next has something.
    std::uint64_t NextPacketNs() const { return chip_.NextEventNs(); }

    // 3 MBd / divisor as the 232BM-type chips decode it; 0 when none was set.
    static std::uint32_t BaudOf(std::uint32_t divisor);

  private:
    // Moves the unit's queued replies into the chip, each run with its arrival time.
    void Pull(std::uint64_t nowNs);

    Unit& unit_;
    BridgeChip chip_;
    std::uint32_t baud_ = 0;
    std::uint16_t data_ = 8;
    std::uint8_t latencyMs_ = kDefaultLatencyMs;
    std::uint64_t wireFreeNs_ = 0; // when the transmit wire is idle again
};

} // namespace qxsim
