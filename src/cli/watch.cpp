// The station loop. This thread takes the watch's arrivals and departures, starts the workers,
// collects their ends and draws; each running worker's output is read by a thread of its own.
#include "watch.h"

#include "CUSB_Flash.h"
#include "per_unit_path.h"
#include "progress_line.h"
#include "report.h"
#include "run_summary.h"
#include "watch_display.h"
#include "worker_process.h"
#include "worker_pump.h"
#include "worker_stream.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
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
    bool wanted = false; // to be updated while present: set by an arrival, cleared by a start
    int plugIns = 0;     // arrivals seen in this session
    int runs = 0;
    std::string lastResult; // of the previous run in this session
    // The run in progress (or ended and not yet collected).
    std::unique_ptr<WorkerProcess> worker;
    std::thread pump;
    bool running = false;
    bool unpluggedDuringRun = false;
    bool lookedAfterEnd = false;
    Clock::time_point begin;
    std::string startUtc;
    // Guarded by the station's mutex while the pump runs.
    bool ended = false;
    int exitStatus = -1;
    std::string startError;
    UnitRecord record; // from the worker's record message
    bool haveRecord = false;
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
    ~StationLoop() {
        for (auto& entry : stations_) {
            if (entry.second->pump.joinable()) {
                entry.second->pump.join();
            }
        }
    }
    StationLoop(const StationLoop&) = delete;
    StationLoop& operator=(const StationLoop&) = delete;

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
    int Running() const;
    bool Stopping() const;

    const WatchConfig& config_;
    std::string logDir_;
    const char* mode_ = "--yes";
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Station>> stations_;
    std::vector<Station*> order_; // display order: first seen first
    std::vector<SummaryRow> finished_;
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

int StationLoop::Running() const {
    int running = 0;
    for (const Station* station : order_) {
        running += station->running ? 1 : 0;
    }
    return running;
}

bool StationLoop::Stopping() const {
    const int max = config_.options.max;
    return (config_.stopRequested && config_.stopRequested()) ||
           (max > 0 && static_cast<int>(finished_.size()) >= max);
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
        }
        if (!config_.live) {
            Say(where + ": unplugged\n");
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
            Say(where + ": " + station.result + "\n");
        }
        return;
    }
    ++station.plugIns;
    station.wanted = !atStart;
    if (!config_.live && !atStart) {
        Say(where + ": plugged in\n");
    }
}

void StationLoop::Start(Station& station) {
    const std::string name = SafeName(station.serial);
    const std::string report = (std::filesystem::path(logDir_) / (name + ".json")).string();
    const std::string log = (std::filesystem::path(logDir_) / (name + ".log")).string();
    std::vector<std::string> args{"--serial", station.serial, "--worker", "--json",
                                  "--report", report,         mode_};
    if (!config_.options.record.empty()) {
        args.emplace_back("--record");
        args.push_back(qxshared::PerUnitPath(config_.options.record, name));
    }
    std::error_code ignored;
    std::filesystem::remove(report, ignored);
    station.wanted = false;
    station.unpluggedDuringRun = false;
    station.lookedAfterEnd = false;
    station.begin = Clock::now();
    station.startUtc = UtcTimestamp(std::chrono::system_clock::now());
    ++station.runs;
    station.worker = std::make_unique<WorkerProcess>();
    // Ctrl+C stops the station, not a worker in the middle of programming.
    std::string error;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        station.ended = false;
        station.exitStatus = -1;
        station.startError.clear();
        station.haveRecord = false;
        station.lastStep = 0;
        station.step.clear();
        station.percent = 0;
        station.result = "updating";
    }
    station.running = true;
    if (!station.worker->Start(config_.program, args, error)) {
        const std::lock_guard<std::mutex> lock(mutex_);
        station.ended = true;
        station.exitStatus = kExitFailed;
        station.startError = "not started: " + error;
        return;
    }
    if (!config_.live) {
        Say(station.serial + ": worker started (run " + std::to_string(station.runs) + ")\n");
    }
    Station* raw = &station;
    station.pump = std::thread([this, raw, log] {
        const int status = PumpWorker(*raw->worker, log, [this, raw](const WorkerMessage& message) {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (message.kind == WorkerMessage::Kind::Record) {
                raw->record = message.record;
                raw->haveRecord = true;
            } else if (message.kind == WorkerMessage::Kind::Progress) {
                const ProgressEvent& event = message.progress;
                raw->step = std::to_string(event.step) + " " + StageName(event.stage);
                raw->percent = static_cast<int>(event.Fraction() * 100);
                if (!config_.live && event.step != raw->lastStep) {
                    Say(raw->serial + ": step " + std::to_string(event.step) + ", " +
                        StageName(event.stage) + "\n");
                }
                raw->lastStep = event.step;
            }
        });
        const std::lock_guard<std::mutex> lock(mutex_);
        raw->exitStatus = status;
        raw->ended = true;
    });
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
        if (max > 0 && static_cast<int>(finished_.size()) + Running() >= max) {
            return;
        }
        Start(*station);
    }
}

