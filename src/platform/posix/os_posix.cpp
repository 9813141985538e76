// POSIX side of the front ends' hooks (os.h): terminal, environment, calendar and child
// processes.
#include "../os.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plat::os {

bool IsTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) != 0;
}

// The terminal test comes first, so a redirected stream answers false whatever TERM holds. An
// unset TERM also counts as unable.
bool CanDrawLiveStatus(std::FILE* stream) {
    if (!IsTerminal(stream)) {
        return false;
    }
    const char* term = std::getenv("TERM");
    return term != nullptr && std::string(term) != "dumb";
}

std::size_t TerminalWidth(std::FILE* stream) {
    winsize size{};
    // A terminal can answer the ioctl and still report 0 columns, so both the call and the value
    // are checked; 80 covers that case and streams that are no terminal.
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

std::size_t TerminalHeight(std::FILE* stream) {
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_row > 0) {
        return size.ws_row;
    }
    return 24;
}

namespace {
std::atomic<bool> gResized{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void OnResize(int) {
    gResized = true;
}
} // namespace

void WatchTerminalSize() {
    struct sigaction action {};
    action.sa_handler = OnResize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // a resize must not cut a question short
    sigaction(SIGWINCH, &action, nullptr);
}

bool TerminalResized(std::FILE* stream, std::size_t& width) {
    if (!gResized.exchange(false)) {
        return false;
    }
    const std::size_t now = TerminalWidth(stream);
    if (now == width) {
        return false;
    }
    width = now;
    return true;
}

std::FILE* OpenAppendNoFollow(const std::string& path, std::string& error) {
    // Non-blocking, so that a FIFO put there does not hold the program up; it is refused below.
    const int fd =
        open(path.c_str(),
             O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) {
        error = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
        return nullptr;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        error = "it is not a plain file";
        return nullptr;
    }
    fcntl(fd, F_SETFL, O_APPEND);
    // At the end already, so that the stream's position tells whether the file holds anything.
    lseek(fd, 0, SEEK_END);
    std::FILE* file = fdopen(fd, "ab");
    if (file == nullptr) {
        error = std::strerror(errno);
        close(fd);
    }
    return file;
}

void SetEnvironment(const char* name, const char* value) {
    setenv(name, value, 1);
}

// The reentrant call fills a local struct, so the result does not depend on the static buffer that
// localtime shares.
std::tm LocalTime(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    return local;
}

std::tm UtcTime(std::time_t when) {
    std::tm utc{};
    gmtime_r(&when, &utc);
    return utc;
}

void UseBinaryStandardStreams() {
    // Nothing to do: the streams never translate line ends here.
}

// ---- ChildProcess ------------------------------------------------------------------------------

namespace {

// The running children and the stop flag, for the signal handler: plain atomics, no locks.
std::atomic<pid_t> gChildren[kMaxRunningChildren];
std::atomic<std::atomic<bool>*> gStopRequest{nullptr};
std::atomic<std::atomic<bool>*> gHungUp{nullptr};
std::atomic<int> gInterrupts{0}; // SIGINTs heard
static_assert(std::atomic<int>::is_always_lock_free, "counted in a signal handler");

void Enrol(pid_t pid) {
    for (std::atomic<pid_t>& slot : gChildren) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, pid)) {
            return;
        }
    }
}

void Leave(pid_t pid) {
    for (std::atomic<pid_t>& slot : gChildren) {
        pid_t mine = pid;
        if (slot.compare_exchange_strong(mine, 0)) {
            return;
        }
    }
}

