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
#include "watch_display.h"
#include "worker_pool.h"
#include "worker_pump.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qxcli {

namespace {

using Clock = std::chrono::steady_clock;

struct UnitRun {
    std::string serial;
    std::string description;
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
};

// A unit whose worker waits for a free one (--jobs).
constexpr const char* kWaitingForTurn = "waiting for its turn";

std::string Shortened(const std::string& text, std::size_t width) {
    return text.size() <= width ? text : text.substr(0, width);
}

// How a unit's run ended, in the outcome words.
std::string EndText(const UnitRun& unit) {
    return OutcomeLine(unit.end.result.run, ReasonOf(unit.end.result.run));
}

class Runner {
  public:
    explicit Runner(const AllConfig& config) : config_(config) {}

    int Run();

  private:
    void RunPhase(WorkerPool& pool, const std::vector<UnitRun*>& units, const char* mode);
    void Take(UnitRun& unit, const WorkerMessage& message);
    void Ended(UnitRun& unit, WorkerEnd end);
    void Draw(const std::vector<UnitRun*>& units, bool first);
    std::string StatusOf(const UnitRun& unit) const;
    void Print(const std::string& text);

    const AllConfig& config_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<UnitRun>> units_;
    LiveBlock block_;
};

void Runner::Print(const std::string& text) {
    std::fputs(text.c_str(), config_.human);
    std::fflush(config_.human);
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
    return Shortened(unit.serial + "  " + state, config_.width > 1 ? config_.width - 1 : 79);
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
    Print(block_.Redraw(FitToHeight(lines, {}, config_.height)));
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
        Print(unit.serial + ": step " + std::to_string(event.step) + ", " + StageName(event.stage) +
              "\n");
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
    if (!config_.live) {
        Print(unit.serial + ": " + EndText(unit) + "\n");
        Print(unit.serial +
              (unit.end.started
                   ? ": worker ended with status " + std::to_string(unit.end.exitStatus)
                   : std::string(": no worker was started")) +
              "\n");
    }
}

void Runner::RunPhase(WorkerPool& pool, const std::vector<UnitRun*>& units, const char* mode) {
    for (UnitRun* unit : units) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            unit->running = true;
            unit->haveProgress = false;
        }
        pool.Start(unit->serial, unit->description, mode,
                   [this, unit](const WorkerMessage& message) { Take(*unit, message); });
        if (pool.Waiting(unit->serial)) {
            const std::lock_guard<std::mutex> lock(mutex_);
            unit->waiting = true;
            if (!config_.live) {
                Print(unit->serial + ": " + kWaitingForTurn + "\n");
            }
        }
    }
    if (config_.live) {
        Draw(units, true);
    }
    // Each end is taken as it comes, so that the plain lines say it when it happens.
    for (std::size_t left = units.size(); left > 0;) {
        for (UnitRun* unit : units) {
            if (unit->running && pool.Ended(unit->serial)) {
                Ended(*unit, pool.Finish(unit->serial));
                --left;
            }
            if (unit->waiting && !pool.Waiting(unit->serial)) {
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
        // A worker opens its unit by serial number: of two units with one number, it would open
        // either, so the second gets no worker of its own.
        if (std::any_of(units_.begin(), units_.end(),
                        [&device](const auto& unit) { return unit->serial == device.serial; })) {
            Print("qxflash: another unit has the serial number " + device.serial +
                  " as well; it is left alone\n");
            continue;
        }
        auto unit = std::make_unique<UnitRun>();
        unit->serial = device.serial;
        unit->description = device.description;
        units_.push_back(std::move(unit));
    }
    if (units_.empty()) {
        Print("qxflash: no unit connected (qxflash --list shows what the driver sees)\n");
        return kExitFailed;
    }

    WorkerPool pool(config_, logDir);
    std::vector<UnitRun*> all;
    for (auto& unit : units_) {
        const std::string logPath = pool.LogPath(unit->serial);
        std::ofstream log(logPath, std::ios::binary | std::ios::app);
        if (!log) {
            std::fprintf(stderr, "qxflash: cannot write the unit log '%s'; nothing was done\n",
                         logPath.c_str());
            return kExitCannotCreate;
        }
        all.push_back(unit.get());
    }
    Print("qxflash: " + std::to_string(all.size()) + " unit(s); logs in " + logDir + "\n");

    const bool programs = config_.options.yes;
    RunPhase(pool, all, programs ? "--yes" : "--check");

    if (!programs && !config_.options.check && config_.ask && !config_.StopRequested()) {
        std::vector<UnitRun*> waiting;
        std::string names;
        for (UnitRun* unit : all) {
            const RunResult& run = unit->end.result.run;
            if (run.outcome == RunOutcome::Paused && !run.programmed) {
                waiting.push_back(unit);
                names += (names.empty() ? "" : ", ") + unit->serial;
            }
        }
        if (!waiting.empty() &&
            config_.ask(std::to_string(waiting.size()) + " unit(s) need programming: " + names +
                        ". Program them now? [y/N] ") &&
            !config_.StopRequested()) {
            RunPhase(pool, waiting, "--yes");
        }
    }

    std::vector<UnitSummary> rows;
    bool recordsWritten = true;
    for (const UnitRun* unit : all) {
        const WorkerResult& result = unit->end.result;
        UnitSummary row;
        row.serial = unit->serial;
        row.versionBefore = result.run.versionBefore ? VersionText(*result.run.versionBefore) : "";
        row.last = result.run;
        row.reason = ReasonOf(result.run);
        row.runs = unit->runs;
        row.duration = unit->deviceTime;
        rows.push_back(std::move(row));
        if (config_.record) {
            recordsWritten = config_.record(RecordToJson(RecordOf(result), config_.toolVersion)) &&
                             recordsWritten;
        }
    }
    const Summary summary = Summarize(rows, config_.StopRequested(), false);
    Print(summary.text);
    if (!recordsWritten && summary.exitStatus != kExitInterrupted) {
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
