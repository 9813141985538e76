// What a person at a station reads within the terminal's width: lines cut with "…" counting
// characters, the summary in short words with its reasons below when the full table is too wide,
// a long list of runs shortened, and the live lines of --watch.
#include "run_summary.h"
#include "visible_text.h"
#include "watch_display.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace qxcli {
namespace {

// Characters of a UTF-8 line (the terminal's columns for the text the tool writes).
std::size_t Columns(const std::string& line) {
    std::size_t columns = 0;
    for (const char c : line) {
        columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return columns;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

struct FitCase {
    const char* name;
    std::string text;
    std::size_t width;
    std::string fitted;
};

class FitToWidthTest : public testing::TestWithParam<FitCase> {};

TEST_P(FitToWidthTest, CutsToTheWidthWithAnEllipsis) {
    EXPECT_EQ(FitToWidth(GetParam().text, GetParam().width), GetParam().fitted);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FitToWidthTest,
    testing::Values(FitCase{"Fits", "QA  done", 8, "QA  done"},
                    FitCase{"OneTooLong", "QA  done!", 8, "QA  don\u2026"},
                    FitCase{"AnyWidth", "QA  done", 0, "QA  done"},
                    // Characters, not bytes: "ü" is one column.
                    FitCase{"Utf8Fits", "M\u00fcller 1", 8, "M\u00fcller 1"},
                    FitCase{"Utf8Cut", "M\u00fcller 12", 8, "M\u00fcller \u2026"},
                    FitCase{"CutAfterUtf8", "\u00fc\u00fc\u00fc", 2, "\u00fc\u2026"},
                    // A wide character takes two columns: a line of them wrapped a live line.
                    FitCase{"WideFits", "\u65e5\u672c", 4, "\u65e5\u672c"},
                    FitCase{"WideCut", "\u65e5\u672c\u8a9e", 5, "\u65e5\u672c\u2026"},
                    FitCase{"WideLeftOut", "\u65e5\u672c\u8a9e", 4, "\u65e5\u2026"}),
    [](const auto& info) { return std::string(info.param.name); });

UnitSummary Failed(const char* serial, std::vector<std::string> runs) {
    UnitSummary unit;
    unit.serial = serial;
    unit.versionBefore = "1.10";
    unit.last.outcome = RunOutcome::Failed;
    unit.last.imageIncomplete = true;
    unit.reason = "NACK Response received (Erc=x) while the flash was being programmed";
    unit.runs = std::move(runs);
    return unit;
}

UnitSummary Updated(const char* serial) {
    UnitSummary unit;
    unit.serial = serial;
    unit.versionBefore = "1.10";
    unit.last.outcome = RunOutcome::Done;
    unit.last.programmed = true;
    unit.runs = {"done"};
    return unit;
}

// At 60 columns the full table would wrap: short words in it, each reason on a line of its own
// below it, the runs shortened, and no line wider than the terminal.
TEST(SummaryWidth, ATooWideTableShowsShortWordsWithTheReasonsBelow) {
    const std::vector<std::string> runs{"interrupted", "failed", "interrupted", "failed", "failed"};
    const Summary summary =
        Summarize({Failed("QA000112", runs), Updated("QB000113"), Failed("QC000114", {"failed"})},
                  false, true, 60);
    const std::vector<std::string> lines = Lines(summary.text);
    for (const std::string& line : lines) {
        EXPECT_LE(Columns(line), 60u) << line;
    }
    EXPECT_EQ(summary.exitStatus, 1);
    ASSERT_GE(lines.size(), 7u) << summary.text;
    EXPECT_EQ(lines[2].rfind("QA000112  v1.10   failed: image incomplete  5 runs, last", 0), 0u)
        << summary.text;
    EXPECT_EQ(lines[3].rfind("QB000113  v1.10   done: updated             done  ", 0), 0u)
        << summary.text;
    // The reasons and the closing line, printed once below the table, wrap at a blank where
    // they are too long, so that the advice and every unit's name are still read.
    const std::vector<std::string> below(lines.begin() + 5, lines.end());
    EXPECT_EQ(below,
              (std::vector<std::string>{
                  "QA000112: failed: NACK Response received (Erc=x) while the",
                  "    flash was being programmed; the firmware image is",
                  "    incomplete, update the unit again before use",
                  "QC000114: failed: NACK Response received (Erc=x) while the",
                  "    flash was being programmed; the firmware image is",
                  "    incomplete, update the unit again before use",
                  "qxflash: 2 of 3 unit(s) not done: QA000112 (failed),", "    QC000114 (failed)"}))
        << summary.text;
}

// A table that fits is the full one, as without a terminal (width 0).
TEST(SummaryWidth, ATableThatFitsIsTheFullOne) {
    const std::vector<UnitSummary> units{Updated("QA"), Failed("QB", {"failed"})};
    const Summary wide = Summarize(units, false, true, 400);
    EXPECT_EQ(wide.text, Summarize(units, false, true).text);
    EXPECT_NE(wide.text.find("\nQB      v1.10   failed: NACK Response received"), std::string::npos)
        << wide.text;
}

TEST(StationLineWidth, ALongLineEndsInAnEllipsisWithinTheWidth) {
    StationLine line;
    line.serial = "QA000112";
    line.location = 0x1011;
    line.step = "5 Programming Flash Image";
    line.percent = 63;
    line.result = "updating";
    EXPECT_EQ(FormatStationLine(line, 100),
              "QA000112         0x1011  5 Programming Flash Image        63%  updating");
    const std::string cut = FormatStationLine(line, 40);
    EXPECT_EQ(Columns(cut), 39u);
    EXPECT_EQ(cut, "QA000112         0x1011  5 Programming\u2026");
}

// On a narrow terminal the step column shrinks to its steps, so that the percent and the result
// are still seen at 60 columns.
TEST(StationLineWidth, ANarrowTerminalKeepsThePercentAndTheResult) {
    StationLine line;
    line.serial = "QA000112";
    line.location = 0x1011;
    line.step = "5 programming";
    line.percent = 63;
    line.result = "updating";
    EXPECT_EQ(FormatStationLine(line, 60),
              "QA000112         0x1011  5 programming   63%  updating");
    line.step.clear();
    line.percent = 100;
    line.result = "done: updated v1.10 -> v1.20";
    EXPECT_EQ(FormatStationLine(line, 60),
              "QA000112         0x1011                 100%  done: update\u2026");
    EXPECT_EQ(FormatStationLine(line, 100),
              "QA000112         0x1011                                  100%  done: updated "
              "v1.10 -> v1.20");
}

} // namespace
} // namespace qxcli
