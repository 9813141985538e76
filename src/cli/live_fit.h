// The live block of --all and --watch on a terminal with fewer lines than units: the block is
// redrawn in place by moving the cursor up, which can't reach lines that scrolled away, so a
// block taller than the terminal would smear over itself. It shows what fits and counts the rest.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qxcli {

// One unit's line; a settled one (its unit done, nothing to watch) is the first to be left out.
struct LiveLine {
    std::string text;
    bool settled = false;
};

// The unit lines as they fit a terminal of `height` lines, with `tail` (a tally) below them and
// the cursor on the line below that: all of them when they fit; else the settled ones are left
// out first, then the last ones, in a line that counts them. The order stays the units' order.
// With a terminal `width`, that line and the tail are cut to width - 1 columns, as the unit lines
// are: a line that wrapped would take two lines and shift every redraw (0: left whole).
std::vector<std::string> FitToHeight(const std::vector<LiveLine>& units,
                                     const std::vector<std::string>& tail, std::size_t height,
                                     std::size_t width = 0);

} // namespace qxcli
