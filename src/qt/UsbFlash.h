// The Linux desktop window of the updater: the main form, which only wires the update controller
// to its buttons, its log memo, its status line and its posted messages, and the program entry.
#pragma once

#include "CUSB_Flash.h"
#include "LauncherEntry.h"
#include "exit_status.h"
#include "presenter.h"
#include "vcl/Controls.h"
#include "vcl/Forms.h"
#include "vcl/MemoAdapter.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

inline constexpr const char* kApplicationTitle = "Quellordan Orvo MADI-QX flash programmer";
using qxfront::kFormCaption;
inline constexpr const char* kProgrammerCaption = "Orvo MADI-QX Flash Programmer";

class QMenu;

// The unit chooser: lists the connected units again each time it opens.
class UnitChooser : public QComboBox {
  public:
    using QComboBox::QComboBox;
    std::function<void()> OnOpen;
    void showPopup() override {
        if (OnOpen) {
            OnOpen();
        }
        QComboBox::showPopup();
    }
};

class TForm1 : public vcl::TForm, public qxfront::FormView {
  public:
    explicit TForm1(vcl::TApplication& Owner);
    ~TForm1() override;

    vcl::TPanel Panel1;
    vcl::TButton Btn_Start;
    vcl::TButton Btn_Cont;
    vcl::TButton Btn_Stop;
    vcl::TPanel Panel2;
    vcl::TPanel Panel3;
    QPlainTextEdit Memo1;
    vcl::TPanel Panel4;
    vcl::TLabel Label1;
    vcl::TLabel Lbl_Version;
    vcl::TImage Image1;
    vcl::TLabel Lbl_DatYear;
    // How far a run has come, how the last one ended (and a hint where one helps), and the unit in
    // use when several are connected; the log stays as it is.
    vcl::TLabel Lbl_Status;
    // With several units connected: the one the next Start opens, by serial number.
    UnitChooser Cmb_Unit;
    // While a run goes or waits for Continue: how much of it is done, above the status line.
    QProgressBar Prg_Run;
    std::unique_ptr<CKorvalind> Controller;
    // Decides what the buttons, the status line and the launcher entry show; reads Controller.
    qxfront::FormPresenter Presenter{*this, Controller};

    void Btn_StartClick(void* Sender);
    void Btn_StopClick(void* Sender);
    void FormClose(void* Sender, vcl::TCloseAction& Action);
    void Btn_ContClick(void* Sender);
    void FlashMessage(vcl::TMessage& Message);
    // A run under way ends at its next request boundary as interrupted, its device closed: for a
    // window that closes or a session that ends. Nothing happens when no run is under way.
    void FinishRun();

    // From now on `flag` (set by the process's stop requests: SIGINT, SIGTERM, SIGHUP) stops a
    // run under way at its next request boundary, and then, or at once when no run is under way,
    // closes the window. The flag must outlive the form.
    void WatchStopRequests(std::atomic<bool>& flag);
    // What the watch does when it looks: closes the window once a stop was requested.
    void CheckStopRequests();
    // The controller's progress of the run under way: the status line and the launcher entry.
    void ShowProgress(const ProgressEvent& event);

    // Whether a stop request ended the window.
    bool StoppedByRequest() const { return Presenter.StoppedByRequest(); }

    // Writes the log's text into `path`; false, with `error`, when the file cannot be written.
    bool SaveLog(const QString& path, QString& error) const;
    // Ctrl+S and the log's context menu: asks for a file and saves the log there.
    void SaveLogAs();
    // Asks for the file to save the log in; "" when the user cancels. A file dialog unless
    // replaced (the tests answer it themselves).
    std::function<QString()> AskLogFile;
    // The log's context menu: the memo's own entries and "Save log...". The caller owns it.
    QMenu* LogMenu();

    // The launcher entry that shows the run's progress on the dock; replaceable for tests.
    std::unique_ptr<qxqt::LauncherEntry> Launcher;

    // The presenter's view.
    void EnableButton(qxfront::FormButton button, bool enabled) override;
    void FocusButton(qxfront::FormButton button) override;
    void ShowStatus(const std::vector<std::string>& lines) override;
    void ShowProgress(const qxfront::ProgressShown& progress) override;
    void ShowTitle(const std::string& title) override;
    void ShowUnits(const std::vector<std::string>& serials, const std::string& chosen) override;
    void ClearLog() override;

  protected:
    void Dispatch(vcl::TMessage& Message) override;
    void resizeEvent(QResizeEvent* event) override;
    // Styles and fonts are settled once the window is first shown: the labels are placed again.
    void showEvent(QShowEvent* event) override;

  private:
    void BuildControls();
    void BuildKeysAndMenus();
    // Places the controls for the window's size: the designed layout at the smallest size, the
    // log and the status line taking what the window has beyond it.
    void Layout();
    // The status line's room: grows the window where the text needs more than it has.
    void FitStatus();
    void SetStatusText(const std::string& text);
    QPushButton& ButtonOf(qxfront::FormButton button);

    QTimer stopWatch_;
    QShortcut saveShortcut_{this};
    // The height the status line needs beyond the designed layout's.
    int statusExtra_ = 0;

    vcl::TMemoAdapter MemoLog;
};

// The program's main form while it exists.
extern TForm1* Form1;

// The program: creates the main form on `Application`, runs it until it closes, and shows an
// escaping framework exception. With `stopRequests`, the process's stop requests close it (see
// TForm1::WatchStopRequests). Returns the process's exit code: 130 when a stop request closed
// the window, else 0.
int UsbFlashMain(vcl::TApplication& Application, std::atomic<bool>* stopRequests = nullptr);
