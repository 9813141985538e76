// The worker pool: start, read, end, the result of a worker that left none, and the unit's files.
#include "worker_pool.h"

#include "shown_figures.h"
#include "visible_text.h"

#include "per_unit_path.h"
#include "report.h"
#include "run_words.h"
#include "worker_pump.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace qxcli {

namespace {

using Clock = std::chrono::steady_clock;

// Closes a C stream.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// How often a waiting job looks for a stop request.
constexpr auto kTurnPoll = std::chrono::milliseconds(50);

} // namespace

std::string UnitKey(const std::string& serial, std::uint32_t location) {
    return serial + '\n' + std::to_string(location);
}

std::string UnitName(const PoolUnit& unit) {
    if (!unit.shared && !unit.serial.empty()) {
        return VisibleText(unit.serial);
    }
    return VisibleText(unit.serial) + "@" + LocationText(unit.location);
}

std::string UnitFileName(const PoolUnit& unit) {
    // SafeName never gives an '@', so a name with a location is no other unit's.
    const std::string name = SafeName(unit.serial);
    return unit.shared || unit.serial.empty() ? name + "@" + LocationText(unit.location) : name;
}

struct WorkerPool::Job {
    WorkerProcess process;
    std::thread reader;
    File log;
    Clock::time_point begin = Clock::now();
    std::chrono::system_clock::time_point beginWall = std::chrono::system_clock::now();
    PoolUnit unit;
    std::string startError;
    // Guarded by the pool's mutex while the reader runs.
    bool ended = false;
    int exitStatus = -1;
    bool reported = false;
    bool programmingBegun = false; // a progress event of programming came
    std::string logError;
    WorkerResult result;
    bool waiting = false; // for its turn (--jobs)
};

WorkerPool::WorkerPool(const PoolSettings& settings, std::string logDir)
    : settings_(settings), logDir_(std::move(logDir)) {}

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    turn_.notify_all();
    for (auto& entry : jobs_) {
        if (entry.second->reader.joinable()) {
            entry.second->reader.join();
        }
    }
}

std::string WorkerPool::LogPath(const PoolUnit& unit) const {
    return (std::filesystem::path(logDir_) / (UnitFileName(unit) + ".log")).string();
}

void WorkerPool::WriteRunRecord(const PoolUnit& unit, const UnitRecord& record,
                                const RunResult& run, int plugIn, int runNumber,
                                const std::string& after,
                                const std::function<void(const std::string& error)>& failed) const {
    const StationFields fields{unit.location, plugIn, runNumber, after, AdviceFor(run, false)};
    const std::string line = RecordToJson(record, settings_.toolVersion, &fields);
    std::string error;
    if (!WriteUnitRecord(unit, line, error)) {
        failed(error);
    }
    if (settings_.record) {
        errno = 0;
        if (!settings_.record(line)) {
            const std::string report =
                settings_.options.report.empty() ? "(standard output)" : settings_.options.report;
            failed("cannot write the report '" + report +
                   "': " + std::strerror(errno != 0 ? errno : EIO));
        }
    }
}

bool WorkerPool::WriteUnitRecord(const PoolUnit& unit, const std::string& line,
                                 std::string& error) const {
    const std::string path =
        (std::filesystem::path(logDir_) / (UnitFileName(unit) + ".json")).string();
    std::string text;
    // The runs before, from a plain file only: a link put there is replaced, never read through.
    std::error_code statusError;
    if (std::filesystem::symlink_status(path, statusError).type() ==
        std::filesystem::file_type::regular) {
        std::ifstream earlier(path, std::ios::binary);
        std::ostringstream read;
        read << earlier.rdbuf();
        text = read.str();
    }
    if (!text.empty() && text.back() != '\n') {
        text += '\n';
    }
    std::error_code ignored;
    std::filesystem::create_directories(logDir_, ignored); // a folder deleted meanwhile
    std::string why;
    if (!ReplaceFile(path, text + line + "\n", why)) {
        error = "cannot write the record '" + path + "': " + why;
        return false;
    }
    return true;
}

