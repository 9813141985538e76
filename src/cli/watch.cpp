// The station loop. This thread takes the watch's arrivals and departures, starts the workers
// (through the pool, worker_pool.h), collects their ends and draws; each running worker's output
// is read by a thread of its own.
#include "watch.h"

#include "os.h"
#include "progress_line.h"
#include "report.h"
#include "run_summary.h"
#include "run_words.h"
#include "watch_display.h"
#include "worker_pool.h"
#include "worker_pump.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qxcli {

namespace {

using Clock = std::chrono::steady_clock;

// How often the loop wakes to redraw and to look for a stop request.
constexpr std::int64_t kTurnMs = 150;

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
constexpr auto kInUseRetry = std::chrono::seconds(1);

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
    // Writes a finished run's record to the report and the unit's record file; a record that
    // can't be written halts the station.
    void WriteRecord(const Station& station, const std::string& line);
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
    const char* mode_ = "--yes";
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

void StationLoop::Say(const std::string& text) {
    std::fputs(text.c_str(), config_.human);
    std::fflush(config_.human);
}

void StationLoop::Event(const std::string& text) {
    const auto now = std::chrono::system_clock::now();
    const std::tm local = plat::os::LocalTime(std::chrono::system_clock::to_time_t(now));
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
    Say(stamp + text);
}

int StationLoop::Running() const {
    int running = 0;
    for (const Station* station : order_) {
        running += station->running ? 1 : 0;
    }
    return running;
}

bool StationLoop::Stopping() const {
    const int max = config_.options.max;
    return halted_ || config_.HungUp() || config_.StopRequested() || (max > 0 && finished_ >= max);
}

void StationLoop::Halt(const std::string& why) {
    if (halted_) {
        return;
    }
    halted_ = true;
    Say("\nqxflash: stopping: " + why + "; no new runs; " + std::to_string(Running()) +
        " running unit(s) finish their runs\n");
    block_ = LiveBlock{};
}

Station* StationLoop::Find(const plat::SeenDevice& device, plat::DeviceEvent::Kind kind) {
    const std::string key = UnitKey(device.serial, device.location);
    Station* alone = nullptr;
    int ofSerial = 0;
    for (Station* station : order_) {
        if (station->Key() == key) {
            return station;
        }
        if (station->unit.serial != device.serial) {
            continue;
        }
        if (kind == plat::DeviceEvent::Kind::Arrived && !station->present && !station->running) {
            alone = alone == nullptr ? station : alone;
        } else if (kind != plat::DeviceEvent::Kind::Arrived && station->present) {
            alone = station;
            ++ofSerial;
        }
    }
    if (kind != plat::DeviceEvent::Kind::Arrived) {
        return ofSerial == 1 ? alone : nullptr;
    }
    if (alone != nullptr) {
        return alone;
    }
    auto station = std::make_unique<Station>();
    station->unit.serial = device.serial;
    station->unit.location = device.location;
    // A second unit with this serial number (or one with none) is told apart by its location,
    // in its name and its files; the first one keeps its plain name.
    station->unit.shared =
        device.serial.empty() ||
        std::any_of(order_.begin(), order_.end(), [&device](const Station* other) {
            return other->unit.serial == device.serial;
        });
    order_.push_back(station.get());
    stations_.push_back(std::move(station));
    return order_.back();
}

void StationLoop::Handle(const plat::DeviceEvent& event, bool atStart) {
    Station* found = Find(event.device, event.kind);
    if (found == nullptr) {
        return;
    }
    Station& station = *found;
    if (event.kind == plat::DeviceEvent::Kind::Changed) {
        station.held = event.device.held;
        return;
    }
    const std::string where = UnitName(station.unit) + " " + LocationText(event.device.location);
    if (event.kind == plat::DeviceEvent::Kind::Left) {
        station.present = false;
        station.wanted = false;
        station.held = false;
        if (station.running) {
            station.unpluggedDuringRun = true;
        }
        if (!config_.live) {
            Event(where + ": unplugged\n");
        }
        return;
    }
    station.unit.description = event.device.description;
    station.unit.location = event.device.location;
    station.isUnit = config_.isUnit(station.unit.description);
    station.present = true;
    station.held = event.device.held;
    if (!station.isUnit) {
        const std::lock_guard<std::mutex> lock(mutex_);
        station.result = "ignored: not a unit (" + station.unit.description + ")";
        if (!config_.live) {
            Event(where + ": " + station.result + "\n");
        }
        return;
    }
    ++station.plugIns;
    station.wanted = !atStart;
    station.retryAt = {};
    if (!config_.live && !atStart) {
        Event(where + ": plugged in\n");
    }
}

void StationLoop::Take(Station& station, const WorkerMessage& message) {
    if (message.kind != WorkerMessage::Kind::Progress) {
        return;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    const ProgressEvent& event = message.progress;
    station.step = std::to_string(event.step) + " " + StageName(event.stage);
    // The whole run's fraction; a worker that does not send one has its stage's.
    const double done =
        event.overall > 0 || event.secondsLeft >= 0 ? event.overall : event.Fraction();
    station.percent = std::max(station.percent, static_cast<int>(done * 100));
    if (!config_.live && event.step != station.lastStep) {
        Event(UnitName(station.unit) + ": step " + std::to_string(event.step) + ", " +
              StageName(event.stage) + "\n");
    }
    station.lastStep = event.step;
}

void StationLoop::Start(Station& station) {
    station.wanted = false;
    station.unpluggedDuringRun = false;
    station.lookedAfterEnd = false;
    ++station.runs;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        station.lastStep = 0;
        station.step.clear();
        station.percent = 0;
        station.result = "updating";
    }
    station.running = true;
    // The worker hears a stop request from this program (it passes it on), not from the
    // terminal: a Ctrl+C stops the station and its running workers at their next request.
    Station* raw = &station;
    std::string filesError;
    if (pool_->Start(
            station.unit, mode_, [this, raw](const WorkerMessage& message) { Take(*raw, message); },
            &filesError)) {
        if (!config_.live) {
            Event(UnitName(station.unit) + ": worker started (run " + std::to_string(station.runs) +
                  ")\n");
        }
    } else if (!filesError.empty()) {
        // Not started: the unit is as it was, and nothing is recorded of it.
        station.running = false;
        --station.runs;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            station.result = "not started: its log can't be written";
            station.percent = -1;
        }
        Halt(filesError);
    }
}

