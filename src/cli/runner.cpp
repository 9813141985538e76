// The --all runner. Workers are started one after another from this thread, then each one's
// messages (worker_stream.h) are read by a thread of its own: the log into the unit's log file,
// the progress and the record into the unit's status; this thread draws the status lines until
// every worker has ended.
#include "runner.h"

#include "list.h"
#include "os.h"
#include "per_unit_path.h"
#include "progress_line.h"
#include "report.h"
#include "run_summary.h"
#include "worker_process.h"
#include "worker_pump.h"
#include "worker_stream.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qxcli {

namespace {

using Clock = std::chrono::steady_clock;

// One unit's state through the check and, if it follows, the programming phase. RunPhase fills the
// start fields before the unit's pump thread exists; Take and Pump then change it from that
// thread, and Run reads it again after the threads are joined.
struct UnitRun {
    std::string serial;
    std::string description;
    std::string logPath;
    std::string reportPath;
    // Guarded by the runner's mutex while workers run.
    ProgressEvent progress;
    // Reset at the start of a phase, so the first event of a worker always starts a new stage and
    // counts as a new step.
    bool haveProgress = false;
    Clock::time_point stageStart;
    bool running = false;
    // Stays -1 until a worker has ended or could not be started.
    int exitStatus = -1;
    bool started = false;
    Clock::time_point begin; // of the current phase
    Clock::time_point end;
    Clock::duration deviceTime{}; // the phases' times, not the wait at the question between
    UnitRecord record;
    bool haveRecord = false;
    std::string startError;
};

std::string Shortened(const std::string& text, std::size_t width) {
    return text.size() <= width ? text : text.substr(0, width);
}

// How a unit's run ended, from its exit status and its record.
std::string EndText(const UnitRun& unit) {
    if (unit.exitStatus == kExitCompleted) {
        return "closing line reached";
    }
    if (unit.exitStatus == kExitNotContinued) {
        return "stopped: needs programming";
    }
    // A status of -1 is worded as an interruption too. The record adds the detail about the image;
    // without one the text is plain "interrupted".
    if (unit.exitStatus == kExitInterrupted || unit.exitStatus == -1) {
        const bool incomplete = unit.haveRecord && unit.record.result == kResultInterrupted &&
                                unit.record.reason.find("incomplete") != std::string::npos;
        return incomplete ? "interrupted: image incomplete" : "interrupted";
    }
    const bool named = unit.haveRecord && unit.record.result == kResultFailed;
    return "failed: " + (named ? unit.record.error
                               : "worker ended with status " + std::to_string(unit.exitStatus));
}

// Run lists the units and passes them through RunPhase once or twice, then builds the summary.
// Within a phase each started worker has a thread in Pump, which hands its messages to Take, while
// the calling thread draws or waits. The configuration is held by reference and must outlive the
// object.
class Runner {
  public:
    explicit Runner(const AllConfig& config) : config_(config) {}

    int Run();

  private:
    void RunPhase(const std::vector<UnitRun*>& units, const char* modeOption);
    void Pump(UnitRun& unit, WorkerProcess& worker);
    void Take(UnitRun& unit, const WorkerMessage& message);
    void Draw(const std::vector<UnitRun*>& units, bool first);
    std::string StatusOf(const UnitRun& unit) const;
    void Print(const std::string& text);

    const AllConfig& config_;
    std::string logDir_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<UnitRun>> units_;
};

// Takes no lock itself. With live drawing off, the pump threads call it while holding the mutex,
// so their lines do not mix; with live drawing on, they do not print here.
void Runner::Print(const std::string& text) {
    std::fputs(text.c_str(), config_.human);
    std::fflush(config_.human);
}

std::string Runner::StatusOf(const UnitRun& unit) const {
    std::string state;
    // Tested first because a unit whose second worker could not be started still has `started` set
    // from the check, and would otherwise show how the check ended.
    if (!unit.startError.empty()) {
        state = "not started: " + unit.startError;
    } else if (unit.running) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - unit.stageStart);
        state = unit.haveProgress ? ProgressText(unit.progress, elapsed.count()) : "starting";
    } else if (unit.started) {
        state = EndText(unit);
    } else {
        state = "waiting";
    }
    // One screen line each, or the redraw would move the cursor by the wrong count.
    return Shortened(unit.serial + "  " + state, config_.width > 1 ? config_.width - 1 : 79);
}

void Runner::Draw(const std::vector<UnitRun*>& units, bool first) {
    std::string text;
    if (!first) {
        // The cursor stands below the block after a draw, so it goes up one line per unit: three
        // units give "\033[3A". This holds only if the same units are passed each time and nothing
        // else is printed in between.
        text += "\033[" + std::to_string(units.size()) + "A";
    }
    {
        // The lock covers building the text but not the printing, so a slow terminal does not hold
        // up the pump threads.
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const UnitRun* unit : units) {
            text += "\r\033[K" + StatusOf(*unit) + "\n";
        }
    }
    Print(text);
}

