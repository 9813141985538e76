// What a worker of --all (qxflash --serial SN --worker) tells the runner, as data: JSON Lines on
// the worker's standard output, one message per line.
//   {"log":"..."}       a piece of the unit's log, exactly as qxflash prints it
//   {"note":"..."}      a note for the user, without its line break
//   {"progress":{"stage":"program","step":5,"done":100,"total":666}}
//   {"record":{...}}    the unit's record, as --json writes it
// Any other line (a crashing worker's last words) is kept as text.
#pragma once

#include "report.h"
#include "run_result.h"

#include <string>

namespace qxcli {

std::string LogMessage(const std::string& piece);
std::string NoteMessage(const std::string& note);
std::string ProgressMessage(const ProgressEvent& event);
// `recordJson` is a line that RecordToJson wrote.
std::string RecordMessage(const std::string& recordJson);

struct WorkerMessage {
    enum class Kind { Log, Note, Progress, Record, Text };
    Kind kind = Kind::Text;
    std::string text; // the log piece, the note, or the line that is no message
    ProgressEvent progress;
    UnitRecord record;
};

// One line of the stream, without its line break.
WorkerMessage ParseWorkerLine(const std::string& line);

} // namespace qxcli
