// The form's presenter without a toolkit: a view that notes what it is told, driven with the
// update controller against the simulated device as a window drives it (idle calls, then the
// posted messages). What the buttons, the status line and the progress show per message and per
// run, the stop requests and their exit status, and the choice of a unit among several.
#include "presenter.h"
#include "run_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using qxfront::FormButton;
using qxfront::ProgressMark;

const char* NameOf(FormButton button) {
    switch (button) {
    case FormButton::Start:
        return "Start";
    case FormButton::Continue:
        return "Continue";
    case FormButton::Close:
        break;
    }
    return "Close";
}

class NotingView : public qxfront::FormView {
  public:
    void EnableButton(FormButton button, bool enabled) override {
        calls.push_back(std::string(enabled ? "enable " : "disable ") + NameOf(button));
    }
    void FocusButton(FormButton button) override {
        calls.push_back(std::string("focus ") + NameOf(button));
    }
    void ShowStatus(const std::vector<std::string>& lines) override { status = lines; }
    void ShowProgress(const qxfront::ProgressShown& shown) override { progress = shown; }
    void ShowTitle(const std::string& text) override { title = text; }
    void ShowUnits(const std::vector<std::string>& serials, const std::string& chosen) override {
        units = serials;
        chosenUnit = chosen;
    }
    void ClearLog() override { calls.push_back("clear log"); }

    std::vector<std::string> calls;
    std::vector<std::string> status;
    qxfront::ProgressShown progress;
    std::string title;
    std::vector<std::string> units;
    std::string chosenUnit;
};

class Presenter : public ::testing::Test {
  protected:
    void Open(const std::string& settings) {
        qxtest::ResetDevice(settings);
        presenter.Attach();
        view.calls.clear();
    }
    // What the window's loop does: idle calls until the controller rests, each followed by the
    // messages it posted.
    void RunToRest() {
        for (int call = 0; call < 100; ++call) {
            bool done = true;
            presenter.Idle(nullptr, done);
            Deliver();
            if (done) {
                return;
            }
        }
        FAIL() << "the controller never rested";
    }
    void Idle(int calls) {
        for (int call = 0; call < calls; ++call) {
            bool done = true;
            presenter.Idle(nullptr, done);
            Deliver();
        }
    }
    void Deliver() {
        std::uint32_t message = 0;
        while (run.queue.Take(message)) {
            presenter.Message(message);
        }
    }
    std::string Status() const { return qxfront::JoinLines(view.status, "\n"); }
    const RunResult& Result() const { return run.controller->Result(); }

    qxtest::RunHarness run;
    NotingView view;
    qxfront::FormPresenter presenter{view, run.controller};
};

struct MessageCase {
    const char* name;
    std::uint32_t message;
    std::vector<std::string> calls;
    std::array<bool, 3> enabled;
    ProgressMark mark;
    bool running;
};

void PrintTo(const MessageCase& c, std::ostream* out) {
    *out << c.name;
}

