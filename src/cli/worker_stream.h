// What a worker of --all (qxflash --serial SN --worker) tells the runner, as data: JSON Lines on
// the worker's standard output, one message per line.
//   {"log":"..."}       a piece of the unit's log, exactly as qxflash prints it
//   {"note":"..."}      a note for the user, without its line break
//   {"progress":{"stage":"program","step":5,"done":100,"total":666}}
//   {"result":{"outcome":"failed","failure":"nack","programmed":false,...}}
//                       the run's result as data: outcome, failure, programmed, verified, image
//                       incomplete, versions, first difference, requests and times; the runner
//                       renders the unit's record from it, and decides on these fields alone
// Any other line (a crashing worker's last words) is kept as text.
#pragma once

#include "report.h"
#include "run_result.h"

#include <cstdint>
#include <string>

namespace qxcli {

std::string LogMessage(const std::string& piece);
std::string NoteMessage(const std::string& note);
std::string ProgressMessage(const ProgressEvent& event);

// What a worker's run came to, with the unit it opened and its times.
struct WorkerResult {
    RunResult run;
    std::string serial;
    std::string description;
    std::string start; // UTC, as the records write it
    std::string end;
    std::int64_t durationMs = 0;
};

std::string ResultMessage(const WorkerResult& result);

// The unit's record of a worker's result.
UnitRecord RecordOf(const WorkerResult& result);

struct WorkerMessage {
    enum class Kind { Log, Note, Progress, Result, Text };
    Kind kind = Kind::Text;
    std::string text; // the log piece, the note, or the line that is no message
    ProgressEvent progress;
    WorkerResult result;
};

// One line of the stream, without its line break.
WorkerMessage ParseWorkerLine(const std::string& line);

} // namespace qxcli
