// The workers of the runners over several units (--all, --watch): one child process per unit
// (qxflash --serial SN --worker), at most one per serial number, each read by a thread of its
// own. The pool starts them, hears their messages, waits for their ends and gives each run's
// result: the worker's own, or one that says why there is none (it could not start, or it ended
// without a result). With --jobs N at most N workers run at once: a worker started beyond them
// waits for its turn, in the order started (a stop request, or a withdrawal, ends it unstarted).
#pragma once

#include "cli_options.h"
#include "worker_process.h"
#include "worker_stream.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qxcli {

// The settings that --all and --watch share.
struct PoolSettings {
    Options options;
    std::string program;       // the worker program: this program's own file
    std::string toolVersion;   // for the records
    std::FILE* human = stdout; // status lines, summary and notes
    bool live = false;         // redraw the unit lines in place (a terminal)
    std::size_t width = 80;    // the terminal's columns
    std::size_t height = 24;   // the terminal's lines
    // Asks the user; empty when there is nobody to ask.
    std::function<bool(const std::string& question)> ask;
    // Receives each finished run's JSON record line (with --json); false when it could not be
    // written.
    std::function<bool(const std::string& line)> record;
    // True once the run is to stop (Ctrl+C, SIGTERM, SIGHUP: the workers hear it themselves);
    // may be empty.
    std::function<bool()> stopRequested;

    bool StopRequested() const { return stopRequested && stopRequested(); }
};

// How one worker's run ended.
struct WorkerEnd {
    // The worker's result; when it left none, a failed run (interrupted after a stop request)
    // whose error says why.
    WorkerResult result;
    bool reported = false; // the worker sent its result
    int exitStatus = -1;   // the worker's
    bool started = true;   // false: no worker ran (it could not start, or never had its turn)
    std::chrono::steady_clock::duration took{};
};

class WorkerPool {
  public:
    WorkerPool(const PoolSettings& settings, std::string logDir);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts the worker of `serial` with `mode` ("--yes" or "--check"); its log goes to
    // DIR/SN.log, its record to DIR/SN.json. `take` hears each of its messages, on its reading
    // thread. False when a worker of that serial number is still to be finished, or when it could
    // not start (its end is then ready at once).
    bool Start(const std::string& serial, const std::string& description, const char* mode,
               std::function<void(const WorkerMessage& message)> take);
    // Whether the worker of `serial` has ended and waits to be finished; `exitStatus` (if
    // given) receives its exit status.
    bool Ended(const std::string& serial, int* exitStatus = nullptr);
    // Waits for the worker of `serial` to end, and forgets it.
    WorkerEnd Finish(const std::string& serial);
    // Whether the worker of `serial` waits for its turn (--jobs).
    bool Waiting(const std::string& serial);
    // Ends the worker of `serial` unstarted if it still waits for its turn, with `why` as the
    // reason; false when it has started (or there is none).
    bool Withdraw(const std::string& serial, const std::string& why);

    std::string LogPath(const std::string& serial) const;

  private:
    struct Job;
    // The turn of a waiting job (--jobs): true once it may start, false when it is to end
    // unstarted (its start error then says why).
    bool AwaitTurn(Job& job);
    // How many workers may run at once.
    int Jobs() const;
    // Starts the job's process; one start at a time (os.h: a child inherits only its own pipe).
    bool Launch(Job& job, const std::vector<std::string>& args);

    const PoolSettings& settings_;
    std::string logDir_;
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Job>> jobs_;
    // Guarded by mutex_: the workers running now, and the waiting jobs in the order started.
    std::condition_variable turn_;
    int running_ = 0;
    std::list<Job*> queue_;
    bool closing_ = false;
    std::mutex launching_;
};

} // namespace qxcli
