// The form's status line, keyboard and log file, and its stop requests: what the line shows
// while a run goes and when it rests, the unit it names among several, Return on a focused
// button, the focus frame, Ctrl+S and the log's menu, and the process's stop requests, which
// end a run at its next request boundary and close the window with exit status 130.
#include "form_helpers.h"
#include "run_words.h"
#include "scratch_dir.h"
#include "sim_clock.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

std::string StatusOf(const TForm1& form) {
    return form.Lbl_Status.text().toStdString();
}

using qttest::LastLogLine;
using qttest::Link;

class HandDriven : public ::testing::Test {
  protected:
    void Open(const char* settings) {
        ASSERT_TRUE(driven_.Open(settings)) << QxSim_LastError();
        application_ = driven_.application.get();
        form_ = driven_.form;
    }
    void RunToRest() { driven_.RunToRest(); }
    void Idle(int calls) { driven_.Idle(calls); }

    qxtest::SimClock clock_;
    qttest::HandDrivenForm driven_;
    vcl::TApplication* application_ = nullptr;
    TForm1* form_ = nullptr;
};

TEST_F(HandDriven, StatusLineShowsTheProgressWhileARunGoes) {
    Open("QXSIM_FLASH=old");
    TForm1& f = *form_;
    f.Btn_StartClick(&f.Btn_Start);
    Idle(1); // Start: the busy message
    EXPECT_EQ(StatusOf(f), "Running");
    EXPECT_FALSE(f.Btn_Start.isEnabled());

    // The controller's events, fed as it sends them.
    ProgressEvent event;
    event.overall = 0.125;
    f.ShowProgress(event);
    EXPECT_EQ(StatusOf(f), "Running: 12% done");
    event.overall = 0.43;
    event.secondsLeft = 7.0;
    f.ShowProgress(event);
    EXPECT_EQ(StatusOf(f), "Running: 43% done, 0:07 left");

    // The real run: it rests at the Continue request and says so; Continue shows the run's
    // progress again until its first event, which then replaces it.
    RunToRest();
    EXPECT_EQ(StatusOf(f),
              "Waiting for Continue: the unit needs programming; Continue programs it");
    f.Btn_ContClick(&f.Btn_Cont);
    Idle(1);
    EXPECT_EQ(StatusOf(f).rfind("Running", 0), 0U) << StatusOf(f);
    RunToRest();
    EXPECT_EQ(StatusOf(f), "Done: updated; power the unit down and up");
}

TEST_F(HandDriven, StatusLineNamesTheUnitInUseWhenSeveralAreConnected) {
    Open("QXSIM_FLASH=old;QXSIM_UNITS=QA,QB,QC");
    TForm1& f = *form_;
    f.Btn_StartClick(&f.Btn_Start);
    RunToRest();
    EXPECT_EQ(StatusOf(f),
              "Waiting for Continue: the unit needs programming; Continue programs it\n"
              "Unit QA of 3 connected");
    f.Btn_ContClick(&f.Btn_Cont);
    Idle(2); // the busy message, then the programming step
    EXPECT_NE(StatusOf(f).find("\nUnit QA of 3 connected"), std::string::npos) << StatusOf(f);
    // Start again begins without a unit until the new run has opened one.
    RunToRest();
    f.Btn_StartClick(&f.Btn_Start);
    Idle(1);
    EXPECT_EQ(StatusOf(f), "Running");
}

TEST_F(HandDriven, StatusLineNamesNoUnitWhenOnlyOneIsConnected) {
    Open("QXSIM_FLASH=current");
    TForm1& f = *form_;
    f.Btn_StartClick(&f.Btn_Start);
    RunToRest();
    EXPECT_EQ(StatusOf(f), "Done: the firmware is up to date");
}

TEST_F(HandDriven, NoUnitFoundAddsTheHintOnItsOwnLine) {
    Open("QXSIM_DEVICES=none");
    TForm1& f = *form_;
    f.Btn_StartClick(&f.Btn_Start);
    RunToRest();
    std::string hint = NoUnitHint();
    hint[0] = 'C';
    EXPECT_EQ(StatusOf(f), "Failed: No USB device(s) connected\n" + hint);
}

// A stop request that the process received: SIGINT, SIGTERM or SIGHUP set the flag.
struct StopCase {
    const char* name;
    const char* flash;
    int idleCallsBefore; // after Start, before the request; -1: Start is not pressed
    bool pressContinue;  // Continue is pressed after those calls
    const char* lastLine;
};

void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.name;
}

