// The live block fitted to the terminal's height: it never grows past the lines above the cursor,
// keeps the tally, and counts the units it leaves out.
#include "live_fit.h"

#include <gtest/gtest.h>

namespace qxcli {
namespace {

struct FitCase {
    const char* name;
    std::size_t units;
    std::size_t height;
    std::size_t keepLast;
    std::vector<std::string> expected;
};

class FitToHeightTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitToHeightTest, ShowsWhatFitsAndCountsTheRest) {
    const FitCase& c = GetParam();
    std::vector<std::string> lines;
    for (std::size_t i = 1; i <= c.units; ++i) {
        lines.push_back("U" + std::to_string(i));
    }
    for (std::size_t i = 0; i < c.keepLast; ++i) {
        lines.push_back("tally");
    }
    const std::vector<std::string> fitted = FitToHeight(lines, c.height, c.keepLast);
    EXPECT_EQ(fitted, c.expected);
    EXPECT_LE(fitted.size(), c.height > 1 ? c.height - 1 : 1);
}

const char* const kTwoMore =
    "... and 2 more unit(s) below the screen (the summary lists every unit)";
const char* const kThreeMore =
    "... and 3 more unit(s) below the screen (the summary lists every unit)";
const char* const kFourMore =
    "... and 4 more unit(s) below the screen (the summary lists every unit)";
const char* const kFiveMore =
    "... and 5 more unit(s) below the screen (the summary lists every unit)";

INSTANTIATE_TEST_SUITE_P(
    Table, FitToHeightTest,
    ::testing::Values(FitCase{"Fits", 3, 24, 0, {"U1", "U2", "U3"}},
                      FitCase{"FillsTheScreenBarTheCursorLine", 4, 5, 0, {"U1", "U2", "U3", "U4"}},
                      FitCase{"OneTooMany", 5, 5, 0, {"U1", "U2", "U3", kTwoMore}},
                      FitCase{"TheTallyStaysLast", 5, 5, 1, {"U1", "U2", kThreeMore, "tally"}},
                      FitCase{"TallyAndUnitsFit", 3, 5, 1, {"U1", "U2", "U3", "tally"}},
                      FitCase{"OnlyTheNoteAndTheTally", 4, 3, 1, {kFourMore, "tally"}},
                      FitCase{"ATerminalOfOneLine", 5, 1, 1, {kFiveMore}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qxcli
