// The area of an error message and the plain words of a run's end: the port and the frames keep
// their failures as message lines in one shape, so the area is read from the line's tag, once,
// where the run fails.
#include "run_result.h"

#include <cstdio>
#include <cstring>

ErrorArea ErrorAreaOf(const char* message) {
    static constexpr struct {
        const char* tag;
        ErrorArea area;
    } kTags[] = {
        {"*** Error (USB) ***", ErrorArea::Usb}, {"*** Error (UDR) ***", ErrorArea::Udr},
        {"*** Error (UQX) ***", ErrorArea::Uqx}, {"*** Error (FLASH) ***", ErrorArea::Flash},
        {"*** Error *** :", ErrorArea::Memory},
    };
    if (message == nullptr || *message == '\0') {
        return ErrorArea::None;
    }
    for (const auto& known : kTags) {
        if (std::strncmp(message, known.tag, std::strlen(known.tag)) == 0) {
            return known.area;
        }
    }
    return ErrorArea::Other;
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
    return result.outcome == RunOutcome::Failed &&
           (result.errorText.rfind("*** Error (USB) *** : No USB device(s) connected", 0) == 0 ||
            result.errorText.rfind("*** Error (UDR) *** : USB Device(s) found, but", 0) == 0);
}

std::string StatusLine(const RunResult& result) {
    switch (result.outcome) {
    case RunOutcome::Running:
        return "";
    case RunOutcome::Done:
        return result.programmed ? "Done: updated; power the unit down and up"
                                 : "Done: the firmware is up to date";
    case RunOutcome::Stopped:
        return result.programmed ? "Stopped: the image still differs; Continue programs again"
                                 : "Stopped: the unit needs programming; Continue programs it";
    case RunOutcome::Interrupted:
        return result.imageIncomplete
                   ? "Interrupted: the firmware image is incomplete, update the unit again "
                     "before use"
                   : "Interrupted";
    case RunOutcome::Failed:
        break;
    }
    return "Failed: " + PlainText(result.errorText);
}
