// Plain-text tables for people: columns padded to their widest cell, two blanks apart.
#pragma once

#include <string>
#include <vector>

namespace qxcli {

// One line per row, each ended by '\n'; the last column is not padded. Rows may not be longer
// than the first (the header).
std::string FormatTable(const std::vector<std::vector<std::string>>& rows);

} // namespace qxcli
