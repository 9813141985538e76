// Fitting a live block to the terminal's height.
#include "live_fit.h"

namespace qxcli {

std::vector<std::string> FitToHeight(const std::vector<LiveLine>& units,
                                     const std::vector<std::string>& tail, std::size_t height) {
    // The cursor rests on the line below the block.
    const std::size_t room = height > 1 ? height - 1 : 1;
    std::vector<std::string> fitted;
    if (units.size() + tail.size() <= room) {
        for (const LiveLine& line : units) {
            fitted.push_back(line.text);
        }
        fitted.insert(fitted.end(), tail.begin(), tail.end());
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
    fitted.push_back("... and " + std::to_string(units.size() - fitted.size()) +
                     " more unit(s) not shown (the summary lists every unit)");
    fitted.insert(fitted.end(), tail.end() - static_cast<long>(kept), tail.end());
    return fitted;
}

} // namespace qxcli
