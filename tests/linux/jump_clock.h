// Simulated time that runs fast: the tick count jumps `stepMs` every `readsPerStep` reads. The
// tty read's time-outs then pass after a few short polls instead of seconds of wall time, and
// busy waits (which need two equal readings in a row) still end.
#pragma once

#include "platform.h"

#include <cstdint>

namespace qxtest {

class JumpClock {
  public:
    explicit JumpClock(std::uint32_t stepMs, std::uint32_t readsPerStep = 4)
        : stepMs_(stepMs), readsPerStep_(readsPerStep) {
        plat::SetTickSource(&JumpClock::Read, this);
    }
    ~JumpClock() { plat::SetTickSource(nullptr, nullptr); }
    JumpClock(const JumpClock&) = delete;
    JumpClock& operator=(const JumpClock&) = delete;

    std::uint32_t Peek() const {
        return kStart + static_cast<std::uint32_t>(reads_ / readsPerStep_) * stepMs_;
    }

  private:
    static constexpr std::uint32_t kStart = 1000;

    static std::uint32_t Read(void* context) {
        auto* clock = static_cast<JumpClock*>(context);
        const std::uint32_t value = clock->Peek();
        ++clock->reads_;
        return value;
    }

    std::uint32_t stepMs_;
    std::uint32_t readsPerStep_;
    std::uint64_t reads_ = 0;
};

} // namespace qxtest