void StationLoop::StartDue() {
    if (Stopping()) {
        return;
    }
    const int max = config_.options.max;
    const Clock::time_point now = Clock::now();
    for (Station* station : order_) {
        if (!station->wanted || !station->present || station->running) {
            continue;
        }
        if (station->held || now < station->retryAt) {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (station->result != kInUse && !config_.live) {
                Event(UnitName(station->unit) + ": " + kInUse + "\n");
            }
            station->result = kInUse;
            continue;
        }
        if (max > 0 && finished_ + Running() >= max) {
            return;
        }
        Start(*station);
    }
}

void StationLoop::WriteRecord(const Station& station, const std::string& line) {
    std::string error;
    if (!pool_->WriteUnitRecord(station.unit, line, error)) {
        Halt(error);
    }
    if (config_.record) {
        errno = 0;
        if (!config_.record(line)) {
            const std::string report =
                config_.options.report.empty() ? "(standard output)" : config_.options.report;
            Halt("cannot write the report '" + report +
                 "': " + std::strerror(errno != 0 ? errno : EIO));
        }
    }
}

void StationLoop::Finish(Station& station) {
    WorkerEnd end = pool_->Finish(station.Key());
    RunResult& run = end.result.run;
    station.running = false;
    if (!end.logError.empty()) {
        Halt(end.logError);
    }
    // Another program (a second station) took the unit between the look and the open: that was
    // no run of ours. The unit is waited for and started again once it is free.
    if (run.outcome == RunOutcome::Failed && IsUnitInUse(run.failure) && !run.programmed &&
        !run.imageIncomplete && station.present && !station.unpluggedDuringRun) {
        --station.runs;
        station.wanted = true;
        station.retryAt = Clock::now() + kInUseRetry;
        const std::lock_guard<std::mutex> lock(mutex_);
        station.result = kInUse;
        station.step.clear();
        station.percent = -1;
        return;
    }
    // Gone when the run ended: the end was the unplug, whatever the worker made of it.
    const bool pulledOut =
        run.outcome != RunOutcome::Done && (station.unpluggedDuringRun || !station.present);
    if (pulledOut) {
        run.outcome = RunOutcome::Interrupted;
        run.failure = Failure::None;
        run.errorText = kUnpluggedDuringRun;
    }
    UnitRecord record = RecordOf(end.result);
    if (pulledOut) {
        record.reason = kUnpluggedDuringRun;
    }
    std::string shown;
    switch (run.outcome) {
    case RunOutcome::Done:
        ++(run.programmed ? tally_.updated : tally_.upToDate);
        shown = OutcomeLine(run, "");
        if (run.programmed) {
            shown += " v" + record.versionBefore + " -> v" + record.versionAfter;
        }
        break;
    case RunOutcome::Interrupted:
        ++tally_.interrupted;
        cutShort_ = cutShort_ || !pulledOut;
        shown = pulledOut ? std::string(OutcomeWord(run.outcome)) + ": " + kUnpluggedDuringRun +
                                ", " + kUpdateAgainWhenBack
                          : OutcomeLine(run, "");
        break;
    default:
        ++tally_.failed;
        shown = OutcomeLine(run, ReasonOf(run));
        break;
    }
    const StationFields fields{station.unit.location, station.plugIns, station.runs,
                               station.lastResult, AdviceFor(run, false)};
    WriteRecord(station, RecordToJson(record, config_.toolVersion, &fields));
    ++finished_;
    if (!station.versionBefore) {
        station.versionBefore = run.versionBefore;
    }
    station.last = run;
    station.lastReason = ReasonOf(run);
    station.lastUnplugged = pulledOut;
    station.runWords.emplace_back(OutcomeWord(run.outcome));
    station.took += end.took;
    station.lastResult = record.result;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        station.result = shown;
        station.step.clear();
        station.percent = run.outcome == RunOutcome::Done ? 100 : station.percent;
    }
    if (!config_.live) {
        Event(UnitName(station.unit) + ": " + shown + "\n");
    }
}

