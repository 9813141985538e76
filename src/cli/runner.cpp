// The --all runner. Workers are started one after another from this thread, then each one's
// output is read by a thread of its own into the unit's log file and status; this thread draws
// the status lines until every worker has ended.
#include "runner.h"

#include "list.h"
#include "report.h"
#include "run_summary.h"
#include "worker_process.h"
#include "worker_pump.h"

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

struct UnitRun {
    std::string serial;
    std::string description;
    std::string logPath;
    std::string reportPath;
    // Guarded by the runner's mutex while workers run.
    std::string partial;  // the log line being written
    std::string lastLine; // the last complete line
    bool running = false;
    int exitStatus = -1;
    bool started = false;
    Clock::time_point begin;
    Clock::time_point end;
    UnitRecord record;
    bool haveRecord = false;
    std::string startError;
};

std::string Shortened(const std::string& text, std::size_t width) {
    return text.size() <= width ? text : text.substr(0, width);
}

class Runner {
  public:
    explicit Runner(const AllConfig& config) : config_(config) {}

    int Run();

  private:
    void RunPhase(const std::vector<UnitRun*>& units, const char* modeOption);
    void Pump(UnitRun& unit, WorkerProcess& worker);
    void Draw(const std::vector<UnitRun*>& units, bool first);
    std::string StatusOf(const UnitRun& unit) const;
    void Print(const std::string& text);

    const AllConfig& config_;
    std::string logDir_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<UnitRun>> units_;
};

void Runner::Print(const std::string& text) {
    std::fputs(text.c_str(), config_.human);
    std::fflush(config_.human);
}

std::string Runner::StatusOf(const UnitRun& unit) const {
    std::string state;
    if (!unit.startError.empty()) {
        state = "not started: " + unit.startError;
    } else if (unit.running || !unit.partial.empty()) {
        state = unit.partial.empty() ? unit.lastLine : unit.partial;
    } else if (unit.started) {
        if (unit.exitStatus == kExitCompleted) {
            state = "closing line reached";
        } else if (unit.exitStatus == kExitNotContinued) {
            state = "stopped: needs programming";
        } else {
            state = "failed: " + unit.lastLine;
        }
    } else {
        state = "waiting";
    }
    // One screen line each, or the redraw would move the cursor by the wrong count.
    return Shortened(unit.serial + "  " + state, config_.width > 1 ? config_.width - 1 : 79);
}

void Runner::Draw(const std::vector<UnitRun*>& units, bool first) {
    std::string text;
    if (!first) {
        text += "\033[" + std::to_string(units.size()) + "A";
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const UnitRun* unit : units) {
            text += "\r\033[K" + StatusOf(*unit) + "\n";
        }
    }
    Print(text);
}

void Runner::Pump(UnitRun& unit, WorkerProcess& worker) {
    const int status =
        PumpWorker(worker, unit.logPath, [&](const std::string& line, bool complete) {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!complete) {
                unit.partial = line;
                return;
            }
            unit.lastLine = line;
            unit.partial.clear();
            if (!config_.live &&
                (line.rfind("--STEP", 0) == 0 || line.rfind("*** Error", 0) == 0)) {
                Print(unit.serial + ": " + line + "\n");
            }
        });
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!unit.partial.empty()) {
        unit.lastLine = unit.partial;
        unit.partial.clear();
    }
    unit.exitStatus = status;
    unit.running = false;
    unit.end = Clock::now();
    if (!config_.live) {
        Print(unit.serial + ": worker ended with status " + std::to_string(status) + "\n");
    }
}

