// The live block fitted to the terminal's height: it never grows past the lines above the cursor,
// keeps the tally, leaves out the settled units first, and counts the units it leaves out.
#include "live_fit.h"

#include <gtest/gtest.h>

namespace qxcli {
namespace {

struct FitCase {
    const char* name;
    const char* units; // one letter a unit: 'r' running (shown first), 'd' done (settled)
    bool tally;
    std::size_t height;
    std::vector<std::string> expected;
};

std::string Note(int count) {
    return "... and " + std::to_string(count) +
           " more unit(s) not shown (the summary lists every unit)";
}

class FitToHeightTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitToHeightTest, ShowsWhatFitsAndCountsTheRest) {
    const FitCase& c = GetParam();
    std::vector<LiveLine> units;
    for (const char* kind = c.units; *kind != '\0'; ++kind) {
        units.push_back({std::string(1, *kind) + std::to_string(units.size() + 1), *kind == 'd'});
    }
    const std::vector<std::string> tail =
        c.tally ? std::vector<std::string>{"tally"} : std::vector<std::string>{};
    const std::vector<std::string> fitted = FitToHeight(units, tail, c.height);
    EXPECT_EQ(fitted, c.expected);
    EXPECT_LE(fitted.size(), c.height > 1 ? c.height - 1 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FitToHeightTest,
    ::testing::Values(
        FitCase{"Fits", "rrr", false, 24, {"r1", "r2", "r3"}},
        FitCase{"FillsTheScreenBarTheCursorLine", "rrdr", false, 5, {"r1", "r2", "d3", "r4"}},
        FitCase{"OneTooManyCutsTheLastOnes", "rrrrr", false, 5, {"r1", "r2", "r3", Note(2)}},
        FitCase{"TheTallyStaysLast", "rrrrr", true, 5, {"r1", "r2", Note(3), "tally"}},
        FitCase{"TallyAndUnitsFit", "rrr", true, 5, {"r1", "r2", "r3", "tally"}},
        // The running units below the done ones are what the technician watches.
        FitCase{"TheDoneOnesGoFirst", "ddddrr", true, 5, {"r5", "r6", Note(4), "tally"}},
        FitCase{"DoneOnesFillTheRoomLeft", "dddr", false, 4, {"d1", "r4", Note(2)}},
        FitCase{"OnlyTheNoteAndTheTally", "rrrr", true, 3, {Note(4), "tally"}},
        FitCase{"ATerminalOfOneLine", "rrrrr", true, 1, {Note(5)}}),
    [](const auto& info) { return std::string(info.param.name); });

// On a narrow terminal the note and the tally are cut as the unit lines are: one that wrapped
// would take two lines, and every redraw would then start a line too low.
TEST(FitToHeight, CutsTheNoteAndTheTallyToTheWidth) {
    const std::vector<LiveLine> units(5, LiveLine{"QA  0x1011", false});
    const std::string tally = "updated 0 | up to date 0 | failed 0 | interrupted 0 | 0.0 units/h";
    const std::vector<std::string> fitted = FitToHeight(units, {tally}, 4, 30);
    ASSERT_EQ(fitted.size(), 3U);
    EXPECT_EQ(fitted[1], "... and 4 more unit(s) not s\u2026");
    EXPECT_EQ(fitted[2], "updated 0 | up to date 0 | f\u2026");
    EXPECT_EQ(FitToHeight(units, {tally}, 24, 30).back(), fitted[2]);
    EXPECT_EQ(FitToHeight(units, {tally}, 24).back(), tally);
}

} // namespace
} // namespace qxcli
