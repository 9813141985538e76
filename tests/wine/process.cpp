// Process start with a prepared environment, and output capture for console programs.
#include "process.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string>

namespace wt {

namespace {

bool IsSimulatorVariable(const std::string& entry) {
    std::string upper = entry.substr(0, 6);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper == "QXSIM_";
}

std::string UpperName(const std::string& entry) {
    std::string name = entry.substr(0, entry.find('=', 1));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name;
}

constexpr DWORD kConsoleRunLimitMs = 120000;

} // namespace

std::string EnvironmentBlock(const Settings& settings) {
    std::vector<std::string> entries;
    char* inherited = ::GetEnvironmentStringsA();
    for (const char* entry = inherited; entry != nullptr && *entry != '\0';
         entry += std::char_traits<char>::length(entry) + 1) {
        if (!IsSimulatorVariable(entry)) {
            entries.emplace_back(entry);
        }
    }
    if (inherited != nullptr) {
        ::FreeEnvironmentStringsA(inherited);
    }
    for (const auto& [name, value] : settings) {
        entries.push_back(name + "=" + value);
    }
    // The system expects the block sorted by name, without regard to case.
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const std::string& a, const std::string& b) { return UpperName(a) < UpperName(b); });
    std::string block;
    for (const std::string& entry : entries) {
        block += entry;
        block += '\0';
    }
    block += '\0';
    return block;
}

Process::Process(Process&& other) noexcept : info_(other.info_) {
    other.info_ = {};
}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        Release();
        info_ = other.info_;
        other.info_ = {};
    }
    return *this;
}

Process::~Process() {
    Release();
}

void Process::Release() {
    if (info_.hProcess != nullptr) {
        if (Running()) {
            ::TerminateProcess(info_.hProcess, 99);
            ::WaitForSingleObject(info_.hProcess, 10000);
        }
        ::CloseHandle(info_.hProcess);
    }
    if (info_.hThread != nullptr) {
        ::CloseHandle(info_.hThread);
    }
    info_ = {};
}

bool Process::Start(const std::string& commandLine, const std::string& folder,
                    const Settings& settings, HANDLE output, HANDLE errorOutput,
                    std::string& error) {
    Release();
    std::string environment = EnvironmentBlock(settings);
    std::vector<char> command(commandLine.begin(), commandLine.end());
    command.push_back('\0');

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    HANDLE inputRead = nullptr;
    HANDLE inputWrite = nullptr;
    BOOL inherit = FALSE;
    if (output != nullptr) {
        SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
        if (!::CreatePipe(&inputRead, &inputWrite, &security, 0)) {
            error = "CreatePipe failed";
            return false;
        }
        // Only the read end goes to the child; closing the write end gives it an empty input.
        ::SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0);
        ::CloseHandle(inputWrite);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = inputRead;
        startup.hStdOutput = output;
        startup.hStdError = errorOutput;
        inherit = TRUE;
    }
    const BOOL started = ::CreateProcessA(
        nullptr, command.data(), nullptr, nullptr, inherit, CREATE_NO_WINDOW, environment.data(),
        folder.empty() ? nullptr : folder.c_str(), &startup, &info_);
    if (inputRead != nullptr) {
        ::CloseHandle(inputRead);
    }
    if (!started) {
        error = "CreateProcess failed with error " + std::to_string(::GetLastError()) + " for " +
                commandLine;
        info_ = {};
        return false;
    }
    return true;
}

bool Process::Running() const {
    return info_.hProcess != nullptr && ::WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT;
}

bool Process::WaitForExit(DWORD ms, DWORD& exitCode) {
    if (info_.hProcess == nullptr || ::WaitForSingleObject(info_.hProcess, ms) != WAIT_OBJECT_0) {
        return false;
    }
    return ::GetExitCodeProcess(info_.hProcess, &exitCode) != 0;
}

RunResult RunConsole(const std::string& commandLine, const std::string& folder,
                     const Settings& settings, const std::string& scratchFolder) {
    RunResult result;
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
    HANDLE outputRead = nullptr;
    HANDLE outputWrite = nullptr;
    if (!::CreatePipe(&outputRead, &outputWrite, &security, 0)) {
        result.error = "CreatePipe failed";
        return result;
    }
    ::SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0);
    // A file of its own for each run: under Wine a finished program's inherited handle can
    // outlive it for a moment, so recreating one shared file may fail and leave the last run's.
    static unsigned runs = 0;
    const std::string errorPath =
        JoinPath(scratchFolder, "stderr-" + std::to_string(++runs) + ".txt");
    HANDLE errorFile = ::CreateFileA(errorPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &security,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);

    Process process;
    result.started =
        process.Start(commandLine, folder, settings, outputWrite, errorFile, result.error);
    // Our copies go, so the pipe ends when the child ends.
    ::CloseHandle(outputWrite);
    if (errorFile != INVALID_HANDLE_VALUE) {
        ::CloseHandle(errorFile);
    }
    if (result.started) {
        char buffer[4096];
        DWORD got = 0;
        while (::ReadFile(outputRead, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            result.output.append(buffer, got);
        }
        result.ended = process.WaitForExit(kConsoleRunLimitMs, result.exitCode);
    }
    ::CloseHandle(outputRead);
    result.errorOutput = ReadFileBytes(errorPath);
    ::DeleteFileA(errorPath.c_str());
    return result;
}

std::string ExeFolder() {
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path);
    const std::size_t slash = folder.find_last_of("\\/");
    return slash == std::string::npos ? "." : folder.substr(0, slash);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '\\' || folder.back() == '/') {
        return folder + name;
    }
    return folder + "\\" + name;
}

bool FileExists(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace wt
