// The figures every front end shows: the run's and a stage's percent, a time left, a unit's
// location and an address in the image.
#include "shown_figures.h"

#include <gtest/gtest.h>

namespace {

TEST(ShownFigures, DurationRoundsUpAndGrowsAnHourField) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {-1.0, "0:00"},      {0.0, "0:00"},       {0.001, "0:01"},
        {7.0, "0:07"},       {59.5, "1:00"},      {750.0, "12:30"},
        {3599.2, "1:00:00"}, {3723.0, "1:02:03"}, {36000.0, "10:00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DurationText(c.seconds), c.text) << c.seconds;
    }
}

TEST(ShownFigures, PercentIsClampedAndRoundedDown) {
    const struct {
        double overall;
        int percent;
    } cases[] = {{-0.5, 0}, {0.0, 0}, {0.999, 99}, {1.0, 100}, {1.7, 100}};
    for (const auto& c : cases) {
        ProgressEvent event;
        event.overall = c.overall;
        EXPECT_EQ(PercentDone(event), c.percent) << c.overall;
        EXPECT_EQ(PercentOf(c.overall), c.percent) << c.overall;
        EXPECT_GE(ClampedFraction(c.overall), 0.0);
        EXPECT_LE(ClampedFraction(c.overall), 1.0);
    }
}

TEST(ShownFigures, StagePercentCountsWholeBlocksAndStopsAtTheTotal) {
    const struct {
        std::uint32_t done;
        std::uint32_t total;
        int percent;
    } cases[] = {{0, 0, 0},     {5, 0, 0},   {29, 100, 29},
                 {57, 100, 57}, {1, 3, 33},  {2, 3, 66},
                 {3, 3, 100},   {9, 3, 100}, {0xFFFFFFFF, 0xFFFFFFFF, 100}};
    for (const auto& c : cases) {
        ProgressEvent event;
        event.done = c.done;
        event.total = c.total;
        EXPECT_EQ(StagePercent(event), c.percent) << c.done << " of " << c.total;
    }
}

TEST(ShownFigures, LocationIsFourHexDigitsAtLeast) {
    EXPECT_EQ(LocationText(0x12), "0x0012");
    EXPECT_EQ(LocationText(0xABCDE), "0xABCDE");
}

TEST(ShownFigures, AddressIsFiveHexDigitsAtLeast) {
    EXPECT_EQ(AddressText(0x1F00), "0x01F00");
    EXPECT_EQ(AddressText(0x123456), "0x123456");
}

} // namespace
