// The window stops a run that is under way when it closes or the session ends: the run ends at
// its next request boundary with the interruption's line, the device is closed, and the status
// line says how the run ended. The controller's transitions are driven by hand here, so the close
// comes at a known point of the run.
#include "form_helpers.h"
#include "sim_clock.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <ostream>

#include <string>

namespace {

using qttest::LastLogLine;
using qttest::Link;

struct StopCase {
    const char* name;
    const char* flash;
    int transitions;      // idle calls after Start before the close
    bool pressContinue;   // Continue is pressed before those calls
    const char* lastLine; // of the log
    const char* status;   // the status line
};

// gtest prints each case as it registers the table: by its name, not by its bytes (padding).
void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.name;
}

class FormStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(FormStops, ARunUnderWayEndsInterruptedWithTheDeviceClosed) {
    const StopCase& c = GetParam();
    qxtest::SimClock clock;
    ResetProgramState();
    ASSERT_EQ(QxSim_Reset((std::string("QXSIM_FLASH=") + c.flash).c_str()), 1);
    vcl::TApplication application(qttest::TestArgc(), nullptr);
    application.Initialize();
    TForm1& f = *application.CreateForm<TForm1>();
    f.Controller->SetState(stStart);
    bool done = false;
    f.Controller->OnAppIdle(nullptr, done); // Start
    f.Controller->OnAppIdle(nullptr, done); // the device check
    if (c.pressContinue) {
        f.Controller->OnAppIdle(nullptr, done); // the pause: Continue is asked for
        f.Controller->SetState(stContinue);
    }
    for (int i = 0; i < c.transitions; ++i) {
        f.Controller->OnAppIdle(nullptr, done);
    }
    ASSERT_EQ(Link().open, 1) << "the run is under way";
    f.FinishRun();
    EXPECT_EQ(LastLogLine(f), c.lastLine);
    EXPECT_EQ(f.Controller->Result().outcome, RunOutcome::Interrupted);
    EXPECT_EQ(Link().open, 0);
    QCoreApplication::sendPostedEvents(); // the controller's messages reach the form
    EXPECT_EQ(f.Lbl_Status.text().toStdString(), c.status);
    f.close();
    EXPECT_FALSE(f.Controller);
}

INSTANTIATE_TEST_SUITE_P(Table, FormStops,
                         ::testing::Values(StopCase{"BeforeTheVerification", "current", 0, false,
                                                    flashtext::kInterrupted, "Interrupted"},
                                           StopCase{"BeforeTheProgramming", "old", 1, true,
                                                    flashtext::kInterrupted, "Interrupted"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A window closed while the run rests at the Continue request ends it as it always has: the
// device closes, and nothing says the run was interrupted.
TEST(FormStopsNot, AtTheContinueRequest) {
    qxtest::SimClock clock;
    ResetProgramState();
    ASSERT_EQ(QxSim_Reset("QXSIM_FLASH=old"), 1);
    vcl::TApplication application(qttest::TestArgc(), nullptr);
    application.Initialize();
    TForm1& f = *application.CreateForm<TForm1>();
    f.Controller->SetState(stStart);
    bool done = false;
    for (int i = 0; i < 3; ++i) {
        f.Controller->OnAppIdle(nullptr, done);
    }
    ASSERT_EQ(f.Controller->Result().outcome, RunOutcome::Paused);
    f.close();
    EXPECT_EQ(LastLogLine(f), "##WARNING##: Do NOT switch off the unit during programming !");
    EXPECT_EQ(Link().open, 0);
}

} // namespace