// Collects the workers that ended. A run that failed while the unit still seemed present waits
// for one fresh look first: an unplug ends the run at once, and the next poll may not have
// seen it yet. Returns true when a look was asked for.
bool StationLoop::CollectEnded() {
    bool look = false;
    for (Station* station : order_) {
        if (!station->running) {
            continue;
        }
        int status = 0;
        if (!pool_->Ended(station->Key(), &status)) {
            continue;
        }
        if (status != kExitCompleted && station->present && !station->unpluggedDuringRun &&
            !station->lookedAfterEnd) {
            station->lookedAfterEnd = true;
            look = true;
            continue;
        }
        Finish(*station);
    }
    if (look) {
        config_.watch->LookNow();
    }
    return look;
}

void StationLoop::Draw(bool force) {
    const Clock::time_point now = Clock::now();
    const double hours = std::chrono::duration<double>(now - began_).count() / 3600.0;
    tally_.unitsPerHour = hours > 0 ? (tally_.updated + tally_.upToDate) / hours : 0;
    if (!config_.live || (!force && now - lastDraw_ < std::chrono::milliseconds(kTurnMs))) {
        return;
    }
    lastDraw_ = now;
    std::vector<std::string> lines;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const Station* station : order_) {
            StationLine line;
            line.serial = UnitName(station->unit);
            line.location = station->unit.location;
            line.step = station->step;
            line.percent = station->isUnit ? station->percent : -1;
            line.result = station->result.empty() && !station->present ? "unplugged"
                          : !station->present && !station->running
                              ? station->result + " (unplugged)"
                              : station->result;
            lines.push_back(FormatStationLine(line, config_.width));
        }
    }
    lines.push_back(FormatTally(tally_));
    Say(block_.Redraw(lines));
}

int StationLoop::Prepare() {
    if (!config_.options.yes && !config_.options.check && !config_.ask) {
        Say("qxflash: --watch asks once before it programs, and there is no terminal to ask: "
            "--yes programs every unit, --check only verifies\n");
        return kExitUsage;
    }
    mode_ = config_.options.check ? "--check" : "--yes";
    logDir_ = config_.options.logDir.empty() ? DefaultLogDir() : config_.options.logDir;
    return CreateLogDir(logDir_) ? kExitCompleted : kExitCannotCreate;
}

