// The form's status area: the status line shows all of its text (the window grows to hold it),
// the progress bar shows while a run goes or waits for Continue, the unit chooser appears with
// several units and Start opens the unit chosen there, and the window grows from its designed
// size with the log and the status line taking the room.
#include "form_helpers.h"
#include "run_words.h"
#include "sim_clock.h"

#include <QApplication>
#include <QFontMetrics>

#include <gtest/gtest.h>

#include <string>

namespace {

class StatusArea : public ::testing::Test {
  protected:
    void Open(const char* settings) {
        ASSERT_TRUE(driven_.Open(settings)) << QxSim_LastError();
        form_ = driven_.form;
        form_->show();
        QApplication::processEvents();
    }
    void RunToRest() { driven_.RunToRest(); }
    std::string Status() const { return form_->Lbl_Status.text().toStdString(); }
    // The label is tall enough for its wrapped text and lies inside the window, clear of the
    // buttons below it.
    void ExpectWholeStatus() const {
        const TForm1& f = *form_;
        const QRect label = f.Lbl_Status.geometry();
        EXPECT_GE(label.height(), f.Lbl_Status.heightForWidth(label.width())) << Status();
        EXPECT_LE(label.bottom(), f.Btn_Start.geometry().top()) << Status();
        EXPECT_LE(f.Btn_Start.geometry().bottom(), f.height());
    }

    qxtest::SimClock clock_;
    qttest::HandDrivenForm driven_;
    TForm1* form_ = nullptr;
};

TEST_F(StatusArea, TheNoUnitHintShowsToItsLastWordAndTheWindowGrowsForIt) {
    Open("QXSIM_DEVICES=none");
    TForm1& f = *form_;
    f.Btn_StartClick(&f.Btn_Start);
    RunToRest();
    ASSERT_NE(Status().find(NoUnitHint().substr(1)), std::string::npos) << Status();
    ExpectWholeStatus();
    EXPECT_GT(f.height(), 394);
    EXPECT_EQ(f.minimumHeight(), f.height()) << "the window can't be made too small for it";
    // The designed layout above the status line stays.
    EXPECT_EQ(f.Panel4.geometry(), QRect(298, 256, 260, 49));
    EXPECT_EQ(f.Memo1.geometry(), QRect(16, 16, 539, 224));
}

TEST_F(StatusArea, TheWindowGrowsWithTheLogAndTheStatusLineTakingTheRoom) {
    Open("QXSIM_FLASH=current");
    TForm1& f = *form_;
    f.resize(800, 600);
    QApplication::processEvents();
    EXPECT_EQ(f.Memo1.geometry(), QRect(16, 16, 539 + 228, 224 + 206));
    EXPECT_EQ(f.Lbl_Status.width(), 260 + 228);
    // The buttons keep to the bottom right corner, as far from it as designed.
    EXPECT_EQ(f.Btn_Stop.geometry(), QRect(481 + 228, 353 + 206, 75, 25));
    EXPECT_EQ(f.Panel3.geometry(), QRect(16, 256 + 206, 265, 125));
}

TEST_F(StatusArea, TheProgressBarShowsWhileARunGoesOrWaitsAndGoesAtItsEnd) {
    Open("QXSIM_FLASH=old");
    TForm1& f = *form_;
    EXPECT_TRUE(f.Prg_Run.isHidden());
    f.Btn_StartClick(&f.Btn_Start);
    RunToRest();
    EXPECT_FALSE(f.Prg_Run.isHidden()) << "waiting for Continue";
    EXPECT_GT(f.Prg_Run.value(), 0);
    EXPECT_LT(f.Prg_Run.value(), 100);
    EXPECT_LE(f.Prg_Run.geometry().bottom(), f.Lbl_Status.geometry().top());
    ExpectWholeStatus();
    f.Btn_ContClick(&f.Btn_Cont);
    RunToRest();
    EXPECT_TRUE(f.Prg_Run.isHidden());
    EXPECT_EQ(Status(), "Done: updated; power the unit down and up");
}

TEST_F(StatusArea, AfterThreeFailedAttemptsTheLineSaysTheUnitMayBeFaultyAndContinueStays) {
    Open("QXSIM_FLASH=old;QXSIM_STUCK=0x20:0");
    TForm1& f = *form_;
    f.Btn_StartClick(&f.Btn_Start);
    RunToRest();
    for (int attempt = 1; attempt <= 3; ++attempt) {
        f.Btn_ContClick(&f.Btn_Cont);
        RunToRest();
    }
    EXPECT_EQ(Status(),
              "Waiting for Continue: the image still differs at 0x00020 after 3 attempts; "
              "the unit may be faulty; Continue programs again");
    EXPECT_TRUE(f.Btn_Cont.isEnabled());
    EXPECT_TRUE(f.Btn_Cont.hasFocus() || !f.isActiveWindow());
    ExpectWholeStatus();
}

TEST_F(StatusArea, WithSeveralUnitsTheChooserAppearsAndStartOpensTheChosenUnit) {
    // QB alone is up to date: its run ends otherwise than the first unit's.
    Open("QXSIM_FLASH=old;QXSIM_UNITS=QA,QB,QC;QXSIM_UNIT_QB=FLASH=current");
    TForm1& f = *form_;
    EXPECT_TRUE(f.Cmb_Unit.isHidden()) << "nothing listed before the first run";
    f.Btn_StartClick(&f.Btn_Start);
    RunToRest();
    ASSERT_FALSE(f.Cmb_Unit.isHidden());
    ASSERT_EQ(f.Cmb_Unit.count(), 3);
    EXPECT_EQ(f.Cmb_Unit.currentText(), "Unit QA");
    EXPECT_TRUE(f.Cmb_Unit.isEnabled());
    EXPECT_FALSE(f.Cmb_Unit.accessibleName().isEmpty());
    ExpectWholeStatus();

    // The user picks QB: the next Start opens that unit and the line names it.
    f.Cmb_Unit.setCurrentIndex(1);
    emit f.Cmb_Unit.activated(1);
    f.Btn_StartClick(&f.Btn_Start);
    driven_.Idle(1);
    EXPECT_FALSE(f.Cmb_Unit.isEnabled()) << "no choice while a run goes";
    RunToRest();
    EXPECT_EQ(Status(), "Done: the firmware is up to date\nUnit QB of 3 connected");
    EXPECT_EQ(f.Cmb_Unit.currentText(), "Unit QB");
}

TEST_F(StatusArea, OneUnitOffersNoChoice) {
    Open("QXSIM_FLASH=current");
    TForm1& f = *form_;
    f.Btn_StartClick(&f.Btn_Start);
    RunToRest();
    EXPECT_TRUE(f.Cmb_Unit.isHidden());
    EXPECT_EQ(f.height(), 394);
}

} // namespace
