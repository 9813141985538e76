// A child process whose standard output and standard error both arrive through one pipe, with
// standard input from the null device: the --all runner's workers. POSIX and Win32 inside.
#pragma once

#include <string>
#include <vector>

namespace qxcli {

class WorkerProcess {
  public:
    WorkerProcess() = default;
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    // Keeps the next Start's child out of the terminal's Ctrl+C (its own process group), so
    // that a stop request reaches the runner alone and the child's run can end as it should.
    void KeepFromTerminalStop() { ownGroup_ = true; }
    // Starts `program` with `args` (without the program name). False with `error` on failure.
    // Call from one thread at a time: on Windows each start must finish before the next, so that
    // a child inherits only its own pipe.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               std::string& error);
    // Reads what the child wrote; 0 at the end of its output.
    std::size_t Read(char* buffer, std::size_t size);
    // Waits for the end and returns the exit status (-1 if it did not exit normally).
    int Wait();

  private:
    bool ownGroup_ = false;
#ifdef _WIN32
    void* process_ = nullptr;
    void* readEnd_ = nullptr;
#else
    int pid_ = -1;
    int readEnd_ = -1;
#endif
};

// The running program's own file, to start workers of the same build.
std::string SelfExecutable(const char* argv0);

} // namespace qxcli
