// The names of a unit's files in a log folder: one name per serial number, also where file names
// ignore case, and never a name that Windows keeps for a device.
#include "worker_pump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace qxcli {
namespace {

struct NameCase {
    const char* name;
    std::string serial;
    std::string file;
};

class SafeNameTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeNameTable, EscapesEveryByteOutsideTheSafeSet) {
    EXPECT_EQ(SafeName(GetParam().serial), GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SafeNameTable,
    ::testing::Values(
        NameCase{"Plain", "QX000112", "QX000112"},
        NameCase{"DashAndUnderscore", "QX-01_2", "QX-01_2"},
        NameCase{"Blank", "QX 0001", "QX%200001"}, NameCase{"Slash", "QX/0001", "QX%2F0001"},
        NameCase{"Backslash", "..\\QX", "%2E%2E%5CQX"}, NameCase{"Percent", "QX%2F", "QX%252F"},
        NameCase{"LowerCase", "qa", "%71%61"}, NameCase{"Control", "\x1b[2J", "%1B%5B2J"},
        NameCase{"NotUtf8", "\xff", "%FF"}, NameCase{"Empty", "", "(empty)"},
        NameCase{"Nul", "NUL", "%4EUL"}, NameCase{"Con", "CON", "%43ON"},
        NameCase{"Com1", "COM1", "%43OM1"}, NameCase{"Lpt9", "LPT9", "%4CPT9"},
        NameCase{"NotReservedWithMore", "CON1", "CON1"}, NameCase{"TrailingDot", "NUL.", "NUL%2E"}),
    [](const auto& info) { return std::string(info.param.name); });

std::string Folded(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    return text;
}

// Serial numbers that the old mapping gave one name, and ones that differ only in case: every
// one has a name of its own, in any letter case.
TEST(SafeName, GivesEverySerialNumberItsOwnNameInAnyCase) {
    const std::vector<std::string> serials{
        "QX 0001", "QX/0001", "QX_0001", "QX%200001", "qx_0001", "Qx_0001",  "",        "(empty)",
        "unit",    "UNIT",    "NUL",     "%4EUL",     "nul",     "\x01",     "\x02",    "%01",
        "~",       "%7E",     "COM1",    "com1",      "CON",     "\xc3\xa4", "\xc3\x84"};
    std::set<std::string> names;
    for (const std::string& serial : serials) {
        const std::string name = SafeName(serial);
        EXPECT_TRUE(names.insert(Folded(name)).second) << serial << " gives " << name;
        EXPECT_EQ(name.find_first_of("/\\:*?\"<>|. "), std::string::npos) << name;
    }
}

// A serial number of any length gives a name that a file system takes; two long ones that only
// differ at the end still get two names.
TEST(SafeName, CutsLongNamesAndKeepsThemApart) {
    const std::string longSerial(126, 'q');
    const std::string a = SafeName(longSerial + "A");
    const std::string b = SafeName(longSerial + "B");
    EXPECT_LE(a.size(), 120U);
    EXPECT_NE(a, b);
    EXPECT_NE(a.find('~'), std::string::npos);
    // Not cut inside an escape: every '%' has its two hex digits.
    for (std::size_t at = a.find('%'); at != std::string::npos; at = a.find('%', at + 1)) {
        ASSERT_LT(at + 2, a.find('~'));
    }
    EXPECT_EQ(SafeName(std::string(40, 'Q')), std::string(40, 'Q'));
}

} // namespace
} // namespace qxcli
