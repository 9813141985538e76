// The debouncer, the steady clock and the polling watch.
#include "device_watch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>

namespace plat {

// Turns repeated device listings into arrival and departure events. Each pass of Next() reads the
// clock and either looks, returns, or sleeps until the nearest of the caller's deadline, the next
// poll and the next debounce due. A look passes the lister's result to the debouncer, which
// remembers between looks which serials are waiting and which are reported. Wake() and LookNow()
// set a flag first and then wake the clock, so the loop finds the reason when it runs again.
std::int64_t SteadyWatchClock::NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SteadyWatchClock::WaitUntil(std::int64_t deadlineMs) {
    const std::chrono::steady_clock::time_point deadline{std::chrono::milliseconds(deadlineMs)};
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate ignores spurious wakeups and returns at once if Wake() came before the wait.
    // Clearing the flag afterwards makes one wake end one wait.
    woken_.wait_until(lock, deadline, [this] { return wake_; });
    wake_ = false;
}

void SteadyWatchClock::Wake() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        wake_ = true;
    }
    woken_.notify_all();
}

std::string DeviceKey(const SeenDevice& device) {
    return device.serial + '\n' + std::to_string(device.location);
}

std::vector<DeviceEvent> Debouncer::Update(std::int64_t nowMs,
                                           const std::vector<SeenDevice>& devices) {
    std::vector<DeviceEvent> events;
    std::map<std::string, bool> seen;
    for (const SeenDevice& device : devices) {
        seen[DeviceKey(device)] = true;
    }
    for (auto it = present_.begin(); it != present_.end();) {
        if (seen.count(it->first) == 0) {
            events.push_back({DeviceEvent::Kind::Left, it->second, 0, nowMs});
            it = present_.erase(it);
        } else {
            ++it;
        }
    }
    // A device that went again before its debounce time was only a bounce.
    for (auto it = pending_.begin(); it != pending_.end();) {
        it = seen.count(it->first) == 0 ? pending_.erase(it) : std::next(it);
    }
    for (const SeenDevice& device : devices) {
        const std::string key = DeviceKey(device);
        if (const auto known = present_.find(key); known != present_.end()) {
            if (known->second.held != device.held) {
                known->second.held = device.held;
                events.push_back({DeviceEvent::Kind::Changed, device, 0, nowMs});
            }
            continue;
        }
        const auto found = pending_.find(key);
        const std::int64_t firstSeen = found == pending_.end() ? nowMs : found->second.firstSeenMs;
        if (nowMs - firstSeen >= debounceMs_) {
            events.push_back({DeviceEvent::Kind::Arrived, device, firstSeen, nowMs});
            present_[key] = device;
            if (found != pending_.end()) {
                pending_.erase(found);
            }
        } else if (found == pending_.end()) {
            pending_[key] = {device, nowMs};
        }
    }
    return events;
}

std::int64_t Debouncer::NextDueMs() const {
    std::int64_t due = INT64_MAX;
    for (const auto& entry : pending_) {
        due = std::min(due, entry.second.firstSeenMs + debounceMs_);
    }
    return due;
}

namespace {

class PollingWatch : public DeviceWatch {
  public:
    PollingWatch(DeviceLister lister, WatchClock& clock, WatchTiming timing,
                 std::function<void(const std::string&)> error)
        : lister_(std::move(lister)), clock_(clock), timing_(timing), error_(std::move(error)),
          debouncer_(timing.debounceMs) {}

    bool Next(std::int64_t deadlineMs, std::vector<DeviceEvent>& events) override {
        events.clear();
        for (;;) {
            if (failed_) {
                return false;
            }
            const std::int64_t now = clock_.NowMs();
            if (lookNow_.exchange(false) || now >= nextLookMs_ || now >= debouncer_.NextDueMs()) {
                Look(now, events);
                return !failed_;
            }
            if (now >= deadlineMs || woken_.exchange(false)) {
                return true;
            }
            clock_.WaitUntil(std::min({deadlineMs, nextLookMs_, debouncer_.NextDueMs()}));
        }
    }

    void Wake() override {
        woken_ = true;
        clock_.Wake();
    }

    void LookNow() override {
        lookNow_ = true;
        clock_.Wake();
    }

    WatchClock& Clock() override { return clock_; }

  private:
    void Look(std::int64_t now, std::vector<DeviceEvent>& events) {
        std::vector<SeenDevice> devices;
        std::string problem;
        if (lister_(devices, problem)) {
            listed_ = true;
            failingSinceMs_ = INT64_MIN;
            events = debouncer_.Update(now, devices);
        } else {
            if (failingSinceMs_ == INT64_MIN) {
                failingSinceMs_ = now;
            }
            // The last list stands meanwhile: no departures, no arrivals.
            if (!listed_ || now - failingSinceMs_ >= timing_.failingMs) {
                failed_ = true;
                if (error_) {
                    error_(problem);
                }
            }
        }
        // Looks in between (a debounce due, LookNow) keep the polls on their grid, so that the
        // time from a plug-in to the next poll stays spread over the whole period.
        if (nextLookMs_ == INT64_MIN) {
            nextLookMs_ = now + timing_.pollMs;
        }
        while (nextLookMs_ <= now) {
            nextLookMs_ += timing_.pollMs;
        }
    }

    DeviceLister lister_;
    WatchClock& clock_;
    WatchTiming timing_;
    std::function<void(const std::string&)> error_;
    Debouncer debouncer_;
    std::int64_t nextLookMs_ = INT64_MIN;
    std::atomic<bool> lookNow_{false};
    std::atomic<bool> woken_{false};
    bool listed_ = false; // a look has listed the devices
    std::int64_t failingSinceMs_ = INT64_MIN;
    bool failed_ = false;
};

} // namespace

std::unique_ptr<DeviceWatch> MakePollingWatch(DeviceLister lister, WatchClock& clock,
                                              WatchTiming timing,
                                              std::function<void(const std::string&)> error) {
    return std::make_unique<PollingWatch>(std::move(lister), clock, timing, std::move(error));
}

} // namespace plat