bool WorkerPool::Start(const PoolUnit& unit, RunMode mode,
                       std::function<void(const WorkerMessage& message)> take,
                       std::string* filesError) {
    const std::string key = UnitKey(unit.serial, unit.location);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (jobs_.count(key) != 0) {
            return false;
        }
    }
    // The unit's log first: a folder deleted meanwhile is made again, and a log that can't be
    // written starts no worker.
    const std::string logPath = LogPath(unit);
    std::error_code ignored;
    std::filesystem::create_directories(logDir_, ignored);
    // Never through a link that someone put into the log folder.
    std::string why;
    File log(plat::os::OpenAppendNoFollow(logPath, why));
    if (!log && why.empty()) {
        why = std::strerror(EIO);
    }
    if (log && std::ftell(log.get()) > 0) {
        // Each run's log told apart from the one before.
        const std::string line = "==== " + UtcTimestamp(std::chrono::system_clock::now()) +
                                 " qxflash run of " + UnitName(unit) + " at " +
                                 LocationText(unit.location) + " ====\n";
        errno = 0;
        if (std::fwrite(line.data(), 1, line.size(), log.get()) != line.size() ||
            std::fflush(log.get()) != 0) {
            why = std::strerror(errno != 0 ? errno : EIO);
        }
    }
    if (!why.empty()) {
        if (filesError != nullptr) {
            *filesError = "cannot write the unit log '" + logPath + "': " + why;
        }
        return false;
    }
    std::vector<std::string> args{"--worker", "--json", "--location", LocationText(unit.location)};
    if (mode != RunMode::Ask) {
        args.push_back(ModeSwitch(mode));
    }
    // "=" keeps a serial number that starts with '-' a value; an empty one is left out (the
    // location alone picks the unit).
    if (!unit.serial.empty()) {
        args.push_back("--serial=" + unit.serial);
    }
    if (settings_.options.allowDowngrade) {
        args.emplace_back("--allow-downgrade");
    }
    if (!settings_.options.recording.empty()) {
        args.emplace_back("--record");
        args.push_back(qxshared::PerUnitPath(settings_.options.recording, UnitFileName(unit)));
    }
    auto job = std::make_unique<Job>();
    job->unit = unit;
    job->log = std::move(log);
    Job& started = *job;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        jobs_[key] = std::move(job);
    }
    // With --jobs, a worker beyond the limit is started by its reading thread on its turn.
    bool now = true;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        now = queue_.empty() && running_ < Jobs();
        if (now) {
            ++running_;
        } else {
            started.waiting = true;
            queue_.push_back(&started);
        }
    }
    if (now && !Launch(started, args)) {
        return false;
    }
    started.reader = std::thread([this, &started, now, args, take = std::move(take)] {
        if (!now && (!AwaitTurn(started) || !Launch(started, args))) {
            return;
        }
        std::string logError;
        const int status = PumpWorker(
            started.process, started.log.get(),
            [&](const WorkerMessage& message) {
                if (message.kind == WorkerMessage::Kind::Result) {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    started.result = message.result;
                    started.reported = true;
                } else if (message.kind == WorkerMessage::Kind::Progress &&
                           message.progress.stage == RunStage::Program) {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    started.programmingBegun = true;
                }
                take(message);
            },
            logError);
        const std::lock_guard<std::mutex> lock(mutex_);
        started.exitStatus = status;
        started.logError = logError;
        started.ended = true;
        --running_;
        turn_.notify_all();
    });
    return true;
}

int WorkerPool::Jobs() const {
    // Without --jobs every unit at once, as far as a stop request still reaches each worker.
    const int jobs = settings_.options.jobs;
    return jobs > 0 && jobs < plat::os::kMaxRunningChildren ? jobs : plat::os::kMaxRunningChildren;
}

