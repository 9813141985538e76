// A device's own strings (its description and serial number come from an EEPROM that anyone can
// rewrite) as they may be shown to a person: every control character, a backslash and every byte
// that is not UTF-8 made visible as an escape, so that a unit can't recolour a terminal, move
// its cursor or disguise itself. The same text always gives the same shown text, and two
// different texts never look alike. Widths count terminal columns, not bytes.
#pragma once

#include <cstddef>
#include <string>

// `text` with C0 controls and DEL as "\x1b" (lower-case hex), C1 controls and the characters
// that show as nothing or reorder the text (U+200B, U+202E, U+FEFF, ...) as "\u009b" (a tag
// character as "\U000e0041"), a backslash as "\\", and a byte that does not belong to a
// well-formed UTF-8 character as "\xNN". Everything else stays.
std::string VisibleText(const std::string& text);

// The terminal columns UTF-8 `text` takes: two for a wide character (CJK, Hangul, full-width
// forms, most emoji), one for any other and for a byte that is no part of a well-formed character.
std::size_t TextWidth(const std::string& text);

// JSON text with DEL and the C1 controls, which JSON may leave raw, written as "\u007f" and
// "\u009b": the document means the same, and a terminal that shows it obeys nothing. Only for
// JSON text, where such characters stand inside strings alone.
std::string EscapeJsonControls(const std::string& json);

// `text` cut to at most `width` columns, never inside a character (a wide one that would take
// the last column alone is left out).
std::string CutToWidth(const std::string& text, std::size_t width);

// `text` (one line) within `width` characters: cut, with "…" as its last character, when it is
// longer. A width of 0 leaves it whole.
std::string FitToWidth(const std::string& text, std::size_t width);
