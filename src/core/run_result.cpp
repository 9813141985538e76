// The plain words of a run's end, for a window's status line. What failed is decided on the
// failure's code; the words of the error line are only shown.
#include "run_result.h"

#include "run_words.h"

#include <cstdio>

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

namespace {

std::string Address(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%05X", static_cast<unsigned>(address));
    return text;
}

std::string PausedLine(const RunResult& result) {
    const std::string waiting = "Waiting for Continue: ";
    if (!result.firstDifference) {
        return waiting + "the unit needs programming; Continue programs it";
    }
    const std::string at = Address(*result.firstDifference);
    if (!result.programmed) {
        return waiting + "the image differs from the release at " + at + "; Continue programs it";
    }
    const std::uint32_t passes = result.programmingPasses;
    std::string line = waiting + "the image still differs at " + at + " after " +
                       std::to_string(passes) + (passes == 1 ? " attempt" : " attempts");
    if (passes >= kPassesBeforeSuspect) {
        line += "; the unit may be faulty";
    }
    return line + "; Continue programs again";
}

} // namespace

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
        return PausedLine(result);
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
