// JSON records with nlohmann-json.
#include "report.h"

#include "CUSB_Flash.h"
#include "cli_host.h"
#include "os.h"
#include "visible_text.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>

namespace qxcli {

namespace {

nlohmann::ordered_json OrNull(const std::string& text) {
    return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

std::string TextOf(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

std::string VersionText(std::uint16_t version) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%02X", static_cast<unsigned>(version >> 8),
                  static_cast<unsigned>(version & 0xFF));
    return text;
}

std::string ReleaseVersion() {
    return VersionText(FW_VERSION);
}

std::string ReasonOf(const RunResult& result) {
    switch (result.outcome) {
    case RunOutcome::Done:
    case RunOutcome::Running:
        return "";
    case RunOutcome::Paused:
        if (result.programmed) {
            return kStoppedStillDiffers;
        }
        return result.firstDifference ? kStoppedDiffersFromRecord : kStoppedNeedsProgramming;
    case RunOutcome::Interrupted:
        return OutcomeLine(result, "");
    case RunOutcome::Refused:
        return OutcomeDetail(result);
    case RunOutcome::Failed:
        break;
    }
    // --yes gave up after its last attempt: the image still differed.
    if (result.failure == Failure::ImageDiffers && result.firstDifference) {
        char text[160];
        std::snprintf(
            text, sizeof text,
            "no verified image after %d programming attempts: first difference at "
            "0x%05X, %u of %u blocks differ",
            kMaxAutoAnswers, static_cast<unsigned>(*result.firstDifference),
            static_cast<unsigned>(result.differingBlocks),
            static_cast<unsigned>((FW_IMAGE_SIZE + kImageBlockSize - 1) / kImageBlockSize));
        return text;
    }
    return PlainText(result.errorText);
}

std::string AdviceFor(const RunResult& result, bool stoppedWithoutTerminal) {
    if (result.outcome == RunOutcome::Paused && stoppedWithoutTerminal) {
        return "no terminal to ask: --yes programs, --check only verifies";
    }
    if (result.imageIncomplete && result.outcome == RunOutcome::Failed) {
        return kIncompleteImageAdvice;
    }
    if (!NoUnitFound(result)) {
        return "";
    }
    return "no unit found: " + NoUnitHint();
}

void FillRecord(UnitRecord& record, const RunResult& result) {
    record.versionBefore = result.versionBefore ? VersionText(*result.versionBefore) : "";
    // After programming the unit carries the release's record, verified or not.
    const std::string versionAfter = result.programmed ? ReleaseVersion() : record.versionBefore;
    record.versionAfter.clear();
    record.error.clear();
    switch (result.outcome) {
    case RunOutcome::Done:
        record.result = result.programmed ? kResultUpdated : kResultUpToDate;
        record.versionAfter = versionAfter;
        break;
    case RunOutcome::Paused:
        record.result = kResultNotProgrammed;
        record.versionAfter = versionAfter;
        record.error = result.programmed ? kStoppedStillDiffers : kStoppedNeedsProgramming;
        break;
    case RunOutcome::Interrupted:
        record.result = kResultInterrupted;
        record.error = result.errorText;
        break;
    case RunOutcome::Refused:
        record.result = kResultRefused;
        record.versionAfter = record.versionBefore; // nothing was written
        record.error = OutcomeDetail(result);
        break;
    default:
        record.result = kResultFailed;
        record.error = result.errorText;
        break;
    }
    record.reason = ReasonOf(result);
    record.failure = result.failure == Failure::None ? "" : FailureName(result.failure);
    record.imageIncomplete = result.imageIncomplete;
    record.firstDifference.clear();
    if (result.firstDifference &&
        (result.outcome == RunOutcome::Failed || result.outcome == RunOutcome::Paused)) {
        char address[16];
        std::snprintf(address, sizeof address, "0x%05X",
                      static_cast<unsigned>(*result.firstDifference));
        record.firstDifference = address;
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
    object["serial"] = OrNull(record.serial);
    object["description"] = OrNull(record.description);
    object["version_before"] = OrNull(record.versionBefore);
    object["version_after"] = OrNull(record.versionAfter);
    object["result"] = record.result;
    object["error"] = record.error;
    object["reason"] = record.reason;
    object["failure"] = OrNull(record.failure);
    object["first_difference"] = OrNull(record.firstDifference);
    object["differing_blocks"] = record.differingBlocks;
    object["image_incomplete"] = record.imageIncomplete;
    object["start"] = record.start;
    object["end"] = record.end;
    object["requests"] = record.requests;
    object["duration_ms"] = record.durationMs;
    if (station != nullptr) {
        object["location"] = station->location;
        object["plug_in"] = station->plugIn;
        object["run"] = station->run;
        object["after"] = OrNull(station->after);
    }
    // Replace invalid UTF-8 (a device could report any bytes) instead of throwing.
    // DEL and C1 controls as \u escapes too: a record may go to a terminal.
    return EscapeJsonControls(
        object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool RecordFromJson(const std::string& line, UnitRecord& record) {
    const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    if (!object.is_object() || TextOf(object, "tool") != "qxflash" || !object.contains("result")) {
        return false;
    }
    record.serial = TextOf(object, "serial");
    record.description = TextOf(object, "description");
    record.versionBefore = TextOf(object, "version_before");
    record.versionAfter = TextOf(object, "version_after");
    record.result = TextOf(object, "result");
    record.error = TextOf(object, "error");
    record.reason = TextOf(object, "reason");
    record.failure = TextOf(object, "failure");
    record.firstDifference = TextOf(object, "first_difference");
    const auto blocks = object.find("differing_blocks");
    record.differingBlocks =
        blocks != object.end() && blocks->is_number_unsigned() ? blocks->get<std::uint32_t>() : 0;
    const auto incomplete = object.find("image_incomplete");
    record.imageIncomplete =
        incomplete != object.end() && incomplete->is_boolean() && incomplete->get<bool>();
    record.start = TextOf(object, "start");
    record.end = TextOf(object, "end");
    const auto requests = object.find("requests");
    record.requests = requests != object.end() && requests->is_number_unsigned()
                          ? requests->get<std::uint32_t>()
                          : 0;
    const auto duration = object.find("duration_ms");
    record.durationMs =
        duration != object.end() && duration->is_number() ? duration->get<std::int64_t>() : 0;
    return true;
}

std::string UtcTimestamp(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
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
