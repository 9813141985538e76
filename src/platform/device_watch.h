// Hot-plug detection for station mode: which FTDI devices arrive and leave while a program runs.
//
// A watch reports an arrival once a device has been seen for the debounce time, and a departure
// as soon as it is missed. By default there is no debounce: where the OS announces a device, its
// USB stack has debounced the plug already, and a unit that goes again right after it came is
// handled as any unplug (its run is interrupted, and it is updated again on its return). D2XX has
// no hot-plug event, so the polling watch enumerates every 250 ms (a setting) through a function
// the caller gives it (the program's own device list); a platform's arrival notification
// (Windows) or event source (udev) makes it look at once. The time source is injectable, so tests
// run the watch in simulated time.
//
// Threads: Next() is called from one thread; Wake() and LookNow() from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace plat {

struct SeenDevice {
    std::string serial;
    std::string description;
    std::uint32_t location = 0; // with the serial number, the key: units may share a number
    std::string node;           // the tty node where the backend names it
    bool held = false;          // another program has it open
};

// The key of a device in a watch: its serial number and its USB location, so that two units
// with one serial number (EEPROMs never programmed) are two devices.
std::string DeviceKey(const SeenDevice& device);

struct DeviceEvent {
    // Changed: a present device was taken or let go by a program (`held`).
    enum class Kind { Arrived, Left, Changed };
    Kind kind = Kind::Arrived;
    SeenDevice device;
    std::int64_t firstSeenMs = 0; // Arrived: when the device was first seen
    std::int64_t atMs = 0;        // when the watch reported it
};

// Milliseconds and an interruptible wait.
class WatchClock {
  public:
    virtual ~WatchClock() = default;
    virtual std::int64_t NowMs() = 0;
    // Waits until `deadlineMs` or until Wake() (a wake before the wait ends the next wait).
    virtual void WaitUntil(std::int64_t deadlineMs) = 0;
    virtual void Wake() = 0;
};

// The steady clock with a condition variable.
class SteadyWatchClock : public WatchClock {
  public:
    std::int64_t NowMs() override;
    void WaitUntil(std::int64_t deadlineMs) override;
    void Wake() override;

  private:
    std::mutex mutex_;
    std::condition_variable woken_;
    bool wake_ = false;
};

struct WatchTiming {
    std::int64_t pollMs = 250;
    std::int64_t debounceMs = 0;
    // How long a device list may keep failing before the watch gives up. Until then each failed
    // look keeps the last list that was had: a list that fails for a moment is no unplug.
    std::int64_t failingMs = 5000;
};

// Turns successive device lists into arrivals and departures.
class Debouncer {
  public:
    explicit Debouncer(std::int64_t debounceMs) : debounceMs_(debounceMs) {}
    std::vector<DeviceEvent> Update(std::int64_t nowMs, const std::vector<SeenDevice>& devices);
    // When a device seen but not yet reported is due; INT64_MAX when none is waiting.
    std::int64_t NextDueMs() const;

  private:
    struct Pending {
        SeenDevice device;
        std::int64_t firstSeenMs = 0;
    };
    std::int64_t debounceMs_;
    std::map<std::string, Pending> pending_;
    std::map<std::string, SeenDevice> present_;
};

class DeviceWatch {
  public:
    virtual ~DeviceWatch() = default;
    // Returns what changed, once something did, at the next look, or at `deadlineMs`, whichever
    // comes first (an empty list when nothing changed). False when the watch has failed (its
    // error callback has said why), and from then on.
    virtual bool Next(std::int64_t deadlineMs, std::vector<DeviceEvent>& events) = 0;
    // Ends a waiting Next() early.
    virtual void Wake() = 0;
    // Makes the next Next() look at the devices at once (a worker ended; an arrival notice).
    virtual void LookNow() = 0;
    virtual WatchClock& Clock() = 0;
};

// Lists the devices now; false with `error` when the driver can't be asked.
using DeviceLister = std::function<bool(std::vector<SeenDevice>& devices, std::string& error)>;

// The polling watch. `clock` must outlive it. It fails, and says why through `error` once, when
// its first look can't list the devices (a driver that can't be loaded: nothing is known of what
// is connected) or when the list has kept failing for the timing's `failingMs`.
std::unique_ptr<DeviceWatch> MakePollingWatch(DeviceLister lister, WatchClock& clock,
                                              WatchTiming timing = {},
                                              std::function<void(const std::string&)> error = {});

// The platform's best watch: the polling watch, woken early on Linux by udev's monitor and on
// Windows by the device-arrival notification; polling alone where those can't be had.
std::unique_ptr<DeviceWatch> MakeDeviceWatch(DeviceLister lister, WatchClock& clock,
                                             WatchTiming timing,
                                             std::function<void(const std::string&)> error);

} // namespace plat
