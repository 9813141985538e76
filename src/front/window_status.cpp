// The status line's words.
#include "window_status.h"

#include "run_words.h"
#include "visible_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace qxfront {

namespace {

std::string SerialOf(const FT_DEVICE_LIST_INFO_NODE& node) {
    const char* end = std::find(std::begin(node.SerialNumber), std::end(node.SerialNumber), '\0');
    return std::string(std::begin(node.SerialNumber), end);
}

bool HasDescription(const FT_DEVICE_LIST_INFO_NODE& node, const char* description) {
    return std::strncmp(node.Description, description, sizeof node.Description) == 0;
}

// "0:07", "12:30", "1:02:03": the seconds rounded up, so that the line never says 0:00 early.
std::string Duration(double seconds) {
    const long whole = static_cast<long>(std::ceil(seconds));
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    }
    return text;
}

} // namespace

UnitsInView UnitsOf(const CUQXport& port, bool open) {
    UnitsInView units;
    for (const FT_DEVICE_LIST_INFO_NODE& node : port.LastListed) {
        for (const char* description : kDeviceDescriptions) {
            if (HasDescription(node, description)) {
                ++units.connected;
                break;
            }
        }
    }
    if (!open) {
        return units;
    }
    if (port.SerialNumber[0] != '\0') {
        units.serial = port.SerialNumber;
        return units;
    }
    // An open by description opens the first listed device with it; a held one makes the open
    // try the next description.
    for (const char* description : kDeviceDescriptions) {
        for (const FT_DEVICE_LIST_INFO_NODE& node : port.LastListed) {
            if (HasDescription(node, description)) {
                if ((node.Flags & FT_FLAGS_OPENED) == 0) {
                    units.serial = SerialOf(node);
                    return units;
                }
                break;
            }
        }
    }
    return units;
}

int PercentDone(const ProgressEvent& event) {
    const double overall = event.overall < 0.0 ? 0.0 : event.overall > 1.0 ? 1.0 : event.overall;
    return static_cast<int>(std::floor(overall * 100.0));
}

std::string ProgressText(const ProgressEvent& event) {
    std::string text = std::to_string(PercentDone(event)) + "% done";
    if (event.secondsLeft >= 0.0) {
        text += ", " + Duration(event.secondsLeft) + " left";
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
