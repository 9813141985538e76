// The main form of qxflash-gui on Windows: the log memo, the picture, the version labels and the
// three buttons Start, Continue and Close. It owns the update controller, runs it from the
// application's idle event and follows its posted WM_FLASH_* messages to enable the buttons; the
// status line and the task-bar button follow the run's progress. Ctrl+S and the log's context
// menu save the log to a file.
#pragma once

#include "CUSB_Flash.h"
#include "presenter.h"
#include "wf_application.h"
#include "wf_image.h"
#include "wf_memo.h"
#include "wf_panel.h"
#include "wf_taskbar.h"
#include "wf_window.h"

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

class TForm1 final : public wf::CustomWindow, public qxfront::FormView {
  public:
    explicit TForm1(wf::Application& application);
    ~TForm1() override;

    void Show();
    // Asks the form to close; the close happens at the next turn of the message loop.
    void Close();

    HWND Btn_Start = nullptr;
    HWND Btn_Cont = nullptr;
    HWND Btn_Stop = nullptr;
    HWND Memo1 = nullptr;
    HWND Label1 = nullptr;
    HWND Lbl_Version = nullptr;
    HWND Lbl_DatYear = nullptr;
    // How far a run has come, how the last one ended (and a hint where one helps), and the unit in
    // use when several are connected; the log stays as it is.
    HWND Lbl_Status = nullptr;

    // The presenter's view.
    void EnableButton(qxfront::FormButton button, bool enabled) override;
    void FocusButton(qxfront::FormButton button) override;
    void ShowStatus(const std::vector<std::string>& lines) override;
    void ShowProgress(const qxfront::ProgressShown& progress) override;
    void ShowTitle(const std::string& title) override;
    void ClearLog() override;

  protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void HandleException(std::exception_ptr error) override { application_.Fail(error); }

  private:
    void Btn_StartClick();
    void Btn_ContClick();
    void Btn_StopClick();
    void FormClose();
    // A run under way ends at its next request boundary as interrupted, its device closed: for a
    // window that closes or a session that ends. Nothing happens when no run is under way.
    void FinishRun();
    HWND ButtonOf(qxfront::FormButton button) const;
    void ShowLogMenu(POINT at);
    void SaveLogAs();
    // Return on a focused button presses it.
    void PressFocusedButton();
    void AppIdle(void* sender, bool& done);

    void Command(int id, HWND control);
    LRESULT ControlColour(HDC dc, HWND control);
    void Layout(UINT dpi);

    wf::Application& application_;
    std::unique_ptr<wf::Panel> Panel1;
    std::unique_ptr<wf::Panel> Panel2;
    std::unique_ptr<wf::Panel> Panel3;
    std::unique_ptr<wf::Panel> Panel4;
    std::unique_ptr<wf::Image> Image1;
    wf::FontHandle formFont_;
    wf::FontHandle buttonFont_;
    wf::FontHandle memoFont_;
    wf::FontHandle titleFont_;
    // Declared before the controller, which writes to it until it is destroyed.
    std::unique_ptr<wf::EditMemo> memo_;
    std::unique_ptr<CKorvalind> Korvalind;
    // Decides what the buttons, the status line and the task-bar button show; reads Korvalind.
    qxfront::FormPresenter presenter_{*this, Korvalind};
    wf::TaskbarProgress taskbar_;
    struct AcceleratorDeleter {
        void operator()(HACCEL table) const { ::DestroyAcceleratorTable(table); }
    };
    std::unique_ptr<std::remove_pointer_t<HACCEL>, AcceleratorDeleter> accelerators_;
    // Grows the form, when the status line's text needs more height than its designed room,
    // by what it needs beyond it (at 96 dpi); the buttons move down with it.
    void FitStatus();
    std::string statusText_;
    int statusExtra_ = 0;
    // A close that arrives while the controller runs a transition (a message sent by another
    // program while the log repaints) waits until the transition is over.
    bool closePending_ = false;
    HWND savedFocus_ = nullptr;
};
