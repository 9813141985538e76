// A worker's log and message stream.
#include "worker_pump.h"

#include "os.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

namespace qxcli {

namespace {

// Names that Windows keeps for devices, with any extension: a unit's "NUL.log" would be lost and
// its "CON.log" would stop the run.
constexpr const char* kReservedNames[] = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM0", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT0", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// Longer names end in a hash of the whole serial number (no file system takes any length).
constexpr std::size_t kMaxName = 120;

void AppendEscaped(std::string& name, unsigned char byte) {
    char escaped[4];
    std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned>(byte));
    name += escaped;
}

} // namespace

std::string SafeName(const std::string& serial) {
    if (serial.empty()) {
        return "(empty)"; // no serial number gives '(' or ')' unescaped
    }
    // Upper-case letters only: Windows and macOS fold the case of file names.
    std::string name;
    for (const char c : serial) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
        if (plain) {
            name += c;
        } else {
            AppendEscaped(name, static_cast<unsigned char>(c));
        }
    }
    for (const char* reserved : kReservedNames) {
        if (name == reserved) {
            std::string escaped;
            AppendEscaped(escaped, static_cast<unsigned char>(name[0]));
            escaped.append(name, 1, std::string::npos);
            name = std::move(escaped);
            break;
        }
    }
    if (name.size() > kMaxName) {
        // FNV-1a over the serial number; '~' stands in no other name (it would be %7E).
        std::uint64_t hash = 14695981039346656037ULL;
        for (const char c : serial) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
        }
        std::size_t keep = kMaxName - 17;
        while (keep > 0 && (name[keep - 1] == '%' || (keep > 1 && name[keep - 2] == '%'))) {
            --keep; // not inside an escape
        }
        char tail[20];
        std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(hash));
        name = name.substr(0, keep) + tail;
    }
    return name;
}

std::string DefaultLogDir() {
    const std::time_t now = std::time(nullptr);
    const std::tm local = plat::os::LocalTime(now);
    char name[40];
    std::strftime(name, sizeof name, "qxflash-%Y%m%d-%H%M%S", &local);
    return name;
}

namespace {

// Writes `text` to the log; the first failure's reason stays in `error`.
void Append(std::FILE* log, const std::string& text, std::string& error) {
    errno = 0;
    if ((std::fwrite(text.data(), 1, text.size(), log) != text.size() || std::fflush(log) != 0) &&
        error.empty()) {
        error = std::strerror(errno != 0 ? errno : EIO);
    }
}

void Take(const WorkerMessage& message, std::FILE* log,
          const std::function<void(const WorkerMessage&)>& take, std::string& error) {
    switch (message.kind) {
    case WorkerMessage::Kind::Log:
        Append(log, message.text, error);
        break;
    case WorkerMessage::Kind::Note:
    case WorkerMessage::Kind::Text:
        Append(log, message.text + "\n", error);
        break;
    case WorkerMessage::Kind::Progress:
    case WorkerMessage::Kind::Result:
        break;
    }
    take(message);
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

bool CreateLogDir(const std::string& dir) {
    std::error_code made;
    std::filesystem::create_directories(dir, made);
    if (made) {
        std::fprintf(stderr, "qxflash: cannot create the log folder '%s': %s; nothing was done\n",
                     dir.c_str(), made.message().c_str());
        return false;
    }
    return true;
}

int PumpWorker(WorkerProcess& worker, std::FILE* log,
               const std::function<void(const WorkerMessage& message)>& take,
               std::string& logError) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const std::size_t got = worker.Read(buffer, sizeof buffer);
        if (got == 0) {
            break;
        }
        pending.append(buffer, got);
        std::size_t start = 0;
        for (std::size_t end = pending.find('\n'); end != std::string::npos;
             end = pending.find('\n', start)) {
            std::string line = pending.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            Take(ParseWorkerLine(line), log, take, logError);
            start = end + 1;
        }
        pending.erase(0, start);
    }
    if (!pending.empty()) {
        Take(ParseWorkerLine(pending), log, take, logError);
    }
    return worker.Wait();
}

bool ReplaceFile(const std::string& path, const std::string& text, std::string& error) {
    const std::string temporary = path + ".tmp";
    // A link left in the temporary's place is removed, not written through.
    std::error_code removed;
    std::filesystem::remove(temporary, removed);
    errno = 0;
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        error = std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    errno = 0;
    const bool written =
        std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
    const int writeErrno = errno;
    const bool closed = std::fclose(file) == 0;
    std::error_code renamed;
    if (written && closed) {
        std::filesystem::rename(temporary, path, renamed);
        if (!renamed) {
            return true;
        }
    }
    error =
        !written || !closed ? std::strerror(writeErrno != 0 ? writeErrno : EIO) : renamed.message();
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return false;
}

} // namespace qxcli
