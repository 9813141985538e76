// The words of a run's end that every front end shows.
#include "run_words.h"

#include "CUSB_Flash.h"
#include "os.h"

#include <cstdio>

std::string VersionWords(std::uint16_t version) {
    char text[16];
    std::snprintf(text, sizeof text, "v%u.%02X", static_cast<unsigned>(version >> 8),
                  static_cast<unsigned>(version & 0xFF));
    return text;
}

std::string NewerOnUnitReason(std::uint16_t unitVersion) {
    return "the unit has " + VersionWords(unitVersion) + ", newer than the release " +
           VersionWords(FW_VERSION) + "; --allow-downgrade installs " + VersionWords(FW_VERSION);
}

std::string NewerOnUnitStatus(std::uint16_t unitVersion) {
    return "Stopped: the unit has " + VersionWords(unitVersion) + ", newer than this release; " +
           "Continue installs the older " + VersionWords(FW_VERSION);
}

std::string NoUnitHint() {
    return std::string("check cable and power, then qxflash --list") + plat::os::DeviceAccessHint();
}

const char* OutcomeWord(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::Done:
        return "done";
    case RunOutcome::Paused:
        return "stopped";
    case RunOutcome::Interrupted:
        return "interrupted";
    case RunOutcome::Failed:
        return "failed";
    case RunOutcome::Refused:
        return "refused";
    case RunOutcome::Running:
        break;
    }
    return "running";
}

std::string OutcomeDetail(const RunResult& result) {
    switch (result.outcome) {
    case RunOutcome::Done:
        return result.programmed ? "updated" : "up to date";
    case RunOutcome::Paused:
        return result.programmed ? "the image still differs" : "needs programming";
    case RunOutcome::Interrupted:
    case RunOutcome::Failed:
        return result.imageIncomplete ? kIncompleteImageAdvice : "";
    case RunOutcome::Refused:
        return result.versionBefore ? NewerOnUnitReason(*result.versionBefore) : "";
    case RunOutcome::Running:
        break;
    }
    return "";
}

std::string OutcomeLine(const RunResult& result, const std::string& reason) {
    std::string line = OutcomeWord(result.outcome);
    std::string detail = result.outcome == RunOutcome::Failed ? reason : OutcomeDetail(result);
    if (result.outcome == RunOutcome::Failed && result.imageIncomplete) {
        detail += (detail.empty() ? "" : "; ") + std::string(kIncompleteImageAdvice);
    }
    return detail.empty() ? line : line + ": " + detail;
}
