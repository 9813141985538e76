// Device strings made safe to show, and widths in terminal columns.
#include "visible_text.h"

#include <cstdint>
#include <cstdio>

namespace {

// The length of the well-formed UTF-8 character that starts at `at`, or 0 when the byte there
// starts none (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF, or a
// character cut short). `code` receives the character.
std::size_t CharacterAt(const std::string& text, std::size_t at, std::uint32_t& code) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    std::size_t length = 0;
    std::uint32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
        least = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0u) != 0x80u) {
            return 0;
        }
        code = code << 6 | (byte(at + i) & 0x3Fu);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

// "\x1b" for a byte, "\u009b" for a C1 control (which UTF-8 carries in two bytes).
void AppendEscape(std::string& out, const char* format, std::uint32_t value) {
    char escape[12];
    std::snprintf(escape, sizeof escape, format, static_cast<unsigned>(value));
    out += escape;
}

bool IsControl(std::uint32_t code) {
    return code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F);
}

// Characters a terminal or a window draws as nothing, or that reorder the text around them: the
// zero-width ones, the direction marks and overrides, the soft hyphen, the byte order mark and
// the tags. Shown raw, "QA" and "Q" + U+200B + "A" would look alike, and U+202E would show a
// serial number backwards.
bool IsInvisible(std::uint32_t code) {
    return code == 0xAD || code == 0x61C || code == 0x180E || (code >= 0x200B && code <= 0x200F) ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2060 && code <= 0x206F) ||
           code == 0xFEFF || (code >= 0xFFF9 && code <= 0xFFFB) ||
           (code >= 0xE0000 && code <= 0xE007F);
}

// The columns a terminal gives a character: two for the wide ones (CJK, Hangul, full-width forms,
// most emoji), one for the rest. Where terminals disagree a character counts as wide, so that a
// line never takes more columns than were counted and wraps.
std::size_t Columns(std::uint32_t code) {
    struct Range {
        std::uint32_t first;
        std::uint32_t last;
    };
    static constexpr Range kWide[] = {
        {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
        {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
        {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
        {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
        {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
        {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
        {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
        {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
        {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
        {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
        {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
        {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
        {0x17000, 0x18AFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
        {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F64F},
        {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF},
        {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
    };
    for (const Range& range : kWide) {
        if (code >= range.first && code <= range.last) {
            return 2;
        }
    }
    return 1;
}

} // namespace

std::string VisibleText(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t code = 0;
        const std::size_t length = CharacterAt(text, at, code);
        if (length == 0) {
            AppendEscape(shown, "\\x%02x", static_cast<unsigned char>(text[at]));
            ++at;
            continue;
        }
        if (code == '\\') {
            shown += "\\\\";
        } else if (IsControl(code) || IsInvisible(code)) {
            AppendEscape(shown,
                         code < 0x80      ? "\\x%02x"
                         : code < 0x10000 ? "\\u%04x"
                                          : "\\U%08x",
                         code);
        } else {
            shown.append(text, at, length);
        }
        at += length;
    }
    return shown;
}

std::string EscapeJsonControls(const std::string& json) {
    std::string escaped;
    escaped.reserve(json.size());
    for (std::size_t at = 0; at < json.size(); ++at) {
        const auto byte = static_cast<unsigned char>(json[at]);
        const bool c1 = byte == 0xC2 && at + 1 < json.size() &&
                        static_cast<unsigned char>(json[at + 1]) >= 0x80 &&
                        static_cast<unsigned char>(json[at + 1]) <= 0x9F;
        if (byte == 0x7F || c1) {
            AppendEscape(escaped, "\\u%04x", c1 ? static_cast<unsigned char>(json[at + 1]) : 0x7Fu);
            at += c1 ? 1 : 0;
        } else {
            escaped += json[at];
        }
    }
    return escaped;
}

std::size_t TextWidth(const std::string& text) {
    std::size_t width = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t code = 0;
        const std::size_t length = CharacterAt(text, at, code);
        width += length == 0 ? 1 : Columns(code);
        at += length == 0 ? 1 : length;
    }
    return width;
}

std::string CutToWidth(const std::string& text, std::size_t width) {
    std::size_t at = 0;
    for (std::size_t taken = 0; at < text.size();) {
        std::uint32_t code = 0;
        const std::size_t length = CharacterAt(text, at, code);
        const std::size_t columns = length == 0 ? 1 : Columns(code);
        if (taken + columns > width) {
            break;
        }
        taken += columns;
        at += length == 0 ? 1 : length;
    }
    return text.substr(0, at);
}

std::string FitToWidth(const std::string& text, std::size_t width) {
    if (width == 0 || TextWidth(text) <= width) {
        return text;
    }
    return CutToWidth(text, width - 1) + "\u2026";
}
