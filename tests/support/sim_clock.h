// Simulated time for tests: installs a tick source that advances one millisecond every few reads,
// so busy waits finish at once in wall time while the waiting code sees time pass normally. A
// larger step makes time run fast: a read's time-out of seconds then passes after a few short
// polls, and busy waits (which need two equal readings in a row) still end.
#pragma once

#include "platform.h"

#include <cstdint>

namespace qxtest {

class SimClock {
  public:
    // The clock starts at `start` ms and advances `stepMs` after every `readsPerStep` reads.
    explicit SimClock(std::uint32_t start = 1000, std::uint32_t readsPerStep = 4,
                      std::uint32_t stepMs = 1)
        : start_(start), readsPerStep_(readsPerStep), stepMs_(stepMs) {
        plat::SetTickSource(&SimClock::Read, this);
    }
    ~SimClock() { plat::SetTickSource(nullptr, nullptr); }
    SimClock(const SimClock&) = delete;
    SimClock& operator=(const SimClock&) = delete;

    // The current reading, without counting as a read.
    std::uint32_t Peek() const {
        return start_ + static_cast<std::uint32_t>(reads_ / readsPerStep_) * stepMs_;
    }
    std::uint64_t Reads() const { return reads_; }

  private:
    static std::uint32_t Read(void* context) {
        auto* clock = static_cast<SimClock*>(context);
        const std::uint32_t value = clock->Peek();
        ++clock->reads_;
        return value;
    }

    std::uint32_t start_;
    std::uint32_t readsPerStep_;
    std::uint32_t stepMs_;
    std::uint64_t reads_ = 0;
};

} // namespace qxtest