class StopRequests : public HandDriven, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopRequests, EndTheRunCloseTheDeviceAndTheWindow) {
    const StopCase& c = GetParam();
    Open((std::string("QXSIM_FLASH=") + c.flash).c_str());
    TForm1& f = *form_;
    std::atomic<bool> requests{false};
    f.WatchStopRequests(requests);
    if (c.idleCallsBefore >= 0) {
        f.Btn_StartClick(&f.Btn_Start);
        Idle(c.idleCallsBefore);
    }
    if (c.pressContinue) {
        f.Btn_ContClick(&f.Btn_Cont);
        Idle(1); // the busy message; the programming step comes next
    }
    requests = true;
    if (c.pressContinue) {
        Idle(1); // the step stops at its first request boundary
    }
    f.CheckStopRequests();
    EXPECT_TRUE(f.StoppedByRequest());
    EXPECT_EQ(LastLogLine(f), c.lastLine);
    EXPECT_FALSE(f.Controller) << "the window closed and deleted the controller";
    EXPECT_EQ(Link().open, 0);
    EXPECT_TRUE(application_->Terminated());
    EXPECT_TRUE(requests) << "the request stays for the exit status";
}

INSTANTIATE_TEST_SUITE_P(
    Table, StopRequests,
    ::testing::Values(StopCase{"NoRunYet", "old", -1, false, ""},
                      StopCase{"StartPressed", "old", 0, false, flashtext::kInterrupted},
                      StopCase{"AfterARunEnded", "current", 6, false, flashtext::kEndLine},
                      StopCase{"AtTheContinueRequest", "old", 3, false, flashtext::kInterrupted},
                      StopCase{"AtTheProgrammingsFirstRequest", "old", 3, true,
                               flashtext::kInterrupted}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandDriven, AStopRequestMakesTheProgramReturn130) {
    ResetProgramState();
    ASSERT_EQ(QxSim_Reset("QXSIM_FLASH=old"), 1);
    vcl::TApplication application(qttest::TestArgc(), nullptr);
    std::atomic<bool> requests{false};
    QTimer::singleShot(0, [&] { requests = true; });
    qttest::Watchdog watchdog(application);
    EXPECT_EQ(UsbFlashMain(application, &requests), kExitInterrupted);
    EXPECT_FALSE(watchdog.fired);
}

TEST_F(HandDriven, TheCloseBoxDuringARunIsNoStopRequest) {
    Open("QXSIM_FLASH=old");
    TForm1& f = *form_;
    std::atomic<bool> requests{false};
    f.WatchStopRequests(requests);
    f.Btn_StartClick(&f.Btn_Start);
    Idle(1);
    f.close();
    EXPECT_FALSE(requests) << "the close's own stop is taken back";
    EXPECT_FALSE(f.StoppedByRequest());
    EXPECT_EQ(LastLogLine(f), flashtext::kInterrupted);
}

// Return and Enter press the focused button when it is enabled; other keys don't.
struct KeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool startEnabled;
    bool presses;
};

void PrintTo(const KeyCase& c, std::ostream* out) {
    *out << c.name;
}

