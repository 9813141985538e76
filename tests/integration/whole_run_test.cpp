// Whole runs of the update procedure through the controller, against the simulated device, with
// the exact log compared line by line.
#include "golden.h"
#include "run_harness.h"

#include <cstring>

namespace qxtest {
namespace {

class WholeRun : public ::testing::Test {
  protected:
    void SetUp() override { ResetDevice("QXSIM_FLASH=old"); }
};

std::vector<std::uint8_t> PeekFlash(std::uint32_t address, std::uint32_t count) {
    std::vector<std::uint8_t> bytes(count);
    EXPECT_EQ(QxSim_PeekFlash(address, count, bytes.data()), 1);
    return bytes;
}

void ExpectDeviceHoldsRelease() {
    const std::vector<std::uint8_t> image = PeekFlash(0, FW_IMAGE_SIZE);
    EXPECT_EQ(0, std::memcmp(image.data(), FW_IMAGE, FW_IMAGE_SIZE));
    const std::vector<std::uint8_t> record = PeekFlash(FW_VERSION_ADDR, 4);
    EXPECT_EQ(0, std::memcmp(record.data(), FW_VERSION_RECORD, 4));
}

TEST_F(WholeRun, UpToDateDeviceIsVerifiedThroughToTheClosingLine) {
    ResetDevice("QXSIM_FLASH=current");
    RunHarness run;
    ASSERT_TRUE(run.Start());
    EXPECT_EQ(run.Lines(), golden::Log("verified"));
    EXPECT_EQ(run.posted, (std::vector<std::uint32_t>{WM_FLASH_BUSY, WM_FLASH_READY}));
    EXPECT_EQ(run.controller->State, stIdle);
    EXPECT_EQ(run.controller->StepNmb, 5);
    EXPECT_EQ(run.controller->Port.DevHandle, kNoDevice);
}

TEST_F(WholeRun, OutOfDateDeviceWaitsForContinueThenProgramsAndVerifies) {
    RunHarness run;
    ASSERT_TRUE(run.Start());
    EXPECT_EQ(run.Lines(), golden::Log("out_of_date"));
    EXPECT_EQ(run.posted, (std::vector<std::uint32_t>{WM_FLASH_BUSY, WM_FLASH_CONTINUE}));
    EXPECT_EQ(Phase, phProgram);
    // The device stays open while the controller waits.
    EXPECT_NE(run.controller->Port.DevHandle, kNoDevice);

    ASSERT_TRUE(run.Continue());
    EXPECT_EQ(run.Lines(), golden::Log("updated"));
    EXPECT_EQ(run.posted, (std::vector<std::uint32_t>{WM_FLASH_BUSY, WM_FLASH_CONTINUE,
                                                      WM_FLASH_BUSY, WM_FLASH_READY}));
    EXPECT_EQ(run.controller->Programmed, 1);
    EXPECT_EQ(run.controller->Port.DevHandle, kNoDevice);
    ExpectDeviceHoldsRelease();
}

TEST_F(WholeRun, EveryResultStandsInTheSameColumn) {
    RunHarness run;
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.Continue());
    int results = 0;
    for (const std::string& line : run.Lines()) {
        for (const char* result : {"OK    ", "ERROR "}) {
            const std::size_t at = line.find(result);
            if (at != std::string::npos) {
                EXPECT_EQ(at, 57U) << line;
                ++results;
            }
        }
    }
    EXPECT_EQ(results, 7);
}

struct MismatchCase {
    const char* name;
    bool programmedBefore;
    const char* log; // the expected log up to Continue; "<log>_updated" after it
};

class Mismatch : public WholeRun, public ::testing::WithParamInterface<MismatchCase> {};

TEST_P(Mismatch, UpToDateVersionWithADifferentImageAsksForContinue) {
    RunHarness run;
    if (GetParam().programmedBefore) {
        ASSERT_TRUE(run.Start());
        ASSERT_TRUE(run.Continue());
        ASSERT_EQ(run.controller->Programmed, 1);
    }
    ResetDevice("QXSIM_FLASH=mismatch");
    run.posted.clear();
    ASSERT_TRUE(run.Start());
    EXPECT_EQ(run.Lines(), golden::Log(GetParam().log));
    EXPECT_EQ(Phase, phProgram);
    EXPECT_EQ(run.posted, (std::vector<std::uint32_t>{WM_FLASH_BUSY, WM_FLASH_CONTINUE}));

    // Continue programs and verifies, numbering on from where the run stood.
    ASSERT_TRUE(run.Continue());
    EXPECT_EQ(run.Lines(), golden::Log(GetParam().log + std::string("_updated")));
    ExpectDeviceHoldsRelease();
}

INSTANTIATE_TEST_SUITE_P(ByProgrammedFlag, Mismatch,
                         ::testing::Values(MismatchCase{"NeverProgrammed", false, "mismatch"},
                                           MismatchCase{"ProgrammedEarlier", true, "reprogram"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A failure at one point of the procedure: what the log, StepNmb and Phase show afterwards.
struct FailureCase {
    const char* name;
    const char* device;     // QXSIM_* settings
    bool continueFirst;     // press Continue after the device check
    std::size_t lineCount;  // lines in the log afterwards
    std::string failedLine; // the line that ends with "ERROR "
    const char* message;    // the line after it
    std::int32_t stepNmb;
    std::int32_t phase;
};

class FailurePoint : public WholeRun, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailurePoint, EndsTheRunWithErrorAndThePortsMessage) {
    const FailureCase& c = GetParam();
    ResetDevice(c.device);
    RunHarness run;
    ASSERT_TRUE(run.Start());
    if (c.continueFirst) {
        ASSERT_EQ(Phase, phProgram);
        ASSERT_TRUE(run.Continue());
    }
    const std::vector<std::string> lines = run.Lines();
    ASSERT_EQ(lines.size(), c.lineCount);
    EXPECT_EQ(lines[lines.size() - 2], c.failedLine + "ERROR ");
    EXPECT_EQ(lines.back(), c.message);
    EXPECT_EQ(run.controller->StepNmb, c.stepNmb);
    EXPECT_EQ(Phase, c.phase);
    EXPECT_EQ(run.controller->State, stIdle);
    EXPECT_EQ(run.controller->Port.DevHandle, kNoDevice);
    EXPECT_EQ(run.posted.back(), WM_FLASH_READY);
    EXPECT_EQ(run.controller->Programmed, 0);
}

const std::string kNack = "*** Error (UQX) *** : NACK Response received (Erc=x) ***";
using L = ExpectedLog;

// Requests of an out-of-date update: 1 link check, 2..21 version reads, 22 record erase,
// 23 record write, 24..26 sector erases, 27..687 block writes, 688..1348 block reads.
INSTANTIATE_TEST_SUITE_P(
    AtEachStage, FailurePoint,
    ::testing::Values(
        FailureCase{"NoDevice", "QXSIM_DEVICES=none", false, 2, L::OpenLine(1) + ". . . ",
                    "*** Error (USB) *** : No USB device(s) connected *** ", 2, phCheck},
        FailureCase{"OtherDeviceOnly", "QXSIM_DEVICES=Some Other Bridge", false, 2,
                    L::OpenLine(1) + ". . . ",
                    "*** Error (UDR) *** : USB Device(s) found, but no 'Quellordan Orvo "
                    "REDU2-QX2' connected ***",
                    2, phCheck},
        FailureCase{"LinkCheck", "QXSIM_FLASH=old;QXSIM_FAULTS=nack@1", false, 3, L::LinkLine(2),
                    kNack.c_str(), 3, phCheck},
        FailureCase{"FirstVersionRead", "QXSIM_FLASH=old;QXSIM_FAULTS=nack@2", false, 4,
                    L::VersionLine(3), kNack.c_str(), 4, phCheck},
        FailureCase{"TwentiethVersionRead", "QXSIM_FLASH=old;QXSIM_FAULTS=nack@21", false, 4,
                    L::VersionLine(3), kNack.c_str(), 4, phCheck},
        FailureCase{"RecordErase", "QXSIM_FLASH=old;QXSIM_FAULTS=nack@22", true, 11,
                    L::RecordLine(4), kNack.c_str(), 5, phProgram},
        FailureCase{"RecordWrite", "QXSIM_FLASH=old;QXSIM_FAULTS=nack@23", true, 11,
                    L::RecordLine(4) + ". . . ", kNack.c_str(), 5, phProgram},
        FailureCase{"SecondSectorErase", "QXSIM_FLASH=old;QXSIM_FAULTS=nack@25", true, 13,
                    std::string(L::kErasing) + ". . . . ", kNack.c_str(), 6, phProgram},
        FailureCase{"FirstBlockWrite", "QXSIM_FLASH=old;QXSIM_FAULTS=nack@27", true, 14,
                    L::kProgramming, kNack.c_str(), 6, phProgram},
        FailureCase{"LastBlockWrite", "QXSIM_FLASH=old;QXSIM_FAULTS=nack@687", true, 14,
                    std::string(L::kProgramming) + Repeat(". ", 13), kNack.c_str(), 6, phProgram},
        FailureCase{"FirstBlockRead", "QXSIM_FLASH=current;QXSIM_FAULTS=nack@22", false, 7,
                    L::VerifyLine(4), kNack.c_str(), 5, phVerify},
        FailureCase{"LastBlockRead", "QXSIM_FLASH=current;QXSIM_FAULTS=nack@682", false, 7,
                    L::VerifyLine(4) + Repeat(". ", 12), kNack.c_str(), 5, phVerify}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WholeRun, AnIllegalPhaseEndsTheRunWithOneErrorLine) {
    RunHarness run;
    Phase = 1;
    run.controller->SetState(stRun);
    ASSERT_TRUE(run.RunUntilRest());
    EXPECT_EQ(run.Lines(), std::vector<std::string>{
                               "*** Error (FLASH) *** : Illegal program state entered *** "});
    EXPECT_EQ(run.posted, std::vector<std::uint32_t>{WM_FLASH_READY});
    EXPECT_EQ(Phase, 1);
    EXPECT_EQ(run.controller->State, stIdle);

    // The next Start sets the phase back to the device check.
    ResetDevice("QXSIM_FLASH=current");
    ASSERT_TRUE(run.Start());
    EXPECT_EQ(run.Lines().back(), golden::ClosingLine());
}

TEST_F(WholeRun, AStateOutOfRangeFallsBackToIdleWithoutAMessage) {
    RunHarness run;
    run.controller->SetState(7);
    bool done = true;
    run.controller->OnAppIdle(nullptr, done);
    EXPECT_FALSE(done);
    EXPECT_EQ(run.controller->State, stIdle);
    run.controller->OnAppIdle(nullptr, done);
    EXPECT_TRUE(done);
    run.Drain();
    EXPECT_TRUE(run.posted.empty());
    EXPECT_TRUE(run.Lines().empty());
}

TEST_F(WholeRun, StartWhileWaitingForContinueBeginsAgainWithTheDeviceCheck) {
    RunHarness run;
    ASSERT_TRUE(run.Start());
    ASSERT_EQ(Phase, phProgram);
    ASSERT_TRUE(run.Start());
    EXPECT_EQ(run.Lines(), golden::Log("out_of_date"));
    EXPECT_EQ(run.controller->StepNmb, 4);
}

TEST_F(WholeRun, WithoutAWindowTheRunCompletesAndPostsNothing) {
    RunHarness run(false);
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.Continue());
    EXPECT_EQ(run.Lines().back(), golden::ClosingLine());
    EXPECT_TRUE(run.posted.empty());
}

TEST_F(WholeRun, DestroyingTheControllerClosesTheDevice) {
    struct Case {
        const char* name;
        bool startFirst;
    };
    for (const Case c : {Case{"idle", false}, Case{"waiting for Continue", true}}) {
        SCOPED_TRACE(c.name);
        ResetDevice("QXSIM_FLASH=old");
        RunHarness run;
        if (c.startFirst) {
            ASSERT_TRUE(run.Start());
            QxSimLink link{};
            QxSim_GetLink(&link);
            ASSERT_TRUE(link.open);
        }
        run.controller.reset();
        QxSimLink link{};
        QxSim_GetLink(&link);
        EXPECT_FALSE(link.open);
    }
}

TEST_F(WholeRun, ALaterStartKeepsTheProgrammedFlag) {
    RunHarness run;
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.Continue());
    ASSERT_TRUE(run.Start());
    // Up to date now, and the notice still follows the verification.
    EXPECT_EQ(run.Lines(), golden::Log("verified_after_update"));
}

} // namespace
} // namespace qxtest
