// The workers of the runners over several units (--all, --watch): one child process per unit
// (qxflash --location LOC --serial=SN --worker), at most one per unit, each read by a thread of
// its own. A unit is its serial number and its USB location together, since units may share a
// serial number (EEPROMs never programmed). The pool starts the workers, hears their messages,
// waits for their ends and gives each run's result: the worker's own, or one that says why there
// is none (it could not start, it ended without a result, or it was killed). It keeps each unit's
// log and record files in the log folder. With --jobs N at most N
// workers run at once: a worker started beyond them waits for its turn, in the order started (a
// stop request, or a withdrawal, ends it unstarted).
#pragma once

#include "shown_figures.h"

#include "cli_options.h"
#include "report.h"
#include "worker_process.h"
#include "worker_stream.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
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
    // written (errno then says why).
    std::function<bool(const std::string& line)> record;
    // True once the run is to stop (Ctrl+C, SIGTERM: the workers hear it themselves); may be
    // empty.
    std::function<bool()> stopRequested;
    // True once the terminal has hung up (SIGHUP): nobody is there, but no run is cut short; a
    // station takes no new unit. May be empty.
    std::function<bool()> hungUp;

    bool StopRequested() const { return stopRequested && stopRequested(); }
    bool HungUp() const { return hungUp && hungUp(); }
};

// One unit as the pool knows it.
struct PoolUnit {
    std::string serial;
    std::uint32_t location = 0;
    std::string description;
    // Its serial number is another connected unit's as well, or empty: its name and its files
    // carry its location.
    bool shared = false;
};

// The key of a unit in the runners: serial number and location.
std::string UnitKey(const std::string& serial, std::uint32_t location);
// The unit as a person reads it: "QA", or "QA@0x1012" for one whose serial number is shared,
// with its control characters made visible.
std::string UnitName(const PoolUnit& unit);
// The base name of the unit's files in the log folder: SafeName of its serial number, with
// "@LOCATION" after it for a shared or empty one.
std::string UnitFileName(const PoolUnit& unit);

// How one worker's run ended.
struct WorkerEnd {
    // The worker's result; when it left none, a failed run (interrupted after a stop request)
    // whose error says why.
    WorkerResult result;
    bool reported = false; // the worker sent its result
    int exitStatus = -1;   // the worker's
    // Why the unit's log could not be written whole; empty when it could.
    std::string logError;
    bool started = true; // false: no worker ran (it could not start, or never had its turn)
    std::chrono::steady_clock::duration took{};
};

class WorkerPool {
  public:
    WorkerPool(const PoolSettings& settings, std::string logDir);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts the worker of `unit` in `mode` (Program or Check); its log goes to
    // DIR/NAME.log, a dated line before it when the log holds an earlier run. `take` hears each
    // of its messages, on its reading thread. False when a worker of that unit is still to be
    // finished, or when it could not start (its end is then ready at once); `filesError` (if
    // given) then says why the unit's log can't be written, and no worker was started.
    bool Start(const PoolUnit& unit, RunMode mode,
               std::function<void(const WorkerMessage& message)> take,
               std::string* filesError = nullptr);
    // Whether the worker of the unit `key` has ended and waits to be finished; `exitStatus` (if
    // given) receives its exit status.
    bool Ended(const std::string& key, int* exitStatus = nullptr);
    // Waits for the worker of the unit `key` to end, and forgets it.
    WorkerEnd Finish(const std::string& key);
    // Whether the worker of the unit `key` waits for its turn (--jobs).
    bool Waiting(const std::string& key);
    // Ends the worker of the unit `key` unstarted if it still waits for its turn, with `why` as
    // the reason; false when it has started (or there is none).
    bool Withdraw(const std::string& key, const std::string& why);

    std::string LogPath(const PoolUnit& unit) const;
    // Writes a finished run's record, with its place in the session (the unit's plug-ins so far,
    // the how-manyth run of it this is, `after`: its previous run's result, empty for none) and
    // the run's advice, to DIR/NAME.json and (with --json) to the report: the same line in both,
    // whichever runner wrote it. Each write that fails reaches `failed` with its reason.
    void WriteRunRecord(const PoolUnit& unit, const UnitRecord& record, const RunResult& run,
                        int plugIn, int runNumber, const std::string& after,
                        const std::function<void(const std::string& error)>& failed) const;

  private:
    // Adds a finished run's record line to DIR/NAME.json (JSON Lines: every run of the unit),
    // through a temporary file renamed over it, so that the file is never left empty or torn.
    // False with `error` (the path and the system's reason).
    bool WriteUnitRecord(const PoolUnit& unit, const std::string& line, std::string& error) const;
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