void Runner::Take(UnitRun& unit, const WorkerMessage& message) {
    switch (message.kind) {
    case WorkerMessage::Kind::Log:
    case WorkerMessage::Kind::Note:
    case WorkerMessage::Kind::Text:
        break;
    case WorkerMessage::Kind::Progress: {
        const std::lock_guard<std::mutex> lock(mutex_);
        const ProgressEvent& event = message.progress;
        // Compared with the previous event before that is overwritten. A `done` that falls back,
        // say from 900 to 0, means the same kind of stage has begun again, so the time left must
        // be worked out from a new start.
        if (!unit.haveProgress || event.stage != unit.progress.stage ||
            event.done < unit.progress.done) {
            unit.stageStart = Clock::now();
        }
        const bool newStep = !unit.haveProgress || event.step != unit.progress.step;
        unit.progress = event;
        unit.haveProgress = true;
        // Without live drawing a line is printed once per step rather than per event, which keeps
        // redirected output short.
        if (!config_.live && newStep) {
            Print(unit.serial + ": step " + std::to_string(event.step) + ", " +
                  StageName(event.stage) + "\n");
        }
        break;
    }
    case WorkerMessage::Kind::Record: {
        const std::lock_guard<std::mutex> lock(mutex_);
        UnitRecord record = message.record;
        // A programming phase that did not read the version keeps the check's.
        if (unit.haveRecord && record.versionBefore.empty()) {
            record.versionBefore = unit.record.versionBefore;
        }
        // The record of the programming phase replaces the one from the check, so the summary
        // shows the later result.
        unit.record = record;
        unit.haveRecord = true;
        break;
    }
    }
}

void Runner::Pump(UnitRun& unit, WorkerProcess& worker) {
    const int status = PumpWorker(
        worker, unit.logPath, [this, &unit](const WorkerMessage& message) { Take(unit, message); });
    const std::lock_guard<std::mutex> lock(mutex_);
    unit.exitStatus = status;
    // Clearing this lets the drawing loop in RunPhase end. It changes under the same lock as the
    // exit status, so a draw cannot show an ended unit without its status.
    unit.running = false;
    unit.end = Clock::now();
    // Added up over the phases: a check of 4 s and programming of 30 s give 34 s.
    unit.deviceTime += unit.end - unit.begin;
    if (!config_.live) {
        Print(unit.serial + ": " + EndText(unit) + "\n");
        Print(unit.serial + ": worker ended with status " + std::to_string(status) + "\n");
    }
}

// Starts a worker for each unit, then stays here until all of them have ended. A null mode option
// adds no argument.
void Runner::RunPhase(const std::vector<UnitRun*>& units, const char* modeOption) {
    // The pump threads use plain pointers to these processes. Holding them by unique_ptr keeps the
    // addresses fixed while the vector grows, and the joins below come before the vector is
    // destroyed.
    std::vector<std::unique_ptr<WorkerProcess>> workers;
    std::vector<std::thread> pumps;
    for (UnitRun* unit : units) {
        std::vector<std::string> args{"--serial", unit->serial, "--worker",
                                      "--json",   "--report",   unit->reportPath};
        if (modeOption != nullptr) {
            args.emplace_back(modeOption);
        }
        if (!config_.options.record.empty()) {
            args.emplace_back("--record");
            // The workers run at the same time, so each gets a path made from its own serial
            // number.
            args.push_back(qxshared::PerUnitPath(config_.options.record, SafeName(unit->serial)));
        }
        std::error_code ignored;
        // Takes away a report left by an earlier run or by the check phase. The error_code form
        // keeps a failed removal from throwing.
        std::filesystem::remove(unit->reportPath, ignored);
        auto worker = std::make_unique<WorkerProcess>();
        std::string error;
        unit->begin = Clock::now();
        if (!worker->Start(config_.program, args, error)) {
            // The other units go on. This one gets no thread and `running` stays false, so the
            // loop below does not wait for it.
            unit->startError = error;
            unit->exitStatus = kExitFailed;
            unit->end = Clock::now();
            continue;
        }
        // No lock is needed for these three, as the unit's pump thread is created after them.
        unit->started = true;
        unit->running = true;
        unit->haveProgress = false;
        // Taken before the move, which leaves `worker` empty.
        WorkerProcess* raw = worker.get();
        workers.push_back(std::move(worker));
        pumps.emplace_back([this, unit, raw] { Pump(*unit, *raw); });
    }
    if (config_.live) {
        Draw(units, true);
        for (;;) {
            bool anyRunning = false;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                for (const UnitRun* unit : units) {
                    anyRunning = anyRunning || unit->running;
                }
            }
            if (!anyRunning) {
                break;
            }
            // Redrawing on a timer rather than per event also keeps the time left up to date while
            // no event arrives.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            Draw(units, false);
        }
    }
    // With live drawing off, this is where the phase waits for its workers.
    for (std::thread& pump : pumps) {
        pump.join();
    }
    if (config_.live) {
        // The last worker may have ended after the loop's latest draw, so the final states are
        // drawn once more.
        Draw(units, false);
    }
}

