// The main form: its controls and layout, the button handlers, the handling of the controller's
// posted messages, and the program entry.
#include "UsbFlash.h"

#include "form_buttons.h"
#include "shown_figures.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPalette>
#include <QStringList>

#include <algorithm>

TForm1* Form1 = nullptr;

namespace {
// The layout's designed client size, the window's smallest.
constexpr int kDesignedWidth = 572;
constexpr int kDesignedHeight = 394;
// The unit chooser above the status line, when several units are connected.
constexpr int kChooserHeight = 22;
constexpr int kChooserGap = 2;
// The title box's two bevels and a pixel of air.
constexpr int kFrameInset = 3;
// The run's progress bar above the status line.
constexpr int kProgressHeight = 8;

// Where the build embeds the unit's picture; absent when the build had none.
constexpr const char* kPictureResource = ":/qxflash/madi_qx.jpg";

QFont SansFont(int pixelSize, bool bold = false) {
    QFont font;
    font.setFamilies(QStringList{"MS Sans Serif", "Microsoft Sans Serif", "Arial",
                                 "Liberation Sans", "Nimbus Sans", "DejaVu Sans"});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    // DejaVu Sans runs about a tenth wider than the faces the layout was drawn for.
    if (QFontInfo(font).family() == QLatin1String("DejaVu Sans")) {
        font.setStretch(QFont::SemiCondensed);
    }
    return font;
}

QFont LogFont() {
    QFont font;
    font.setFamilies(
        QStringList{"Lucida Console", "DejaVu Sans Mono", "Liberation Mono", "Monospace"});
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(11);
    return font;
}
} // namespace

TForm1::TForm1(vcl::TApplication& Owner)
    : vcl::TForm(Owner), Panel1(this), Btn_Start(&Panel1), Btn_Cont(&Panel1), Btn_Stop(&Panel1),
      Panel2(&Panel1), Panel3(&Panel1), Memo1(&Panel2), Panel4(&Panel1), Label1(&Panel4),
      Lbl_Version(&Panel4), Image1(&Panel3), Lbl_DatYear(&Panel4), Lbl_Status(&Panel1),
      Cmb_Unit(&Panel1), Prg_Run(&Panel1), MemoLog(Memo1) {
    Form1 = this;
    BuildControls();

    Launcher = std::make_unique<qxqt::LauncherEntry>(QDBusConnection::sessionBus(),
                                                     QStringLiteral("qxflash-gui.desktop"));
    Controller = std::make_unique<CKorvalind>(&MemoLog, Handle());
    Presenter.Attach();
    BuildKeysAndMenus();
    // The session's end stops a run as a close does.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this, [this] { FinishRun(); });
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { FinishRun(); });
    }
    Owner.OnIdle = [this](void* Sender, bool& Done) { Presenter.Idle(Sender, Done); };
    OnClose = [this](void* Sender, vcl::TCloseAction& Action) { FormClose(Sender, Action); };
    connect(&Btn_Start, &QPushButton::clicked, this, [this] { Btn_StartClick(&Btn_Start); });
    connect(&Btn_Cont, &QPushButton::clicked, this, [this] { Btn_ContClick(&Btn_Cont); });
    connect(&Btn_Stop, &QPushButton::clicked, this, [this] { Btn_StopClick(&Btn_Stop); });

    Lbl_Version.SetCaption(QString::fromLatin1(FW_VERSION_TEXT));
    Lbl_DatYear.SetCaption(QString::fromLatin1(FW_DATE_TEXT));
}

TForm1::~TForm1() {
    // The idle event must never reach a controller that is gone, nor a form that is gone.
    Owner().OnIdle = nullptr;
    Controller.reset();
    if (Form1 == this) {
        Form1 = nullptr;
    }
}

