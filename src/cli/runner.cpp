// The --all runner. The pool (worker_pool.h) starts one worker per unit, and each worker's
// messages are read by a thread of its own: the log into the unit's log file, the progress and
// the result into the unit's state; this thread draws the status lines (or prints a line per
// step and per end) until every worker has ended.
#include "runner.h"

#include "list.h"
#include "live_fit.h"
#include "os.h"
#include "progress_line.h"
#include "report.h"
#include "run_summary.h"
#include "run_words.h"
#include "visible_text.h"
#include "watch_display.h"
#include "worker_pool.h"
#include "worker_pump.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qxcli {

namespace {

using Clock = std::chrono::steady_clock;

struct UnitRun {
    PoolUnit unit;
    // Guarded by the runner's mutex while its worker runs.
    ProgressEvent progress;
    bool haveProgress = false;
    Clock::time_point stageStart;
    bool running = false;
    bool waiting = false; // running, but its worker waits for its turn (--jobs)
    bool ended = false;   // a run of it ended: `end` holds it
    WorkerEnd end;
    std::optional<std::uint16_t> versionBefore; // as the first phase that read it found it
    Clock::duration deviceTime{}; // the phases' times, not the wait at the question between
    std::vector<std::string> runs;
    std::string lastResult; // the record's result of its previous run

    std::string Key() const { return UnitKey(unit.serial, unit.location); }
};

// A unit whose worker waits for a free one (--jobs).
constexpr const char* kWaitingForTurn = "waiting for its turn";

// How a unit's run ended, in the outcome words.
std::string EndText(const UnitRun& unit) {
    return OutcomeLine(unit.end.result.run, ReasonOf(unit.end.result.run));
}

class Runner {
  public:
    explicit Runner(const AllConfig& config) : config_(config) {}

    int Run();

  private:
    void RunPhase(WorkerPool& pool, const std::vector<UnitRun*>& units, RunMode mode);
    void Take(UnitRun& unit, const WorkerMessage& message);
    void Ended(UnitRun& unit, WorkerEnd end);
    void Draw(const std::vector<UnitRun*>& units, bool first);
    std::string StatusOf(const UnitRun& unit) const;
    void Print(const std::string& text);
    // Says once why a unit's files or the report can't be written; the exit status then says
    // it too, and no further phase starts.
    void OutputFailed(const std::string& why);

    const AllConfig& config_;
    WorkerPool* pool_ = nullptr;
    std::string outputError_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<UnitRun>> units_;
    LiveBlock block_;
};

// Takes no lock itself. With live drawing off, the pump threads call it while holding the mutex,
// so their lines do not mix; with live drawing on, they do not print here.
void Runner::Print(const std::string& text) {
    std::fputs(text.c_str(), config_.human);
    std::fflush(config_.human);
}

void Runner::OutputFailed(const std::string& why) {
    if (outputError_.empty()) {
        outputError_ = why;
        std::fprintf(stderr, "qxflash: %s\n", why.c_str());
    }
}

std::string Runner::StatusOf(const UnitRun& unit) const {
    std::string state;
    if (unit.running) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - unit.stageStart);
        state = unit.waiting        ? kWaitingForTurn
                : unit.haveProgress ? ProgressText(unit.progress, elapsed.count())
                                    : "starting";
    } else if (unit.ended) {
        state = EndText(unit);
    } else {
        state = "waiting";
    }
    // One screen line each, or the redraw would move the cursor by the wrong count.
    return FitToWidth(UnitName(unit.unit) + "  " + state,
                      config_.width > 1 ? config_.width - 1 : 79);
}

void Runner::Draw(const std::vector<UnitRun*>& units, bool first) {
    if (first) {
        block_ = LiveBlock{}; // a new phase draws below the one before
    }
    std::vector<LiveLine> lines;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const UnitRun* unit : units) {
            lines.push_back(
                {StatusOf(*unit), unit->ended && unit->end.result.run.outcome == RunOutcome::Done});
        }
    }
    Print(block_.Redraw(FitToHeight(lines, {}, config_.height, config_.width)));
}

void Runner::Take(UnitRun& unit, const WorkerMessage& message) {
    if (message.kind != WorkerMessage::Kind::Progress) {
        return;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    const ProgressEvent& event = message.progress;
    if (!unit.haveProgress || event.stage != unit.progress.stage ||
        event.done < unit.progress.done) {
        unit.stageStart = Clock::now();
    }
    const bool newStep = !unit.haveProgress || event.step != unit.progress.step;
    unit.progress = event;
    unit.haveProgress = true;
    if (!config_.live && newStep) {
        Print(UnitName(unit.unit) + ": step " + std::to_string(event.step) + ", " +
              StageName(event.stage) + "\n");
    }
}

void Runner::Ended(UnitRun& unit, WorkerEnd end) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // A programming phase that did not read the version keeps the check's.
    RunResult& run = end.result.run;
    if (!unit.versionBefore) {
        unit.versionBefore = run.versionBefore;
    }
    if (!run.versionBefore) {
        run.versionBefore = unit.versionBefore;
    }
    unit.end = std::move(end);
    unit.ended = true;
    unit.running = false;
    unit.deviceTime += unit.end.took;
    unit.runs.emplace_back(OutcomeWord(run.outcome));
    if (!unit.end.logError.empty()) {
        OutputFailed(unit.end.logError);
    }
    // Each run's record, the same in the report and in the unit's record file.
    const UnitRecord record = RecordOf(unit.end.result);
    pool_->WriteRunRecord(unit.unit, record, run, 1, static_cast<int>(unit.runs.size()),
                          unit.lastResult,
                          [this](const std::string& error) { OutputFailed(error); });
    unit.lastResult = record.result;
    if (!config_.live) {
        Print(UnitName(unit.unit) + ": " + EndText(unit) + "\n");
        Print(UnitName(unit.unit) +
              (unit.end.started
                   ? ": worker ended with status " + std::to_string(unit.end.exitStatus)
                   : std::string(": no worker was started")) +
              "\n");
    }
}

