// The station loop of --watch (watch.h) inside: its rows of devices and the loop itself, whose
// work is split over watch.cpp (the session: start, questions, drawing, summary) and
// watch_units.cpp (the devices and their runs: arrivals, starts, ends, records).
#pragma once

#include "watch.h"
#include "watch_display.h"
#include "worker_pool.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qxcli::station {

using Clock = std::chrono::steady_clock;

// How often the loop wakes to redraw and to look for a stop request.
inline constexpr std::int64_t kTurnMs = 150;

struct Station {
    PoolUnit unit; // serial number, location (where it was seen last), description
    bool isUnit = false;
    bool present = false;
    bool held = false;      // another program has it open: waited for, not started
    bool wanted = false;    // to be updated while present: set by an arrival, cleared by a start
    bool leftAlone = false; // connected at the start and not to be updated then
    int plugIns = 0;        // arrivals seen in this session
    int runs = 0;
    std::string lastResult;    // the record's result of the previous run in this session
    Clock::time_point retryAt; // a start that found the unit in use waits until then
    // The run in progress (or ended and not yet collected).
    bool running = false;
    bool unpluggedDuringRun = false;
    bool lookedAfterEnd = false;
    // What the summary shows: the runs so far and how the last one ended.
    std::optional<std::uint16_t> versionBefore;
    RunResult last;
    std::string lastReason;
    bool lastUnplugged = false;
    std::vector<std::string> runWords;
    Clock::duration took{};
    // Guarded by the station's mutex while a worker runs.
    int lastStep = 0;
    std::string step;
    int percent = -1;
    std::string result;

    std::string Key() const { return UnitKey(unit.serial, unit.location); }
};

// How long a unit that another program held at its start waits before the next try.
inline constexpr auto kInUseRetry = std::chrono::seconds(1);

inline constexpr const char* kInUse = "in use by another program: waiting";

class StationLoop {
  public:
    explicit StationLoop(const WatchConfig& config) : config_(config) {}

    int Run();

  private:
    // Refuses without --yes or --check and no one to ask (64), or without a log folder (73);
    // 0 to go on.
    int Prepare();
    void Handle(const plat::DeviceEvent& event, bool atStart);
    // The row of the device: the one at its location, else (arriving) one of its serial number
    // that is gone (a unit moved to another port) or a new one, else (leaving or changing) the
    // only present one of its serial number; null for a device never seen.
    Station* Find(const plat::SeenDevice& device, plat::DeviceEvent::Kind kind);
    void StartDue();
    void Start(Station& station);
    bool CollectEnded();
    void Finish(Station& station);
    void Draw(bool force);
    void Say(const std::string& text);
    // A line of the plain mode: with the local time before it.
    void Event(const std::string& text);
    void Take(Station& station, const WorkerMessage& message);
    int Running() const;
    bool Stopping() const;
    // Takes no new unit from now on, for `why`; the running ones finish their runs, and the exit
    // status says that the station failed.
    void Halt(const std::string& why);

    const WatchConfig& config_;
    std::string logDir_;
    RunMode mode_ = RunMode::Program;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Station>> stations_; // display order: first seen first
    std::vector<Station*> order_;
    std::unique_ptr<WorkerPool> pool_;
    int finished_ = 0;      // runs
    bool cutShort_ = false; // a run was interrupted by a stop request (not an unplug)
    Tally tally_;
    Clock::time_point began_ = Clock::now();
    LiveBlock block_;
    Clock::time_point lastDraw_;
    bool halted_ = false;
};

} // namespace qxcli::station