void TForm1::BuildControls() {
    setWindowTitle(QString::fromLatin1(kFormCaption));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // The designed size is the smallest: the log and the status line grow with the window.
    setMinimumSize(kDesignedWidth, kDesignedHeight);
    resize(kDesignedWidth, kDesignedHeight);
    move(242, 183);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    setFont(SansFont(11));

    Panel1.SetBevelOuter(vcl::TBevelCut::bvRaised);

    const QFont buttonFont = SansFont(13);
    const struct {
        QPushButton& button;
        const char* caption;
    } buttons[] = {{Btn_Start, "Start"}, {Btn_Cont, "Continue"}, {Btn_Stop, "Close"}};
    for (const auto& entry : buttons) {
        entry.button.setText(QString::fromLatin1(entry.caption));
        entry.button.setFont(buttonFont);
        entry.button.setFocusPolicy(Qt::StrongFocus);
    }
    Btn_Cont.setEnabled(false);

    Panel2.SetBevelOuter(vcl::TBevelCut::bvNone);
    Panel2.SetBevelInner(vcl::TBevelCut::bvLowered);
    Panel2.SetBorderWidth(15);

    Memo1.setReadOnly(true);
    Memo1.setUndoRedoEnabled(false);
    Memo1.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1.setFont(LogFont());
    Memo1.setFocusPolicy(Qt::StrongFocus);
    Panel2.SetFocusMark(&Memo1);
    QPalette memoPalette = Memo1.palette();
    memoPalette.setColor(QPalette::Base, memoPalette.color(QPalette::ToolTipBase));
    Memo1.setPalette(memoPalette);

    Panel3.SetBevelOuter(vcl::TBevelCut::bvLowered);
    Panel3.SetBevelInner(vcl::TBevelCut::bvRaised);
    Image1.setGeometry(2, 2, 260, 120);
    Image1.SetStretch(true);
    QFile picture(QString::fromLatin1(kPictureResource));
    if (picture.open(QIODevice::ReadOnly)) {
        Image1.LoadPicture(picture.readAll());
    }

    Panel4.SetBevelOuter(vcl::TBevelCut::bvLowered);
    Panel4.SetBevelInner(vcl::TBevelCut::bvRaised);
    Label1.setGeometry(17, 9, 230, 16);
    Label1.SetCaption(QString::fromLatin1(kProgrammerCaption));
    Label1.setFont(SansFont(13, true));
    Lbl_Version.setGeometry(22, 28, 95, 13);
    Lbl_Version.setFont(SansFont(11));
    Lbl_DatYear.setGeometry(176, 28, 56, 13);
    Lbl_Status.SetAutoSize(false);
    Lbl_Status.setWordWrap(true);
    Lbl_Status.setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Lbl_Status.setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A screen reader reads the line itself as the label's name, and hears it change.
    Lbl_Status.setAccessibleDescription(QStringLiteral("How the run stands"));
    Memo1.setAccessibleName(QStringLiteral("Log"));

    Prg_Run.setRange(0, 100);
    Prg_Run.setTextVisible(false);
    Prg_Run.setAccessibleName(QStringLiteral("Progress of the run"));
    Prg_Run.hide();

    Cmb_Unit.setFont(SansFont(11));
    Cmb_Unit.setAccessibleName(QStringLiteral("Unit"));
    Cmb_Unit.setToolTip(QStringLiteral("The unit that Start opens, by serial number"));
    Cmb_Unit.setFocusPolicy(Qt::StrongFocus);
    Cmb_Unit.hide();
    Cmb_Unit.OnOpen = [this] { Presenter.ListUnits(); };
    connect(&Cmb_Unit, &QComboBox::activated, this, [this](int index) {
        Presenter.ChooseUnit(Cmb_Unit.itemData(index).toString().toStdString());
    });

    Layout();

    setTabOrder(&Btn_Start, &Btn_Cont);
    setTabOrder(&Btn_Cont, &Btn_Stop);
    setTabOrder(&Btn_Stop, &Memo1);
    setTabOrder(&Memo1, &Cmb_Unit);
}