void StationLoop::Finish(Station& station) {
    if (station.pump.joinable()) {
        station.pump.join();
    }
    UnitRecord record;
    bool haveRecord = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        record = station.record;
        haveRecord = station.haveRecord;
    }
    const bool closed = station.exitStatus == kExitCompleted;
    // Gone when the run ended: the end was the unplug, whatever the worker made of it.
    const bool interrupted = station.unpluggedDuringRun || (!closed && !station.present);
    if (!haveRecord) {
        record.serial = station.serial;
        record.description = station.description;
        record.result = kResultFailed;
        record.error = !station.startError.empty()
                           ? station.startError
                           : "worker ended with status " + std::to_string(station.exitStatus) +
                                 " and no record";
        record.start = station.startUtc;
        record.end = UtcTimestamp(std::chrono::system_clock::now());
        record.durationMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - station.begin)
                .count();
    }
    record.serial = station.serial;
    const bool pulledOut = interrupted && !closed;
    if (pulledOut) {
        record.result = kResultInterrupted;
        record.error = "the unit was unplugged during the run";
        record.reason = record.error;
    } else if (!haveRecord && config_.stopRequested && config_.stopRequested()) {
        record.result = kResultInterrupted;
        record.error = "the worker was stopped (" + record.error + ")";
        record.reason = record.error;
    }
    std::string shown;
    if (record.result == kResultUpdated) {
        ++tally_.updated;
        shown = "updated v" + record.versionBefore + " -> v" + record.versionAfter;
    } else if (record.result == kResultUpToDate) {
        ++tally_.upToDate;
        shown = "up to date";
    } else if (record.result == kResultInterrupted) {
        ++tally_.interrupted;
        cutShort_ = cutShort_ || !pulledOut;
        shown = pulledOut ? "interrupted: unplugged during the run, update again when back"
                : record.error == flashtext::kInterruptedIncomplete
                    ? "interrupted: the image is incomplete, update the unit again"
                    : "interrupted: stopped";
    } else if (record.result == kResultNotProgrammed) {
        ++tally_.failed;
        shown = "not programmed: " + record.error;
    } else {
        ++tally_.failed;
        shown = "failed: " + record.error;
    }
    if (config_.record) {
        nlohmann::ordered_json object = nlohmann::ordered_json::parse(
            RecordToJson(record, config_.toolVersion), nullptr, false);
        object["location"] = station.location;
        object["plug_in"] = station.plugIns;
        object["run"] = station.runs;
        object["after"] = station.lastResult.empty() ? nlohmann::ordered_json(nullptr)
                                                     : nlohmann::ordered_json(station.lastResult);
        config_.record(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    finished_.push_back({record, station.exitStatus, Clock::now() - station.begin});
    station.lastResult = record.result;
    station.running = false;
    station.worker.reset();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        station.result = shown;
        station.step.clear();
        station.percent = record.result == kResultUpdated || record.result == kResultUpToDate
                              ? 100
                              : station.percent;
    }
    if (!config_.live) {
        Say(station.serial + ": " + shown + "\n");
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
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!station->ended) {
                continue;
            }
            status = station->exitStatus;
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
            line.serial = station->serial;
            line.location = station->location;
            line.step = station->step;
            line.percent = station->unit ? station->percent : -1;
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
    // What is connected now: everything that the first look and its debounce find.
    plat::DeviceWatch& watch = *config_.watch;
    const std::int64_t settled = watch.Clock().NowMs() + plat::WatchTiming{}.debounceMs;
    std::vector<plat::DeviceEvent> events;
    while (watch.Clock().NowMs() < settled && watch.Next(settled, events)) {
        for (const plat::DeviceEvent& event : events) {
            Handle(event, true);
        }
    }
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
        if (!takeConnected) {
            station->result = "left alone: connected at the start";
        }
    }
    Say("qxflash: waiting for units (" +
        std::string(mode_ == std::string("--check") ? "checking only"
                                                    : "programming out-of-date units") +
        "); logs in " + logDir_ + "; Ctrl+C ends\n");

    Draw(true);
    bool saidStop = false;
    for (;;) {
        if (!saidStop && config_.stopRequested && config_.stopRequested()) {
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
    // Ctrl+C is how a station ends: only a run that it cut short makes the end an interruption.
    const Summary summary = Summarize(finished_, cutShort_);
    Say(summary.text);
    return summary.exitStatus;
}

} // namespace

int RunWatch(const WatchConfig& config) {
    StationLoop loop(config);
    return loop.Run();
}

} // namespace qxcli
