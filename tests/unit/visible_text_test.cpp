// Device strings as a person sees them: control characters, backslashes and broken UTF-8 made
// visible, one shown text per text, and widths in terminal columns.
#include "visible_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ShownCase {
    const char* name;
    std::string text;
    std::string shown;
    std::size_t width; // of the shown text
};

class VisibleTextTable : public ::testing::TestWithParam<ShownCase> {};

TEST_P(VisibleTextTable, ShowsEveryControlAndKeepsTheRest) {
    const ShownCase& c = GetParam();
    EXPECT_EQ(VisibleText(c.text), c.shown);
    EXPECT_EQ(TextWidth(VisibleText(c.text)), c.width);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VisibleTextTable,
    ::testing::Values(ShownCase{"Plain", "QX000112", "QX000112", 8}, ShownCase{"Empty", "", "", 0},
                      // A description that would recolour the terminal, clear it and set its title.
                      ShownCase{"Escapes", "\x1b[31mKVR\x1b[2J\x1b]0;owned\x07",
                                "\\x1b[31mKVR\\x1b[2J\\x1b]0;owned\\x07", 34},
                      ShownCase{"LineControls", "A\rB\nC\tD\bE", "A\\x0dB\\x0aC\\x09D\\x08E", 21},
                      ShownCase{"Delete", "A\x7f", "A\\x7f", 5},
                      // U+009B is the one-character CSI; a lone byte 0x9B is no UTF-8 at all.
                      ShownCase{"C1Control",
                                "A\xc2\x9b"
                                "31m",
                                "A\\u009b31m", 10},
                      ShownCase{"StrayByte",
                                "A\x9b"
                                "31m",
                                "A\\x9b31m", 8},
                      ShownCase{"CutCharacter", "A\xc3", "A\\xc3", 5},
                      ShownCase{"Overlong", "\xc0\xaf", "\\xc0\\xaf", 8},
                      ShownCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80", 12},
                      ShownCase{"Backslash", "\\x1b", "\\\\x1b", 5},
                      // Invisible or reordering: a zero-width space, a right-to-left override
                      // (which would show "QX21" backwards), a byte order mark, a tag.
                      ShownCase{"Invisible",
                                "Q\xe2\x80\x8b"
                                "A \xe2\x80\xae"
                                "12XQ \xef\xbb\xbf\xf3\xa0\x81\x81",
                                "Q\\u200bA \\u202e12XQ \\ufeff\\U000e0041", 36},
                      // The emoji takes two columns, as a terminal shows it.
                      ShownCase{"Utf8Stays", "Gr\xc3\xa4t \xe2\x82\xac \xf0\x9f\x8e\xb5",
                                "Gr\xc3\xa4t \xe2\x82\xac \xf0\x9f\x8e\xb5", 9},
                      // CJK and full-width forms take two columns each: a description in them
                      // must not run past a padded column or wrap a live line.
                      ShownCase{"Wide", "\xe6\x97\xa5\xe6\x9c\xac QX \xef\xbc\xa1",
                                "\xe6\x97\xa5\xe6\x9c\xac QX \xef\xbc\xa1", 10}),
    [](const auto& info) { return std::string(info.param.name); });

// Two different texts never look alike: what is shown decides what the device said.
TEST(VisibleText, DifferentTextsAreShownDifferently) {
    const std::string texts[] = {"\x1b",    "\\x1b", "\\\x1b",       "\x9b",   "\xc2\x9b",
                                 "\\u009b", "\\x9b", "\\",           "\\\\",   "",
                                 "\xff",    "\\xff", "\xe2\x80\xae", "\\u202e"};
    for (const std::string& a : texts) {
        for (const std::string& b : texts) {
            if (a != b) {
                EXPECT_NE(VisibleText(a), VisibleText(b)) << a << " / " << b;
            }
        }
    }
}

TEST(VisibleText, EveryByteAloneIsShownWithoutAControl) {
    for (int byte = 0; byte < 256; ++byte) {
        const std::string shown = VisibleText(std::string(1, static_cast<char>(byte)));
        for (const char c : shown) {
            const auto u = static_cast<unsigned char>(c);
            EXPECT_FALSE(u < 0x20 || u == 0x7f || u >= 0x80) << byte << " gives " << shown;
        }
    }
}

TEST(CutToWidth, CutsWholeCharacters) {
    const std::string text = "\xc3\xa4\xc3\xb6\xc3\xbc!"; // 4 characters, 7 bytes
    EXPECT_EQ(CutToWidth(text, 0), "");
    EXPECT_EQ(CutToWidth(text, 2), "\xc3\xa4\xc3\xb6");
    EXPECT_EQ(CutToWidth(text, 4), text);
    EXPECT_EQ(CutToWidth(text, 9), text);
    EXPECT_EQ(TextWidth(text), 4U);
}

// A wide character is two columns; one that would not fit whole is left out.
TEST(CutToWidth, CountsWideCharactersAsTwoColumns) {
    const std::string text = "\xe6\x97\xa5\xe6\x9c\xac!"; // two wide characters and "!"
    EXPECT_EQ(CutToWidth(text, 1), "");
    EXPECT_EQ(CutToWidth(text, 3), "\xe6\x97\xa5");
    EXPECT_EQ(CutToWidth(text, 4), "\xe6\x97\xa5\xe6\x9c\xac");
    EXPECT_EQ(CutToWidth(text, 5), text);
    EXPECT_EQ(TextWidth(text), 5U);
}

} // namespace
