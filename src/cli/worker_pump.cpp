// A worker's log, output and record.
#include "worker_pump.h"

#include <ctime>
#include <fstream>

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
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char name[40];
    std::strftime(name, sizeof name, "qxflash-%Y%m%d-%H%M%S", &local);
    return name;
}

int PumpWorker(WorkerProcess& worker, const std::string& logPath,
               const std::function<void(const std::string& line, bool complete)>& onText) {
    std::ofstream log(logPath, std::ios::binary | std::ios::app);
    std::string partial;
    char buffer[4096];
    for (;;) {
        const std::size_t got = worker.Read(buffer, sizeof buffer);
        if (got == 0) {
            break;
        }
        log.write(buffer, static_cast<std::streamsize>(got));
        log.flush();
        for (std::size_t i = 0; i < got; ++i) {
            if (buffer[i] == '\n') {
                onText(partial, true);
                partial.clear();
            } else if (buffer[i] != '\r') {
                partial += buffer[i];
            }
        }
        onText(partial, false);
    }
    return worker.Wait();
}

bool ReadWorkerRecord(const std::string& reportPath, UnitRecord& record) {
    std::ifstream in(reportPath);
    std::string line;
    return std::getline(in, line) && RecordFromJson(line, record);
}

} // namespace qxcli