class FocusedButtonKeys : public HandDriven, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(FocusedButtonKeys, PressOrNot) {
    const KeyCase& c = GetParam();
    Open("QXSIM_FLASH=old");
    TForm1& f = *form_;
    f.Btn_Start.setEnabled(c.startEnabled);
    int clicks = 0;
    QObject::connect(&f.Btn_Start, &QPushButton::clicked, [&clicks] { ++clicks; });
    QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers);
    QCoreApplication::sendEvent(&f.Btn_Start, &press);
    EXPECT_EQ(clicks, c.presses ? 1 : 0);
    EXPECT_EQ(f.Controller->State, c.presses ? stStart : stIdle);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FocusedButtonKeys,
    ::testing::Values(KeyCase{"Return", Qt::Key_Return, Qt::NoModifier, true, true},
                      KeyCase{"KeypadEnter", Qt::Key_Enter, Qt::KeypadModifier, true, true},
                      KeyCase{"ReturnOnADisabledButton", Qt::Key_Return, Qt::NoModifier, false,
                              false},
                      KeyCase{"ShiftReturn", Qt::Key_Return, Qt::ShiftModifier, true, false},
                      KeyCase{"Letter", Qt::Key_A, Qt::NoModifier, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Pixels in `colour` on row `y` of the widget as drawn, from `x0` to `x1`.
int RowPixels(QWidget& widget, int y, int x0, int x1, QPalette::ColorRole colour) {
    const QImage image = widget.grab().toImage();
    const QRgb wanted = widget.palette().color(colour).rgb();
    int count = 0;
    for (int x = x0; x <= x1 && x < image.width(); ++x) {
        count += image.pixelColor(x, y).rgb() == wanted ? 1 : 0;
    }
    return count;
}

// The button's focus frame lies on its face's fourth row; the log's, in its panel's border.
int ButtonFrame(QWidget& button) {
    return RowPixels(button, 3, 3, button.width() - 4, QPalette::ButtonText);
}

int LogFrame(TForm1& f) {
    const QRect memo = f.Memo1.geometry();
    return RowPixels(f.Panel2, memo.top() - 3, memo.left(), memo.right(), QPalette::WindowText);
}

TEST_F(HandDriven, TheFocusedControlIsMarkedWithAFrame) {
    Open("QXSIM_FLASH=old");
    TForm1& f = *form_;
    f.show();
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    f.Btn_Stop.setFocus();
    ASSERT_TRUE(f.Btn_Stop.hasFocus());
    EXPECT_GT(ButtonFrame(f.Btn_Stop), 10);
    EXPECT_EQ(ButtonFrame(f.Btn_Start), 0);
    EXPECT_EQ(LogFrame(f), 0);
    f.Btn_Start.setFocus();
    EXPECT_GT(ButtonFrame(f.Btn_Start), 10);
    EXPECT_EQ(ButtonFrame(f.Btn_Stop), 0);
    f.Memo1.setFocus();
    EXPECT_GT(LogFrame(f), 100);
    EXPECT_EQ(ButtonFrame(f.Btn_Start), 0);
}

QString FileText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString("<none>");
}

TEST_F(HandDriven, SaveLogWritesTheLogAndSaysWhyWhenItCannot) {
    Open("QXSIM_FLASH=old");
    TForm1& f = *form_;
    f.Btn_StartClick(&f.Btn_Start);
    RunToRest();
    const qxtest::ScratchDir dir;
    const QString path = QString::fromStdString(dir.File("run.log"));
    QString error;
    ASSERT_TRUE(f.SaveLog(path, error)) << error.toStdString();
    EXPECT_EQ(FileText(path), f.Memo1.toPlainText());
    EXPECT_TRUE(FileText(path).startsWith("--STEP1--: Looking for"));

    // A second save replaces the file.
    f.Memo1.setPlainText("short\n");
    ASSERT_TRUE(f.SaveLog(path, error));
    EXPECT_EQ(FileText(path), "short\n");

    EXPECT_FALSE(f.SaveLog(QString::fromStdString(dir.File("no-such-folder/run.log")), error));
    EXPECT_FALSE(error.isEmpty());
}

// Ctrl+S and the log's menu entry ask for a file and save there; a cancelled question saves
// nothing.
struct SaveCase {
    const char* name;
    bool menu; // the log's menu; else Ctrl+S
    bool cancel;
};

void PrintTo(const SaveCase& c, std::ostream* out) {
    *out << c.name;
}

class SaveLogAs : public HandDriven, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveLogAs, AsksForTheFileAndSavesThere) {
    const SaveCase& c = GetParam();
    Open("QXSIM_FLASH=old");
    TForm1& f = *form_;
    f.Memo1.setPlainText("--STEP1--: a log\n");
    const qxtest::ScratchDir dir;
    const QString path = QString::fromStdString(dir.File("saved.log"));
    int asked = 0;
    f.AskLogFile = [&] {
        ++asked;
        return c.cancel ? QString() : path;
    };
    if (c.menu) {
        const std::unique_ptr<QMenu> menu(f.LogMenu());
        QAction* save = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->text() == "Save log...") {
                save = action;
            }
        }
        ASSERT_NE(save, nullptr);
        EXPECT_EQ(save->shortcut(), QKeySequence(QKeySequence::Save));
        save->trigger();
    } else {
        f.show();
        f.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
        f.Memo1.setFocus();
        QTest::keyClick(&f.Memo1, Qt::Key_S, Qt::ControlModifier);
    }
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(QFile::exists(path), !c.cancel);
    if (!c.cancel) {
        EXPECT_EQ(FileText(path), "--STEP1--: a log\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SaveLogAs,
                         ::testing::Values(SaveCase{"CtrlS", false, false},
                                           SaveCase{"CtrlSCancelled", false, true},
                                           SaveCase{"LogMenu", true, false},
                                           SaveCase{"LogMenuCancelled", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
