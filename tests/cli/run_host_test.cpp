// The command line's run host: the Continue policy, the exit status and the streamed log,
// against the simulated device in simulated time.
#include "cli_host.h"
#include "cli_options.h"
#include "golden.h"
#include "qxsim.h"
#include "sim_clock.h"

#include "CUSB_Flash.h"

#include <gtest/gtest.h>

#include <atomic>

#include <sstream>

namespace qxcli {
namespace {

struct Captured {
    std::vector<std::string> pieces;
    std::vector<std::string> notes;
    int asked = 0;

    std::string Output() const {
        std::string all;
        for (const std::string& piece : pieces) {
            all += piece;
        }
        return all;
    }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(Output());
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
};

int RunCaptured(RunConfig config, Captured& captured, RunResult* result = nullptr) {
    qxtest::SimClock clock;
    ResetProgramState();
    config.out = [&captured](const std::string& piece) { captured.pieces.push_back(piece); };
    config.note = [&captured](const std::string& note) { captured.notes.push_back(note); };
    return RunUpdate(config, result);
}

const std::string kEnd = golden::ClosingLine();

struct PolicyCase {
    const char* name;
    const char* device;
    RunMode mode;
    int askAnswer; // -1: nobody to ask; 0: no; 1: yes
    int exitStatus;
    int asked;
    const char* lastLine;
};

class ContinuePolicy : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(ContinuePolicy, DecidesTheRunsEnd) {
    const PolicyCase& c = GetParam();
    ASSERT_EQ(QxSim_Reset(c.device), 1);
    Captured captured;
    RunConfig config;
    config.mode = c.mode;
    if (c.askAnswer >= 0) {
        config.ask = [&captured, &c] {
            ++captured.asked;
            return c.askAnswer == 1;
        };
    }
    EXPECT_EQ(RunCaptured(config, captured), c.exitStatus);
    EXPECT_EQ(captured.asked, c.asked);
    ASSERT_FALSE(captured.Lines().empty());
    EXPECT_EQ(captured.Lines().back(), c.lastLine);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ContinuePolicy,
    ::testing::Values(
        PolicyCase{"YesProgramsAnOldDevice", "QXSIM_FLASH=old", RunMode::Program, -1,
                   kExitCompleted, 0, kEnd.c_str()},
        PolicyCase{"NobodyToAskStops", "QXSIM_FLASH=old", RunMode::Ask, -1, kExitPaused, 0, ""},
        PolicyCase{"AnsweredNoStops", "QXSIM_FLASH=old", RunMode::Ask, 0, kExitPaused, 1, ""},
        PolicyCase{"AnsweredYesPrograms", "QXSIM_FLASH=old", RunMode::Ask, 1, kExitCompleted, 1,
                   kEnd.c_str()},
        PolicyCase{"CheckStopsAtTheFirstRequest", "QXSIM_FLASH=old", RunMode::Check, 1, kExitPaused,
                   0, ""},
        PolicyCase{"CheckOfAnUpToDateDeviceCompletes", "QXSIM_FLASH=current", RunMode::Check, -1,
                   kExitCompleted, 0, kEnd.c_str()},
        PolicyCase{"ErrorEndsWithStatusOne", "QXSIM_FLASH=old;QXSIM_FAULTS=nack@1",
                   RunMode::Program, -1, kExitFailed, 0,
                   "*** Error (UQX) *** : NACK Response received (Erc=x) ***"},
        PolicyCase{"NoDeviceEndsWithStatusOne", "QXSIM_DEVICES=none", RunMode::Program, -1,
                   kExitFailed, 0, "*** Error (USB) *** : No USB device(s) connected *** "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunHost, StreamsTheLogExactlyAsTheMemoHoldsIt) {
    ASSERT_EQ(QxSim_Reset("QXSIM_FLASH=old"), 1);
    Captured captured;
    RunConfig config;
    config.mode = RunMode::Program;
    ASSERT_EQ(RunCaptured(config, captured), kExitCompleted);
    const std::string out = captured.Output();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(out.find('\r'), std::string::npos);
    const std::vector<std::string> lines = captured.Lines();
    ASSERT_EQ(lines.size(), 18U);
    EXPECT_EQ(lines[0], "--STEP1--: Looking for 'Orvo REDU2-QX2' USB device . . . OK    ");
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(lines[12], "           > Programming image . . . . . . . . . . . . . OK    ");
    EXPECT_EQ(lines[17], kEnd);
}

TEST(RunHost, ProgressDotsAreWrittenAsTheyHappen) {
    ASSERT_EQ(QxSim_Reset("QXSIM_FLASH=old"), 1);
    Captured captured;
    RunConfig config;
    config.mode = RunMode::Program;
    ASSERT_EQ(RunCaptured(config, captured), kExitCompleted);
    int dots = 0;
    for (const std::string& piece : captured.pieces) {
        dots += piece == ". " ? 1 : 0;
    }
    // 3 on the device check, 13 while programming, 12 while verifying: each its own piece.
    EXPECT_EQ(dots, 28);
}

TEST(RunHost, AUnitStillDifferingAfterTheThirdAutomaticAnswerHasFailed) {
    // A flash byte stuck at 0xFF keeps every verification failing.
    std::uint32_t stuck = 0;
    while (FW_IMAGE[stuck] == 0xFF) {
        ++stuck;
    }
    const std::string device = "QXSIM_FLASH=old;QXSIM_STUCK=" + std::to_string(stuck) + ":0xFF";
    ASSERT_EQ(QxSim_Reset(device.c_str()), 1);
    Captured captured;
    RunConfig config;
    config.mode = RunMode::Program;
    RunResult result;
    EXPECT_EQ(RunCaptured(config, captured, &result), kExitFailed);
    EXPECT_EQ(result.outcome, RunOutcome::Failed);
    EXPECT_EQ(result.firstDifference, stuck);
    EXPECT_EQ(result.differingBlocks, 1U);
    int programmingRuns = 0;
    for (const std::string& line : captured.Lines()) {
        programmingRuns += line.find("Programming Flash Image") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(programmingRuns, kMaxAutoAnswers);
    EXPECT_EQ(captured.Lines().back(), "");
    EXPECT_TRUE(captured.notes.empty()) << "the front end says why, once";
}

struct StopCase {
    const char* name;
    RunStage stage;
    std::uint32_t done; // the stop is asked when this much of the stage's work is done
    const char* lastLine;
    std::uint32_t requests;
};

class RunHostStop : public ::testing::TestWithParam<StopCase> {};

// The stop flag, set from the progress sink, takes effect at that request boundary: nothing more
// is sent, the log ends on the interruption's line and the device is closed.
TEST_P(RunHostStop, EndsAtTheNextRequestBoundary) {
    const StopCase& c = GetParam();
    ASSERT_EQ(QxSim_Reset("QXSIM_FLASH=old"), 1);
    std::atomic<bool> stop{false};
    Captured captured;
    RunConfig config;
    config.mode = RunMode::Program;
    config.stopRequest = &stop;
    config.progress = [&stop, &c](const ProgressEvent& event) {
        if (event.stage == c.stage && event.done == c.done) {
            stop = true;
        }
    };
    RunResult result;
    EXPECT_EQ(RunCaptured(config, captured, &result), kExitInterrupted);
    EXPECT_EQ(result.outcome, RunOutcome::Interrupted);
    EXPECT_EQ(result.errorText, c.lastLine);
    EXPECT_EQ(result.requests, c.requests);
    EXPECT_EQ(QxSim_RequestCount(), c.requests);
    const std::vector<std::string> lines = captured.Lines();
    ASSERT_GE(lines.size(), 2U);
    EXPECT_EQ(lines.back(), c.lastLine);
    EXPECT_EQ(lines[lines.size() - 2], "");
    QxSimLink link{};
    QxSim_GetLink(&link);
    EXPECT_EQ(link.opened, 1);
    EXPECT_EQ(link.open, 0) << "the device is closed";
}

INSTANTIATE_TEST_SUITE_P(Table, RunHostStop,
                         ::testing::Values(StopCase{"AfterTheOpen", RunStage::Check, 1,
                                                    flashtext::kInterrupted, 0},
                                           StopCase{"AmongTheVersionReads", RunStage::Check, 10,
                                                    flashtext::kInterrupted, 9},
                                           StopCase{"AfterTheRecordsErase", RunStage::Program, 1,
                                                    flashtext::kInterruptedIncomplete, 22},
                                           StopCase{"AmongTheBlockWrites", RunStage::Program, 100,
                                                    flashtext::kInterruptedIncomplete, 121},
                                           StopCase{"AmongTheBlockReads", RunStage::Verify, 5,
                                                    flashtext::kInterrupted, 692}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop while the run waits at the Continue request (the question cut short) sends nothing.
TEST(RunHost, AStopAtTheContinueRequestEndsTheRunAsInterrupted) {
    ASSERT_EQ(QxSim_Reset("QXSIM_FLASH=old"), 1);
    std::atomic<bool> stop{false};
    Captured captured;
    RunConfig config;
    config.stopRequest = &stop;
    config.ask = [&stop] {
        stop = true;
        return false;
    };
    RunResult result;
    EXPECT_EQ(RunCaptured(config, captured, &result), kExitInterrupted);
    EXPECT_EQ(result.outcome, RunOutcome::Interrupted);
    EXPECT_FALSE(result.imageIncomplete);
    EXPECT_EQ(captured.Lines().back(), flashtext::kInterrupted);
    EXPECT_EQ(QxSim_RequestCount(), 21U);
    QxSimLink link{};
    QxSim_GetLink(&link);
    EXPECT_EQ(link.opened, 1);
    EXPECT_EQ(link.open, 0) << "the device is closed";
}

} // namespace
} // namespace qxcli
