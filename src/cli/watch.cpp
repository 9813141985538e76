// The station loop. This thread takes the watch's arrivals and departures, starts the workers
// (through the pool, worker_pool.h), collects their ends and draws; each running worker's output
// is read by a thread of its own.
#include "watch.h"

#include "live_fit.h"
#include "os.h"
#include "progress_line.h"
#include "report.h"
#include "run_summary.h"
#include "run_words.h"
#include "watch_display.h"
#include "worker_pool.h"
#include "worker_pump.h"

#include <chrono>
#include <ctime>
#include <map>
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
    std::string serial;
    std::string description;
    std::uint32_t location = 0;
    bool unit = false;
    bool present = false;
    bool wanted = false;    // to be updated while present: set by an arrival, cleared by a start
    bool leftAlone = false; // connected at the start and not to be updated then
    int plugIns = 0;        // arrivals seen in this session
    int runs = 0;
    std::string lastResult; // the record's result of the previous run in this session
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
};

std::string LocationText(std::uint32_t location) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(location));
    return text;
}

class StationLoop {
  public:
    explicit StationLoop(const WatchConfig& config) : config_(config) {}

    int Run();

  private:
    // Refuses without --yes or --check and no one to ask (64), or without a log folder (73);
    // 0 to go on.
    int Prepare();
    void Handle(const plat::DeviceEvent& event, bool atStart);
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

    const WatchConfig& config_;
    std::string logDir_;
    const char* mode_ = "--yes";
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Station>> stations_;
    std::vector<Station*> order_; // display order: first seen first
    std::unique_ptr<WorkerPool> pool_;
    int finished_ = 0;      // runs
    bool cutShort_ = false; // a run was interrupted by a stop request (not an unplug)
    Tally tally_;
    Clock::time_point began_ = Clock::now();
    LiveBlock block_;
    Clock::time_point lastDraw_;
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
    return config_.StopRequested() || (max > 0 && finished_ >= max);
}

void StationLoop::Handle(const plat::DeviceEvent& event, bool atStart) {
    auto& slot = stations_[event.device.serial];
    if (!slot) {
        slot = std::make_unique<Station>();
        slot->serial = event.device.serial;
        order_.push_back(slot.get());
    }
    Station& station = *slot;
    const std::string where = station.serial + " " + LocationText(event.device.location);
    if (event.kind == plat::DeviceEvent::Kind::Left) {
        station.present = false;
        station.wanted = false;
        if (station.running) {
            station.unpluggedDuringRun = true;
            // One that still waits for its turn (--jobs) never starts.
            pool_->Withdraw(station.serial, "unplugged while it waited for its turn");
        }
        if (!config_.live) {
            Event(where + ": unplugged\n");
        }
        return;
    }
    station.description = event.device.description;
    station.location = event.device.location;
    station.unit = config_.isUnit(station.description);
    station.present = true;
    if (!station.unit) {
        const std::lock_guard<std::mutex> lock(mutex_);
        station.result = "ignored: not a unit (" + station.description + ")";
        if (!config_.live) {
            Event(where + ": " + station.result + "\n");
        }
        return;
    }
    ++station.plugIns;
    station.wanted = !atStart;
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
        Event(station.serial + ": step " + std::to_string(event.step) + ", " +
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
    if (pool_->Start(station.serial, station.description, mode_,
                     [this, raw](const WorkerMessage& message) { Take(*raw, message); }) &&
        !config_.live) {
        Event(station.serial +
              (pool_->Waiting(station.serial) ? ": waiting for its turn (run "
                                              : ": worker started (run ") +
              std::to_string(station.runs) + ")\n");
    }
}

void StationLoop::StartDue() {
    if (Stopping()) {
        return;
    }
    const int max = config_.options.max;
    for (Station* station : order_) {
        if (!station->wanted || !station->present || station->running) {
            continue;
        }
        if (max > 0 && finished_ + Running() >= max) {
            return;
        }
        Start(*station);
    }
}

void StationLoop::Finish(Station& station) {
    WorkerEnd end = pool_->Finish(station.serial);
    RunResult& run = end.result.run;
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
    if (config_.record) {
        const StationFields fields{station.location, station.plugIns, station.runs,
                                   station.lastResult};
        config_.record(RecordToJson(record, config_.toolVersion, &fields));
    }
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
    station.running = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        station.result = shown;
        station.step.clear();
        station.percent = run.outcome == RunOutcome::Done ? 100 : station.percent;
    }
    if (!config_.live) {
        Event(station.serial + ": " + shown + "\n");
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
        if (!pool_->Ended(station->serial, &status)) {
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
    std::vector<LiveLine> lines;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const Station* station : order_) {
            StationLine line;
            line.serial = station->serial;
            line.location = station->location;
            line.step = station->step;
            line.percent = station->unit ? station->percent : -1;
            line.result = station->result.empty() && !station->present ? "unplugged"
                          : !station->present && !station->running
                              ? station->result + " (unplugged)"
                              : station->result;
            if (station->running && pool_->Waiting(station->serial)) {
                line.result = "waiting for its turn"; // --jobs
            }
            lines.push_back({FormatStationLine(line, config_.width),
                             !station->running && station->runs > 0 &&
                                 station->last.outcome == RunOutcome::Done});
        }
    }
    Say(block_.Redraw(FitToHeight(lines, {FormatTally(tally_)}, config_.height)));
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
            break;
        }
        for (const plat::DeviceEvent& event : events) {
            Handle(event, true);
        }
    } while (watch.Clock().NowMs() < settled);
    std::vector<Station*> atStart;
    std::string names;
    for (Station* station : order_) {
        if (station->unit && station->present) {
            atStart.push_back(station);
            names += (names.empty() ? "" : ", ") + station->serial + " (" +
                     LocationText(station->location) + ")";
        }
    }
    if (!atStart.empty()) {
        Say("qxflash: " + std::to_string(atStart.size()) + " unit(s) connected now: " + names +
            "\n");
    }
    for (const Station* station : order_) {
        if (!station->unit) {
            Say("qxflash: " + station->serial + " " + LocationText(station->location) +
                " is ignored: not a unit (" + station->description + ")\n");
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
    for (;;) {
        if (!saidStop && config_.StopRequested()) {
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
        if (!watch.Next(deadline, events)) {
            break;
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
        if (!station->unit) {
            continue;
        }
        UnitSummary unit;
        unit.serial = station->serial;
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
    return summary.exitStatus;
}

} // namespace

int RunWatch(const WatchConfig& config) {
    StationLoop loop(config);
    return loop.Run();
}

} // namespace qxcli
