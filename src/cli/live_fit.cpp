// Fitting a live block to the terminal's height.
#include "live_fit.h"

namespace qxcli {

std::vector<std::string> FitToHeight(std::vector<std::string> lines, std::size_t height,
                                     std::size_t keepLast) {
    // The cursor rests on the line below the block.
    const std::size_t room = height > 1 ? height - 1 : 1;
    if (lines.size() <= room || keepLast >= lines.size()) {
        return lines;
    }
    const std::size_t units = lines.size() - keepLast;
    // The note takes a line of its own; the tail stays whole if it can.
    const std::size_t tail = keepLast + 1 <= room ? keepLast : room - 1;
    const std::size_t shown = room - 1 - tail;
    std::vector<std::string> fitted(lines.begin(), lines.begin() + static_cast<long>(shown));
    fitted.push_back("... and " + std::to_string(units - shown) +
                     " more unit(s) below the screen (the summary lists every unit)");
    fitted.insert(fitted.end(), lines.end() - static_cast<long>(tail), lines.end());
    return fitted;
}

} // namespace qxcli
