// The main form: its first state and layout, its answers to the controller's messages, its close
// paths, a whole update driven by clicks against the simulated device, and the program entry.
#include "UsbFlash.h"
#include "loop_helpers.h"
#include "qxsim.h"
#include "scratch_dir.h"
#include "sim_clock.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QMetaObject>
#include <QPalette>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace {

QxSimLink Link() {
    QxSimLink link{};
    QxSim_GetLink(&link);
    return link;
}

struct Buttons {
    bool start;
    bool cont;
    bool stop;
    bool operator==(const Buttons& other) const {
        return start == other.start && cont == other.cont && stop == other.stop;
    }
};

std::ostream& operator<<(std::ostream& out, const Buttons& b) {
    return out << "{start " << b.start << ", continue " << b.cont << ", close " << b.stop << "}";
}

Buttons ButtonsOf(const TForm1& form) {
    return {form.Btn_Start.isEnabled(), form.Btn_Cont.isEnabled(), form.Btn_Stop.isEnabled()};
}

// The form on its own application object, run by the real loop. Scripted actions run one at a
// time whenever the loop has nothing left to do (the controller left Done true and the queue is
// empty); each is posted through the queue, so its clicks reach the form as events.
class FormRun {
  public:
    FormRun() : application(qttest::TestArgc(), nullptr) {
        application.Initialize();
        form = application.CreateForm<TForm1>();
        formIdle_ = application.OnIdle;
        application.OnIdle = [this](void* sender, bool& done) {
            formIdle_(sender, done);
            if (done) {
                NextAction();
            }
        };
    }

    void Then(std::function<void()> action) { actions_.push_back(std::move(action)); }
    void Run() {
        qttest::Watchdog watchdog(application);
        application.Run();
        watchdogFired = watchdog.fired;
    }

    vcl::TApplication application;
    TForm1* form = nullptr;
    bool watchdogFired = false;

  private:
    void NextAction() {
        if (actions_.empty()) {
            application.Terminate();
            return;
        }
        QMetaObject::invokeMethod(&context_, actions_.front(), Qt::QueuedConnection);
        actions_.pop_front();
    }

    vcl::TApplication::TIdleEvent formIdle_;
    std::deque<std::function<void()>> actions_;
    QObject context_;
};

class Form : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(QxSim_Reset("QXSIM_FLASH=old"), 1) << QxSim_LastError(); }
    qxtest::SimClock clock;
};

