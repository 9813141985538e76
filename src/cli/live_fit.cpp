// Fitting a live block to the terminal's height.
#include "live_fit.h"

#include "visible_text.h"

namespace qxcli {

std::vector<std::string> FitToHeight(const std::vector<LiveLine>& units,
                                     const std::vector<std::string>& tail, std::size_t height,
                                     std::size_t width) {
    // The cursor rests on the line below the block.
    const std::size_t room = height > 1 ? height - 1 : 1;
    const std::size_t columns = width > 1 ? width - 1 : 0;
    std::vector<std::string> fitted;
    if (units.size() + tail.size() <= room) {
        for (const LiveLine& line : units) {
            fitted.push_back(line.text);
        }
        for (const std::string& line : tail) {
            fitted.push_back(FitToWidth(line, columns));
        }
        return fitted;
    }
    // The note takes a line of its own; the tail stays whole if it can.
    const std::size_t kept = tail.size() + 1 <= room ? tail.size() : room - 1;
    const std::size_t shown = room - 1 - kept;
    std::size_t unsettled = 0;
    for (const LiveLine& line : units) {
        unsettled += line.settled ? 0 : 1;
    }
    // Settled lines fill what the others leave free, the first ones first.
    std::size_t settledRoom = shown > unsettled ? shown - unsettled : 0;
    std::size_t unsettledRoom = shown - settledRoom;
    for (const LiveLine& line : units) {
        std::size_t& left = line.settled ? settledRoom : unsettledRoom;
        if (left > 0) {
            fitted.push_back(line.text);
            --left;
        }
    }
    fitted.push_back(FitToWidth("... and " + std::to_string(units.size() - fitted.size()) +
                                    " more unit(s) not shown (the summary lists every unit)",
                                columns));
    for (auto line = tail.end() - static_cast<long>(kept); line != tail.end(); ++line) {
        fitted.push_back(FitToWidth(*line, columns));
    }
    return fitted;
}

} // namespace qxcli
