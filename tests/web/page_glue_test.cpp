// The page's own glue, natively: its time left over a whole simulated update at a browser's
// latency, and its words after each kind of ending.
#include "page_estimate.h"
#include "page_words.h"
#include "run_estimate.h"
#include "run_words.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// One finished step of a simulated update. The tests add the seconds to their clock before they
// hand over the event, so an event tells of work already done.
struct Unit {
    ProgressEvent event;
    double seconds; // how long the unit took
};

// How a link adds to an exchange's planned time.
struct Link {
    const char* name;
    double latency; // a bridge's latency timer: a reply waits for its next expiry
    double extra;   // a fixed cost on top of every exchange
};

// Rounds the planned time up to a whole number of latency periods, then adds the fixed cost. With
// a latency of 0.016, a planned 0.020 s is 1.25 periods and becomes 2, so 0.032 s. A latency of
// zero skips the rounding, which would divide by zero.
double OnLink(const Link& link, double planned) {
    double seconds = planned;
    if (link.latency > 0) {
        seconds = std::ceil(planned / link.latency) * link.latency;
    }
    return seconds + link.extra;
}

// A whole update from an old version, each unit taking its planned time on `link` (all but the
// open, which sends nothing).
std::vector<Unit> Update(const Link& link) {
    std::vector<Unit> units;
    for (RunStage stage : {RunStage::Check, RunStage::Program, RunStage::Verify}) {
        const std::uint32_t total = procedure::StageUnits(stage);
        // The count starts at 1 and includes the total, because each event gives the units
        // completed so far.
        for (std::uint32_t done = 1; done <= total; ++done) {
            ProgressEvent event;
            event.stage = stage;
            event.done = done;
            event.total = total;
            // ExpectedSeconds is used as a running total within a stage, so the difference between
            // two neighbouring counts is the time of this one unit.
            const double planned = RunEstimate::ExpectedSeconds(stage, done) -
                                   RunEstimate::ExpectedSeconds(stage, done - 1);
            const bool open = stage == RunStage::Check && done == 1;
            units.push_back({event, open ? planned : OnLink(link, planned)});
        }
    }
    return units;
}

// Replays one update per link and compares each estimate with the true time left, which is known
// because the unit times are made up beforehand.
TEST(PageEstimate, TimeLeftFollowsTheMeasuredLinkAndNeverReachesZeroEarly) {
    const Link links[] = {{"desktop pace", 0.0, 0.0},
                          {"half a millisecond more per exchange", 0.0, 0.0005},
                          {"1 ms latency timer", 0.001, 0.0},
                          {"16 ms latency timer", 0.016, 0.0}};
    for (const Link& link : links) {
        SCOPED_TRACE(link.name);
        const std::vector<Unit> units = Update(link);
        // The sum of all unit times, without the rests between stages. Those go into the clock
        // only, so an estimate that took a rest for slow exchanges would drift away from this
        // value.
        double remaining = 0.0;
        for (const Unit& unit : units) {
            remaining += unit.seconds;
        }
        PageEstimate estimate;
        estimate.Start();
        double now = 0.0;
        int shown = 0;
        for (std::size_t i = 0; i < units.size(); ++i) {
            if (i > 0 && units[i].event.stage != units[i - 1].event.stage) {
                now += 30.0; // a rest at Continue is not the link's time
            }
            now += units[i].seconds;
            // The unit just finished comes off before the comparison, since its event is reported
            // at its end.
            remaining -= units[i].seconds;
            const double left = estimate.Update(units[i].event, now);
            // Until enough samples are in, a negative result stands for no estimate yet, and the
            // accuracy checks below are skipped.
            if (estimate.Samples() < PageEstimate::kMinSamples) {
                EXPECT_LT(left, 0.0) << "a time left before anything was measured, unit " << i;
                continue;
            }
            ++shown;
            // The tolerance is a tenth of the time left plus half a second: with 100 s left, 10.5
            // s either way. The fixed half second keeps the check usable near the end, where a
            // tenth shrinks to nothing.
            EXPECT_NEAR(left, remaining, 0.1 * remaining + 0.5) << "unit " << i;
            // The last unit is exempt, as zero is the right answer there.
            if (i + 1 < units.size()) {
                EXPECT_GT(left, 0.0) << "no time left before the end, unit " << i;
            }
        }
        // Keeps the test from passing when the estimate stays below its minimum of samples and
        // nearly every unit is skipped.
        EXPECT_GT(shown, 1000);
    }
}