void Runner::RunPhase(WorkerPool& pool, const std::vector<UnitRun*>& units, RunMode mode) {
    for (UnitRun* unit : units) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            unit->running = true;
            unit->haveProgress = false;
        }
        std::string filesError;
        if (!pool.Start(
                unit->unit, mode,
                [this, unit](const WorkerMessage& message) { Take(*unit, message); },
                &filesError) &&
            !filesError.empty()) {
            OutputFailed(filesError);
        }
        if (pool.Waiting(unit->Key())) {
            const std::lock_guard<std::mutex> lock(mutex_);
            unit->waiting = true;
            if (!config_.live) {
                Print(UnitName(unit->unit) + ": " + kWaitingForTurn + "\n");
            }
        }
    }
    if (config_.live) {
        Draw(units, true);
    }
    // Each end is taken as it comes, so that the plain lines say it when it happens.
    for (std::size_t left = units.size(); left > 0;) {
        for (UnitRun* unit : units) {
            if (unit->running && pool.Ended(unit->Key())) {
                Ended(*unit, pool.Finish(unit->Key()));
                --left;
            }
            if (unit->waiting && !pool.Waiting(unit->Key())) {
                const std::lock_guard<std::mutex> lock(mutex_);
                unit->waiting = false;
            }
        }
        if (left > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (config_.live) {
            Draw(units, false);
        }
    }
}

int Runner::Run() {
    // The log folder exists before any device is looked at.
    const std::string logDir =
        config_.options.logDir.empty() ? DefaultLogDir() : config_.options.logDir;
    if (!CreateLogDir(logDir)) {
        return kExitCannotCreate;
    }
    std::vector<DeviceInfo> devices;
    std::string error;
    {
        CUQXport port;
        if (!ListDevices(port, devices, error)) {
            Print(error + "\n");
            return kExitFailed;
        }
    }
    for (const DeviceInfo& device : devices) {
        if (!device.isUnit) {
            continue;
        }
        // Units that share a serial number are told apart by their locations: each one is
        // updated, by a worker that opens it at its location.
        auto unit = std::make_unique<UnitRun>();
        unit->unit.serial = device.serial;
        unit->unit.location = device.location;
        unit->unit.description = device.description;
        unit->unit.shared =
            device.serial.empty() ||
            std::count_if(devices.begin(), devices.end(), [&device](const DeviceInfo& other) {
                return other.isUnit && other.serial == device.serial;
            }) > 1;
        units_.push_back(std::move(unit));
    }
    if (units_.empty()) {
        Print("qxflash: no unit connected (qxflash --list shows what the driver sees)\n");
        return kExitFailed;
    }

    WorkerPool pool(config_, logDir);
    pool_ = &pool;
    std::vector<UnitRun*> all;
    for (auto& unit : units_) {
        const std::string logPath = pool.LogPath(unit->unit);
        std::string why;
        std::FILE* log = plat::os::OpenAppendNoFollow(logPath, why);
        if (log == nullptr) {
            std::fprintf(stderr, "qxflash: cannot write the unit log '%s': %s; nothing was done\n",
                         logPath.c_str(), why.c_str());
            return kExitCannotCreate;
        }
        std::fclose(log);
        all.push_back(unit.get());
    }
    Print("qxflash: " + std::to_string(all.size()) + " unit(s); logs in " + logDir + "\n");

    // Without --yes every unit is checked first; the question comes after.
    const RunMode mode = ModeOf(config_.options);
    RunPhase(pool, all, mode == RunMode::Program ? RunMode::Program : RunMode::Check);

    if (mode == RunMode::Ask && config_.ask && !config_.StopRequested() && !config_.HungUp() &&
        outputError_.empty()) {
        std::vector<UnitRun*> waiting;
        std::string names;
        for (UnitRun* unit : all) {
            const RunResult& run = unit->end.result.run;
            if (run.outcome == RunOutcome::Paused && !run.programmed) {
                waiting.push_back(unit);
                names += (names.empty() ? "" : ", ") + UnitName(unit->unit);
            }
        }
        if (!waiting.empty() &&
            config_.ask(std::to_string(waiting.size()) + " unit(s) need programming: " + names +
                        ". Program them now? [y/N] ") &&
            !config_.StopRequested()) {
            RunPhase(pool, waiting, RunMode::Program);
        }
    }

    std::vector<UnitSummary> rows;
    for (const UnitRun* unit : all) {
        const WorkerResult& result = unit->end.result;
        UnitSummary row;
        row.serial = UnitName(unit->unit);
        row.versionBefore = result.run.versionBefore ? VersionText(*result.run.versionBefore) : "";
        row.last = result.run;
        row.reason = ReasonOf(result.run);
        row.runs = unit->runs;
        row.duration = unit->deviceTime;
        rows.push_back(std::move(row));
    }
    const Summary summary = Summarize(rows, config_.StopRequested(), false,
                                      config_.live && config_.width > 1 ? config_.width - 1 : 0);
    Print(summary.text);
    if (!outputError_.empty() && summary.exitStatus != kExitInterrupted) {
        return kExitFailed;
    }
    return summary.exitStatus;
}

} // namespace

int RunAll(const AllConfig& config) {
    Runner runner(config);
    return runner.Run();
}

} // namespace qxcli
