// The plain words of a run's end, for a window's status line. What failed is decided on the
// failure's code; the words of the error line are only shown.
#include "run_result.h"

#include "CUSB_Flash.h"
#include "run_words.h"

VersionStanding StandingOf(std::uint16_t version) {
    if (version == 0xFFFF || version == 0x0000) {
        return VersionStanding::NoVersion;
    }
    return version < FW_VERSION    ? VersionStanding::Older
           : version == FW_VERSION ? VersionStanding::Equal
                                   : VersionStanding::Newer;
}

std::string PlainText(const std::string& line) {
    std::string text = line;
    const std::size_t tag = text.find("*** : ");
    if (text.compare(0, 3, "***") == 0 && tag != std::string::npos) {
        text.erase(0, tag + 6);
    }
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && (blank(text.back()) || text.back() == '*')) {
        text.pop_back();
    }
    std::size_t start = 0;
    while (start < text.size() && (blank(text[start]) || text[start] == '>')) {
        ++start;
    }
    return text.substr(start);
}

bool NoUnitFound(const RunResult& result) {
    return result.outcome == RunOutcome::Failed && IsNoUnitFound(result.failure);
}

std::string StatusLine(const RunResult& result) {
    switch (result.outcome) {
    case RunOutcome::Running:
        return "";
    case RunOutcome::Done:
        return result.programmed ? "Done: updated; power the unit down and up"
                                 : "Done: the firmware is up to date";
    case RunOutcome::Paused:
        if (ContinueInstallsOlder(result)) {
            return NewerOnUnitStatus(*result.versionBefore);
        }
        return result.programmed ? "Stopped: the image still differs; Continue programs again"
                                 : "Stopped: the unit needs programming; Continue programs it";
    case RunOutcome::Refused:
        return "Refused: " + OutcomeDetail(result);
    case RunOutcome::Interrupted:
        return result.imageIncomplete ? std::string("Interrupted: ") + kIncompleteImageAdvice
                                      : "Interrupted";
    case RunOutcome::Failed:
        break;
    }
    std::string line = "Failed: " + PlainText(result.errorText);
    if (result.imageIncomplete) {
        line += std::string("; ") + kIncompleteImageAdvice;
    }
    return line;
}
