// The live block of --all and --watch on a terminal with fewer lines than units: the block is
// redrawn in place by moving the cursor up, which can't reach lines that scrolled away, so a
// block taller than the terminal would smear over itself. It shows what fits and counts the rest.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qxcli {

// `lines` as they fit a terminal of `height` lines with the cursor on the line below them: all
// of them when they fit; else the first ones, a line that counts the ones left out, and the last
// `keepLast` (a tally) as they are.
std::vector<std::string> FitToHeight(std::vector<std::string> lines, std::size_t height,
                                     std::size_t keepLast = 0);

} // namespace qxcli
