// Win32 side of the front ends' hooks (os.h): console, environment, calendar, binary streams and
// child processes.
#include "../os.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace plat::os {

namespace {

HANDLE ConsoleOf(std::FILE* stream) {
    return GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

} // namespace

bool IsTerminal(std::FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}

bool CanDrawLiveStatus(std::FILE* stream) {
    if (!IsTerminal(stream)) {
        return false;
    }
    HANDLE console = ConsoleOf(stream);
    DWORD mode = 0;
    return GetConsoleMode(console, &mode) &&
           SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

std::size_t TerminalWidth(std::FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(ConsoleOf(stream), &info) && info.dwSize.X > 0) {
        return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    }
    return 80;
}

std::size_t TerminalHeight(std::FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(ConsoleOf(stream), &info) && info.dwSize.Y > 0) {
        return static_cast<std::size_t>(info.srWindow.Bottom - info.srWindow.Top + 1);
    }
    return 24;
}

void WatchTerminalSize() {
    // Nothing to catch: TerminalResized asks the console itself.
}

bool TerminalResized(std::FILE* stream, std::size_t& width) {
    const std::size_t now = TerminalWidth(stream);
    if (now == width) {
        return false;
    }
    width = now;
    return true;
}

std::FILE* OpenAppendNoFollow(const std::string& path, std::string& error) {
    // A symbolic link or junction is a reparse point; anything else that is there must be a file.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        error = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? "it is a symbolic link"
                                                                 : "it is not a plain file";
        return nullptr;
    }
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) {
        error = std::strerror(errno);
    } else {
        // At the end already, so that the stream's position tells whether the file holds anything.
        std::fseek(file, 0, SEEK_END);
    }
    return file;
}

void SetEnvironment(const char* name, const char* value) {
    _putenv_s(name, value);
}

std::tm LocalTime(std::time_t when) {
    std::tm local{};
    localtime_s(&local, &when);
    return local;
}

std::tm UtcTime(std::time_t when) {
    std::tm utc{};
    gmtime_s(&utc, &when);
    return utc;
}

void UseBinaryStandardStreams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

// ---- ChildProcess ------------------------------------------------------------------------------

struct ChildProcess::State {
    HANDLE process = nullptr;
    HANDLE readEnd = nullptr;
};

ChildProcess::ChildProcess() : state_(std::make_unique<State>()) {}

namespace {

// Quotes one argument the way the C runtime splits a command line.
std::string Quote(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
        return arg;
    }
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

} // namespace

ChildProcess::~ChildProcess() {
    if (state_->readEnd != nullptr) {
        CloseHandle(state_->readEnd);
    }
    if (state_->process != nullptr) {
        CloseHandle(state_->process);
    }
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         std::string& error) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        error = "cannot create a pipe";
        return false;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nullInput = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, OPEN_EXISTING, 0, nullptr);
    std::string commandLine = Quote(program);
    for (const std::string& arg : args) {
        commandLine += " " + Quote(arg);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullInput;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION info{};
    // The child stays in this console's group: Ctrl+C and the console's other events reach it
    // directly, and it stops as this process does.
    const BOOL started = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        0, nullptr, nullptr, &startup, &info);
    CloseHandle(writeEnd);
    if (nullInput != INVALID_HANDLE_VALUE) {
        CloseHandle(nullInput);
    }
    if (!started) {
        CloseHandle(readEnd);
        error = "cannot start " + program + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    CloseHandle(info.hThread);
    state_->process = info.hProcess;
    state_->readEnd = readEnd;
    return true;
}

std::size_t ChildProcess::Read(char* buffer, std::size_t size) {
    DWORD got = 0;
    if (state_->readEnd == nullptr ||
        !ReadFile(state_->readEnd, buffer, static_cast<DWORD>(size), &got, nullptr)) {
        return 0;
    }
    return got;
}

int ChildProcess::Wait() {
    if (state_->process == nullptr) {
        return -1;
    }
    WaitForSingleObject(state_->process, INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(state_->process, &code)) {
        return -1;
    }
    return static_cast<int>(code);
}

int ChildProcess::EndSignal() const {
    return 0; // a terminated process has an exit code only
}

std::string SignalName(int /*number*/) {
    return "";
}

const char* DeviceAccessHint() {
    return "";
}

const char* MissingDriverAdvice() {
    return "FTDI's D2XX driver is not installed: install it from FTDI's website (the D2XX "
           "drivers page), then run qxflash again";
}

std::string SelfExecutable(const char* argv0) {
    char path[MAX_PATH * 2];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path) {
        return argv0 != nullptr ? argv0 : "qxflash.exe";
    }
    return std::string(path, length);
}

namespace {

std::atomic<std::atomic<bool>*> gStopRequest{nullptr};

// True: the first stop request; false: a second one.
bool FirstStopRequest() {
    std::atomic<bool>* flag = gStopRequest.load();
    return flag != nullptr && !flag->exchange(true);
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (!FirstStopRequest()) {
        ExitProcess(130);
    }
    // A close, logoff or shutdown gives the process only a few seconds after this returns: wait
    // here (this handler runs on a thread of its own) while the run ends at its next request
    // boundary.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        Sleep(4000);
    }
    return TRUE;
}

// The C runtime's SIGINT and SIGTERM, as raise() sends them.
void OnStopSignal(int number) {
    if (!FirstStopRequest()) {
        std::_Exit(130);
    }
    std::signal(number, OnStopSignal);
}

} // namespace

// A console close gives the process seconds, not the minutes a run may need: it stays a stop
// request, which writes the record at the next request boundary. `hungUp` is not set here.
void CatchStopRequests(std::atomic<bool>& flag, std::atomic<bool>* /*hungUp*/) {
    gStopRequest = &flag;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
}

} // namespace plat::os
