// A run's end as data on its way to the user: every failure code through a worker's result
// message into the record and the exit status, the outcome words and the advice that the command
// line, the summary and the station show, and the summary's count and exit status from the
// units' final states.
#include "cli_host.h"
#include "cli_options.h"
#include "report.h"
#include "run_summary.h"
#include "run_words.h"
#include "worker_stream.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace qxcli {
namespace {

std::vector<Failure> EveryFailure() {
    return {
#define QX_FAILURE_VALUE(id, name, area) Failure::id,
        QX_FAILURES(QX_FAILURE_VALUE)
#undef QX_FAILURE_VALUE
    };
}

class FailureThroughAWorker : public ::testing::TestWithParam<Failure> {};

// A worker's run that failed with the code: the runner receives the code, not a text, and the
// record and the exit status come from it.
TEST_P(FailureThroughAWorker, KeepsItsCodeAreaRecordAndExitStatus) {
    const Failure failure = GetParam();
    WorkerResult sent;
    sent.serial = "QA";
    sent.run.outcome = RunOutcome::Failed;
    sent.run.failure = failure;
    sent.run.errorArea = AreaOf(failure);
    sent.run.errorText = "*** Error (UQX) *** : a device's words ***";
    sent.run.programmed = false;
    sent.run.imageIncomplete = failure == Failure::Nack;
    sent.run.requests = 40;

    const WorkerMessage message = ParseWorkerLine(ResultMessage(sent));
    ASSERT_EQ(message.kind, WorkerMessage::Kind::Result);
    EXPECT_EQ(message.result.run, sent.run);
    EXPECT_EQ(ExitStatusOf(message.result.run), kExitFailed);

    const nlohmann::json record =
        nlohmann::json::parse(RecordToJson(RecordOf(message.result), "1.0.0"));
    EXPECT_EQ(record.at("result"), kResultFailed);
    if (failure == Failure::None) {
        EXPECT_TRUE(record.at("failure").is_null());
    } else {
        EXPECT_EQ(record.at("failure"), FailureName(failure));
    }
    EXPECT_EQ(record.at("error"), sent.run.errorText);
    EXPECT_EQ(record.at("reason"), "a device's words");
    EXPECT_EQ(record.at("image_incomplete"), failure == Failure::Nack);
    EXPECT_EQ(record.at("requests"), 40);
}

INSTANTIATE_TEST_SUITE_P(Table, FailureThroughAWorker, ::testing::ValuesIn(EveryFailure()),
                         [](const auto& info) { return std::string(FailureName(info.param)); });

// Lines that are not a whole result stay text: a worker that died while writing it left none.
TEST(WorkerResultMessage, AnIncompleteOrUnknownResultIsNoResult) {
    WorkerResult sent;
    sent.run.outcome = RunOutcome::Done;
    std::string whole = ResultMessage(sent);
    ASSERT_EQ(ParseWorkerLine(whole).kind, WorkerMessage::Kind::Result);
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"\"outcome\":\"done\"", "\"outcome\":\"finished\""},
             {"\"failure\":\"none\"", "\"failure\":\"melted\""},
             {"\"programmed\":false,", ""},
             {"\"requests\":0", "\"requests\":-1"}}) {
        std::string line = whole;
        const std::size_t at = line.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        line.replace(at, from.size(), to);
        EXPECT_EQ(ParseWorkerLine(line).kind, WorkerMessage::Kind::Text) << line;
    }
    EXPECT_EQ(ParseWorkerLine(whole.substr(0, whole.size() / 2)).kind, WorkerMessage::Kind::Text);
}

struct WordsCase {
    const char* name;
    RunOutcome outcome;
    bool programmed;
    bool incomplete;
    const char* line;   // the outcome line with a failure's reason "NACK"
    const char* advice; // on standard error, besides the reason
};

class OutcomeWords : public ::testing::TestWithParam<WordsCase> {};

// One wording per fact: the outcome words of the table of outcomes, and the advice for an
// incomplete image after every run that leaves one, failed or interrupted.
TEST_P(OutcomeWords, NameTheOutcomeAndAdviseOnAnIncompleteImage) {
    const WordsCase& c = GetParam();
    RunResult result;
    result.outcome = c.outcome;
    result.programmed = c.programmed;
    result.imageIncomplete = c.incomplete;
    EXPECT_EQ(OutcomeLine(result, "NACK"), c.line);
    EXPECT_EQ(AdviceFor(result, false), c.advice);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutcomeWords,
    ::testing::Values(
        WordsCase{"Updated", RunOutcome::Done, true, false, "done: updated", ""},
        WordsCase{"UpToDate", RunOutcome::Done, false, false, "done: up to date", ""},
        WordsCase{"NeedsProgramming", RunOutcome::Paused, false, false,
                  "stopped: needs programming", ""},
        WordsCase{"StillDiffers", RunOutcome::Paused, true, false,
                  "stopped: the image still differs", ""},
        WordsCase{"FailedBeforeTheErase", RunOutcome::Failed, false, false, "failed: NACK", ""},
        WordsCase{"FailedWhileProgramming", RunOutcome::Failed, false, true,
                  "failed: NACK; the firmware image is incomplete, update the unit again before "
                  "use",
                  kIncompleteImageAdvice},
        WordsCase{"FailedAfterTheLastAttempt", RunOutcome::Failed, true, true,
                  "failed: NACK; the firmware image is incomplete, update the unit again before "
                  "use",
                  kIncompleteImageAdvice},
        // An interruption's reason says it already: no second line.
        WordsCase{"InterruptedWhileProgramming", RunOutcome::Interrupted, false, true,
                  "interrupted: the firmware image is incomplete, update the unit again before "
                  "use",
                  ""},
        WordsCase{"InterruptedWhileChecking", RunOutcome::Interrupted, false, false, "interrupted",
                  ""}),
    [](const auto& info) { return std::string(info.param.name); });

