// What the runners over several units (--all, --watch) do with one worker (qxflash --serial SN
// --worker): its log file and its message stream (worker_stream.h), read as it comes.
#pragma once

#include "worker_process.h"
#include "worker_stream.h"

#include <functional>
#include <string>

namespace qxcli {

// A serial number as a file name, one-to-one also where file names ignore case: upper-case
// letters, digits, '-' and '_' stay, every other byte becomes "%XX" ("QX/1" gives "QX%2F1", "qx"
// "%71%78"); a name that Windows keeps for a device ("NUL", "COM1") has its first letter escaped
// too, an empty serial number is "(empty)", and a name longer than 120 characters is cut and
// ends in '~' and a hash of the whole serial number.
std::string SafeName(const std::string& serial);

// "qxflash-YYYYmmdd-HHMMSS" in local time.
std::string DefaultLogDir();

// Creates the log folder `dir` before any device is touched. False after saying on standard error
// why it cannot be created (the caller then exits with 73 and does nothing).
bool CreateLogDir(const std::string& dir);

// Reads the worker's messages to their end. The log, the notes and any other text go into the
// file `log` (open for appending); every message, those too, goes to `take` in order. Returns
// the worker's exit status; `logError` says why the log could not be written whole (empty: it
// was).
int PumpWorker(WorkerProcess& worker, std::FILE* log,
               const std::function<void(const WorkerMessage& message)>& take,
               std::string& logError);

// Replaces the file `path` with `text` through `path`.tmp and a rename, so that a reader (or a
// process killed meanwhile) finds the old contents or the new, never a torn or empty file.
// False with `error`, the system's reason.
bool ReplaceFile(const std::string& path, const std::string& text, std::string& error);

} // namespace qxcli
