// The table formatter of --list and the --all summary. A column is as wide as its widest cell in
// terminal columns, so that a UTF-8 description, wide characters too, lines up.
#include "table.h"

#include "visible_text.h"

#include <algorithm>

namespace qxcli {

std::string FormatTable(const std::vector<std::vector<std::string>>& rows) {
    if (rows.empty()) {
        return "";
    }
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c) {
            widths[c] = std::max(widths[c], TextWidth(row[c]));
        }
    }
    std::string text;
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c) {
            text += row[c];
            if (c + 1 < row.size()) {
                text += std::string(widths[c] - TextWidth(row[c]) + 2, ' ');
            }
        }
        text += "\n";
    }
    return text;
}

} // namespace qxcli
