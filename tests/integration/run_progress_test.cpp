// The whole run's progress and the image left behind, against the simulated device in simulated
// time: the fraction of a run never goes back (a second attempt and a failed run included) and
// reaches 1 at the closing line; the first estimate of an update's time lies near the simulated
// run's duration; and every run that erased the unit without verifying an image since says that
// the image is incomplete.
#include "run_harness.h"
#include "run_words.h"
#include "scratch_dir.h"

#include <fstream>
#include <ostream>
#include <sstream>

namespace qxtest {
namespace {

// ---- the whole run's fraction ----------------------------------------------------------------

struct OverallCase {
    const char* name;
    const char* device;
    int continues;
    RunOutcome outcome;
    bool reachesOne; // the run ends at its closing line
};

std::ostream& operator<<(std::ostream& out, const OverallCase& c) {
    return out << c.name;
}

class OverallTable : public ::testing::TestWithParam<OverallCase> {};

TEST_P(OverallTable, NeverGoesBackAndIsWholeOnlyAtTheClosingLine) {
    const OverallCase& c = GetParam();
    ResetDevice(c.device);
    RunHarness run;
    std::vector<ProgressEvent> events;
    std::size_t linesAtEvent = 0;
    std::size_t closingAt = 0;
    run.controller->SetProgressSink([&](const ProgressEvent& e) {
        events.push_back(e);
        linesAtEvent = run.memo.Lines().size();
        if (e.overall >= 1.0 && closingAt == 0) {
            closingAt = linesAtEvent;
        }
    });
    ASSERT_TRUE(run.Start());
    for (int press = 0; press < c.continues; ++press) {
        ASSERT_TRUE(run.Continue());
    }
    EXPECT_EQ(run.controller->Result().outcome, c.outcome);
    ASSERT_FALSE(events.empty());
    for (std::size_t i = 1; i < events.size(); ++i) {
        ASSERT_GE(events[i].overall, events[i - 1].overall) << "event " << i;
        ASSERT_LE(events[i].overall, 1.0) << "event " << i;
    }
    EXPECT_GT(events.back().overall, events.front().overall);
    if (c.reachesOne) {
        EXPECT_EQ(events.back().overall, 1.0);
        EXPECT_EQ(events.back().secondsLeft, 0.0);
        // The whole run is done when the closing line stands, not before.
        EXPECT_EQ(closingAt, run.memo.Lines().size());
        EXPECT_EQ(run.memo.Lines()[closingAt - 1], flashtext::kEndLine);
    } else {
        EXPECT_LT(events.back().overall, 1.0);
    }
    for (const ProgressEvent& e : events) {
        EXPECT_GE(e.secondsLeft, 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, OverallTable,
    ::testing::Values(
        OverallCase{"Updated", "QXSIM_FLASH=old", 1, RunOutcome::Done, true},
        OverallCase{"UpToDate", "QXSIM_FLASH=current", 0, RunOutcome::Done, true},
        // Both attempts read back a stuck cell: the second one moves on from the first.
        OverallCase{"SecondAttempt", "QXSIM_FLASH=old;QXSIM_STUCK=4:0xFF", 2, RunOutcome::Paused,
                    false},
        OverallCase{"FailsWhileProgramming", "QXSIM_FLASH=old;QXSIM_FAULTS=nack@300", 1,
                    RunOutcome::Failed, false},
        OverallCase{"FailsWhileVerifying", "QXSIM_FLASH=old;QXSIM_FAULTS=noreply@1000", 1,
                    RunOutcome::Failed, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Overall, ASecondAttemptGoesOnFromWhereTheFirstLeftOff) {
    ResetDevice("QXSIM_FLASH=old;QXSIM_STUCK=4:0xFF");
    RunHarness run;
    std::vector<ProgressEvent> events;
    run.controller->SetProgressSink([&events](const ProgressEvent& e) { events.push_back(e); });
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.Continue());
    const double firstAttempt = events.back().overall;
    const std::size_t before = events.size();
    ASSERT_TRUE(run.Continue());
    ASSERT_GT(events.size(), before);
    EXPECT_EQ(events[before].overall, firstAttempt); // its first step line
    EXPECT_GT(events.back().overall, firstAttempt);
    EXPECT_LT(events.back().overall, 1.0);
}

// ---- the time left -------------------------------------------------------------------------

double FloorSeconds(const std::string& statsPath) {
    std::ifstream in(statsPath);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("floor_ms=", 0) == 0) {
            return std::stod(line.substr(9)) / 1000.0;
        }
    }
    return -1.0;
}

// The simulated device counts what its wire and flash take (its floor); the procedure's own
// waits pass on the simulated clock. Together they are the run's duration, which the first
// estimate has to come near.
TEST(TimeLeft, TheFirstEstimateOfAnUpdateIsNearTheRunsDuration) {
    ScratchDir dir;
    const std::string stats = dir.File("stats.txt");
    ResetDevice("QXSIM_FLASH=old;QXSIM_STATS=" + stats);
    RunHarness run;
    std::vector<ProgressEvent> events;
    run.controller->SetProgressSink([&events](const ProgressEvent& e) { events.push_back(e); });
    const std::uint32_t start = run.clock.Peek();
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.Continue());
    const double waited = (run.clock.Peek() - start) / 1000.0;
    ASSERT_EQ(run.controller->Result().outcome, RunOutcome::Done);
    const double floor = FloorSeconds(stats);
    ASSERT_GT(floor, 5.0) << "the update's wire and flash time";
    const double duration = floor + waited;

    ASSERT_FALSE(events.empty());
    const double first = events.front().secondsLeft;
    EXPECT_GT(first, duration / 2) << "duration " << duration;
    EXPECT_LT(first, duration * 2) << "duration " << duration;
    // Later estimates shrink as the work gets done.
    EXPECT_LT(events[events.size() / 2].secondsLeft, first);
}

TEST(TimeLeft, TheEstimateFollowsTheMeasuredPace) {
    // A run that takes twice the expected time for its work so far expects the rest to as well.
    RunEstimate slow;
    RunEstimate expected;
    slow.Start();
    expected.Start();
    slow.EnterStage(RunStage::Program);
    expected.EnterStage(RunStage::Program);
    const std::uint32_t half = procedure::StageUnits(RunStage::Program) / 2;
    const double work = RunEstimate::ExpectedSeconds(RunStage::Program, half);
    expected.Update(half, work);
    slow.Update(half, 2 * work);
    EXPECT_NEAR(expected.SecondsLeft(), RunEstimate::PlannedSeconds(RunStage::Program) - work,
                1e-9);
    EXPECT_GT(slow.SecondsLeft(), 1.7 * expected.SecondsLeft());
    EXPECT_LT(slow.SecondsLeft(), 2.0 * expected.SecondsLeft());
    EXPECT_EQ(slow.Overall(), expected.Overall()); // the fraction is of the work, not the time
}

// ---- the image left behind -----------------------------------------------------------------

struct ImageCase {
    const char* name;
    const char* device;
    int continues;
    bool giveUp; // the front end allows no further attempt at the Continue request
    RunOutcome outcome;
    bool incomplete;
};

std::ostream& operator<<(std::ostream& out, const ImageCase& c) {
    return out << c.name;
}

class ImageTable : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ImageTable, EveryRunThatErasedWithoutAVerifiedImageSaysSo) {
    const ImageCase& c = GetParam();
    ResetDevice(c.device);
    RunHarness run;
    ASSERT_TRUE(run.Start());
    for (int press = 0; press < c.continues; ++press) {
        ASSERT_TRUE(run.Continue());
    }
    if (c.giveUp) {
        run.controller->FailAtRest();
        ASSERT_TRUE(run.RunUntilRest());
    }
    const RunResult& result = run.controller->Result();
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.imageIncomplete, c.incomplete);
    const std::string status = StatusLine(result);
    const bool advised = status.find(kIncompleteImageAdvice) != std::string::npos;
    EXPECT_EQ(advised, c.incomplete && c.outcome != RunOutcome::Paused) << status;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ImageTable,
    ::testing::Values(
        // The first erase is request 22, after the check's 21.
        ImageCase{"RefusedFirstErase", "QXSIM_FLASH=old;QXSIM_FAULTS=nack@22", 1, false,
                  RunOutcome::Failed, false},
        ImageCase{"FirstEraseNeverSent", "QXSIM_FLASH=old;QXSIM_FAULTS=writefail@22", 1, false,
                  RunOutcome::Failed, false},
        ImageCase{"NoReplyToTheFirstErase", "QXSIM_FLASH=old;QXSIM_FAULTS=noreply@22", 1, false,
                  RunOutcome::Failed, true},
        ImageCase{"NackWhileProgramming", "QXSIM_FLASH=old;QXSIM_FAULTS=nack@300", 1, false,
                  RunOutcome::Failed, true},
        ImageCase{"VanishedWhileProgramming", "QXSIM_FLASH=old;QXSIM_FAULTS=vanish@300", 1, false,
                  RunOutcome::Failed, true},
        ImageCase{"NoReplyWhileProgramming", "QXSIM_FLASH=old;QXSIM_FAULTS=noreply@300", 1, false,
                  RunOutcome::Failed, true},
        ImageCase{"FailsWhileVerifyingTheNewImage", "QXSIM_FLASH=old;QXSIM_FAULTS=nack@1000", 1,
                  false, RunOutcome::Failed, true},
        ImageCase{"StillDiffersAtTheLastAttempt", "QXSIM_FLASH=old;QXSIM_STUCK=4:0xFF", 1, true,
                  RunOutcome::Failed, true},
        ImageCase{"RestsAfterAnAttempt", "QXSIM_FLASH=old;QXSIM_STUCK=4:0xFF", 1, false,
                  RunOutcome::Paused, true},
        ImageCase{"FailsVerifyingAnUpToDateUnit", "QXSIM_FLASH=current;QXSIM_FAULTS=nack@100", 0,
                  false, RunOutcome::Failed, false},
        ImageCase{"DiffersWithoutAnAttempt", "QXSIM_FLASH=mismatch", 0, true, RunOutcome::Failed,
                  false},
        ImageCase{"Updated", "QXSIM_FLASH=old", 1, false, RunOutcome::Done, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Image, AnInterruptionAfterAnAttemptLeavesItIncomplete) {
    ResetDevice("QXSIM_FLASH=old;QXSIM_STUCK=4:0xFF");
    RunHarness run;
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.Continue());
    run.controller->InterruptAtRest();
    ASSERT_TRUE(run.RunUntilRest());
    EXPECT_EQ(run.controller->Result().outcome, RunOutcome::Interrupted);
    EXPECT_TRUE(run.controller->Result().imageIncomplete);
    EXPECT_EQ(StatusLine(run.controller->Result()),
              std::string("Interrupted: ") + kIncompleteImageAdvice);
}

} // namespace
} // namespace qxtest