// A full run on a slow link fills the estimate first, so the zeros after Start can only come from
// a reset.
TEST(PageEstimate, AStartForgetsTheLastRun) {
    PageEstimate estimate;
    double now = 0.0;
    for (const Unit& unit : Update({"16 ms", 0.016, 0.0})) {
        now += unit.seconds;
        estimate.Update(unit.event, now);
    }
    estimate.Start();
    EXPECT_EQ(estimate.Samples(), 0u);
    EXPECT_EQ(estimate.Floor(), 0.0);
}

// Builds a result as a run would leave it, with the error area derived from the failure so that
// the two agree. Without versionRead, versionBefore keeps its default, as when a run ends before
// the unit has told its version.
RunResult Ended(RunOutcome outcome, Failure failure = Failure::None, bool incomplete = false,
                bool versionRead = true) {
    RunResult result;
    result.outcome = outcome;
    result.failure = failure;
    result.errorArea = AreaOf(failure);
    result.imageIncomplete = incomplete;
    if (versionRead) {
        result.versionBefore = 0x0110;
    }
    return result;
}

TEST(PageWords, AdviceNamesWhatToDoNext) {
    struct Row {
        const char* name;
        RunResult result;
        qxweb::BrowserTraits browser;
        std::vector<std::string> has;
        std::vector<std::string> hasNot;
    };
    // The first flag is Linux and the second Firefox; plain relies on the defaults of
    // BrowserTraits.
    const qxweb::BrowserTraits plain, linux{true, false}, firefox{false, true};
    // The phrases in has must all occur in the advice and those in hasNot must not, matched by
    // case. The two interrupted rows differ only in the incomplete flag, which alone must switch
    // the advice from "Nothing was written" to starting again.
    const Row rows[] = {
        {"no unit",
         Ended(RunOutcome::Failed, Failure::NoDevices, false, false),
         plain,
         {"cable", "power", "Connect"},
         {"dialout", "Firefox", "incomplete"}},
        {"no unit on Linux",
         Ended(RunOutcome::Failed, Failure::DescriptionNotFound),
         linux,
         {"cable", "udev rule", "dialout"},
         {}},
        {"no unit in Firefox",
         Ended(RunOutcome::Failed, Failure::NoDevices),
         firefox,
         {"Web Serial add-on"},
         {}},
        {"held",
         Ended(RunOutcome::Failed, Failure::NodeInUse, false, false),
         linux,
         {"Another program", "dialout"},
         {"cable"}},
        {"unplugged while programming",
         Ended(RunOutcome::Failed, Failure::IoError, true),
         plain,
         {"plug it in again", "then Start again"},
         {}},
        {"not a unit",
         Ended(RunOutcome::Failed, Failure::NoStartOfFrame, false, false),
         plain,
         {"did not answer as a MADI-QX"},
         {"incomplete"}},
        {"a frame fault later on",
         Ended(RunOutcome::Failed, Failure::Nack),
         plain,
         {"plug it in again"},
         {"MADI-QX"}},
        {"interrupted after the erase",
         Ended(RunOutcome::Interrupted, Failure::None, true),
         plain,
         {"Start the update again before the unit is used"},
         {"Nothing"}},
        {"interrupted before writing",
         Ended(RunOutcome::Interrupted),
         plain,
         {"Nothing was written"},
         {"incomplete"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string advice = qxweb::Advice(row.result, row.browser);
        for (const std::string& part : row.has) {
            EXPECT_NE(advice.find(part), std::string::npos) << advice;
        }
        for (const std::string& part : row.hasNot) {
            EXPECT_EQ(advice.find(part), std::string::npos) << advice;
        }
    }
    // Linux traits are passed on purpose: even a browser with extra hints gets no advice when
    // nothing has gone wrong.
    for (RunOutcome outcome : {RunOutcome::Done, RunOutcome::Paused, RunOutcome::Running}) {
        EXPECT_EQ(qxweb::Advice(Ended(outcome), linux), "");
    }
}

TEST(PageWords, StatusLinesWhileRunningAndAtRest) {
    EXPECT_EQ(std::string(qxweb::RunningWords(RunStage::Program)),
              "Programming: keep the unit connected and this tab open");
    RunResult paused = Ended(RunOutcome::Paused);
    // rfind with position 0 tries a match at the very start only, so this checks a prefix.
    EXPECT_EQ(qxweb::RestingWords(paused).rfind("Waiting for Continue: ", 0), 0u);
    paused.programmed = true;
    EXPECT_NE(qxweb::RestingWords(paused).find("still differs"), std::string::npos);
    RunResult failed = Ended(RunOutcome::Failed, Failure::IoError, true);
    failed.errorText = "*** Error (UDR) *** : I/O error detected. Device been disconnected ? ***";
    // A failed run shows the shared status line unchanged, with none of the page's own wording
    // added.
    EXPECT_EQ(qxweb::RestingWords(failed), StatusLine(failed));
}

} // namespace