UnitSummary Unit(const char* serial, RunOutcome outcome, std::vector<std::string> runs) {
    UnitSummary unit;
    unit.serial = serial;
    unit.versionBefore = "1.10";
    unit.last.outcome = outcome;
    unit.last.programmed = outcome == RunOutcome::Done;
    unit.reason = outcome == RunOutcome::Failed ? "NACK Response received (Erc=x)" : "";
    unit.runs = std::move(runs);
    return unit;
}

UnitSummary Unplugged(const char* serial) {
    UnitSummary unit = Unit(serial, RunOutcome::Interrupted, {"interrupted"});
    unit.unplugged = true;
    return unit;
}

UnitSummary LeftAlone(const char* serial) {
    UnitSummary unit;
    unit.serial = serial;
    unit.leftAlone = true;
    return unit;
}

UnitSummary NotStarted(const char* serial) {
    UnitSummary unit = LeftAlone(serial);
    unit.notStarted = "the station ended first";
    return unit;
}

struct SummaryCase {
    const char* name;
    std::vector<UnitSummary> units;
    bool stopped;
    int status;
    const char* closing;
};

class SummaryOfUnits : public ::testing::TestWithParam<SummaryCase> {};

// The exit status follows the units' final states, and the closing line counts units.
TEST_P(SummaryOfUnits, CountsUnitsAndFollowsTheirFinalStates) {
    const SummaryCase& c = GetParam();
    const Summary summary = Summarize(c.units, c.stopped, true);
    EXPECT_EQ(summary.exitStatus, c.status) << summary.text;
    const std::size_t last = summary.text.rfind('\n', summary.text.size() - 2);
    EXPECT_EQ(summary.text.substr(last + 1), std::string(c.closing) + "\n") << summary.text;
    for (const UnitSummary& unit : c.units) {
        EXPECT_NE(summary.text.find("\n" + unit.serial + " "), std::string::npos) << unit.serial;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SummaryOfUnits,
    ::testing::Values(
        SummaryCase{"AllDone",
                    {Unit("QA", RunOutcome::Done, {"done"}),
                     Unit("QB", RunOutcome::Done, {"interrupted", "done"})},
                    false,
                    kExitCompleted,
                    "qxflash: all 2 unit(s) done"},
        // A stop at the end of a station's day that cut nothing short is no interruption.
        SummaryCase{"DoneAndLeftAlone",
                    {Unit("QA", RunOutcome::Done, {"done"}), LeftAlone("QB")},
                    false,
                    kExitCompleted,
                    "qxflash: 1 of 2 unit(s) done, 1 left alone"},
        // A unit that was to be updated but never started (--max reached first) is not said
        // to have been left alone by the technician.
        SummaryCase{"DoneAndNotStarted",
                    {Unit("QA", RunOutcome::Done, {"done"}), NotStarted("QB"), LeftAlone("QC")},
                    false,
                    kExitCompleted,
                    "qxflash: 1 of 3 unit(s) done, 1 left alone, 1 not started"},
        SummaryCase{
            "Failed",
            {Unit("QA", RunOutcome::Failed, {"failed"}), Unit("QB", RunOutcome::Done, {"done"})},
            false,
            kExitFailed,
            "qxflash: 1 of 2 unit(s) not done: QA (failed)"},
        SummaryCase{"PulledOutIsAFailure",
                    {Unplugged("QA"), Unit("QB", RunOutcome::Done, {"done"})},
                    false,
                    kExitFailed,
                    "qxflash: 1 of 2 unit(s) not done: QA (interrupted)"},
        SummaryCase{"StoppedAtTheQuestion",
                    {Unit("QA", RunOutcome::Paused, {"stopped"})},
                    false,
                    kExitPaused,
                    "qxflash: 1 of 1 unit(s) not done: QA (stopped)"},
        SummaryCase{"CutShortByAStop",
                    {Unit("QA", RunOutcome::Interrupted, {"interrupted"}),
                     Unit("QB", RunOutcome::Failed, {"failed"}), LeftAlone("QC")},
                    true,
                    kExitInterrupted,
                    "qxflash: 2 of 3 unit(s) not done: QA (interrupted), QB (failed), 1 left "
                    "alone"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SummaryOfUnits, EachUnitOnceWithItsFinalStateAndItsRuns) {
    UnitSummary pulled = Unplugged("QC");
    pulled.last.imageIncomplete = true; // the record says so; the row stays one short line
    const Summary summary =
        Summarize({Unit("QA", RunOutcome::Done, {"interrupted", "done"}), LeftAlone("QB"), pulled},
                  false, true);
    EXPECT_EQ(summary.text, "\n"
                            "SERIAL  BEFORE  RESULT                                              "
                            "RUNS               DURATION\n"
                            "QA      v1.10   done: updated                                       "
                            "interrupted, done  0.0 s\n"
                            "QB      -       left alone: connected at the start                  - "
                            "                 0.0 s\n"
                            "QC      v1.10   interrupted: the unit was unplugged during the run  "
                            "interrupted        0.0 s\n"
                            "qxflash: 1 of 3 unit(s) not done: QC (interrupted), 1 left alone\n");
}

TEST(SummaryOfUnits, AUnitNeverStartedSaysWhy) {
    const Summary summary =
        Summarize({Unit("QA", RunOutcome::Done, {"done"}), NotStarted("QB")}, false, true);
    EXPECT_NE(summary.text.find("\nQB      -       not started: the station ended first"),
              std::string::npos)
        << summary.text;
    EXPECT_EQ(summary.text.find("connected at the start"), std::string::npos) << summary.text;
}

} // namespace
} // namespace qxcli