void Runner::RunPhase(const std::vector<UnitRun*>& units, const char* modeOption) {
    std::vector<std::unique_ptr<WorkerProcess>> workers;
    std::vector<std::thread> pumps;
    for (UnitRun* unit : units) {
        std::vector<std::string> args{"--serial", unit->serial, "--json", "--report",
                                      unit->reportPath};
        if (modeOption != nullptr) {
            args.emplace_back(modeOption);
        }
        if (!config_.options.record.empty()) {
            args.emplace_back("--record");
            args.push_back(PerUnitFile(config_.options.record, unit->serial));
        }
        std::error_code ignored;
        std::filesystem::remove(unit->reportPath, ignored);
        auto worker = std::make_unique<WorkerProcess>();
        std::string error;
        if (!unit->started) {
            unit->begin = Clock::now();
        }
        if (!worker->Start(config_.program, args, error)) {
            unit->startError = error;
            unit->exitStatus = kExitFailed;
            unit->end = Clock::now();
            continue;
        }
        unit->started = true;
        unit->running = true;
        unit->partial.clear();
        unit->lastLine.clear();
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
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            Draw(units, false);
        }
    }
    for (std::thread& pump : pumps) {
        pump.join();
    }
    if (config_.live) {
        Draw(units, false);
    }
    for (UnitRun* unit : units) {
        UnitRecord record;
        if (ReadWorkerRecord(unit->reportPath, record)) {
            if (unit->haveRecord && record.versionBefore.empty()) {
                record.versionBefore = unit->record.versionBefore;
            }
            unit->record = record;
            unit->haveRecord = true;
        }
    }
}

int Runner::Run() {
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
        auto unit = std::make_unique<UnitRun>();
        unit->serial = device.serial;
        unit->description = device.description;
        units_.push_back(std::move(unit));
    }
    if (units_.empty()) {
        Print("qxflash: no unit connected (qxflash --list shows what the driver sees)\n");
        return kExitFailed;
    }

    logDir_ = config_.options.logDir.empty() ? DefaultLogDir() : config_.options.logDir;
    std::error_code made;
    std::filesystem::create_directories(logDir_, made);
    if (made) {
        Print("qxflash: cannot create the log folder '" + logDir_ + "': " + made.message() + "\n");
        return kExitFailed;
    }
    std::vector<UnitRun*> all;
    for (auto& unit : units_) {
        const std::string name = SafeName(unit->serial);
        unit->logPath = (std::filesystem::path(logDir_) / (name + ".log")).string();
        unit->reportPath = (std::filesystem::path(logDir_) / (name + ".json")).string();
        all.push_back(unit.get());
    }
    Print("qxflash: " + std::to_string(all.size()) + " unit(s); logs in " + logDir_ + "\n");

    const bool programs = config_.options.yes;
    RunPhase(all, programs ? "--yes" : "--check");

    if (!programs && !config_.options.check && config_.ask) {
        std::vector<UnitRun*> waiting;
        std::string names;
        for (UnitRun* unit : all) {
            if (unit->haveRecord && unit->record.result == kResultNotProgrammed &&
                unit->record.error == kStoppedNeedsProgramming) {
                waiting.push_back(unit);
                names += (names.empty() ? "" : ", ") + unit->serial;
            }
        }
        if (!waiting.empty() &&
            config_.ask(std::to_string(waiting.size()) + " unit(s) need programming: " + names +
                        ". Program them now? [y/N] ")) {
            RunPhase(waiting, "--yes");
        }
    }

    std::vector<SummaryRow> rows;
    for (UnitRun* unit : all) {
        if (!unit->haveRecord) {
            unit->record.serial = unit->serial;
            unit->record.description = unit->description;
            unit->record.result = kResultFailed;
            unit->record.error = !unit->startError.empty()
                                     ? unit->startError
                                     : "worker ended with status " +
                                           std::to_string(unit->exitStatus) + " and no record";
        }
        rows.push_back({unit->record, unit->exitStatus, unit->end - unit->begin});
        rows.back().record.serial = unit->serial;
        if (config_.record) {
            config_.record(RecordToJson(unit->record, config_.toolVersion));
        }
    }
    const Summary summary = Summarize(rows);
    Print(summary.text);
    return summary.exitStatus;
}

} // namespace

std::string PerUnitFile(const std::string& file, const std::string& serial) {
    const std::size_t slash = file.find_last_of("/\\");
    const std::size_t dot = file.rfind('.');
    const std::string suffix = "-" + SafeName(serial);
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1)) {
        return file + suffix;
    }
    return file.substr(0, dot) + suffix + file.substr(dot);
}

int RunAll(const AllConfig& config) {
    Runner runner(config);
    return runner.Run();
}

} // namespace qxcli
