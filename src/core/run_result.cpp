// A log line's plain words, and what a run's failure code says about the unit.
#include "run_result.h"

#include "CUSB_Flash.h"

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
