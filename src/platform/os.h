// The per-OS hooks that the front ends need besides the driver: terminals, the environment, the
// calendar, binary standard streams, and child processes. One declaration here, one
// implementation in each OS's file (posix/os_posix.cpp, win32/os_win32.cpp), so that no front end
// carries an #ifdef of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace plat::os {

// Whether the stream is a terminal.
bool IsTerminal(std::FILE* stream);
// Whether live status lines (cursor movement) can be drawn on the stream: a terminal that
// understands the escape sequences (on Windows, one switched to them here).
bool CanDrawLiveStatus(std::FILE* stream);
// The width of the stream's terminal in columns, 80 when it can't be told.
std::size_t TerminalWidth(std::FILE* stream);
// The height of the stream's terminal in lines, 24 when it can't be told.
std::size_t TerminalHeight(std::FILE* stream);

// From now on a change of the terminal's size is noted (SIGWINCH on POSIX) for TerminalResized.
void WatchTerminalSize();
// Whether the stream's terminal is no longer `width` columns wide; `width` then holds its width.
// Cheap enough for every progress event: on POSIX the terminal is asked only after a change was
// noted, on Windows the console is asked each time.
bool TerminalResized(std::FILE* stream, std::size_t& width);

// Sets an environment variable of this process.
void SetEnvironment(const char* name, const char* value);

// Opens the file `path` for appending (creating it), never through a symbolic link: a link at
// `path`, or something there that is not a plain file, gives null and `error` says why. For the
// files of a folder that others may write to, such as a station's log folder.
std::FILE* OpenAppendNoFollow(const std::string& path, std::string& error);

// The calendar time of `when`, local and UTC.
std::tm LocalTime(std::time_t when);
std::tm UtcTime(std::time_t when);

// Standard output and standard error write '\n' as it is (Windows would add a CR).
void UseBinaryStandardStreams();

// The most children that run at once and still hear a stop request (CatchStopRequests keeps
// them in a fixed table, safe to read in a signal handler).
inline constexpr int kMaxRunningChildren = 256;

// A child process whose standard output and standard error both arrive through one pipe, with
// standard input from the null device.
class ChildProcess {
  public:
    ChildProcess();
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` with `args` (without the program name). False with `error` on failure.
    // Call from one thread at a time: on Windows each start must finish before the next, so that
    // a child inherits only its own pipe.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               std::string& error);
    // Reads what the child wrote; 0 at the end of its output.
    std::size_t Read(char* buffer, std::size_t size);
    // Waits for the end and returns the exit status (-1 if it did not exit normally).
    int Wait();
    // After Wait: the signal that ended the child (POSIX), 0 when it exited.
    int EndSignal() const;

  private:
    struct State; // the OS's process and pipe
    std::unique_ptr<State> state_;
};

// From now on Ctrl+C, SIGTERM and SIGHUP (on Windows also Ctrl+Break, closing the console, logoff
// and shutdown) set `flag`, which must outlive the program's run. Each Ctrl+C and SIGTERM is passed
// on to the running children, which stop as this process does (on POSIX they are in process groups
// of their own, so that a terminal's signals reach them only through here; on Windows the console
// sends its events to them itself). One that comes when `flag` is already set ends this process
// and its children at once. With `hungUp` (POSIX), SIGHUP only sets `hungUp` (the person is gone:
// the run goes on to its end) and reaches no child, and only a second Ctrl+C ends at once. On POSIX
// a closed output (SIGPIPE) no longer ends the process: the write fails and the run goes on.
void CatchStopRequests(std::atomic<bool>& flag, std::atomic<bool>* hungUp = nullptr);

// A signal's name: "SIGKILL" for 9; "" for one without a name here.
std::string SignalName(int number);

// What this OS needs for access to a unit, as a clause that follows a hint: "" where any user
// may open one.
const char* DeviceAccessHint();

// What to do when FTDI's driver could not be loaded, as one line of advice: what to install and
// where to get it; "" where the tool needs no driver of FTDI's (Linux has its kernel backend).
const char* MissingDriverAdvice();

// The running program's own file, to start children of the same build.
std::string SelfExecutable(const char* argv0);

} // namespace plat::os
