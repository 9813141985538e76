// Station lines, the tally and the in-place redraw.
#include "watch_display.h"

#include "shown_figures.h"
#include "visible_text.h"

#include <algorithm>
#include <cstdio>

namespace qxcli {

std::string FormatStationLine(const StationLine& line, std::size_t width) {
    const std::string location = LocationText(line.location);
    char percent[8] = "";
    if (line.percent >= 0) {
        std::snprintf(percent, sizeof percent, "%3d%%", std::min(line.percent, 100));
    }
    std::string text = line.serial; // shown already (UnitName)
    const std::size_t shown = TextWidth(text);
    text.append(shown + 2 >= 17 ? 2 : 17 - shown, ' ');
    text += location;
    text += "  ";
    // Below 100 columns the step column is as wide as its longest step ("5 programming"), so
    // that the percent and the result still fit at 60.
    const std::size_t stepColumn = width != 0 && width < 100 ? 15 : 32;
    std::string step = line.step;
    step.resize(std::max<std::size_t>(step.size() + 2, stepColumn), ' ');
    text += step;
    text += percent;
    text += percent[0] != '\0' ? "  " : "      ";
    text += line.result; // its device strings are shown already
    return FitToWidth(text, width > 1 ? width - 1 : 79);
}

std::string FormatTally(const Tally& tally) {
    char text[160];
    std::snprintf(
        text, sizeof text, "updated %d | up to date %d | failed %d | interrupted %d | %.1f units/h",
        tally.updated, tally.upToDate, tally.failed, tally.interrupted, tally.unitsPerHour);
    return text;
}

std::string LiveBlock::Redraw(const std::vector<std::string>& lines) {
    std::string text;
    if (drawn_ > 0) {
        text += "\033[" + std::to_string(drawn_) + "A";
    }
    for (const std::string& line : lines) {
        text += "\r\033[K" + line + "\n";
    }
    // A block that shrank leaves no old lines below it.
    for (std::size_t i = lines.size(); i < drawn_; ++i) {
        text += "\r\033[K\n";
    }
    drawn_ = std::max(drawn_, lines.size());
    return text;
}

} // namespace qxcli