void TForm1::Layout() {
    const int dx = std::max(0, width() - kDesignedWidth);
    const int dy = std::max(0, height() - kDesignedHeight - statusExtra_);
    Panel1.setGeometry(0, 0, width(), height());
    Panel2.setGeometry(1, 1, 570 + dx, 256 + dy);
    Memo1.setGeometry(16, 16, 539 + dx, 224 + dy);
    Panel3.setGeometry(16, 256 + dy, 265, 125);
    Panel4.setGeometry(298, 256 + dy, 260 + dx, 49);
    int statusTop = 310 + dy;
    const int statusHeight = 38 + statusExtra_;
    int labelHeight = statusHeight;
    if (!Cmb_Unit.isHidden()) {
        Cmb_Unit.setGeometry(298, statusTop, 260 + dx, kChooserHeight);
        statusTop += kChooserHeight + kChooserGap;
        labelHeight -= kChooserHeight + kChooserGap;
    }
    if (!Prg_Run.isHidden()) {
        Prg_Run.setGeometry(298, statusTop + kChooserGap, 260 + dx, kProgressHeight);
        statusTop += kProgressHeight + kChooserGap;
        labelHeight -= kProgressHeight + kChooserGap;
    }
    Lbl_Status.setGeometry(298, statusTop, 260 + dx, std::max(0, labelHeight));
    // A face wider than the one the layout was drawn for moves a label left inside its frame.
    for (vcl::TLabel* label : {&Label1, &Lbl_Version, &Lbl_DatYear}) {
        const int right = Panel4.width() - kFrameInset;
        const QRect at = label->geometry();
        if (at.right() + 1 > right) {
            label->move(std::max(kFrameInset, right - at.width()), at.top());
        }
    }
    const int buttonsTop = 353 + dy + statusExtra_;
    Btn_Start.setGeometry(297 + dx, buttonsTop, 75, 25);
    Btn_Cont.setGeometry(389 + dx, buttonsTop, 75, 25);
    Btn_Stop.setGeometry(481 + dx, buttonsTop, 75, 25);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    vcl::TForm::resizeEvent(event);
    Layout();
}

void TForm1::showEvent(QShowEvent* event) {
    vcl::TForm::showEvent(event);
    Layout();
}

void TForm1::FitStatus() {
    const int width = Lbl_Status.width();
    const int needed = Lbl_Status.text().isEmpty() ? 0 : Lbl_Status.heightForWidth(width);
    const int chooser = Cmb_Unit.isHidden() ? 0 : kChooserHeight + kChooserGap;
    const int progress = Prg_Run.isHidden() ? 0 : kProgressHeight + kChooserGap;
    const int extra = std::max(0, needed + chooser + progress - 38);
    if (extra != statusExtra_) {
        // A height the window took by itself follows the text back; one the user chose stays
        // while the text fits.
        const bool ownHeight = height() == kDesignedHeight + statusExtra_;
        statusExtra_ = extra;
        setMinimumSize(kDesignedWidth, kDesignedHeight + statusExtra_);
        if (ownHeight || height() < kDesignedHeight + statusExtra_) {
            resize(this->width(), kDesignedHeight + statusExtra_);
        }
    }
    Layout();
}

void TForm1::Btn_StartClick(void*) {
    Presenter.Start();
}

void TForm1::Btn_StopClick(void*) {
    Presenter.Close();
    close();
}

void TForm1::FinishRun() {
    Presenter.FinishRun();
}

void TForm1::FormClose(void*, vcl::TCloseAction&) {
    if (Controller) {
        Presenter.FinishRun();
        Controller.reset();
    }
}

void TForm1::ShowProgress(const ProgressEvent& event) {
    Presenter.Progress(event);
}

void TForm1::Btn_ContClick(void*) {
    Presenter.Continue();
}

void TForm1::FlashMessage(vcl::TMessage& Message) {
    Presenter.Message(Message.Msg);
}

