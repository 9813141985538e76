// The station's devices and their runs: arrivals and departures, starts, ends and records.
#include "watch_loop.h"

#include "progress_line.h"
#include "report.h"
#include "run_words.h"
#include "visible_text.h"

#include <algorithm>

namespace qxcli::station {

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
            // One that still waits for its turn (--jobs) never starts.
            pool_->Withdraw(UnitKey(station.unit.serial, station.unit.location),
                            "unplugged while it waited for its turn");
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
        station.result = "ignored: not a unit (" + VisibleText(station.unit.description) + ")";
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
    station.percent = std::max(station.percent, PercentOf(done));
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
            const bool waiting =
                pool_->Waiting(UnitKey(station.unit.serial, station.unit.location));
            Event(UnitName(station.unit) +
                  (waiting ? ": waiting for its turn (run " : ": worker started (run ") +
                  std::to_string(station.runs) + ")\n");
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
    case RunOutcome::Refused: // newer than the release: left as it is, and no failure
        shown = OutcomeLine(run, "");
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
    // A record that can't be written halts the station.
    pool_->WriteRunRecord(station.unit, record, run, station.plugIns, station.runs,
                          station.lastResult, [this](const std::string& error) { Halt(error); });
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

} // namespace qxcli::station
