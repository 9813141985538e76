// Device strings made safe to show, and widths in characters.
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
    char escape[8];
    std::snprintf(escape, sizeof escape, format, static_cast<unsigned>(value));
    out += escape;
}

bool IsControl(std::uint32_t code) {
    return code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F);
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
        } else if (IsControl(code)) {
            AppendEscape(shown, code < 0x80 ? "\\x%02x" : "\\u%04x", code);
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
    for (std::size_t at = 0; at < text.size(); ++width) {
        std::uint32_t code = 0;
        const std::size_t length = CharacterAt(text, at, code);
        at += length == 0 ? 1 : length;
    }
    return width;
}

std::string CutToWidth(const std::string& text, std::size_t width) {
    std::size_t at = 0;
    for (std::size_t taken = 0; at < text.size() && taken < width; ++taken) {
        std::uint32_t code = 0;
        const std::size_t length = CharacterAt(text, at, code);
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