bool WorkerPool::Launch(Job& job, const std::vector<std::string>& args) {
    std::string error;
    {
        const std::lock_guard<std::mutex> one(launching_);
        if (job.process.Start(settings_.program, args, error)) {
            return true;
        }
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    job.startError = error;
    job.exitStatus = kExitFailed;
    job.ended = true;
    --running_;
    turn_.notify_all();
    return false;
}

bool WorkerPool::AwaitTurn(Job& job) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (!job.waiting) {
            break; // withdrawn: its start error says why
        }
        const bool stopping = closing_ || settings_.StopRequested();
        if (stopping) {
            job.startError = "stopped while it waited for its turn; the unit is untouched";
        } else if (queue_.front() == &job && running_ < Jobs()) {
            queue_.pop_front();
            job.waiting = false;
            ++running_;
            // Its run begins now: the wait is no part of its time.
            job.begin = Clock::now();
            job.beginWall = std::chrono::system_clock::now();
            return true;
        } else {
            turn_.wait_for(lock, kTurnPoll);
            continue;
        }
        queue_.remove(&job);
        job.waiting = false;
        break;
    }
    job.exitStatus = kExitFailed;
    job.ended = true;
    job.begin = Clock::now(); // no run, so no time of one
    // The next in line may go now.
    turn_.notify_all();
    return false;
}

bool WorkerPool::Waiting(const std::string& key) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = jobs_.find(key);
    return found != jobs_.end() && found->second->waiting;
}

bool WorkerPool::Withdraw(const std::string& key, const std::string& why) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = jobs_.find(key);
        if (found == jobs_.end() || !found->second->waiting) {
            return false;
        }
        Job& job = *found->second;
        queue_.remove(&job);
        job.waiting = false;
        job.startError = why;
    }
    turn_.notify_all();
    return true;
}

bool WorkerPool::Ended(const std::string& key, int* exitStatus) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = jobs_.find(key);
    if (found == jobs_.end() || !found->second->ended) {
        return false;
    }
    if (exitStatus != nullptr) {
        *exitStatus = found->second->exitStatus;
    }
    return true;
}

WorkerEnd WorkerPool::Finish(const std::string& key) {
    std::unique_ptr<Job> job;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = jobs_.find(key);
        if (found == jobs_.end()) {
            return {};
        }
        job = std::move(found->second);
        jobs_.erase(found);
    }
    if (job->reader.joinable()) {
        job->reader.join();
    }
    WorkerEnd end;
    end.took = Clock::now() - job->begin;
    end.exitStatus = job->exitStatus;
    end.started = job->startError.empty();
    end.reported = job->reported;
    end.logError = job->logError.empty()
                       ? ""
                       : "cannot write the unit log '" + LogPath(job->unit) + "': " + job->logError;
    end.result = job->result;
    WorkerResult& result = end.result;
    if (!end.reported) {
        // A worker that left no result: it could not start, it ended without one, or it was
        // killed. Programming had begun when it reported programming progress: the unit's image
        // is then incomplete.
        const int signal = job->process.EndSignal();
        const std::string name = plat::os::SignalName(signal);
        const std::string why =
            !job->startError.empty() ? "not started: " + job->startError
            : signal != 0
                ? "killed by signal " + std::to_string(signal) +
                      (name.empty() ? "" : " (" + name + ")")
                : "worker ended with status " + std::to_string(job->exitStatus) + " and no record";
        const bool stopped = settings_.StopRequested() && signal == 0;
        result.run.outcome = stopped ? RunOutcome::Interrupted : RunOutcome::Failed;
        result.run.errorText = stopped ? "the worker was stopped (" + why + ")" : why;
        result.run.imageIncomplete = job->programmingBegun;
        result.start = UtcTimestamp(job->beginWall);
        result.end = UtcTimestamp(std::chrono::system_clock::now());
        result.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(end.took).count();
    }
    result.serial = job->unit.serial;
    // The unit the pool asked for: of units that share a serial number, the worker's own look
    // may have found another one's description.
    result.description = job->unit.description;
    return end;
}

} // namespace qxcli