void OnStopSignal(int number) {
    std::atomic<bool>* hungUp = gHungUp.load();
    if (number == SIGHUP && hungUp != nullptr) {
        // The person is gone, not asking for a stop: the run goes on to its end.
        hungUp->store(true);
        return;
    }
    for (const std::atomic<pid_t>& slot : gChildren) {
        const pid_t pid = slot.load();
        if (pid > 0) {
            kill(pid, number);
        }
    }
    std::atomic<bool>* flag = gStopRequest.load();
    const bool again = flag == nullptr || flag->exchange(true);
    // Only the user's second Ctrl+C ends at once (hangups were told apart above): a service
    // manager that repeats SIGTERM still gets the request boundary. Without a hangup flag
    // (the windows) a second stop of any kind ends at once, as before.
    const bool atOnce =
        hungUp != nullptr ? number == SIGINT && gInterrupts.fetch_add(1) >= 1 : again;
    if (atOnce) {
        // End at once, as the signal would without a handler.
        std::signal(number, SIG_DFL);
        raise(number);
    }
}

} // namespace

void CatchStopRequests(std::atomic<bool>& flag, std::atomic<bool>* hungUp) {
    gStopRequest = &flag;
    gHungUp = hungUp;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a question waiting for its answer is cut short
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed terminal or a dropped SSH session: with `hungUp` the run goes on to its end and
    // writes its record (output that can't be written is dropped); without it, a stop request.
    sigaction(SIGHUP, &action, nullptr);
    // A reader that went away (qxflash | head) makes writes fail instead of ending the process
    // in the middle of programming; the run goes on to its end.
    std::signal(SIGPIPE, SIG_IGN);
}

struct ChildProcess::State {
    pid_t pid = -1;
    int readEnd = -1;
    int endSignal = 0;
};

ChildProcess::ChildProcess() : state_(std::make_unique<State>()) {}

ChildProcess::~ChildProcess() {
    // The read end goes first: a child that is still writing then gets a broken pipe instead of
    // blocking on a full one, which would keep the Wait below from returning.
    if (state_->readEnd >= 0) {
        close(state_->readEnd);
    }
    if (state_->pid > 0) {
        Wait();
    }
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         std::string& error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("cannot create a pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
    // Nothing else of this process reaches the child: a station's workers would each inherit the
    // log files (opened without O_CLOEXEC) of every unit started before them.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(all.size() + 1);
    for (std::string& arg : all) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // A process group of its own: a terminal's Ctrl+C reaches it through CatchStopRequests only.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int result =
        posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (result != 0) {
        close(fds[0]);
        error = "cannot start " + program + ": " + std::strerror(result);
        return false;
    }
    state_->pid = pid;
    state_->readEnd = fds[0];
    Enrol(pid);
    return true;
}

// A result of 0 means end of output, a read error or no started child. Callers should read up to 0
// before Wait, since a child blocked on a full pipe does not exit.
std::size_t ChildProcess::Read(char* buffer, std::size_t size) {
    if (state_->readEnd < 0) {
        return 0;
    }
    for (;;) {
        const ssize_t got = read(state_->readEnd, buffer, size);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            return 0;
        }
    }
}

int ChildProcess::Wait() {
    if (state_->pid <= 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(state_->pid, &status, 0) < 0) {
        if (errno != EINTR) {
            Leave(state_->pid);
            state_->pid = -1;
            return -1;
        }
    }
    Leave(state_->pid);
    state_->pid = -1;
    state_->endSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ChildProcess::EndSignal() const {
    return state_->endSignal;
}

std::string SignalName(int number) {
    struct Named {
        int number;
        const char* name;
    };
    static constexpr Named kNames[] = {
        {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
        {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},   {SIGKILL, "SIGKILL"},
        {SIGSEGV, "SIGSEGV"}, {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"}};
    for (const Named& named : kNames) {
        if (named.number == number) {
            return named.name;
        }
    }
    return "";
}

const char* DeviceAccessHint() {
    return "; on Linux, check the udev rule or membership of the group dialout";
}

const char* MissingDriverAdvice() {
    return "";
}

std::string SelfExecutable(const char* argv0) {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length > 0) {
        // readlink adds no terminating NUL, so the length it returns sets the end of the string.
        return std::string(path, static_cast<std::size_t>(length));
    }
    return argv0 != nullptr ? argv0 : "qxflash";
}

} // namespace plat::os