int Runner::Run() {
    // The log folder exists before any device is looked at.
    logDir_ = config_.options.logDir.empty() ? DefaultLogDir() : config_.options.logDir;
    if (!CreateLogDir(logDir_)) {
        return kExitCannotCreate;
    }
    std::vector<DeviceInfo> devices;
    std::string error;
    {
        // The port is destroyed at the end of this block, before a worker process is started on
        // the same units.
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
        auto unit = std::make_unique<UnitRun>();
        unit->serial = device.serial;
        unit->description = device.description;
        units_.push_back(std::move(unit));
    }
    if (units_.empty()) {
        Print("qxflash: no unit connected (qxflash --list shows what the driver sees)\n");
        return kExitFailed;
    }

    std::vector<UnitRun*> all;
    for (auto& unit : units_) {
        const std::string name = SafeName(unit->serial);
        unit->logPath = (std::filesystem::path(logDir_) / (name + ".log")).string();
        unit->reportPath = (std::filesystem::path(logDir_) / (name + ".json")).string();
        // Opening for append creates the file or keeps its content. Doing this for all units first
        // means that one unwritable log ends the run before a worker has started.
        std::ofstream log(unit->logPath, std::ios::binary | std::ios::app);
        if (!log) {
            std::fprintf(stderr, "qxflash: cannot write the unit log '%s'; nothing was done\n",
                         unit->logPath.c_str());
            return kExitCannotCreate;
        }
        all.push_back(unit.get());
    }
    Print("qxflash: " + std::to_string(all.size()) + " unit(s); logs in " + logDir_ + "\n");

    const bool programs = config_.options.yes;
    // Without --yes the first phase only checks, so that one question can cover all units that
    // need programming.
    RunPhase(all, programs ? "--yes" : "--check");
    // Read anew at each call: once before the question, once after the answer, since a stop
    // request may come while it waits, and again for the summary.
    const auto stopping = [this] { return config_.stop != nullptr && config_.stop->load(); };

    if (!programs && !config_.options.check && config_.ask && !stopping()) {
        std::vector<UnitRun*> waiting;
        std::string names;
        for (UnitRun* unit : all) {
            // Units that failed, were interrupted or are up to date do not match and are left out
            // of the second phase.
            if (unit->haveRecord && unit->record.result == kResultNotProgrammed &&
                unit->record.error == kStoppedNeedsProgramming) {
                waiting.push_back(unit);
                names += (names.empty() ? "" : ", ") + unit->serial;
            }
        }
        if (!waiting.empty() &&
            config_.ask(std::to_string(waiting.size()) + " unit(s) need programming: " + names +
                        ". Program them now? [y/N] ") &&
            !stopping()) {
            RunPhase(waiting, "--yes");
        }
    }

    std::vector<SummaryRow> rows;
    bool anyInterrupted = false;
    bool recordsWritten = true;
    for (UnitRun* unit : all) {
        // A unit without a record gets a failed one made up here, so that it still appears in the
        // table and in the JSON output.
        if (!unit->haveRecord) {
            unit->record.serial = unit->serial;
            unit->record.description = unit->description;
            unit->record.result = kResultFailed;
            unit->record.error = !unit->startError.empty()
                                     ? unit->startError
                                     : "worker ended with status " +
                                           std::to_string(unit->exitStatus) + " and no record";
        }
        anyInterrupted = anyInterrupted || unit->record.result == kResultInterrupted;
        rows.push_back({unit->record, unit->exitStatus, unit->deviceTime});
        // The table names the unit by the serial number it was listed under, even if the worker's
        // record holds another.
        rows.back().record.serial = unit->serial;
        if (config_.record) {
            // The call stands before the && so that the remaining records are still written after
            // one has failed.
            recordsWritten =
                config_.record(RecordToJson(unit->record, config_.toolVersion)) && recordsWritten;
        }
    }
    const Summary summary = Summarize(rows, anyInterrupted || stopping());
    Print(summary.text);
    // A record that could not be written turns even a completed run into a failure, but it does
    // not hide an interruption.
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
