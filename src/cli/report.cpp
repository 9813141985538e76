// JSON records with nlohmann-json.
#include "report.h"

#include "CUSB_Flash.h"
#include "os.h"
#include "record_json.h"
#include "shown_figures.h"
#include "visible_text.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>

namespace qxcli {

// The high byte is printed in decimal and the low byte as two hexadecimal digits: 0x0A05 gives
// "10.05".
std::string VersionText(std::uint16_t version) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%02X", static_cast<unsigned>(version >> 8),
                  static_cast<unsigned>(version & 0xFF));
    return text;
}

std::string ReleaseVersion() {
    return VersionText(FW_VERSION);
}

void FillRecord(UnitRecord& record, const RunResult& result) {
    record.versionBefore = result.versionBefore ? VersionText(*result.versionBefore) : "";
    // After programming the unit carries the release's record, verified or not.
    const std::string versionAfter = result.programmed ? ReleaseVersion() : record.versionBefore;
    // A failed or interrupted run leaves the version unknown.
    const bool rests = result.outcome == RunOutcome::Done || result.outcome == RunOutcome::Paused ||
                       result.outcome == RunOutcome::Refused;
    record.versionAfter = rests ? versionAfter : "";
    // A run still going (never in a record) counts as failed, as an ended run without a word.
    record.result = *ResultWord(result) != '\0' ? ResultWord(result) : kResultFailed;
    record.error = ErrorOf(result);
    record.reason = ReasonOf(result);
    record.failure = result.failure == Failure::None ? "" : FailureName(result.failure);
    record.imageIncomplete = result.imageIncomplete;
    record.firstDifference.clear();
    if (result.firstDifference &&
        (result.outcome == RunOutcome::Failed || result.outcome == RunOutcome::Paused)) {
        record.firstDifference = AddressText(*result.firstDifference);
    }
    record.differingBlocks = record.firstDifference.empty() ? 0 : result.differingBlocks;
    record.requests = result.requests;
}

std::string RecordToJson(const UnitRecord& record, const std::string& toolVersion,
                         const StationFields* station) {
    // An ordered object keeps the fields in the documented order for people reading the file.
    nlohmann::ordered_json object;
    object["tool"] = "qxflash";
    object["tool_version"] = toolVersion;
    object["release"] = ReleaseVersion();
    object["release_date"] = std::string(FW_DATE_TEXT);
    fields::WriteAll(object, kRecordFields, record);
    if (station != nullptr) {
        fields::WriteAll(object, kStationFields, *station);
    }
    return fields::Dump(object);
}

std::string UtcTimestamp(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    // A time_t holds whole seconds, so the milliseconds are taken from the full count since the
    // epoch: 1234567 ms leaves 567.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() %
        1000;
    const std::tm utc = plat::os::UtcTime(seconds);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ms < 0 ? ms + 1000 : ms));
    return text;
}

} // namespace qxcli