class Messages : public Presenter, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(Messages, SetTheButtonsInOrderAndTheProgressMark) {
    const MessageCase& c = GetParam();
    Open("QXSIM_FLASH=current");
    presenter.Message(c.message);
    EXPECT_EQ(view.calls, c.calls);
    EXPECT_EQ(presenter.State().enabled, c.enabled);
    EXPECT_EQ(presenter.State().progress.mark, c.mark);
    EXPECT_EQ(view.progress.mark, c.mark);
    EXPECT_EQ(presenter.State().running, c.running);
    // The same message again leaves the same state.
    presenter.Message(c.message);
    EXPECT_EQ(presenter.State().enabled, c.enabled);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Messages,
    ::testing::Values(
        MessageCase{"Busy",
                    WM_FLASH_BUSY,
                    {"disable Start", "disable Continue", "disable Close"},
                    {false, false, false},
                    ProgressMark::Running,
                    true},
        MessageCase{"Continue",
                    WM_FLASH_CONTINUE,
                    {"enable Start", "enable Continue", "focus Continue", "enable Close"},
                    {true, true, true},
                    ProgressMark::Paused,
                    false},
        MessageCase{"Ready",
                    WM_FLASH_READY,
                    {"enable Start", "disable Continue", "enable Close", "focus Close"},
                    {true, false, true},
                    ProgressMark::Hidden,
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Presenter, AttachShowsTheWindowAsFirstShownAndOtherMessagesDoNothing) {
    qxtest::ResetDevice("QXSIM_FLASH=current");
    presenter.Attach();
    EXPECT_EQ(view.calls,
              (std::vector<std::string>{"enable Start", "disable Continue", "enable Close"}));
    EXPECT_EQ(view.title, "Voro QX Flash");
    view.calls.clear();
    presenter.Message(WM_FLASH_BUSY - 1);
    presenter.Message(WM_FLASH_READY + 1);
    EXPECT_TRUE(view.calls.empty());
    EXPECT_TRUE(view.status.empty());
}

TEST_F(Presenter, AWholeUpdateShowsTheProgressAndEndsDone) {
    Open("QXSIM_FLASH=old");
    presenter.Start();
    EXPECT_EQ(view.calls.front(), "clear log");
    RunToRest();
    EXPECT_EQ(Status(), "Waiting for Continue: the unit needs programming; Continue programs it");
    EXPECT_EQ(view.progress.mark, ProgressMark::Paused);
    presenter.Continue();
    Idle(1);
    EXPECT_EQ(Status().rfind("Running", 0), 0U) << Status();
    EXPECT_TRUE(presenter.State().running);
    RunToRest();
    EXPECT_EQ(Status(), "Done: updated; power the unit down and up");
    EXPECT_EQ(view.progress.mark, ProgressMark::Hidden);
    EXPECT_EQ(presenter.State().focus, FormButton::Close);
    EXPECT_EQ(presenter.ExitStatus(), 0);
}

TEST_F(Presenter, EachFailedVerificationNamesTheAddressAndTheAttemptsAndThenAFaultyUnit) {
    Open("QXSIM_FLASH=old;QXSIM_STUCK=0x1234:0x5A");
    presenter.Start();
    RunToRest();
    const std::vector<std::string> expected{
        "Waiting for Continue: the image still differs at 0x01234 after 1 attempt; Continue "
        "programs again",
        "Waiting for Continue: the image still differs at 0x01234 after 2 attempts; Continue "
        "programs again",
        "Waiting for Continue: the image still differs at 0x01234 after 3 attempts; the unit may "
        "be faulty; Continue programs again",
        "Waiting for Continue: the image still differs at 0x01234 after 4 attempts; the unit may "
        "be faulty; Continue programs again",
    };
    for (const std::string& line : expected) {
        presenter.Continue();
        RunToRest();
        EXPECT_EQ(Status(), line);
        // Continue stays: the user may try again.
        EXPECT_TRUE(presenter.State().enabled[static_cast<int>(FormButton::Continue)]);
        EXPECT_EQ(Result().outcome, RunOutcome::Paused);
    }
}

TEST_F(Presenter, AnImageThatDiffersBeforeAnyAttemptNamesTheAddress) {
    Open("QXSIM_FLASH=mismatch");
    presenter.Start();
    RunToRest();
    ASSERT_TRUE(Result().firstDifference.has_value());
    char address[16];
    std::snprintf(address, sizeof address, "0x%05X", unsigned(*Result().firstDifference));
    EXPECT_EQ(Status(),
              std::string("Waiting for Continue: the image differs from the release at ") +
                  address + "; Continue programs it");
}

struct FinishCase {
    const char* name;
    bool flagSetBefore; // a stop request of the process's came before the window closed
};

void PrintTo(const FinishCase& c, std::ostream* out) {
    *out << c.name;
}

class FinishRuns : public Presenter, public ::testing::WithParamInterface<FinishCase> {};

TEST_P(FinishRuns, EndARunUnderWayAsInterruptedAndKeepAStopRequestAskedFor) {
    Open("QXSIM_FLASH=old");
    std::atomic<bool> requests{false};
    presenter.WatchStopRequests(requests);
    presenter.Start();
    Idle(1); // the busy message only
    requests = GetParam().flagSetBefore;
    presenter.FinishRun();
    EXPECT_EQ(Result().outcome, RunOutcome::Interrupted);
    EXPECT_EQ(run.controller->State, stIdle);
    EXPECT_EQ(Status(), "Interrupted");
    EXPECT_FALSE(presenter.State().running);
    EXPECT_EQ(requests.load(), GetParam().flagSetBefore);
}

INSTANTIATE_TEST_SUITE_P(Table, FinishRuns,
                         ::testing::Values(FinishCase{"ByTheWindowsClose", false},
                                           FinishCase{"AfterAStopRequest", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Presenter, AStopRequestIsTakenOnceEndsARestingRunAndGives130) {
    Open("QXSIM_FLASH=old");
    std::atomic<bool> requests{false};
    presenter.WatchStopRequests(requests);
    presenter.Start();
    RunToRest();
    ASSERT_EQ(Result().outcome, RunOutcome::Paused);
    EXPECT_FALSE(presenter.TakeStopRequest());
    EXPECT_EQ(presenter.ExitStatus(), 0);
    requests = true;
    EXPECT_TRUE(presenter.TakeStopRequest());
    EXPECT_FALSE(presenter.TakeStopRequest());
    EXPECT_TRUE(presenter.StoppedByRequest());
    EXPECT_EQ(presenter.ExitStatus(), kExitInterrupted);
    EXPECT_EQ(kExitInterrupted, 130);
    RunToRest();
    EXPECT_EQ(Result().outcome, RunOutcome::Interrupted);
    EXPECT_FALSE(Result().imageIncomplete);
}

TEST_F(Presenter, TheSessionsEndStopsARunAtRestAndGives130) {
    Open("QXSIM_FLASH=old");
    presenter.Start();
    RunToRest();
    presenter.SessionEnding();
    EXPECT_EQ(Result().outcome, RunOutcome::Interrupted);
    EXPECT_EQ(run.controller->State, stIdle);
    EXPECT_EQ(presenter.ExitStatus(), 0);
    presenter.SessionEnded();
    EXPECT_EQ(presenter.ExitStatus(), 130);
}

TEST_F(Presenter, WithSeveralUnitsTheChosenOneIsOpenedAndAnUnknownChoiceIsNotTaken) {
    Open("QXSIM_FLASH=old;QXSIM_UNITS=QA,QB,QC");
    EXPECT_TRUE(presenter.State().units.empty());
    presenter.ListUnits();
    EXPECT_EQ(view.units, (std::vector<std::string>{"QA", "QB", "QC"}));
    EXPECT_EQ(view.chosenUnit, "QA");

    presenter.ChooseUnit("QC");
    presenter.Start();
    RunToRest();
    EXPECT_EQ(Status(), "Waiting for Continue: the unit needs programming; Continue programs it\n"
                        "Unit QC of 3 connected");
    EXPECT_EQ(std::string(run.controller->Port.SerialNumber), "QC");
    EXPECT_EQ(presenter.State().chosenUnit, "QC");

    presenter.ChooseUnit("QZ");
    EXPECT_EQ(presenter.State().chosenUnit, "QC");
    presenter.ChooseUnit("QC-and-too-long-for-the-port");
    EXPECT_EQ(presenter.State().chosenUnit, "QC");
    // Choosing none opens by description again: the first unit.
    presenter.ChooseUnit("");
    presenter.Start();
    RunToRest();
    EXPECT_EQ(std::string(run.controller->Port.SerialNumber), "");
    EXPECT_NE(Status().find("Unit QA of 3 connected"), std::string::npos) << Status();
}

TEST_F(Presenter, OneUnitOffersNoChoiceAndAListDuringARunIsNotTaken) {
    Open("QXSIM_FLASH=old");
    presenter.ListUnits();
    EXPECT_TRUE(presenter.State().units.empty());
    EXPECT_TRUE(presenter.State().chosenUnit.empty());

    Open("QXSIM_FLASH=old;QXSIM_UNITS=QA,QB");
    presenter.Start();
    Idle(2); // the busy message, then the device check under way
    presenter.ListUnits();
    EXPECT_TRUE(view.units.empty());
}

FT_DEVICE_LIST_INFO_NODE Node(const char* description, const char* serial) {
    FT_DEVICE_LIST_INFO_NODE node{};
    std::snprintf(node.Description, sizeof node.Description, "%s", description);
    std::memcpy(node.SerialNumber, serial, std::min(std::strlen(serial), sizeof node.SerialNumber));
    return node;
}

struct SerialsCase {
    const char* name;
    std::vector<FT_DEVICE_LIST_INFO_NODE> listed;
    std::vector<std::string> serials;
};

void PrintTo(const SerialsCase& c, std::ostream* out) {
    *out << c.name;
}

class UnitSerials : public ::testing::TestWithParam<SerialsCase> {};

TEST_P(UnitSerials, AreTheUnitsOfTheListInItsOrder) {
    EXPECT_EQ(qxfront::UnitSerials(GetParam().listed), GetParam().serials);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnitSerials,
    ::testing::Values(SerialsCase{"Nothing", {}, {}},
                      SerialsCase{
                          "BothDescriptions",
                          {Node("KVR Vantor Voro", "QA"), Node("Quellordan Orvo REDU2-QX2", "QB")},
                          {"QA", "QB"}},
                      SerialsCase{"OtherDevicesAreNoUnits",
                                  {Node("FT232R USB UART", "A1"), Node("KVR Vantor Voro", "QA")},
                                  {"QA"}},
                      SerialsCase{"ASerialTwiceCountsOnce",
                                  {Node("KVR Vantor Voro", "QA"), Node("KVR Vantor Voro", "QA")},
                                  {"QA"}},
                      SerialsCase{"NoSerialIsNoChoice", {Node("KVR Vantor Voro", "")}, {}},
                      SerialsCase{"AFullLengthSerialWithoutItsEnd",
                                  {Node("KVR Vantor Voro", "0123456789ABCDEF")},
                                  {"0123456789ABCDEF"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
