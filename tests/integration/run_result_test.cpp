// A run's result and its progress events, as the controller reports them beside the log: one
// table of whole runs against the simulated device (up to date, updated, stopped at Continue, an
// error of each area, a verification that differs), each with the whole result it must give and
// the progress it must report, step by step.
#include "run_harness.h"

#include <new>
#include <optional>
#include <ostream>

namespace {
// Set by a case that needs the read-back buffer's allocation to fail.
bool gFailImageBuffer = false;
} // namespace

// The nothrow array form is what the verification takes its buffer with; every other allocation
// goes to the ordinary operator, so the sanitizers still see matching pairs.
void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    if (gFailImageBuffer && size == FW_IMAGE_SIZE) {
        return nullptr;
    }
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

void PrintTo(const RunResult& r, std::ostream* out) {
    *out << "{version " << (r.versionBefore ? std::to_string(*r.versionBefore) : "none")
         << ", programmed " << r.programmed << ", verified " << r.verified << ", outcome "
         << static_cast<int>(r.outcome) << ", area " << static_cast<int>(r.errorArea) << ", \""
         << r.errorText << "\", requests " << r.requests << "}";
}

namespace qxtest {
namespace {

const std::string kEnd = "------------------------ End ------------------------------";
const std::string kTimeout = "*** Error (USB) *** : Timeout during USB Read action *** ";
const std::string kNoDevice = "*** Error (USB) *** : No USB device(s) connected *** ";
const std::string kIoError =
    "*** Error (UDR) *** : I/O error detected. Device been disconnected ? ***";
const std::string kNack = "*** Error (UQX) *** : NACK Response received (Erc=x) ***";
const std::string kNoMemory = "*** Error *** : Unable to allocate MEMORY !!! ***";

RunResult Result(std::optional<std::uint16_t> version, bool programmed, bool verified,
                 RunOutcome outcome, ErrorArea area, const std::string& text,
                 std::uint32_t requests) {
    RunResult r;
    r.versionBefore = version;
    r.programmed = programmed;
    r.verified = verified;
    r.outcome = outcome;
    r.errorArea = area;
    r.errorText = text;
    r.requests = requests;
    return r;
}

const char* StageText(RunStage stage) {
    return stage == RunStage::Check ? "check" : stage == RunStage::Program ? "program" : "verify";
}

// The events grouped by step line: "program 5: 2..666/666" is step line 5 of the programming,
// reported from 2 to 666 units done of 666. Within a stage each event is the one before it or
// one unit further; a break of that rule is reported as its own entry.
std::vector<std::string> Summary(const std::vector<ProgressEvent>& events) {
    std::vector<std::string> groups;
    const ProgressEvent* first = nullptr;
    const ProgressEvent* last = nullptr;
    const auto close = [&] {
        if (first != nullptr) {
            groups.push_back(std::string(StageText(first->stage)) + " " +
                             std::to_string(first->step) + ": " + std::to_string(first->done) +
                             ".." + std::to_string(last->done) + "/" + std::to_string(last->total));
        }
    };
    for (const ProgressEvent& event : events) {
        const bool sameStage = last != nullptr && event.stage == last->stage;
        if (sameStage && (event.total != last->total || event.done < last->done ||
                          event.done > last->done + 1)) {
            groups.push_back("jump to " + std::to_string(event.done));
        }
        if (last == nullptr || event.stage != last->stage || event.step != last->step) {
            close();
            first = &event;
        }
        last = &event;
    }
    close();
    return groups;
}

struct ResultCase {
    const char* name;
    const char* device;
    int continues; // Continue presses answered
    bool failAllocation;
    RunResult expected;
    std::vector<std::string> progress; // Summary() of the events
    std::string lastLine;
};

const std::vector<std::string> kCheckOk = {"check 1: 0..1/22", "check 2: 1..2/22",
                                           "check 3: 2..22/22"};

std::vector<std::string> With(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

class RunResultTable : public ::testing::TestWithParam<ResultCase> {
  protected:
    void TearDown() override { gFailImageBuffer = false; }
};

TEST_P(RunResultTable, GivesTheResultAndTheProgressOfTheRun) {
    const ResultCase& c = GetParam();
    ResetDevice(c.device);
    gFailImageBuffer = c.failAllocation;
    RunHarness run;
    std::vector<ProgressEvent> events;
    run.controller->SetProgressSink([&events](const ProgressEvent& e) { events.push_back(e); });
    ASSERT_TRUE(run.Start());
    for (int press = 0; press < c.continues; ++press) {
        ASSERT_TRUE(run.Continue());
    }
    EXPECT_EQ(run.controller->Result(), c.expected);
    EXPECT_EQ(Summary(events), c.progress);
    // The result describes the log it came with.
    ASSERT_FALSE(run.Lines().empty());
    EXPECT_EQ(run.Lines().back(), c.lastLine);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunResultTable,
    ::testing::Values(
        ResultCase{"UpToDate", "QXSIM_FLASH=current", 0, false,
                   Result(0x0120, false, true, RunOutcome::Done, ErrorArea::None, "", 21 + 661),
                   With(kCheckOk, {"verify 4: 0..661/661"}), kEnd},
        ResultCase{"Updated", "QXSIM_FLASH=old", 1, false,
                   Result(0x0110, true, true, RunOutcome::Done, ErrorArea::None, "", 1348),
                   With(kCheckOk,
                        {"program 4: 0..2/666", "program 5: 2..666/666", "verify 6: 0..661/661"}),
                   kEnd},
        ResultCase{"StoppedAtContinue", "QXSIM_FLASH=old", 0, false,
                   Result(0x0110, false, false, RunOutcome::Stopped, ErrorArea::None, "", 21),
                   kCheckOk, ""},
        ResultCase{"VerifyDiffers", "QXSIM_FLASH=mismatch", 0, false,
                   Result(0x0120, false, false, RunOutcome::Stopped, ErrorArea::None, "", 682),
                   With(kCheckOk, {"verify 4: 0..661/661"}), ""},
        ResultCase{"StillDiffersAfterProgramming", "QXSIM_FLASH=old;QXSIM_STUCK=4:0xFF", 1, false,
                   Result(0x0110, true, false, RunOutcome::Stopped, ErrorArea::None, "", 1348),
                   With(kCheckOk,
                        {"program 4: 0..2/666", "program 5: 2..666/666", "verify 6: 0..661/661"}),
                   ""},
        ResultCase{
            "UsbNoDevice",
            "QXSIM_DEVICES=none",
            0,
            false,
            Result(std::nullopt, false, false, RunOutcome::Failed, ErrorArea::Usb, kNoDevice, 0),
            {"check 1: 0..0/22"},
            kNoDevice},
        ResultCase{
            "UsbTimeoutAtTheLinkCheck",
            "QXSIM_FAULTS=noreply@1",
            0,
            false,
            Result(std::nullopt, false, false, RunOutcome::Failed, ErrorArea::Usb, kTimeout, 1),
            {"check 1: 0..1/22", "check 2: 1..1/22"},
            kTimeout},
        ResultCase{
            "UdrIoErrorAtAVersionRead",
            "QXSIM_FAULTS=readfail@5",
            0,
            false,
            Result(std::nullopt, false, false, RunOutcome::Failed, ErrorArea::Udr, kIoError, 5),
            {"check 1: 0..1/22", "check 2: 1..2/22", "check 3: 2..5/22"},
            kIoError},
        ResultCase{"UqxNackWhileProgramming", "QXSIM_FLASH=old;QXSIM_FAULTS=nack@300", 1, false,
                   Result(0x0110, false, false, RunOutcome::Failed, ErrorArea::Uqx, kNack, 300),
                   With(kCheckOk, {"program 4: 0..2/666", "program 5: 2..278/666"}), kNack},
        ResultCase{"UqxNackAtTheLastBlockRead", "QXSIM_FLASH=current;QXSIM_FAULTS=nack@682", 0,
                   false,
                   Result(0x0120, false, false, RunOutcome::Failed, ErrorArea::Uqx, kNack, 682),
                   With(kCheckOk, {"verify 4: 0..660/661"}), kNack},
        ResultCase{
            "NoMemoryForTheReadBack", "QXSIM_FLASH=current", 0, true,
            Result(0x0120, false, false, RunOutcome::Failed, ErrorArea::Memory, kNoMemory, 21),
            With(kCheckOk, {"verify 4: 0..0/661"}), kNoMemory}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunResult, AnIllegalPhaseIsAFlashError) {
    ResetDevice("QXSIM_FLASH=current");
    RunHarness run;
    Phase = 1; // only a corrupted program reaches it; the phase is the program's own variable
    run.controller->SetState(stRun);
    ASSERT_TRUE(run.RunUntilRest());
    EXPECT_EQ(run.controller->Result(),
              Result(std::nullopt, false, false, RunOutcome::Failed, ErrorArea::Flash,
                     "*** Error (FLASH) *** : Illegal program state entered *** ", 0));
}

TEST(RunResult, StartBeginsANewResultAndContinueResumesTheRun) {
    ResetDevice("QXSIM_FLASH=old;QXSIM_FAULTS=nack@1");
    RunHarness run;
    ASSERT_TRUE(run.Start());
    EXPECT_EQ(run.controller->Result().outcome, RunOutcome::Failed);

    // A second run on the same controller: nothing of the first run's error is left, and the
    // request count is the second run's own.
    ResetDevice("QXSIM_FLASH=old");
    ASSERT_TRUE(run.Start());
    EXPECT_EQ(run.controller->Result(),
              Result(0x0110, false, false, RunOutcome::Stopped, ErrorArea::None, "", 21));
    run.controller->SetState(stContinue);
    bool done = true;
    run.controller->OnAppIdle(nullptr, done);
    EXPECT_EQ(run.controller->Result().outcome, RunOutcome::Running);
    ASSERT_TRUE(run.RunUntilRest());
    EXPECT_EQ(run.controller->Result().outcome, RunOutcome::Done);
    EXPECT_EQ(run.controller->Result().requests, 1348U);
}

struct AreaCase {
    const char* message;
    ErrorArea area;
};

class ErrorAreaTable : public ::testing::TestWithParam<AreaCase> {};

TEST_P(ErrorAreaTable, ReadsTheAreaOfTheMessage) {
    EXPECT_EQ(ErrorAreaOf(GetParam().message), GetParam().area) << GetParam().message;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ErrorAreaTable,
    ::testing::Values(
        AreaCase{"*** Error (USB) *** : Unable to open FTDI DLL 'x' *** ", ErrorArea::Usb},
        AreaCase{"*** Error (UDR) *** : Cannot open Device ***", ErrorArea::Udr},
        AreaCase{"*** Error (UQX) *** : Unknown UQX Device Type *** ", ErrorArea::Uqx},
        AreaCase{"*** Error (FLASH) *** : Illegal program state entered *** ", ErrorArea::Flash},
        AreaCase{"*** Error *** : Unable to allocate MEMORY !!! ***", ErrorArea::Memory},
        AreaCase{"*** Error (XYZ) *** : something", ErrorArea::Other},
        AreaCase{"", ErrorArea::None}, AreaCase{nullptr, ErrorArea::None}));

} // namespace
} // namespace qxtest