TEST_F(Form, FirstStateShowsTheReleaseAndWaitsForStart) {
    FormRun run;
    TForm1& form = *run.form;
    EXPECT_EQ(Form1, &form);
    EXPECT_EQ(form.windowTitle(), "Voro QX Flash");
    EXPECT_EQ(form.Label1.text(), "Orvo MADI-QX Flash Programmer");
    EXPECT_EQ(form.Lbl_Version.text(), "Version v1.20");
    EXPECT_EQ(form.Lbl_DatYear.text(), "13 March 2007");
    EXPECT_EQ(form.Btn_Start.text(), "Start");
    EXPECT_EQ(form.Btn_Cont.text(), "Continue");
    EXPECT_EQ(form.Btn_Stop.text(), "Close");
    EXPECT_EQ(ButtonsOf(form), (Buttons{true, false, true}));
    EXPECT_TRUE(form.Memo1.toPlainText().isEmpty());
    EXPECT_TRUE(form.Memo1.isReadOnly());
    EXPECT_EQ(form.Memo1.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // Nothing has touched the device yet.
    EXPECT_EQ(Link().opened, 0);

    // The controller writes into Memo1 and posts to this form.
    ASSERT_TRUE(form.Controller);
    EXPECT_EQ(form.Controller->FormHandle, form.Handle());
    form.Controller->Report("written by the controller", rmLine);
    EXPECT_EQ(form.Memo1.toPlainText(), "written by the controller\n");
}

TEST_F(Form, WindowIsADialogWithACloseBoxThatGrowsFromTheDesignedSize) {
    FormRun run;
    TForm1& form = *run.form;
    EXPECT_EQ(form.size(), QSize(572, 394));
    EXPECT_EQ(form.minimumSize(), QSize(572, 394));
    EXPECT_EQ(form.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    EXPECT_EQ(form.pos(), QPoint(242, 183));
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
}

TEST_F(Form, ControlsSitWhereTheLayoutPutsThem) {
    FormRun run;
    TForm1& f = *run.form;
    const struct {
        const char* name;
        const QWidget& widget;
        const QWidget& parent;
        QRect geometry;
    } table[] = {
        {"Panel1", f.Panel1, f, {0, 0, 572, 394}},
        {"Btn_Start", f.Btn_Start, f.Panel1, {297, 353, 75, 25}},
        {"Btn_Cont", f.Btn_Cont, f.Panel1, {389, 353, 75, 25}},
        {"Btn_Stop", f.Btn_Stop, f.Panel1, {481, 353, 75, 25}},
        {"Panel2", f.Panel2, f.Panel1, {1, 1, 570, 256}},
        {"Memo1", f.Memo1, f.Panel2, {16, 16, 539, 224}},
        {"Panel3", f.Panel3, f.Panel1, {16, 256, 265, 125}},
        {"Image1", f.Image1, f.Panel3, {2, 2, 260, 120}},
        {"Panel4", f.Panel4, f.Panel1, {298, 256, 260, 49}},
    };
    for (const auto& row : table) {
        EXPECT_EQ(row.widget.parentWidget(), &row.parent) << row.name;
        EXPECT_EQ(row.widget.geometry(), row.geometry) << row.name;
    }
}

// The labels keep their places and take the size of their captions, which therefore show in
// full whatever font stands in for the dialog's, and stay inside Panel4's bevels.
TEST_F(Form, LabelsShowTheirWholeCaptionsInsidePanel4) {
    FormRun run;
    TForm1& f = *run.form;
    const QRect inside = f.Panel4.rect().adjusted(2, 2, -2, -2);
    const struct {
        const char* name;
        const vcl::TLabel& label;
        QPoint at;
    } table[] = {
        {"Label1", f.Label1, {17, 9}},
        {"Lbl_Version", f.Lbl_Version, {22, 28}},
        {"Lbl_DatYear", f.Lbl_DatYear, {176, 28}},
    };
    for (const auto& row : table) {
        EXPECT_EQ(row.label.parentWidget(), &f.Panel4) << row.name;
        EXPECT_EQ(row.label.pos(), row.at) << row.name;
        const QFontMetrics metrics(row.label.font());
        EXPECT_GE(row.label.width(), metrics.horizontalAdvance(row.label.text())) << row.name;
        EXPECT_GE(row.label.height(), metrics.height()) << row.name;
        EXPECT_TRUE(inside.contains(row.label.geometry())) << row.name;
    }
    // Lbl_Version and Lbl_DatYear stand side by side.
    EXPECT_LT(f.Lbl_Version.geometry().right(), f.Lbl_DatYear.geometry().left());
}

TEST_F(Form, FontsAndColoursFollowTheDialog) {
    FormRun run;
    TForm1& f = *run.form;
    EXPECT_EQ(f.font().pixelSize(), 11);
    EXPECT_EQ(f.Lbl_DatYear.font().pixelSize(), 11);
    EXPECT_EQ(f.Lbl_Version.font().pixelSize(), 11);
    for (const QPushButton* button : {&f.Btn_Start, &f.Btn_Cont, &f.Btn_Stop}) {
        EXPECT_EQ(button->font().pixelSize(), 13) << button->text().toStdString();
    }
    EXPECT_EQ(f.Label1.font().pixelSize(), 13);
    EXPECT_TRUE(f.Label1.font().bold());
    EXPECT_FALSE(f.Lbl_Version.font().bold());
    EXPECT_EQ(f.Memo1.font().pixelSize(), 11);
    EXPECT_TRUE(QFontInfo(f.Memo1.font()).fixedPitch());
    EXPECT_EQ(f.Memo1.palette().color(QPalette::Base),
              QApplication::palette().color(QPalette::ToolTipBase));
}

// The panels' bevels, drawn: a raised edge is light at its top left and dark at its bottom
// right, a lowered one the other way round; Panel2's inner bevel lies inside its 15 px border.
TEST_F(Form, PanelBevelsAreDrawnWhereAndHowTheyAreSet) {
    FormRun run;
    TForm1& f = *run.form;
    const QColor light = f.palette().color(QPalette::Light);
    const QColor dark = f.palette().color(QPalette::Dark);
    const QColor face = f.palette().color(QPalette::Window);
    ASSERT_NE(light, dark);
    ASSERT_NE(face, dark);
    const struct {
        const char* name;
        vcl::TPanel& panel;
        QPoint at; // negative coordinates count from the right or bottom edge
        QColor colour;
    } table[] = {
        {"Panel1 outer raised, top left", f.Panel1, {0, 0}, light},
        {"Panel1 outer raised, bottom right", f.Panel1, {-1, -1}, dark},
        {"Panel3 outer lowered, top left", f.Panel3, {0, 0}, dark},
        {"Panel3 inner raised, top left", f.Panel3, {1, 1}, light},
        {"Panel3 inner raised, bottom right", f.Panel3, {-2, -2}, dark},
        {"Panel3 outer lowered, bottom right", f.Panel3, {-1, -1}, light},
        {"Panel4 outer lowered, top left", f.Panel4, {0, 0}, dark},
        {"Panel4 inner raised, top left", f.Panel4, {1, 1}, light},
        {"Panel2 no outer bevel", f.Panel2, {0, 0}, face},
        {"Panel2 border", f.Panel2, {14, 14}, face},
        {"Panel2 inner lowered, top left", f.Panel2, {15, 15}, dark},
        {"Panel2 inner lowered, bottom right", f.Panel2, {-16, -16}, light},
    };
    for (const auto& row : table) {
        const QImage image = row.panel.grab().toImage();
        const int x = row.at.x() < 0 ? image.width() + row.at.x() : row.at.x();
        const int y = row.at.y() < 0 ? image.height() + row.at.y() : row.at.y();
        EXPECT_EQ(image.pixelColor(x, y).rgb(), row.colour.rgb()) << row.name;
    }
}

TEST_F(Form, TabGoesThroughTheButtonsThenTheLogAndNothingElse) {
    FormRun run;
    TForm1& f = *run.form;
    std::vector<QWidget*> order;
    QWidget* widget = &f.Btn_Start;
    do {
        if ((widget->focusPolicy() & Qt::TabFocus) != 0 && widget->isWindow() == false &&
            !widget->isHidden()) {
            order.push_back(widget);
        }
        widget = widget->nextInFocusChain();
    } while (widget != &f.Btn_Start && order.size() < 20);
    EXPECT_EQ(order, (std::vector<QWidget*>{&f.Btn_Start, &f.Btn_Cont, &f.Btn_Stop, &f.Memo1}));
    for (const QWidget* passive : std::initializer_list<const QWidget*>{
             &f.Panel1, &f.Panel2, &f.Panel3, &f.Panel4, &f.Label1, &f.Lbl_Version, &f.Image1,
             &f.Lbl_DatYear}) {
        EXPECT_EQ(passive->focusPolicy(), Qt::NoFocus);
    }
}

TEST_F(Form, PictureIsTheEmbeddedOneStretched) {
    FormRun run;
    TForm1& f = *run.form;
    EXPECT_TRUE(f.Image1.Stretch());
#ifdef QXFLASH_TEST_PICTURE
    ASSERT_TRUE(f.Image1.HasPicture());
    EXPECT_EQ(f.Image1.pixmap().size(), QSize(566, 263));
#else
    EXPECT_FALSE(f.Image1.HasPicture());
#endif
}

TEST(Image, UndecodablePictureLeavesAnEmptyFrame) {
    vcl::TImage image(nullptr);
    EXPECT_FALSE(image.LoadPicture(QByteArray("\xff\xd8\xff not really a picture")));
    EXPECT_FALSE(image.HasPicture());
    EXPECT_FALSE(image.LoadPicture(QByteArray()));
    EXPECT_FALSE(image.HasPicture());
}

// The controller's three messages, alone and repeated, on a form whose loop is not running.
struct MessageCase {
    const char* name;
    std::vector<std::uint32_t> messages;
    Buttons buttons;
    const char* focus; // "" when the focus is not checked
};

void PrintTo(const MessageCase& c, std::ostream* out) {
    *out << c.name;
}

class FormMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(FormMessages, SetTheButtonsAndTheFocus) {
    FormRun run;
    TForm1& f = *run.form;
    f.show();
    for (const std::uint32_t message : GetParam().messages) {
        plat::PostMessage(f.Handle(), message, 0, 0);
        QCoreApplication::sendPostedEvents(&f);
    }
    EXPECT_EQ(ButtonsOf(f), GetParam().buttons);
    const std::string focus = GetParam().focus;
    if (focus == "continue") {
        EXPECT_EQ(f.focusWidget(), &f.Btn_Cont);
    } else if (focus == "close") {
        EXPECT_EQ(f.focusWidget(), &f.Btn_Stop);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormMessages,
    ::testing::Values(
        MessageCase{"Busy", {WM_FLASH_BUSY}, {false, false, false}, ""},
        MessageCase{"BusyTwice", {WM_FLASH_BUSY, WM_FLASH_BUSY}, {false, false, false}, ""},
        MessageCase{"Continue", {WM_FLASH_BUSY, WM_FLASH_CONTINUE}, {true, true, true}, "continue"},
        MessageCase{"ContinueTwice",
                    {WM_FLASH_BUSY, WM_FLASH_CONTINUE, WM_FLASH_CONTINUE},
                    {true, true, true},
                    "continue"},
        MessageCase{"Ready", {WM_FLASH_BUSY, WM_FLASH_READY}, {true, false, true}, "close"},
        MessageCase{"ReadyTwice",
                    {WM_FLASH_BUSY, WM_FLASH_READY, WM_FLASH_READY},
                    {true, false, true},
                    "close"},
        MessageCase{"ReadyAfterContinue",
                    {WM_FLASH_CONTINUE, WM_FLASH_READY},
                    {true, false, true},
                    "close"},
        MessageCase{"ContinueAfterReady",
                    {WM_FLASH_READY, WM_FLASH_CONTINUE},
                    {true, true, true},
                    "continue"},
        MessageCase{"OtherMessagesLeaveTheButtons", {1123, 1127, 0}, {true, false, true}, ""},
        MessageCase{
            "OtherMessagesAfterBusy", {WM_FLASH_BUSY, 1123, 1127}, {false, false, false}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Form, StartEmptiesTheLogAndDisablesTheButtonsBeforeTheFirstStep) {
    FormRun run;
    TForm1& f = *run.form;
    f.Memo1.setPlainText("left over from an earlier run\n");

    bool seen = false;
    Buttons atFirstWrite{true, true, true};
    QString textAtFirstWrite;
    QObject::connect(f.Memo1.document(), &QTextDocument::contentsChanged, [&] {
        if (!seen && !f.Memo1.document()->isEmpty() && f.Controller &&
            f.Controller->State == stRun) {
            seen = true;
            atFirstWrite = ButtonsOf(f);
            textAtFirstWrite = f.Memo1.toPlainText();
        }
    });
    run.Then([&] { qttest::PostClick(f.Btn_Start); });
    run.Run();
    ASSERT_FALSE(run.watchdogFired);
    ASSERT_TRUE(seen);
    EXPECT_EQ(atFirstWrite, (Buttons{false, false, false}));
    EXPECT_EQ(textAtFirstWrite, "--STEP1--: Looking for 'Orvo REDU2-QX2' USB device \n");
}

// Closing while the update waits for Continue: the controller goes, and with it the device.
struct CloseCase {
    const char* name;
    std::function<void(TForm1&)> close;
};

void PrintTo(const CloseCase& c, std::ostream* out) {
    *out << c.name;
}

class FormCloses : public Form, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(FormCloses, DeleteTheControllerAndReleaseTheDevice) {
    FormRun run;
    TForm1& f = *run.form;
    bool waitingWithDeviceOpen = false;
    run.Then([&] { qttest::PostClick(f.Btn_Start); });
    run.Then([&] {
        waitingWithDeviceOpen = f.Btn_Cont.isEnabled() && Link().open == 1;
        GetParam().close(f);
    });
    run.Then([&] { ADD_FAILURE() << "the loop went on after the main form closed"; });
    run.Run();
    ASSERT_FALSE(run.watchdogFired);
    EXPECT_TRUE(waitingWithDeviceOpen);
    EXPECT_FALSE(f.Controller);
    EXPECT_EQ(Link().opened, 1);
    EXPECT_EQ(Link().open, 0);
    EXPECT_TRUE(run.application.Terminated());
    EXPECT_FALSE(f.isVisible());

    // An idle call after the close finds no controller and lets the loop sleep.
    bool done = false;
    ASSERT_TRUE(run.application.OnIdle);
    run.application.OnIdle(&run.application, done);
    EXPECT_TRUE(done);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormCloses,
    ::testing::Values(CloseCase{"CloseButton", [](TForm1& f) { qttest::PostClick(f.Btn_Stop); }},
                      CloseCase{"WindowCloseCommand", [](TForm1& f) { f.close(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The command line's output for the same run on a fresh device: the log, one line per line.
std::string CommandLineLog() {
    const std::string command = "env -u QXSIM_FLASH_FILE -u QXSIM_FAULTS LD_LIBRARY_PATH=" QXSIM_DIR
                                " QXSIM_FLASH=old " QXFLASH_EXE " --yes </dev/null";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    std::array<char, 4096> buffer{};
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        out.append(buffer.data(), got);
    }
    pclose(pipe);
    return out;
}

TEST_F(Form, OutOfDateUpdateByClicksLogsWhatTheCommandLineLogs) {
    FormRun run;
    TForm1& f = *run.form;
    Buttons atContinue{};
    Buttons atReady{};
    QWidget* focusAtContinue = nullptr;
    QWidget* focusAtReady = nullptr;
    std::string log;
    run.Then([&] { qttest::PostClick(f.Btn_Start); });
    run.Then([&] {
        atContinue = ButtonsOf(f);
        focusAtContinue = f.focusWidget();
        qttest::PostClick(f.Btn_Cont);
    });
    run.Then([&] {
        atReady = ButtonsOf(f);
        focusAtReady = f.focusWidget();
        log = f.Memo1.toPlainText().toStdString();
        qttest::PostClick(f.Btn_Stop);
    });
    run.Run();
    ASSERT_FALSE(run.watchdogFired);

    EXPECT_EQ(atContinue, (Buttons{true, true, true}));
    EXPECT_EQ(focusAtContinue, &f.Btn_Cont);
    EXPECT_EQ(atReady, (Buttons{true, false, true}));
    EXPECT_EQ(focusAtReady, &f.Btn_Stop);
    EXPECT_EQ(log, CommandLineLog());
    EXPECT_NE(log.find("##INFO###: The update is only affective after powering down/up !\n"),
              std::string::npos);

    std::vector<std::uint8_t> flash(FW_IMAGE_SIZE);
    ASSERT_EQ(QxSim_PeekFlash(0, FW_IMAGE_SIZE, flash.data()), 1);
    EXPECT_EQ(0, std::memcmp(flash.data(), FW_IMAGE, FW_IMAGE_SIZE));
    std::uint8_t record[4] = {};
    ASSERT_EQ(QxSim_PeekFlash(FW_VERSION_ADDR, 4, record), 1);
    EXPECT_EQ(0, std::memcmp(record, FW_VERSION_RECORD, 4));
    EXPECT_FALSE(f.Controller);
    EXPECT_EQ(Link().open, 0);
}

// The window records through the platform layer as the command line does: its recording of a
// check replays in the command line to the same log.
TEST_F(Form, RecordsIntoQxflashRecordAndTheRecordingReplaysInTheCommandLine) {
    const qxtest::ScratchDir dir;
    const std::string path = dir.File("check.rec");
    ASSERT_EQ(setenv("QXFLASH_RECORD", path.c_str(), 1), 0);
    std::string log;
    {
        FormRun run;
        TForm1& f = *run.form;
        run.Then([&] { qttest::PostClick(f.Btn_Start); });
        run.Then([&] {
            log = f.Memo1.toPlainText().toStdString();
            qttest::PostClick(f.Btn_Stop);
        });
        run.Run();
        unsetenv("QXFLASH_RECORD");
        ASSERT_FALSE(run.watchdogFired);
    }
    std::string recording;
    if (FILE* file = std::fopen(path.c_str(), "rb"); file != nullptr) {
        std::array<char, 4096> buffer{};
        std::size_t got = 0;
        while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
            recording.append(buffer.data(), got);
        }
        std::fclose(file);
    }
    EXPECT_EQ(recording.rfind("# qxflash-record 1 qxflash ", 0), 0U);
    EXPECT_NE(recording.find(" FT_OpenEx arg=\"KVR Vantor Voro\" flags=2 -> 0 h=1\n"),
              std::string::npos);
    EXPECT_NE(recording.find(" FT_Close h=1 -> 0\n# free\n"), std::string::npos);

    const std::string command =
        "env -u QXFLASH_RECORD LD_LIBRARY_PATH=" QXSIM_DIR " QXSIM_REPLAY=" + path +
        " " QXFLASH_EXE " --check </dev/null 2>/dev/null";
    std::string replayed;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::array<char, 4096> buffer{};
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        replayed.append(buffer.data(), got);
    }
    const int status = pclose(pipe);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(replayed, log);
    EXPECT_NE(log.find("> Press 'Continue' to start Firmware update"), std::string::npos) << log;
}

// The program entry on an application object that already has its Qt application.
TEST_F(Form, ProgramEntryRunsTheFormUntilItClosesAndReturnsZero) {
    vcl::TApplication application(qttest::TestArgc(), nullptr);
    TForm1* shown = nullptr;
    QString caption;
    QTimer::singleShot(0, [&] {
        shown = Form1;
        if (Form1 != nullptr) {
            caption = Form1->windowTitle();
            Form1->close();
        }
    });
    qttest::Watchdog watchdog(application);
    EXPECT_EQ(UsbFlashMain(application), 0);
    EXPECT_FALSE(watchdog.fired);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown, application.MainForm());
    EXPECT_EQ(caption, "Voro QX Flash");
    EXPECT_EQ(application.Title(), "Quellordan Orvo MADI-QX flash programmer");
    EXPECT_FALSE(shown->Controller);
}

TEST_F(Form, ProgramEntryShowsAnEscapingFrameworkExceptionAndReturnsZero) {
    vcl::TApplication application(qttest::TestArgc(), nullptr);
    qttest::ShownBox shown;
    std::unique_ptr<qttest::BoxAnswerer> answerer;
    QTimer::singleShot(0, [&] {
        application.OnIdle = [&](void*, bool&) {
            answerer = std::make_unique<qttest::BoxAnswerer>(shown);
            throw vcl::Exception("Access violation in module qxflash");
        };
    });
    qttest::Watchdog watchdog(application);
    EXPECT_EQ(UsbFlashMain(application), 0);
    EXPECT_FALSE(watchdog.fired);
    ASSERT_TRUE(shown.found);
    EXPECT_EQ(shown.title, "Quellordan Orvo MADI-QX flash programmer");
    EXPECT_EQ(shown.text, "Access violation in module qxflash");
    EXPECT_EQ(shown.icon, QMessageBox::Critical);
    EXPECT_EQ(shown.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

} // namespace
