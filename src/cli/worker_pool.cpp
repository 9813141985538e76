// The worker pool: start, read, end, and the result of a worker that left none.
#include "worker_pool.h"

#include "per_unit_path.h"
#include "report.h"
#include "worker_pump.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace qxcli {

namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting job looks for a stop request.
constexpr auto kTurnPoll = std::chrono::milliseconds(50);

} // namespace

struct WorkerPool::Job {
    WorkerProcess process;
    std::thread reader;
    Clock::time_point begin = Clock::now();
    std::chrono::system_clock::time_point beginWall = std::chrono::system_clock::now();
    std::string description;
    std::string startError;
    // Guarded by the pool's mutex while the reader runs.
    bool ended = false;
    int exitStatus = -1;
    bool reported = false;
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

std::string WorkerPool::LogPath(const std::string& serial) const {
    return (std::filesystem::path(logDir_) / (SafeName(serial) + ".log")).string();
}

bool WorkerPool::Start(const std::string& serial, const std::string& description, const char* mode,
                       std::function<void(const WorkerMessage& message)> take) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (jobs_.count(serial) != 0) {
            return false;
        }
    }
    const std::string name = SafeName(serial);
    const std::string report = (std::filesystem::path(logDir_) / (name + ".json")).string();
    std::vector<std::string> args{"--serial", serial, "--worker", "--json",
                                  "--report", report, mode};
    if (!settings_.options.record.empty()) {
        args.emplace_back("--record");
        args.push_back(qxshared::PerUnitPath(settings_.options.record, name));
    }
    // The unit's record file holds the record of its latest run.
    std::error_code ignored;
    std::filesystem::remove(report, ignored);
    auto job = std::make_unique<Job>();
    job->description = description;
    Job& started = *job;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        jobs_[serial] = std::move(job);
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
    started.reader =
        std::thread([this, &started, now, args, take = std::move(take), log = LogPath(serial)] {
            if (!now && (!AwaitTurn(started) || !Launch(started, args))) {
                return;
            }
            const int status = PumpWorker(started.process, log, [&](const WorkerMessage& message) {
                if (message.kind == WorkerMessage::Kind::Result) {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    started.result = message.result;
                    started.reported = true;
                }
                take(message);
            });
            const std::lock_guard<std::mutex> lock(mutex_);
            started.exitStatus = status;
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

bool WorkerPool::Waiting(const std::string& serial) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = jobs_.find(serial);
    return found != jobs_.end() && found->second->waiting;
}

bool WorkerPool::Withdraw(const std::string& serial, const std::string& why) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = jobs_.find(serial);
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

bool WorkerPool::Ended(const std::string& serial, int* exitStatus) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = jobs_.find(serial);
    if (found == jobs_.end() || !found->second->ended) {
        return false;
    }
    if (exitStatus != nullptr) {
        *exitStatus = found->second->exitStatus;
    }
    return true;
}

WorkerEnd WorkerPool::Finish(const std::string& serial) {
    std::unique_ptr<Job> job;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = jobs_.find(serial);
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
    end.result = job->result;
    WorkerResult& result = end.result;
    if (!end.reported) {
        // A worker that left no result: it could not start, or it ended without one.
        const std::string why =
            !job->startError.empty()
                ? "not started: " + job->startError
                : "worker ended with status " + std::to_string(job->exitStatus) + " and no record";
        const bool stopped = settings_.StopRequested();
        result.run.outcome = stopped ? RunOutcome::Interrupted : RunOutcome::Failed;
        result.run.errorText = stopped ? "the worker was stopped (" + why + ")" : why;
        result.start = UtcTimestamp(job->beginWall);
        result.end = UtcTimestamp(std::chrono::system_clock::now());
        result.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(end.took).count();
    }
    result.serial = serial;
    if (result.description.empty()) {
        result.description = job->description;
    }
    return end;
}

} // namespace qxcli