QPushButton& TForm1::ButtonOf(qxfront::FormButton button) {
    switch (button) {
    case qxfront::FormButton::Start:
        return Btn_Start;
    case qxfront::FormButton::Continue:
        return Btn_Cont;
    case qxfront::FormButton::Close:
        break;
    }
    return Btn_Stop;
}

void TForm1::EnableButton(qxfront::FormButton button, bool enabled) {
    ButtonOf(button).setEnabled(enabled);
    // The unit is chosen where a run can start.
    if (button == qxfront::FormButton::Start) {
        Cmb_Unit.setEnabled(enabled);
    }
}

void TForm1::FocusButton(qxfront::FormButton button) {
    ButtonOf(button).setFocus();
}

void TForm1::ShowStatus(const std::vector<std::string>& lines) {
    SetStatusText(qxfront::JoinLines(lines, "\n"));
}

void TForm1::ShowProgress(const qxfront::ProgressShown& progress) {
    const bool shown = progress.mark != qxfront::ProgressMark::Hidden;
    const int percent = PercentOf(progress.fraction);
    if (Prg_Run.isHidden() == shown || Prg_Run.value() != percent) {
        Prg_Run.setValue(percent);
        Prg_Run.setVisible(shown);
        FitStatus();
        if (Prg_Run.isVisible()) {
            Prg_Run.repaint();
        }
    }
    if (!Launcher) {
        return;
    }
    if (shown) {
        Launcher->ShowProgress(progress.fraction);
    } else {
        Launcher->Hide();
    }
}

void TForm1::ShowTitle(const std::string& title) {
    setWindowTitle(QString::fromStdString(title));
}

void TForm1::ShowUnits(const std::vector<std::string>& serials, const std::string& chosen) {
    Cmb_Unit.clear();
    for (const std::string& serial : serials) {
        // A serial number is the unit's own data: control characters are shown, not obeyed.
        QString shown = QString::fromLatin1(serial.c_str());
        for (QChar& c : shown) {
            if (c.category() == QChar::Other_Control) {
                c = QChar(0xFFFD);
            }
        }
        Cmb_Unit.addItem(QStringLiteral("Unit %1").arg(shown), QString::fromLatin1(serial.c_str()));
    }
    const int index = Cmb_Unit.findData(QString::fromLatin1(chosen.c_str()));
    Cmb_Unit.setCurrentIndex(index);
    Cmb_Unit.setVisible(!serials.empty());
    FitStatus();
}

void TForm1::ClearLog() {
    Memo1.clear();
}

void TForm1::SetStatusText(const std::string& text) {
    const QString shown = QString::fromStdString(text);
    if (shown == Lbl_Status.text()) {
        return;
    }
    Lbl_Status.setText(shown);
    Lbl_Status.setToolTip(shown);
    FitStatus();
    // A step holds the loop for seconds: the line is drawn now, as the log's dots are.
    if (Lbl_Status.isVisible()) {
        Lbl_Status.repaint();
    }
}

void TForm1::Dispatch(vcl::TMessage& Message) {
    switch (Message.Msg) {
    case WM_FLASH_BUSY:
    case WM_FLASH_CONTINUE:
    case WM_FLASH_READY:
        FlashMessage(Message);
        break;
    default:
        vcl::TForm::Dispatch(Message);
        break;
    }
}

int UsbFlashMain(vcl::TApplication& Application, std::atomic<bool>* stopRequests) {
    bool stopped = false;
    try {
        Application.Initialize();
        Application.SetTitle(QString::fromLatin1(kApplicationTitle));
        TForm1* form = Application.CreateForm<TForm1>();
        if (stopRequests != nullptr) {
            form->WatchStopRequests(*stopRequests);
        }
        Application.Run();
        stopped = form->StoppedByRequest();
    } catch (const vcl::Exception& exception) {
        Application.ShowException(exception);
    }
    return stopped ? kExitInterrupted : kExitCompleted;
}
