// The machine-readable record of one unit's run: what --json writes, one JSON object per line
// (JSON Lines). The record is rendered from a run's result; nothing decides on its text.
#pragma once

#include "run_result.h"
#include "run_words.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace qxcli {

// Results as the record names them.
inline constexpr const char* kResultUpdated = "updated";         // programmed and verified
inline constexpr const char* kResultUpToDate = "up-to-date";     // verified, nothing programmed
inline constexpr const char* kResultFailed = "failed";           // ended on an error
inline constexpr const char* kResultNotProgrammed = "stopped";   // stopped at a Continue request
inline constexpr const char* kResultInterrupted = "interrupted"; // Ctrl+C, SIGTERM, a close
inline constexpr const char* kResultRefused = "refused"; // newer than the release, left alone

struct UnitRecord {
    std::string serial;
    std::string description;
    std::string versionBefore; // "1.10"; empty: not read
    std::string versionAfter;  // empty: unknown
    std::string result;
    std::string error;                 // the log's error line, or why the run stopped
    std::string reason;                // the same in plain words: no decoration, no padding
    std::string failure;               // the failure's name ("nack"); empty: none
    std::string firstDifference;       // "0x00400": the image's first differing byte; empty: none
    std::uint32_t differingBlocks = 0; // 256-byte blocks of the image that differ
    bool imageIncomplete = false;      // ended after the first erase without a verified image
    std::string start;                 // UTC, ISO 8601 with milliseconds
    std::string end;
    std::uint32_t requests = 0;
    std::int64_t durationMs = 0;
};

// Fills the record's versions, result, error, reason, failure and image state from a run's
// result.
void FillRecord(UnitRecord& record, const RunResult& result);

// What a station adds to a run's record.
struct StationFields {
    std::uint32_t location = 0; // the USB location
    int plugIn = 0;             // how many times the unit was plugged in during the session
    int run = 0;                // the how-manyth run of this unit
    std::string after;          // the result of its previous run; empty: none
};

// Why a run did not end on its closing line, in plain words; "" for a run that did.
std::string ReasonOf(const RunResult& result);

// One line of advice for a run that ended so, or "": what to look at next (an interruption's
// reason already says that the image is incomplete).
std::string AdviceFor(const RunResult& result, bool stoppedWithoutTerminal);

// One line of JSON, without the line break. `toolVersion` is the program's own version.
std::string RecordToJson(const UnitRecord& record, const std::string& toolVersion,
                         const StationFields* station = nullptr);
// Parses a line written by RecordToJson; false if it is not such a record.
bool RecordFromJson(const std::string& line, UnitRecord& record);

// "2026-12-16T01:02:03.456Z"
std::string UtcTimestamp(std::chrono::system_clock::time_point when);

// A version as the records and tables name it: 0x0110 gives "1.10" (as the log's version line).
std::string VersionText(std::uint16_t version);

// The release this build carries, as the records name it: "1.20".
std::string ReleaseVersion();

} // namespace qxcli