int StationLoop::Run() {
    if (const int refused = Prepare(); refused != kExitCompleted) {
        return refused;
    }
    pool_ = std::make_unique<WorkerPool>(config_, logDir_);
    // What is connected now: everything that the first look (and its debounce, if any) finds.
    plat::DeviceWatch& watch = *config_.watch;
    const std::int64_t settled = watch.Clock().NowMs() + config_.timing.debounceMs;
    std::vector<plat::DeviceEvent> events;
    do {
        if (!watch.Next(settled, events)) {
            // The watch has said why; without a list nothing is known of what is connected.
            Say("qxflash: the station did not start: the device list failed; nothing was "
                "programmed\n");
            return kExitFailed;
        }
        for (const plat::DeviceEvent& event : events) {
            Handle(event, true);
        }
    } while (watch.Clock().NowMs() < settled);
    std::vector<Station*> atStart;
    std::string names;
    for (Station* station : order_) {
        if (station->isUnit && station->present) {
            atStart.push_back(station);
            names += (names.empty() ? "" : ", ") + UnitName(station->unit) + " (" +
                     LocationText(station->unit.location) + ")";
        }
    }
    if (!atStart.empty()) {
        Say("qxflash: " + std::to_string(atStart.size()) + " unit(s) connected now: " + names +
            "\n");
    }
    for (const Station* station : order_) {
        if (!station->isUnit) {
            Say("qxflash: " + UnitName(station->unit) + " " + LocationText(station->unit.location) +
                " is ignored: not a unit (" + station->unit.description + ")\n");
        }
    }
    if (!config_.options.yes && !config_.options.check && !config_.ask(kWatchQuestion)) {
        Say("qxflash: the station did not start; nothing was programmed\n");
        return kExitNotContinued;
    }
    bool takeConnected = config_.options.yes || config_.options.check;
    if (!atStart.empty() && !takeConnected && config_.ask) {
        takeConnected = config_.ask("update the " + std::to_string(atStart.size()) +
                                    " unit(s) connected now as well? [y/N] ");
    }
    for (Station* station : atStart) {
        station->wanted = takeConnected;
        station->leftAlone = !takeConnected;
        if (!takeConnected) {
            station->result = kLeftAlone;
        }
    }
    Say("qxflash: waiting for units (" +
        std::string(mode_ == std::string("--check") ? "checking only"
                                                    : "programming out-of-date units") +
        "); logs in " + logDir_ + "; Ctrl+C ends\n");

    Draw(true);
    bool saidStop = false;
    bool watchFailed = false;
    bool hungUp = false;
    for (;;) {
        if (!hungUp && !saidStop && config_.HungUp()) {
            hungUp = true;
            Say("\nqxflash: the terminal hung up: no new runs; " + std::to_string(Running()) +
                " running unit(s) finish their runs\n");
            block_ = LiveBlock{};
        }
        if (!saidStop && !halted_ && config_.StopRequested()) {
            saidStop = true;
            Say("\nqxflash: stopping: no new runs; " + std::to_string(Running()) +
                " running unit(s) stop at their next request\n");
            block_ = LiveBlock{};
        }
        StartDue();
        const bool looking = CollectEnded();
        if (Stopping() && Running() == 0) {
            break;
        }
        const std::int64_t deadline = watch.Clock().NowMs() + (looking ? 0 : kTurnMs);
        if (watchFailed) {
            events.clear();
            watch.Clock().WaitUntil(deadline);
        } else if (!watch.Next(deadline, events)) {
            watchFailed = true;
            Halt("the device list keeps failing");
        }
        for (const plat::DeviceEvent& event : events) {
            Handle(event, false);
        }
        Draw(false);
    }
    Draw(true);
    // Every unit once, with its last run; a device that is not a unit is no part of it.
    std::vector<UnitSummary> units;
    for (const Station* station : order_) {
        if (!station->isUnit) {
            continue;
        }
        UnitSummary unit;
        unit.serial = UnitName(station->unit);
        unit.versionBefore = station->versionBefore ? VersionText(*station->versionBefore) : "";
        unit.last = station->last;
        unit.reason = station->lastReason;
        unit.unplugged = station->lastUnplugged;
        unit.leftAlone = station->runs == 0;
        unit.runs = station->runWords;
        unit.duration = station->took;
        units.push_back(std::move(unit));
    }
    // Ctrl+C is how a station ends: only a run that it cut short makes the end an interruption.
    const Summary summary = Summarize(units, cutShort_, true);
    Say(summary.text);
    if (halted_ && summary.exitStatus != kExitInterrupted) {
        return kExitFailed;
    }
    return summary.exitStatus;
}

} // namespace

int RunWatch(const WatchConfig& config) {
    StationLoop loop(config);
    return loop.Run();
}

} // namespace qxcli
