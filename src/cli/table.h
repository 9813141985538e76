// Plain-text tables for people: columns padded to their widest cell, two blanks apart.
#pragma once

#include <string>
#include <vector>

namespace qxcli {

// One line per row, each ended by '\n'; the last column is not padded. Rows may not be longer
// than the first (the header).
std::string FormatTable(const std::vector<std::vector<std::string>>& rows);

// `text` (one line) within `width` terminal columns (a wide character takes two): cut, with "…" as
// its last column, when it is longer. A width of 0 leaves it whole.
std::string FitToWidth(const std::string& text, std::size_t width);

} // namespace qxcli
