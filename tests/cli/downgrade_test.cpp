// No silent downgrade: how the unit's version stands to the release's, the run that answers
// Continue by itself and meets a newer unit (it ends refused, before any write, unless it may
// downgrade), the words a window's status line and a record give it. In-process, against the
// simulated unit in simulated time.
#include "cli_host.h"
#include "cli_options.h"
#include "qxsim.h"
#include "report.h"
#include "run_words.h"
#include "sim_clock.h"

#include "CUSB_Flash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace qxcli {
namespace {

struct StandingCase {
    std::uint16_t version;
    VersionStanding standing;
};

TEST(VersionStanding, ComparesWithTheReleaseAndKnowsNoVersion) {
    const StandingCase cases[] = {
        {0xFFFF, VersionStanding::NoVersion}, {0x0000, VersionStanding::NoVersion},
        {0x0001, VersionStanding::Older},     {0x0110, VersionStanding::Older},
        {0x0119, VersionStanding::Older},     {0x0120, VersionStanding::Equal},
        {0x0121, VersionStanding::Newer},     {0x0200, VersionStanding::Newer},
        {0xFFFE, VersionStanding::Newer}};
    for (const StandingCase& c : cases) {
        EXPECT_EQ(StandingOf(c.version), c.standing) << std::hex << c.version;
    }
}

struct RunCase {
    const char* name;
    const char* flash; // QXSIM_FLASH
    bool allowDowngrade;
    int status;
    RunOutcome outcome;
    bool programmed;
};

class AnsweredByItself : public ::testing::TestWithParam<RunCase> {};

// What --yes does with each version the unit may have; the log is the procedure's own either way.
TEST_P(AnsweredByItself, ProgramsNoNewerUnitUnlessAllowed) {
    const RunCase& c = GetParam();
    qxtest::SimClock clock;
    ResetProgramState();
    ASSERT_EQ(QxSim_Reset((std::string("QXSIM_FLASH=") + c.flash).c_str()), 1) << QxSim_LastError();
    std::uint8_t before[4] = {};
    ASSERT_EQ(QxSim_PeekFlash(FW_VERSION_ADDR, 4, before), 1);
    RunConfig config;
    config.mode = qxcli::RunMode::Program;
    config.allowDowngrade = c.allowDowngrade;
    std::string log;
    config.out = [&log](const std::string& piece) { log += piece; };
    RunResult result;
    EXPECT_EQ(RunUpdate(config, &result), c.status) << log;
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.programmed, c.programmed);
    std::uint8_t after[4] = {};
    ASSERT_EQ(QxSim_PeekFlash(FW_VERSION_ADDR, 4, after), 1);
    if (c.outcome == RunOutcome::Refused) {
        // Before any write: the link check and the version reads only, the record as it was.
        EXPECT_EQ(result.requests, 1U + 20U);
        EXPECT_EQ(std::string(before, before + 4), std::string(after, after + 4));
        EXPECT_EQ(log.substr(log.rfind("           > Current")),
                  "           > Current Firmware is not up-to-date !        \n"
                  "           > Press 'Continue' to start Firmware update   \n\n"
                  "##WARNING##: Do NOT switch off the unit during programming !\n\n");
        EXPECT_EQ(ExitStatusOf(result), kExitRefused);
    } else {
        EXPECT_EQ(std::string(after, after + 4), "\x73\x13\x01\x20");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AnsweredByItself,
    ::testing::Values(
        RunCase{"Older", "old", false, kExitCompleted, RunOutcome::Done, true},
        RunCase{"Erased", "erased", false, kExitCompleted, RunOutcome::Done, true},
        RunCase{"Zero", "version:0000", false, kExitCompleted, RunOutcome::Done, true},
        RunCase{"Equal", "current", false, kExitCompleted, RunOutcome::Done, false},
        RunCase{"Newer", "version:0200", false, kExitRefused, RunOutcome::Refused, false},
        RunCase{"OneStepNewer", "version:0121", false, kExitRefused, RunOutcome::Refused, false},
        RunCase{"NewerAllowed", "version:0200", true, kExitCompleted, RunOutcome::Done, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A person who is asked hears that Continue installs an older version, and decides.
TEST(AnsweredByAPerson, HearsThatContinueInstallsAnOlderVersion) {
    qxtest::SimClock clock;
    ResetProgramState();
    ASSERT_EQ(QxSim_Reset("QXSIM_FLASH=version:0200"), 1);
    RunConfig config;
    std::string notes;
    config.note = [&notes](const std::string& note) { notes += note + "\n"; };
    config.ask = [] { return false; };
    RunResult result;
    EXPECT_EQ(RunUpdate(config, &result), kExitPaused);
    EXPECT_EQ(notes, "qxflash: the unit has v2.00, newer than this release; Continue installs the "
                     "older v1.20\n");
}

// The windows' status line at that Continue request, and the refused run's words and record.
TEST(RefusedRun, IsWordedForTheStatusLineTheSummaryAndTheRecord) {
    RunResult paused;
    paused.outcome = RunOutcome::Paused;
    paused.versionBefore = 0x0200;
    EXPECT_EQ(
        StatusLine(paused),
        "Waiting for Continue: the unit has v2.00, newer than this release; Continue installs "
        "the older v1.20");
    paused.versionBefore = 0x0110;
    EXPECT_EQ(StatusLine(paused),
              "Waiting for Continue: the unit needs programming; Continue programs it");

    RunResult refused;
    refused.outcome = RunOutcome::Refused;
    refused.versionBefore = 0x0200;
    EXPECT_EQ(OutcomeLine(refused, ""), "refused: the unit has v2.00, newer than the release "
                                        "v1.20; --allow-downgrade installs v1.20");
    UnitRecord record;
    FillRecord(record, refused);
    EXPECT_EQ(record.result, "refused");
    EXPECT_EQ(record.versionBefore, "2.00");
    EXPECT_EQ(record.versionAfter, "2.00");
    EXPECT_EQ(record.reason, "the unit has v2.00, newer than the release v1.20; --allow-downgrade "
                             "installs v1.20");
    EXPECT_TRUE(record.failure.empty());
    EXPECT_FALSE(record.imageIncomplete);
}

} // namespace
} // namespace qxcli
