// The base of the platforms' device watches: the polling watch does the work, and a platform's
// own notices of devices that came or went (udev's monitor, Windows' device arrivals) only make
// it look at once instead of at its next poll. A platform's watch derives from it and calls
// Noticed() from its listening thread.
#pragma once

#include "device_watch.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace plat {

class NotifiedWatch : public DeviceWatch {
  public:
    bool Next(std::int64_t deadlineMs, std::vector<DeviceEvent>& events) override {
        return polling_->Next(deadlineMs, events);
    }
    void Wake() override { polling_->Wake(); }
    void LookNow() override { polling_->LookNow(); }
    WatchClock& Clock() override { return polling_->Clock(); }
    ~NotifiedWatch() override = default;

  protected:
    explicit NotifiedWatch(std::unique_ptr<DeviceWatch> polling) : polling_(std::move(polling)) {}
    NotifiedWatch(const NotifiedWatch&) = delete;
    NotifiedWatch& operator=(const NotifiedWatch&) = delete;
    NotifiedWatch(NotifiedWatch&&) = delete;
    NotifiedWatch& operator=(NotifiedWatch&&) = delete;

    // The platform noticed a device come or go: the polling watch looks at once (any thread).
    void Noticed() { polling_->LookNow(); }

  private:
    std::unique_ptr<DeviceWatch> polling_;
};

} // namespace plat
