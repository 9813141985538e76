// A worker's log and message stream.
#include "worker_pump.h"

#include "os.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace qxcli {

std::string SafeName(const std::string& serial) {
    std::string name;
    for (const char c : serial) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                           (c >= 'a' && c <= 'z') || c == '-' || c == '_';
        name += plain ? c : '_';
    }
    return name.empty() ? "unit" : name;
}

std::string DefaultLogDir() {
    const std::time_t now = std::time(nullptr);
    const std::tm local = plat::os::LocalTime(now);
    char name[40];
    std::strftime(name, sizeof name, "qxflash-%Y%m%d-%H%M%S", &local);
    return name;
}

namespace {

void Take(const WorkerMessage& message, std::ofstream& log,
          const std::function<void(const WorkerMessage&)>& take) {
    switch (message.kind) {
    case WorkerMessage::Kind::Log:
        log << message.text;
        break;
    case WorkerMessage::Kind::Note:
    case WorkerMessage::Kind::Text:
        log << message.text << '\n';
        break;
    case WorkerMessage::Kind::Progress:
    case WorkerMessage::Kind::Result:
        break;
    }
    log.flush();
    take(message);
}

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

int PumpWorker(WorkerProcess& worker, const std::string& logPath,
               const std::function<void(const WorkerMessage& message)>& take) {
    std::ofstream log(logPath, std::ios::binary | std::ios::app);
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
            Take(ParseWorkerLine(line), log, take);
            start = end + 1;
        }
        pending.erase(0, start);
    }
    if (!pending.empty()) {
        Take(ParseWorkerLine(pending), log, take);
    }
    return worker.Wait();
}

} // namespace qxcli
