// The simulated unit: its flash, the request parser, command handling, the fault plan, and the
// queue of reply bytes on their way to the host. No driver types: the library's exported
// functions translate to and from this class, and tests drive it directly.
//
// Time is passed in by the caller (nanoseconds on any monotonic scale). Reply bytes pass through
// the bridge's receive side (bridge_chip.h): with its model on, they reach the host in packets as
// the chip sends them; with it off (the default), each reply as soon as its last byte is off the
// wire. In instant mode every reply byte is available at once and the bridge's delay is only
// counted (UnitStats::bridgeNs); in real mode the caller waits for the moment the host has them.
#pragma once

#include "bridge_chip.h"
#include "faults.h"
#include "flash.h"
#include "frame.h"
#include "timing.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qxsim {

// The link check's reply payload: device type 121, bridge revision, controller revision.
inline constexpr std::uint8_t kLinkReply[3] = {0x79, 0x01, 0x04};
// The reply code that badcode uses: neither ACK nor NACK.
constexpr std::uint8_t kBadReplyCode = 0x06;
// The byte that replaces the start byte (badsof) or the closing byte (badeof).
constexpr std::uint8_t kBadFrameByte = 0x00;
// oversize: a header announcing 511 payload bytes, then this many filler bytes.
constexpr std::size_t kOversizeFiller = 16;

struct UnitStats {
    std::uint64_t requests = 0;
    std::uint64_t bytesOut = 0; // host to unit, accepted writes
    std::uint64_t bytesIn = 0;  // unit to host, every reply byte sent
    std::uint64_t wireNs = 0;
    std::uint64_t flashNs = 0;
    bool bridge = false;        // the bridge model was on
    std::uint64_t bridgeNs = 0; // how much later replies reached the host than the wire had them
};

// What one request would be answered with, and the flash time it costs when carried out.
struct Outcome {
    std::uint8_t code = kNack;
    std::vector<std::uint8_t> payload;
    std::uint64_t flashNs = 0;
};

class Unit {
  public:
    struct WriteResult {
        std::uint32_t status = 0; // 0: accepted; else the failure status of the write
        bool vanished = false;    // the unit is gone (status is then the I/O error)
        std::uint64_t wireNs = 0; // how long the written bytes take on the wire
    };

    Flash& GetFlash() { return flash_; }
    const Flash& GetFlash() const { return flash_; }
    void SetTiming(Timing timing) { timing_ = timing; }
    Timing GetTiming() const { return timing_; }
    // The bridge's receive side; its settings may change at any time (see bridge_chip.h).
    BridgeChip& Bridge() { return chip_; }
    const BridgeChip& Bridge() const { return chip_; }

    // Replaces the plan, restarts the request count and brings a vanished unit back.
    void SetFaults(FaultPlan plan);
    std::uint32_t RequestCount() const { return requests_; }
    bool Vanished() const { return vanished_; }

    // Bytes from the host, parsed as a stream. Each completed frame is one request.
    WriteResult HostWrite(const std::uint8_t* data, std::size_t count, std::uint64_t nowNs);

    std::size_t Queued() const;
    // Bytes that the host has by `nowNs` (all queued bytes in instant mode).
    std::size_t Ready(std::uint64_t nowNs) const;
    // When the host will have the first `count` queued bytes (0 in instant mode); empty if fewer
    // are queued.
    std::optional<std::uint64_t> ArrivalOf(std::size_t count) const;
    // Takes up to `max` bytes that the host has.
    std::size_t Take(std::uint8_t* out, std::size_t max, std::uint64_t nowNs);
    // The pending readfail status (0 if none), cleared by taking it.
    std::uint32_t TakeReadFailure();
    // Discards the receive queue (in the bridge too); returns the number of bytes dropped.
    std::size_t PurgeReceive(std::uint64_t nowNs = 0);
    // A new open: drops a partial request, queued replies and a pending read failure.
    void ResetLink(std::uint64_t nowNs = 0);

    const UnitStats& Stats() const { return stats_; }

    // The normal answer to `frame`; with apply, write and erase also change the flash.
    Outcome Execute(const Frame& frame, bool apply);

  private:
    // Handles one request; false when it ends the write (writefail or vanish), with `result` set.
    bool Request(const Frame& frame, std::uint64_t startNs, WriteResult& result);
    std::vector<std::uint8_t> FaultyReply(FaultKind kind, const Frame& frame,
                                          const Outcome& normal) const;

    Flash flash_;
    FrameParser parser_;
    FaultPlan plan_;
    Timing timing_ = Timing::Instant;
    std::uint32_t requests_ = 0;
    bool vanished_ = false;
    std::uint32_t pendingReadFailure_ = 0;
    BridgeChip chip_{BridgeSettings{false}};
    std::uint64_t busyUntilNs_ = 0;
    // The host's time as the model sees it: when it last took bytes. In instant mode it runs
    // ahead of the caller's clock, so that the next request starts after the reply it answers.
    std::uint64_t hostNs_ = 0;
    // When the host's last byte has crossed the wire: a write that comes in pieces (as a browser
    // hands a request to the line) takes as long as the whole request would.
    std::uint64_t hostWireNs_ = 0;
    UnitStats stats_;
};

} // namespace qxsim
