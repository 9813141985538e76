// The main form: its controls and layout, the button handlers, the handling of the controller's
// posted messages, and the program entry.
#include "UsbFlash.h"

#include "form_buttons.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPalette>
#include <QStringList>

TForm1* Form1 = nullptr;

namespace {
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
      MemoLog(Memo1) {
    Form1 = this;
    BuildControls();

    Launcher = std::make_unique<qxqt::LauncherEntry>(QDBusConnection::sessionBus(),
                                                     QStringLiteral("qxflash-gui.desktop"));
    Controller = std::make_unique<CKorvalind>(&MemoLog, Handle());
    Controller->SetStopFlag(stopFlag_);
    Controller->SetProgressSink([this](const ProgressEvent& event) { ShowProgress(event); });
    BuildKeysAndMenus();
    // The session's end stops a run as a close does.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this, [this] { FinishRun(); });
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { FinishRun(); });
    }
    Owner.OnIdle = [this](void* Sender, bool& Done) {
        if (Controller) {
            Controller->OnAppIdle(Sender, Done);
        } else {
            Done = true;
        }
    };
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
    setFixedSize(572, 394);
    move(242, 183);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    setFont(SansFont(11));

    Panel1.setGeometry(0, 0, 572, 394);
    Panel1.SetBevelOuter(vcl::TBevelCut::bvRaised);

    const QFont buttonFont = SansFont(13);
    const struct {
        QPushButton& button;
        int left;
        const char* caption;
    } buttons[] = {
        {Btn_Start, 297, "Start"}, {Btn_Cont, 389, "Continue"}, {Btn_Stop, 481, "Close"}};
    for (const auto& entry : buttons) {
        entry.button.setGeometry(entry.left, 353, 75, 25);
        entry.button.setText(QString::fromLatin1(entry.caption));
        entry.button.setFont(buttonFont);
        entry.button.setFocusPolicy(Qt::StrongFocus);
    }
    Btn_Cont.setEnabled(false);

    Panel2.setGeometry(1, 1, 570, 256);
    Panel2.SetBevelOuter(vcl::TBevelCut::bvNone);
    Panel2.SetBevelInner(vcl::TBevelCut::bvLowered);
    Panel2.SetBorderWidth(15);

    Memo1.setGeometry(16, 16, 539, 224);
    Memo1.setReadOnly(true);
    Memo1.setUndoRedoEnabled(false);
    Memo1.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1.setFont(LogFont());
    Memo1.setFocusPolicy(Qt::StrongFocus);
    Panel2.SetFocusMark(&Memo1);
    QPalette memoPalette = Memo1.palette();
    memoPalette.setColor(QPalette::Base, memoPalette.color(QPalette::ToolTipBase));
    Memo1.setPalette(memoPalette);

    Panel3.setGeometry(16, 256, 265, 125);
    Panel3.SetBevelOuter(vcl::TBevelCut::bvLowered);
    Panel3.SetBevelInner(vcl::TBevelCut::bvRaised);
    Image1.setGeometry(2, 2, 260, 120);
    Image1.SetStretch(true);
    QFile picture(QString::fromLatin1(kPictureResource));
    if (picture.open(QIODevice::ReadOnly)) {
        Image1.LoadPicture(picture.readAll());
    }

    Panel4.setGeometry(298, 256, 260, 49);
    Panel4.SetBevelOuter(vcl::TBevelCut::bvLowered);
    Panel4.SetBevelInner(vcl::TBevelCut::bvRaised);
    Label1.setGeometry(17, 9, 230, 16);
    Label1.SetCaption(QString::fromLatin1(kProgrammerCaption));
    Label1.setFont(SansFont(13, true));
    Lbl_Version.setGeometry(22, 28, 95, 13);
    Lbl_Version.setFont(SansFont(11));
    Lbl_DatYear.setGeometry(176, 28, 56, 13);
    Lbl_Status.setGeometry(298, 310, 260, 38);
    Lbl_Status.SetAutoSize(false);
    Lbl_Status.setWordWrap(true);
    Lbl_Status.setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    setTabOrder(&Btn_Start, &Btn_Cont);
    setTabOrder(&Btn_Cont, &Btn_Stop);
    setTabOrder(&Btn_Stop, &Memo1);
}

void TForm1::Btn_StartClick(void*) {
    Memo1.clear();
    progress_.reset();
    units_ = {};
    if (Controller) {
        Controller->SetState(stStart);
    }
}

void TForm1::Btn_StopClick(void*) {
    if (Controller) {
        Controller->SetState(stStop);
    }
    close();
}

void TForm1::FinishRun() {
    if (!Controller || Controller->State == stIdle) {
        return;
    }
    // A stop that the process was asked for stays asked for: the watch still has to close.
    const bool requested = stopFlag_->exchange(true);
    for (bool done = false; !done;) {
        Controller->OnAppIdle(this, done);
    }
    if (!requested) {
        *stopFlag_ = false;
    }
    ShowStatus();
}

void TForm1::FormClose(void*, vcl::TCloseAction&) {
    if (Controller) {
        FinishRun();
        Controller.reset();
    }
}

void TForm1::ShowStatus() {
    if (!Controller) {
        return;
    }
    SetStatusText(qxfront::JoinLines(qxfront::RestingStatus(Controller->Result(), units_), "\n"));
}

void TForm1::ShowProgress(const ProgressEvent& event) {
    progress_ = event;
    if (Controller && Controller->Port.DevHandle != kNoDevice) {
        units_ = qxfront::UnitsInViewOf(Controller->Port);
    }
    SetStatusText(qxfront::JoinLines(qxfront::RunningStatus(&event, units_), "\n"));
    if (Launcher) {
        Launcher->ShowProgress(event.overall);
    }
}

void TForm1::SetStatusText(const std::string& text) {
    const QString shown = QString::fromStdString(text);
    if (shown == Lbl_Status.text()) {
        return;
    }
    Lbl_Status.setText(shown);
    Lbl_Status.setToolTip(shown);
    // A step holds the loop for seconds: the line is drawn now, as the log's dots are.
    if (Lbl_Status.isVisible()) {
        Lbl_Status.repaint();
    }
}

void TForm1::Btn_ContClick(void*) {
    if (Controller) {
        Controller->SetState(stContinue);
    }
}

void TForm1::FlashMessage(vcl::TMessage& Message) {
    QPushButton* const buttons[] = {&Btn_Start, &Btn_Cont, &Btn_Stop};
    for (const qxfront::ButtonStep& step : qxfront::FlashButtonSteps(Message.Msg)) {
        QPushButton& button = *buttons[static_cast<int>(step.button)];
        switch (step.action) {
        case qxfront::ButtonAction::Enable:
            button.setEnabled(true);
            break;
        case qxfront::ButtonAction::Disable:
            button.setEnabled(false);
            break;
        case qxfront::ButtonAction::Focus:
            button.setFocus();
            break;
        }
    }
    if (Message.Msg == WM_FLASH_BUSY) {
        SetStatusText(qxfront::JoinLines(
            qxfront::RunningStatus(progress_ ? &*progress_ : nullptr, units_), "\n"));
        if (Launcher) {
            Launcher->ShowProgress(progress_ ? progress_->overall : 0.0);
        }
    } else if (qxfront::EndsWork(Message.Msg)) {
        ShowStatus();
        if (Launcher && Message.Msg == WM_FLASH_READY) {
            Launcher->Hide();
        }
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
    return stopped ? kExitInterrupted : 0;
}
