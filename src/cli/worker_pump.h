// What the runners over several units (--all, --watch) do with one worker: its log file, its
// output read line by line as it comes, and the record it leaves.
#pragma once

#include "report.h"
#include "worker_process.h"

#include <functional>
#include <string>

namespace qxcli {

// A serial number as a file name: letters, digits, '-' and '_' stay, the rest becomes '_'.
std::string SafeName(const std::string& serial);

// "qxflash-YYYYmmdd-HHMMSS" in local time.
std::string DefaultLogDir();

// Reads the worker's output to its end and appends it to the file `logPath`. `onText` gets the
// line being written after every piece (`complete` false) and each line as it ends (true).
// Returns the worker's exit status.
int PumpWorker(WorkerProcess& worker, const std::string& logPath,
               const std::function<void(const std::string& line, bool complete)>& onText);

// The first record in the worker's report file; false when it left none.
bool ReadWorkerRecord(const std::string& reportPath, UnitRecord& record);

} // namespace qxcli
