// The station loop's session. This thread takes the watch's arrivals and departures, starts the
// workers (through the pool, worker_pool.h), collects their ends and draws; each running worker's
// output is read by a thread of its own.
#include "watch_loop.h"

#include "live_fit.h"
#include "os.h"
#include "report.h"
#include "run_summary.h"
#include "run_words.h"
#include "visible_text.h"
#include "worker_pump.h"

#include <chrono>
#include <ctime>

namespace qxcli {

namespace station {

// Runs a station session from the first look at the devices to the summary. Run checks the
// settings, gathers what is already connected, asks its questions, and then repeats one turn:
// notice a stop or hangup, start due units, collect ended ones, take device events, redraw. The
// rows in order_ carry the state from turn to turn; their step, percent and result are also
// written from worker output, so drawing reads them under mutex_. The turns end once the station
// is stopping and no run is left, and the rows then become the summary that gives the exit status.
void StationLoop::Say(const std::string& text) {
    std::fputs(text.c_str(), config_.human);
    std::fflush(config_.human);
}

// Takes no lock itself, because callers such as Take and StartDue already hold mutex_, which one
// thread can't lock twice. The stamp comes to 20 characters with its trailing blank, so it fits
// the buffer.
void StationLoop::Event(const std::string& text) {
    const auto now = std::chrono::system_clock::now();
    const std::tm local = plat::os::LocalTime(std::chrono::system_clock::to_time_t(now));
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
    Say(stamp + text);
}

// Brings the units-per-hour figure up to date even when nothing is drawn: 30 updated and 10 up to
// date after half an hour give 80. Plain mode stops there, as does an unforced call less than
// kTurnMs after the last drawing.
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
        // The lines are built under the lock but written after its release, so a slow terminal
        // doesn't hold up the threads that bring worker progress.
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const Station* station : order_) {
            StationLine line;
            line.serial = UnitName(station->unit);
            line.location = station->unit.location;
            line.step = station->step;
            line.percent = station->isUnit ? station->percent : -1;
            // An absent device without a result reads "unplugged", and one whose run is over keeps
            // its result with "(unplugged)" added. A run still going shows its plain result even
            // when the unit is gone.
            line.result = station->result.empty() && !station->present ? "unplugged"
                          : !station->present && !station->running
                              ? station->result + " (unplugged)"
                              : station->result;
            if (station->running &&
                pool_->Waiting(UnitKey(station->unit.serial, station->unit.location))) {
                line.result = "waiting for its turn"; // --jobs
            }
            lines.push_back({FormatStationLine(line, config_.width),
                             !station->running && station->runs > 0 &&
                                 station->last.outcome == RunOutcome::Done});
        }
    }
    Say(block_.Redraw(FitToHeight(lines, {FormatTally(tally_)}, config_.height, config_.width)));
}

int StationLoop::Prepare() {
    // Past this check, ask is known to be set whenever neither --yes nor --check was given; Run
    // relies on that when it puts the first question.
    if (!config_.options.yes && !config_.options.check && !config_.ask) {
        Say("qxflash: --watch asks once before it programs, and there is no terminal to ask: "
            "--yes programs every unit, --check only verifies\n");
        return kExitUsage;
    }
    mode_ = config_.options.check ? RunMode::Check : RunMode::Program;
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
    // Looks at least once, even with a debounce of 0. Handling the events as start events leaves
    // wanted false, so no unit is due before the questions are answered.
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
                " is ignored: not a unit (" + VisibleText(station->unit.description) + ")\n");
        }
    }
    if (!config_.options.yes && !config_.options.check && !config_.ask(kWatchQuestion)) {
        Say("qxflash: the station did not start; nothing was programmed\n");
        return kExitPaused;
    }
    bool takeConnected = config_.options.yes || config_.options.check;
    if (!atStart.empty() && !takeConnected && config_.ask) {
        takeConnected = config_.ask("update the " + std::to_string(atStart.size()) +
                                    " unit(s) connected now as well? [y/N] ");
    }
    // A unit left alone keeps wanted false, so StartDue passes it over; plugging it in again sets
    // wanted through Handle.
    for (Station* station : atStart) {
        station->wanted = takeConnected;
        station->leftAlone = !takeConnected;
        if (!takeConnected) {
            station->result = kLeftAlone;
        }
    }
    Say("qxflash: waiting for units (" +
        std::string(mode_ == RunMode::Check ? "checking only" : "programming out-of-date units") +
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
            // The message now stands below the block, so a fresh LiveBlock makes the next drawing
            // begin under it instead of moving the cursor up over it.
            block_ = LiveBlock{};
        }
        // A halt has already announced the end. A stop after a hangup is still told, since the
        // running units then stop early instead of finishing.
        if (!saidStop && !halted_ && config_.StopRequested()) {
            saidStop = true;
            Say("\nqxflash: stopping: no new runs; " + std::to_string(Running()) +
                " running unit(s) stop at their next request\n");
            block_ = LiveBlock{};
        }
        StartDue();
        const bool looking = CollectEnded();
        // A run counts as running until CollectEnded has passed it to Finish, so the loop can't
        // end with an outcome still missing from the tally and the summary.
        if (Stopping() && Running() == 0) {
            break;
        }
        // When a look was asked for, the deadline is now, so that an unplug behind a failed run
        // can be handled before the next turn's CollectEnded settles how that run ended.
        const std::int64_t deadline = watch.Clock().NowMs() + (looking ? 0 : kTurnMs);
        if (watchFailed) {
            // The events of the last call must go, or the loop below would handle them again on
            // each turn. The wait keeps the pace while the running units finish.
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
        // Outcome and reason are those of the last run, while versionBefore comes from the first
        // run that knew it and took is the sum over the counted runs.
        unit.last = station->last;
        unit.reason = station->lastReason;
        unit.unplugged = station->lastUnplugged;
        // The count can be 0 after a start too: Start takes it back when the log can't be written,
        // and Finish when another program held the unit.
        unit.leftAlone = station->runs == 0;
        if (unit.leftAlone && !station->leftAlone) {
            // Wanted, but --max, a stop or a halt came first, or another program held it.
            unit.notStarted =
                station->result == kInUse ? "in use by another program" : "the station ended first";
        }
        unit.runs = station->runWords;
        unit.duration = station->took;
        units.push_back(std::move(unit));
    }
    // Ctrl+C is how a station ends: only a run that it cut short makes the end an interruption.
    const Summary summary = Summarize(units, cutShort_, true,
                                      config_.live && config_.width > 1 ? config_.width - 1 : 0);
    Say(summary.text);
    // A halt is a failure of the station itself, so it ends with kExitFailed even when each unit
    // was done; an interruption keeps its own status.
    if (halted_ && summary.exitStatus != kExitInterrupted) {
        return kExitFailed;
    }
    return summary.exitStatus;
}

} // namespace station

// The loop keeps only a reference to config, which must therefore last until Run returns.
int RunWatch(const WatchConfig& config) {
    station::StationLoop loop(config);
    return loop.Run();
}

} // namespace qxcli
