// The table formatter of --list and the --all summary. A column is as wide as its widest cell in
// characters, so that a UTF-8 description lines up.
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

namespace {

// Where the character after the one at `at` starts (a UTF-8 lead byte and its continuations).
std::size_t NextCharacter(const std::string& text, std::size_t at) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
        ++at;
    }
    return at;
}

} // namespace

std::string FitToWidth(const std::string& text, std::size_t width) {
    if (width == 0) {
        return text;
    }
    std::size_t characters = 0;
    std::size_t cut = std::string::npos; // where the text is cut for "…"
    for (std::size_t at = 0; at < text.size(); at = NextCharacter(text, at)) {
        if (characters == width - 1) {
            cut = at;
        }
        if (++characters > width) {
            return text.substr(0, cut) + "\u2026";
        }
    }
    return text;
}

} // namespace qxcli
