// The Linux desktop window of the updater: the main form, which only wires the update controller
// to its buttons, its log memo and its posted messages, and the program entry.
#pragma once

#include "CUSB_Flash.h"
#include "vcl/Controls.h"
#include "vcl/Forms.h"
#include "vcl/MemoAdapter.h"

#include <QPlainTextEdit>
#include <QPushButton>

#include <atomic>
#include <memory>

inline constexpr const char* kApplicationTitle = "Quellordan Orvo MADI-QX flash programmer";
inline constexpr const char* kFormCaption = "Voro QX Flash";
inline constexpr const char* kProgrammerCaption = "Orvo MADI-QX Flash Programmer";

class TForm1 : public vcl::TForm {
  public:
    explicit TForm1(vcl::TApplication& Owner);
    ~TForm1() override;

    vcl::TPanel Panel1;
    QPushButton Btn_Start;
    QPushButton Btn_Cont;
    QPushButton Btn_Stop;
    vcl::TPanel Panel2;
    vcl::TPanel Panel3;
    QPlainTextEdit Memo1;
    vcl::TPanel Panel4;
    vcl::TLabel Label1;
    vcl::TLabel Lbl_Version;
    vcl::TImage Image1;
    vcl::TLabel Lbl_DatYear;
    // How the last run ended, in one line (and a hint where one helps); the log stays as it is.
    vcl::TLabel Lbl_Status;
    std::unique_ptr<CKorvalind> Controller;

    void Btn_StartClick(void* Sender);
    void Btn_StopClick(void* Sender);
    void FormClose(void* Sender, vcl::TCloseAction& Action);
    void Btn_ContClick(void* Sender);
    void FlashMessage(vcl::TMessage& Message);
    // A run under way ends at its next request boundary as interrupted, its device closed: for a
    // window that closes or a session that ends. Nothing happens when no run is under way.
    void FinishRun();

  protected:
    void Dispatch(vcl::TMessage& Message) override;

  private:
    void BuildControls();
    void ShowStatus();

    std::atomic<bool> stopRequested_{false};

    vcl::TMemoAdapter MemoLog;
};

// The program's main form while it exists.
extern TForm1* Form1;

// The program: creates the main form on `Application`, runs it until it closes, and shows an
// escaping framework exception. Returns the process's exit code, which is always 0.
int UsbFlashMain(vcl::TApplication& Application);
