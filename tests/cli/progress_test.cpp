// The command line's renderings of a run's data: the progress line's text and its drawing beside
// the log, the workers' message stream, and the record and exit status a result gives.
#include "cli_host.h"
#include "cli_options.h"
#include "progress_line.h"
#include "report.h"
#include "worker_stream.h"

#include <gtest/gtest.h>

namespace qxcli {
namespace {

ProgressEvent Event(RunStage stage, std::int32_t step, std::uint32_t done, std::uint32_t total) {
    ProgressEvent event;
    event.stage = stage;
    event.step = step;
    event.done = done;
    event.total = total;
    return event;
}

struct TextCase {
    const char* name;
    ProgressEvent event;
    std::int64_t elapsedMs;
    const char* text;
};

class ProgressTextTable : public ::testing::TestWithParam<TextCase> {};

TEST_P(ProgressTextTable, RendersPercentAndTimeLeft) {
    EXPECT_EQ(ProgressText(GetParam().event, GetParam().elapsedMs), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProgressTextTable,
    ::testing::Values(
        TextCase{"NothingDoneYet", Event(RunStage::Check, 1, 0, 22), 0, "step 1, checking: 0%"},
        TextCase{"Halfway", Event(RunStage::Program, 5, 333, 666), 4000,
                 "step 5, programming: 50%, 0:04 left"},
        // 1 of 3 done in 1 s leaves 2 s; percent is cut, not rounded.
        TextCase{"PercentIsCut", Event(RunStage::Verify, 6, 1, 3), 1000,
                 "step 6, verifying: 33%, 0:02 left"},
        // 10 of 661 in 1.5 s leaves 651 * 150 ms = 97.65 s, shown as 1:38.
        TextCase{"SecondsRoundUp", Event(RunStage::Verify, 6, 10, 661), 1500,
                 "step 6, verifying: 1%, 1:38 left"},
        TextCase{"HoursAreShown", Event(RunStage::Program, 5, 1, 666), 10000,
                 "step 5, programming: 0%, 1:50:50 left"},
        TextCase{"AllDoneShowsNoTime", Event(RunStage::Verify, 4, 661, 661), 9000,
                 "step 4, verifying: 100%"},
        TextCase{"NoWorkIsNoPercent", Event(RunStage::Check, 1, 0, 0), 0, "step 1, checking: 0%"}),
    [](const auto& info) { return std::string(info.param.name); });

// With the run's own figures: its fraction done and the time it has left.
ProgressEvent RunEvent(RunStage stage, std::int32_t step, std::uint32_t done, std::uint32_t total,
                       double overall, double secondsLeft) {
    ProgressEvent event = Event(stage, step, done, total);
    event.overall = overall;
    event.secondsLeft = secondsLeft;
    return event;
}

INSTANTIATE_TEST_SUITE_P(
    WholeRun, ProgressTextTable,
    ::testing::Values(
        // The run's time left, not the stage's: 4 s taken for half the stage says nothing here.
        TextCase{"RunPercentAndTimeLeft", RunEvent(RunStage::Program, 5, 333, 666, 0.614, 6.2),
                 4000, "step 5, programming: 50%, run 61%, 0:07 left"},
        TextCase{"TimeNotYetKnown", RunEvent(RunStage::Check, 3, 5, 22, 0.02, -1.0), 1000,
                 "step 3, checking: 22%, run 2%"},
        TextCase{"TimeKnownBeforeAnyWork", RunEvent(RunStage::Check, 1, 0, 22, 0.0, 100.0), 0,
                 "step 1, checking: 0%, run 0%, 1:40 left"},
        TextCase{"LastSecondsRoundUp", RunEvent(RunStage::Verify, 6, 660, 661, 0.999, 0.01), 9000,
                 "step 6, verifying: 99%, run 99%, 0:01 left"},
        TextCase{"RunDone", RunEvent(RunStage::Verify, 6, 661, 661, 1.0, 0.0), 9000,
                 "step 6, verifying: 100%, run 100%, 0:00 left"}),
    [](const auto& info) { return std::string(info.param.name); });

// What ProgressLine writes to the terminal, with a clock the test moves.
struct Screen {
    std::string written;
    std::int64_t now = 0;

    ProgressLine Line(bool shared, std::size_t width = 80) {
        return ProgressLine([this](const std::string& text) { written += text; }, shared,
                            [this] { return now; }, width);
    }
    std::string Take() {
        std::string taken;
        taken.swap(written);
        return taken;
    }
};

TEST(ProgressLine, AloneOnItsTerminalItIsRedrawnInPlace) {
    Screen screen;
    ProgressLine line = screen.Line(false);
    line.Progress(Event(RunStage::Program, 5, 0, 10));
    EXPECT_EQ(screen.Take(), "\r\033[Kstep 5, programming: 0%");
    screen.now = 1000;
    line.Progress(Event(RunStage::Program, 5, 5, 10));
    EXPECT_EQ(screen.Take(), "\r\033[Kstep 5, programming: 50%, 0:01 left");
    // The same text is not drawn twice; the log's own stream is left alone.
    line.Progress(Event(RunStage::Program, 5, 5, 10));
    line.BeforeLog();
    line.AfterLog(". ");
    EXPECT_EQ(screen.Take(), "");
    // Done: the line goes, and a note finds the line empty.
    line.Progress(Event(RunStage::Program, 5, 10, 10));
    EXPECT_EQ(screen.Take(), "\r\033[K");
    line.Erase();
    EXPECT_EQ(screen.Take(), "");
}

TEST(ProgressLine, BesideTheLogItStandsBelowTheLogsLastLine) {
    Screen screen;
    ProgressLine line = screen.Line(true);
    line.BeforeLog();
    line.AfterLog("--STEP4--: Programming ");
    EXPECT_EQ(screen.Take(), "");
    line.Progress(Event(RunStage::Program, 4, 0, 4));
    // Down a line, draw, and back up to the log's column 23.
    EXPECT_EQ(screen.Take(), "\n\r\033[Kstep 4, programming: 0%\033[A\r\033[23C");
    // A piece of the log: the line is taken away first and drawn again after it.
    line.BeforeLog();
    EXPECT_EQ(screen.Take(), "\n\r\033[K\033[A\r\033[23C");
    line.AfterLog(". . . \n");
    EXPECT_EQ(screen.Take(), "\n\r\033[Kstep 4, programming: 0%\033[A\r");
    line.Erase();
    EXPECT_EQ(screen.Take(), "\n\r\033[K\033[A\r");
}

struct WidthCase {
    std::size_t width;
    const char* shown;
};

class ProgressLineWidth : public ::testing::TestWithParam<WidthCase> {};

// The longest form that leaves the last column free (a character there would wrap on some
// terminals), down to the run's percentage, cut as a last resort.
TEST_P(ProgressLineWidth, ShowsTheLongestFormThatFits) {
    std::string written;
    ProgressLine line([&written](const std::string& text) { written += text; }, false,
                      [] { return std::int64_t{0}; }, GetParam().width);
    line.Progress(RunEvent(RunStage::Program, 5, 286, 666, 0.614, 6.2));
    EXPECT_EQ(written, std::string("\r\033[K") + GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProgressLineWidth,
    ::testing::Values(WidthCase{80, "step 5, programming: 42%, run 61%, 0:07 left"},
                      WidthCase{45, "step 5, programming: 42%, run 61%, 0:07 left"},
                      WidthCase{44, "programming 42%, run 61%, 0:07 left"},
                      WidthCase{36, "programming 42%, run 61%, 0:07 left"},
                      WidthCase{35, "run 61%, 0:07 left"}, WidthCase{19, "run 61%, 0:07 left"},
                      WidthCase{18, "61%"}, WidthCase{4, "61%"}, WidthCase{3, "61"}),
    [](const auto& info) { return "Columns" + std::to_string(info.param.width); });

TEST(ProgressLine, ARedrawAfterAResizeFitsTheNewWidth) {
    Screen screen;
    ProgressLine line = screen.Line(false);
    line.Progress(RunEvent(RunStage::Program, 5, 286, 666, 0.614, 6.2));
    screen.Take();
    line.Resize(30);
    EXPECT_EQ(screen.Take(), "\r\033[K\r\033[Krun 61%, 0:07 left");
    line.Resize(30);
    EXPECT_EQ(screen.Take(), "") << "the same width draws nothing";
    line.Resize(80);
    EXPECT_EQ(screen.Take(), "\r\033[K\r\033[Kstep 5, programming: 42%, run 61%, 0:07 left");
    // Without a line on the screen a resize draws none.
    line.Progress(RunEvent(RunStage::Program, 5, 666, 666, 0.9, 1.0));
    screen.Take();
    line.Resize(40);
    EXPECT_EQ(screen.Take(), "");
}

// A log line wider than the terminal has wrapped: the way back goes to the column on its last
// screen line, and the line that ends at the right edge gets its last character written again,
// which leaves the cursor where the log goes on.
TEST(ProgressLine, BesideAWrappedLogLineItFindsTheWayBack) {
    Screen screen;
    ProgressLine line = screen.Line(true, 20);
    line.BeforeLog();
    line.AfterLog("--STEP4--: Programming Firmware "); // 32 characters: column 12 of row 2
    line.Progress(Event(RunStage::Program, 4, 0, 4));
    EXPECT_EQ(screen.Take(), "\n\r\033[Kprogramming 0%\033[A\r\033[12C");
    line.BeforeLog();
    line.AfterLog(". . . . "); // 40 characters: the right edge
    EXPECT_EQ(screen.Take(), "\n\r\033[K\033[A\r\033[12C"
                             "\n\r\033[Kprogramming 0%\033[A\r\033[19C ");
    // A resize to 30 columns: the log's 40 characters end at column 10 of their last row.
    line.Resize(30);
    EXPECT_EQ(screen.Take(), "\n\r\033[K\033[A\r\033[10C"
                             "\n\r\033[Kstep 4, programming: 0%\033[A\r\033[10C");
}

TEST(ProgressLine, ItNeverWrapsAndTimesEachStageFromItsStart) {
    Screen screen;
    ProgressLine line = screen.Line(false, 12);
    screen.now = 5000;
    line.Progress(Event(RunStage::Verify, 6, 0, 4));
    EXPECT_EQ(screen.Take(), "\r\033[K0%"); // the short form: "verifying 0%" needs 13 columns
    // Programming again after a verification that differed: its time starts anew.
    line = screen.Line(false);
    line.Progress(Event(RunStage::Verify, 6, 2, 4));
    screen.now = 9000;
    line.Progress(Event(RunStage::Program, 7, 0, 4));
    screen.now = 10000;
    line.Progress(Event(RunStage::Program, 8, 1, 4));
    EXPECT_EQ(screen.Take(), "\r\033[Kstep 6, verifying: 50%\r\033[Kstep 7, programming: 0%"
                             "\r\033[Kstep 8, programming: 25%, 0:03 left");
}

TEST(WorkerStream, EveryMessageReadsBackAsWhatWasSent) {
    WorkerMessage log = ParseWorkerLine(LogMessage("--STEP1--: \"x\" . . \n\t\x01"));
    EXPECT_EQ(log.kind, WorkerMessage::Kind::Log);
    EXPECT_EQ(log.text, "--STEP1--: \"x\" . . \n\t\x01");
    EXPECT_EQ(LogMessage("a\nb").find('\n'), std::string::npos);

    WorkerMessage note = ParseWorkerLine(NoteMessage("qxflash: stopped"));
    EXPECT_EQ(note.kind, WorkerMessage::Kind::Note);
    EXPECT_EQ(note.text, "qxflash: stopped");

    for (const RunStage stage : {RunStage::Check, RunStage::Program, RunStage::Verify}) {
        const ProgressEvent sent = Event(stage, 5, 100, 666);
        const WorkerMessage progress = ParseWorkerLine(ProgressMessage(sent));
        EXPECT_EQ(progress.kind, WorkerMessage::Kind::Progress);
        EXPECT_EQ(progress.progress, sent);
    }

    WorkerResult sent;
    sent.serial = "QA";
    sent.run.outcome = RunOutcome::Failed;
    sent.run.failure = Failure::Nack;
    sent.run.programmed = true;
    sent.run.imageIncomplete = true;
    sent.run.versionBefore = 0x0110;
    sent.run.firstDifference = 0x400;
    sent.run.differingBlocks = 3;
    sent.run.errorText = "*** Error (UQX) *** : NACK Response received (Erc=x) ***";
    sent.run.requests = 300;
    sent.durationMs = 1234;
    const WorkerMessage result = ParseWorkerLine(ResultMessage(sent));
    EXPECT_EQ(result.kind, WorkerMessage::Kind::Result);
    EXPECT_EQ(result.result.serial, "QA");
    EXPECT_EQ(result.result.durationMs, 1234);
    sent.run.errorArea = ErrorArea::Uqx; // derived from the failure on the way in
    EXPECT_EQ(result.result.run, sent.run);
}

class WorkerStreamText : public ::testing::TestWithParam<const char*> {};

// Whatever is not a message (a crashing worker's last words) stays text, as it came.
TEST_P(WorkerStreamText, KeepsOtherLinesAsText) {
    const WorkerMessage message = ParseWorkerLine(GetParam());
    EXPECT_EQ(message.kind, WorkerMessage::Kind::Text);
    EXPECT_EQ(message.text, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, WorkerStreamText,
                         ::testing::Values("", "terminate called", "{\"log\":1}", "{\"log\":\"a\"",
                                           "{\"log\":\"a\",\"note\":\"b\"}",
                                           "{\"progress\":{\"stage\":\"x\",\"step\":1,"
                                           "\"done\":0,\"total\":1}}",
                                           "{\"progress\":{\"stage\":\"check\",\"step\":1}}",
                                           "{\"record\":{\"result\":\"updated\"}}",
                                           "{\"result\":{\"outcome\":\"done\"}}", "[1,2]"));

struct RecordCase {
    const char* name;
    RunOutcome outcome;
    bool programmed;
    std::optional<std::uint16_t> versionBefore;
    int status;
    const char* result;
    const char* versionAfter;
    const char* error;
};

class RecordOfResult : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordOfResult, GivesTheRecordAndTheExitStatus) {
    const RecordCase& c = GetParam();
    RunResult result;
    result.outcome = c.outcome;
    result.programmed = c.programmed;
    result.versionBefore = c.versionBefore;
    result.errorText = c.outcome == RunOutcome::Failed ? "*** Error (USB) *** : x" : "";
    result.requests = 7;
    UnitRecord record;
    FillRecord(record, result);
    EXPECT_EQ(ExitStatusOf(result), c.status);
    EXPECT_EQ(record.result, c.result);
    EXPECT_EQ(record.versionBefore, c.versionBefore ? "1.10" : "");
    EXPECT_EQ(record.versionAfter, c.versionAfter);
    EXPECT_EQ(record.error, c.error);
    EXPECT_EQ(record.requests, 7U);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecordOfResult,
    ::testing::Values(RecordCase{"Updated", RunOutcome::Done, true, 0x0110, kExitCompleted,
                                 kResultUpdated, "1.20", ""},
                      RecordCase{"UpToDate", RunOutcome::Done, false, 0x0110, kExitCompleted,
                                 kResultUpToDate, "1.10", ""},
                      RecordCase{"NeedsProgramming", RunOutcome::Paused, false, 0x0110, kExitPaused,
                                 kResultPaused, "1.10", kPausedNeedsProgramming},
                      RecordCase{"StillDiffers", RunOutcome::Paused, true, 0x0110, kExitPaused,
                                 kResultPaused, "1.20", kPausedStillDiffers},
                      RecordCase{"Failed", RunOutcome::Failed, false, std::nullopt, kExitFailed,
                                 kResultFailed, "", "*** Error (USB) *** : x"},
                      RecordCase{"FailedAfterTheCheck", RunOutcome::Failed, false, 0x0110,
                                 kExitFailed, kResultFailed, "", "*** Error (USB) *** : x"}),
    [](const auto& info) { return std::string(info.param.name); });

// A stopped run's record says one thing: its error and its reason are the same words.
TEST(RecordOfResult, AStoppedRunsErrorAndReasonAgree) {
    struct Case {
        bool programmed;
        std::optional<std::uint32_t> firstDifference;
        const char* words;
    };
    for (const Case& c :
         {Case{false, std::nullopt, kPausedNeedsProgramming},
          Case{false, 0x400U, kPausedDiffersFromRecord}, Case{true, 0x400U, kPausedStillDiffers}}) {
        RunResult result;
        result.outcome = RunOutcome::Paused;
        result.programmed = c.programmed;
        result.versionBefore = 0x0120;
        result.firstDifference = c.firstDifference;
        UnitRecord record;
        FillRecord(record, result);
        EXPECT_EQ(record.error, c.words);
        EXPECT_EQ(record.reason, c.words);
    }
}

// The note after the log: a paused run, an interruption and a failure on a verification have
// one; every other end has none (its log line or its advice says it).
TEST(EndNotes, FollowTheOutcome) {
    struct Case {
        RunOutcome outcome;
        Failure failure;
        bool difference;
        bool incomplete;
        std::string note;
    };
    const std::string incomplete = kIncompleteImageAdvice;
    for (const Case& c : {
             Case{RunOutcome::Done, Failure::None, false, false, ""},
             Case{RunOutcome::Paused, Failure::None, true, false,
                  "stopped at the Continue request; nothing was programmed in this step"},
             Case{RunOutcome::Interrupted, Failure::None, false, true,
                  "interrupted: " + incomplete},
             Case{RunOutcome::Failed, Failure::Nack, false, true, ""},
             Case{RunOutcome::Failed, Failure::ImageDiffers, true, true,
                  "failed: no verified image after 3 programming attempts: first difference at "
                  "0x00400, 2 of 661 blocks differ"},
         }) {
        RunResult result;
        result.outcome = c.outcome;
        result.failure = c.failure;
        result.imageIncomplete = c.incomplete;
        if (c.difference) {
            result.firstDifference = 0x400;
            result.differingBlocks = 2;
        }
        EXPECT_EQ(EndNote(result), c.note) << OutcomeWord(c.outcome);
    }
}

} // namespace
} // namespace qxcli
