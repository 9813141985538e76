// The status line's words.
#include "window_status.h"

#include "run_words.h"
#include "shown_figures.h"
#include "visible_text.h"

#include <algorithm>
#include <cctype>

namespace qxfront {

UnitsInView UnitsInViewOf(const CUSBFport& port) {
    UnitsInView units;
    if (const DeviceEntry* opened = port.OpenedEntry();
        opened != nullptr && port.DevHandle != kNoDevice) {
        units.serial = opened->serial;
    }
    units.connected = UnitsListed(port.LastListed);
    return units;
}

std::string ProgressText(const ProgressEvent& event) {
    std::string text = std::to_string(PercentDone(event)) + "% done";
    if (event.secondsLeft >= 0.0) {
        text += ", " + DurationText(event.secondsLeft) + " left";
    }
    return text;
}

std::string UnitsText(const UnitsInView& units) {
    if (units.connected < 2 || units.serial.empty()) {
        return "";
    }
    return "Unit " + VisibleText(units.serial) + " of " + std::to_string(units.connected) +
           " connected";
}

std::vector<std::string> RunningStatus(const ProgressEvent* event, const UnitsInView& units) {
    std::vector<std::string> lines{event == nullptr ? std::string("Running")
                                                    : "Running: " + ProgressText(*event)};
    if (std::string unit = UnitsText(units); !unit.empty()) {
        lines.push_back(std::move(unit));
    }
    return lines;
}

std::vector<std::string> RestingStatus(const RunResult& result, const UnitsInView& units) {
    std::vector<std::string> lines;
    if (std::string line = StatusLine(result); !line.empty()) {
        lines.push_back(std::move(line));
    }
    if (NoUnitFound(result)) {
        std::string hint = NoUnitHint();
        if (!hint.empty()) {
            hint[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(hint[0])));
        }
        lines.push_back(std::move(hint));
    }
    if (std::string unit = UnitsText(units); !unit.empty()) {
        lines.push_back(std::move(unit));
    }
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines, const char* lineBreak) {
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) {
            text += lineBreak;
        }
        text += line;
    }
    return text;
}

} // namespace qxfront
