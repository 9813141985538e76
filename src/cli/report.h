// The machine-readable record of one unit's run: what --json writes, one JSON object per line
// (JSON Lines), and what the --all runner reads back from its workers.
#pragma once

#include "run_result.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace qxcli {

// Results as the record names them.
inline constexpr const char* kResultUpdated = "updated";       // programmed and verified
inline constexpr const char* kResultUpToDate = "up-to-date";   // verified, nothing programmed
inline constexpr const char* kResultFailed = "failed";         // ended on an error
inline constexpr const char* kResultNotProgrammed = "stopped"; // stopped at a Continue request

// The error texts of a stopped run: before programming, and after programming that did not
// verify (--yes gave up).
inline constexpr const char* kStoppedNeedsProgramming =
    "stopped at the Continue request: the unit needs programming";
inline constexpr const char* kStoppedStillDiffers =
    "stopped: the image still differs after programming";

struct UnitRecord {
    std::string serial;
    std::string description;
    std::string versionBefore; // "1.10"; empty: not read
    std::string versionAfter;  // empty: unknown
    std::string result;
    std::string error; // the log's error line, or why the run stopped
    std::string start; // UTC, ISO 8601 with milliseconds
    std::string end;
    std::uint32_t requests = 0;
    std::int64_t durationMs = 0;
};

// Fills the record's versions, result and error from a run's result.
void FillRecord(UnitRecord& record, const RunResult& result);

// One line of JSON, without the line break. `toolVersion` is the program's own version.
std::string RecordToJson(const UnitRecord& record, const std::string& toolVersion);
// Parses a line written by RecordToJson; false if it is not such a record.
bool RecordFromJson(const std::string& line, UnitRecord& record);

// "2026-12-16T01:02:03.456Z"
std::string UtcTimestamp(std::chrono::system_clock::time_point when);

// A version as the records and tables name it: 0x0110 gives "1.10" (as the log's version line).
std::string VersionText(std::uint16_t version);

// The release this build carries, as the records name it: "1.20".
std::string ReleaseVersion();

} // namespace qxcli
