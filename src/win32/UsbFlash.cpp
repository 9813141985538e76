// qxflash-gui for Windows: the program entry and the main form on the native Win32 API.
#include "UsbFlash.h"

#include "form_buttons.h"
#include "qxflash_ids.h"
#include "shown_figures.h"
#include "wf_files.h"

#include <windows.h>

#include <algorithm>
#include <utility>

std::unique_ptr<TForm1> Form1;

namespace {

constexpr const char* kApplicationTitle = "Quellordan Orvo MADI-QX flash programmer";
constexpr const char* kFormClass = "QxflashForm";

// A fixed-size dialog frame with a close box and no minimise or maximise box.
constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

// Geometry in pixels at 96 dpi, relative to the parent's client area.
constexpr POINT kFormPosition{242, 183};
constexpr SIZE kFormClient{572, 394};
constexpr wf::Bounds kPanel1{0, 0, 572, 394};
constexpr wf::Bounds kBtnStart{297, 353, 75, 25};
constexpr wf::Bounds kBtnCont{389, 353, 75, 25};
constexpr wf::Bounds kBtnStop{481, 353, 75, 25};
constexpr wf::Bounds kPanel2{1, 1, 570, 256};
constexpr wf::Bounds kMemo1{16, 16, 539, 224};
constexpr wf::Bounds kPanel3{16, 256, 265, 125};
constexpr wf::Bounds kImage1{2, 2, 260, 120};
constexpr wf::Bounds kPanel4{298, 256, 260, 49};
constexpr wf::Bounds kLabel1{17, 9, 230, 16};
constexpr wf::Bounds kLblVersion{22, 28, 95, 13};
constexpr wf::Bounds kLblDatYear{176, 28, 56, 13};
constexpr wf::Bounds kLblStatus{298, 310, 260, 38};

// The title's smallest size before it may be cut at the frame.
constexpr int kSmallestTitleFont = 10;
// The frame's two bevels and a pixel of air, at 96 dpi.
constexpr int kFrameInset = 3;

// Moves a label left until its right edge clears the frame of `panel`; false when it is wider
// than the frame holds (it is then cut at the frame's right edge).
bool KeepInside(HWND label, HWND panel, UINT dpi) {
    RECT client{};
    ::GetClientRect(panel, &client);
    RECT bounds{};
    ::GetWindowRect(label, &bounds);
    ::MapWindowPoints(nullptr, panel, reinterpret_cast<POINT*>(&bounds), 2);
    const int inset = wf::Scale(kFrameInset, dpi);
    const int right = client.right - inset;
    const int width = bounds.right - bounds.left;
    if (bounds.right <= right) {
        return true;
    }
    const int left = std::max(inset, right - width);
    ::SetWindowPos(label, nullptr, left, bounds.top, std::min(width, right - left),
                   bounds.bottom - bounds.top, SWP_NOZORDER | SWP_NOACTIVATE);
    return width <= right - inset;
}

} // namespace

TForm1::TForm1(wf::Application& application)
    : application_(application), taskbar_(application.Handle()) {
    RegisterClass(kFormClass, ::GetSysColorBrush(COLOR_BTNFACE), nullptr, nullptr);
    CreateHandle(kFormClass, qxfront::kFormCaption, kFormStyle, kFormExStyle, application_.Handle(),
                 0);

    using wf::Bevel;
    Panel1 = std::make_unique<wf::Panel>(Handle(), IDC_PANEL1, Bevel::Raised, Bevel::None, 0);
    // The buttons come first among the panel's children: creation order is the tab order.
    const DWORD buttonStyle = WS_TABSTOP | BS_PUSHBUTTON;
    Btn_Start =
        wf::CreateControl("BUTTON", "Start", buttonStyle, 0, Panel1->Handle(), IDC_BTN_START);
    Btn_Cont =
        wf::CreateControl("BUTTON", "Continue", buttonStyle, 0, Panel1->Handle(), IDC_BTN_CONT);
    Btn_Stop = wf::CreateControl("BUTTON", "Close", buttonStyle, 0, Panel1->Handle(), IDC_BTN_STOP);
    Panel2 =
        std::make_unique<wf::Panel>(Panel1->Handle(), IDC_PANEL2, Bevel::None, Bevel::Lowered, 15);
    // A screen reader names an edit control by the static text just before it; this one has no
    // size, so the layout shows nothing of it.
    wf::CreateControl("STATIC", "Log", SS_LEFT | SS_NOPREFIX, 0, Panel2->Handle(), IDC_LBL_LOG);
    Memo1 = wf::CreateControl("EDIT", "",
                              WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                              WS_EX_CLIENTEDGE, Panel2->Handle(), IDC_MEMO1);
    Panel3 =
        std::make_unique<wf::Panel>(Panel1->Handle(), IDC_PANEL3, Bevel::Lowered, Bevel::Raised, 0);
    Image1 = std::make_unique<wf::Image>(Panel3->Handle(), IDC_IMAGE1, IDR_PICTURE);
    Panel4 =
        std::make_unique<wf::Panel>(Panel1->Handle(), IDC_PANEL4, Bevel::Lowered, Bevel::Raised, 0);
    const DWORD labelStyle = SS_LEFT | SS_NOPREFIX;
    Label1 = wf::CreateControl("STATIC", "Orvo MADI-QX Flash Programmer", labelStyle, 0,
                               Panel4->Handle(), IDC_LABEL1);
    Lbl_Version = wf::CreateControl("STATIC", FW_VERSION_TEXT, labelStyle, 0, Panel4->Handle(),
                                    IDC_LBL_VERSION);
    Lbl_DatYear =
        wf::CreateControl("STATIC", FW_DATE_TEXT, labelStyle, 0, Panel4->Handle(), IDC_LBL_DATYEAR);
    Lbl_Status = wf::CreateControl("STATIC", "", labelStyle, 0, Panel1->Handle(), IDC_LBL_STATUS);
    ::EnableWindow(Btn_Cont, FALSE);
    // The log's panel reaches one pixel into the row of the picture's frame: it lies below its
    // siblings, so that the frames below it are drawn whole. The tab order stays, as the panels
    // below it hold nothing that takes the focus.
    ::SetWindowPos(Panel2->Handle(), HWND_BOTTOM, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

    const UINT dpi = wf::DpiOf(Handle());
    const SIZE outer =
        wf::WindowSizeForClient(kFormClient.cx, kFormClient.cy, kFormStyle, kFormExStyle, dpi);
    ::SetWindowPos(Handle(), nullptr, wf::Scale(kFormPosition.x, dpi),
                   wf::Scale(kFormPosition.y, dpi), outer.cx, outer.cy,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    Layout(dpi);

    memo_ = std::make_unique<wf::EditMemo>(Memo1);
    memo_->OnContextMenu = [this](POINT at) { ShowLogMenu(at); };
    Korvalind = std::make_unique<CKorvalind>(memo_.get(), Handle());
    presenter_.Attach();
    application_.OnIdle = [this](void* sender, bool& done) { AppIdle(sender, done); };

    ACCEL save{FCONTROL | FVIRTKEY, 'S', IDM_SAVE_LOG};
    accelerators_.reset(::CreateAcceleratorTableA(&save, 1));
    application_.SetAccelerators(accelerators_.get());
}

TForm1::~TForm1() {
    // The window goes first: no message may reach the members while they are destroyed.
    application_.SetAccelerators(nullptr);
    Korvalind.reset();
    DestroyHandle();
}

void TForm1::Layout(UINT dpi) {
    wf::FontHandle formFont = wf::MakeFont("MS Sans Serif", 11, false, wf::Pitch::Variable, dpi);
    wf::FontHandle buttonFont = wf::MakeFont("MS Sans Serif", 13, false, wf::Pitch::Variable, dpi);
    wf::FontHandle memoFont = wf::MakeFont("Lucida Console", 11, false, wf::Pitch::Fixed, dpi);
    wf::FontHandle titleFont = wf::MakeFont("MS Sans Serif", 13, true, wf::Pitch::Variable, dpi);

    const auto lower = [this](wf::Bounds bounds) {
        bounds.top += statusExtra_;
        return bounds;
    };
    wf::Place(Panel1->Handle(),
              {kPanel1.left, kPanel1.top, kPanel1.width, kPanel1.height + statusExtra_}, dpi);
    wf::Place(Btn_Start, lower(kBtnStart), dpi);
    wf::Place(Btn_Cont, lower(kBtnCont), dpi);
    wf::Place(Btn_Stop, lower(kBtnStop), dpi);
    wf::Place(Panel2->Handle(), kPanel2, dpi);
    wf::Place(Memo1, kMemo1, dpi);
    wf::Place(Panel3->Handle(), kPanel3, dpi);
    wf::Place(Image1->Handle(), kImage1, dpi);
    wf::Place(Panel4->Handle(), kPanel4, dpi);
    wf::Place(Lbl_Status,
              {kLblStatus.left, kLblStatus.top, kLblStatus.width, kLblStatus.height + statusExtra_},
              dpi);
    for (wf::Panel* panel : {Panel1.get(), Panel2.get(), Panel3.get(), Panel4.get()}) {
        panel->SetDpi(dpi);
    }

    for (HWND button : {Btn_Start, Btn_Cont, Btn_Stop}) {
        wf::SetFont(button, buttonFont.get());
    }
    wf::SetFont(Memo1, memoFont.get());
    wf::SetFont(Label1, titleFont.get());
    wf::SetFont(Lbl_Version, formFont.get());
    wf::SetFont(Lbl_DatYear, formFont.get());
    wf::SetFont(Lbl_Status, formFont.get());
    // Labels size themselves to their text, so they are placed once their fonts are set. A face
    // wider than the one the layout was drawn for (Wine's stand-in for MS Sans Serif runs about
    // a tenth wider) moves a label left inside its frame, and the title takes a smaller size
    // where even that leaves it too long.
    for (int height = 13; height >= kSmallestTitleFont; --height) {
        if (height != 13) {
            // The label leaves the larger font before it goes.
            wf::FontHandle smaller =
                wf::MakeFont("MS Sans Serif", height, true, wf::Pitch::Variable, dpi);
            wf::SetFont(Label1, smaller.get());
            titleFont = std::move(smaller);
        }
        wf::PlaceLabel(Label1, kLabel1, dpi);
        if (KeepInside(Label1, Panel4->Handle(), dpi)) {
            break;
        }
    }
    wf::PlaceLabel(Lbl_Version, kLblVersion, dpi);
    wf::PlaceLabel(Lbl_DatYear, kLblDatYear, dpi);
    KeepInside(Lbl_Version, Panel4->Handle(), dpi);
    KeepInside(Lbl_DatYear, Panel4->Handle(), dpi);
    // The old fonts go only after no control uses them any more.
    formFont_ = std::move(formFont);
    buttonFont_ = std::move(buttonFont);
    memoFont_ = std::move(memoFont);
    titleFont_ = std::move(titleFont);
    ::RedrawWindow(Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void TForm1::Show() {
    ::ShowWindow(Handle(), SW_SHOW);
    ::UpdateWindow(Handle());
    ::SetFocus(Btn_Start);
}

void TForm1::Close() {
    ::PostMessageA(Handle(), WM_CLOSE, 0, 0);
}

void TForm1::Btn_StartClick() {
    presenter_.Start();
}

void TForm1::Btn_ContClick() {
    presenter_.Continue();
}

void TForm1::Btn_StopClick() {
    presenter_.Close();
    Close();
}

void TForm1::FinishRun() {
    presenter_.FinishRun();
}

void TForm1::FormClose() {
    // A run under way ends first; deleting the controller closes the device and releases the
    // driver.
    FinishRun();
    application_.OnIdle = nullptr;
    Korvalind.reset();
}

HWND TForm1::ButtonOf(qxfront::FormButton button) const {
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
    ::EnableWindow(ButtonOf(button), enabled ? TRUE : FALSE);
}

void TForm1::FocusButton(qxfront::FormButton button) {
    ::SetFocus(ButtonOf(button));
}

void TForm1::ShowStatus(const std::vector<std::string>& lines) {
    const std::string text = qxfront::JoinLines(lines, "\r\n");
    if (text == statusText_) {
        return;
    }
    statusText_ = text;
    ::SetWindowTextA(Lbl_Status, text.c_str());
    FitStatus();
    // A step holds the loop for seconds: the line is drawn now, as the log is.
    ::UpdateWindow(Lbl_Status);
}

void TForm1::FitStatus() {
    const UINT dpi = wf::DpiOf(Handle());
    RECT needed{0, 0, wf::Scale(kLblStatus.width, dpi), 0};
    const HDC dc = ::GetDC(Lbl_Status);
    const HGDIOBJ previous = ::SelectObject(dc, formFont_.get());
    ::DrawTextA(dc, statusText_.c_str(), static_cast<int>(statusText_.size()), &needed,
                DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_LEFT);
    ::SelectObject(dc, previous);
    ::ReleaseDC(Lbl_Status, dc);
    // Back to the layout's pixels, rounded up.
    const int height = static_cast<int>((needed.bottom * 96 + dpi - 1) / dpi);
    const int extra = std::max(0, height - static_cast<int>(kLblStatus.height));
    if (extra == statusExtra_) {
        return;
    }
    statusExtra_ = extra;
    RECT frame{};
    ::GetWindowRect(Handle(), &frame);
    const SIZE outer = wf::WindowSizeForClient(kFormClient.cx, kFormClient.cy + statusExtra_,
                                               kFormStyle, kFormExStyle, dpi);
    ::SetWindowPos(Handle(), nullptr, frame.left, frame.top, outer.cx, outer.cy,
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
    Layout(dpi);
}

void TForm1::ShowProgress(const qxfront::ProgressShown& progress) {
    switch (progress.mark) {
    case qxfront::ProgressMark::Hidden:
        taskbar_.Hide();
        break;
    case qxfront::ProgressMark::Running:
        taskbar_.Show(PercentOf(progress.fraction));
        break;
    case qxfront::ProgressMark::Paused:
        taskbar_.Pause();
        break;
    }
}

void TForm1::ShowTitle(const std::string& title) {
    ::SetWindowTextA(Handle(), title.c_str());
}

void TForm1::ClearLog() {
    memo_->Clear();
}

void TForm1::ShowLogMenu(POINT at) {
    if (at.x == -1 && at.y == -1) {
        // From the keyboard: the menu opens at the log's top left corner.
        RECT bounds{};
        ::GetWindowRect(Memo1, &bounds);
        at = POINT{bounds.left + 8, bounds.top + 8};
    }
    const HMENU menu = ::CreatePopupMenu();
    if (menu == nullptr) {
        return;
    }
    DWORD start = 0;
    DWORD end = 0;
    ::SendMessageA(Memo1, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                   reinterpret_cast<LPARAM>(&end));
    ::AppendMenuA(menu, MF_STRING | (start == end ? MF_GRAYED : 0), IDM_LOG_COPY, "&Copy");
    ::AppendMenuA(menu, MF_STRING, IDM_LOG_SELECT_ALL, "Select &All");
    ::AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuA(menu, MF_STRING, IDM_SAVE_LOG, "&Save log...\tCtrl+S");
    const int chosen = ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x,
                                        at.y, 0, Handle(), nullptr);
    ::DestroyMenu(menu);
    switch (chosen) {
    case IDM_LOG_COPY:
        ::SendMessageA(Memo1, WM_COPY, 0, 0);
        break;
    case IDM_LOG_SELECT_ALL:
        ::SendMessageA(Memo1, EM_SETSEL, 0, -1);
        break;
    case IDM_SAVE_LOG:
        SaveLogAs();
        break;
    default:
        break;
    }
}

void TForm1::SaveLogAs() {
    const std::string path = wf::AskSaveFile(Handle(), "Save log", "qxflash.log");
    if (path.empty()) {
        return;
    }
    std::string error;
    if (!wf::WriteTextFile(path, memo_->Text(), error)) {
        const std::string text = "The log could not be saved in " + path + ": " + error;
        ::MessageBoxA(Handle(), text.c_str(), application_.Title().c_str(), MB_ICONWARNING | MB_OK);
    }
}

void TForm1::PressFocusedButton() {
    const HWND focus = ::GetFocus();
    for (const auto& [button, id] :
         {std::pair{Btn_Start, IDC_BTN_START}, std::pair{Btn_Cont, IDC_BTN_CONT},
          std::pair{Btn_Stop, IDC_BTN_STOP}}) {
        if (focus == button) {
            Command(id, button);
            return;
        }
    }
}

void TForm1::AppIdle(void* sender, bool& done) {
    presenter_.Idle(sender, done);
    if (closePending_) {
        closePending_ = false;
        Close();
    }
}

void TForm1::Command(int id, HWND control) {
    // A click can only come in through a message sent while a transition runs (the log's
    // repaint lets sent messages through) or to a disabled button by another program; neither
    // may act.
    if (presenter_.InTransition() || !Korvalind || !::IsWindowEnabled(control)) {
        return;
    }
    switch (id) {
    case IDC_BTN_START:
        Btn_StartClick();
        break;
    case IDC_BTN_CONT:
        Btn_ContClick();
        break;
    case IDC_BTN_STOP:
        Btn_StopClick();
        break;
    default:
        break;
    }
}

LRESULT TForm1::ControlColour(HDC dc, HWND control) {
    if (control == Memo1) {
        ::SetTextColor(dc, ::GetSysColor(COLOR_INFOTEXT));
        ::SetBkColor(dc, ::GetSysColor(COLOR_INFOBK));
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_INFOBK));
    }
    ::SetTextColor(dc, ::GetSysColor(COLOR_BTNTEXT));
    ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
    return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
}

LRESULT TForm1::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_FLASH_BUSY:
    case WM_FLASH_CONTINUE:
    case WM_FLASH_READY:
        presenter_.Message(message);
        return 0;
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED && lParam != 0) {
            Command(LOWORD(wParam), reinterpret_cast<HWND>(lParam));
        } else if (lParam == 0 && LOWORD(wParam) == IDM_SAVE_LOG && !presenter_.InTransition()) {
            SaveLogAs(); // Ctrl+S
        } else if (lParam == 0 && LOWORD(wParam) == IDOK) {
            // The dialog keys' Return, which the form has no default button for.
            PressFocusedButton();
        }
        return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
        return ControlColour(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_NEXTDLGCTL: {
        // What the dialog manager does for a dialog: the log memo asks for this on Tab.
        const HWND next = LOWORD(lParam) != 0
                              ? reinterpret_cast<HWND>(wParam)
                              : ::GetNextDlgTabItem(Handle(), ::GetFocus(), wParam != 0);
        if (next != nullptr) {
            ::SetFocus(next);
        }
        return 0;
    }
    case WM_CLOSE:
        if (presenter_.InTransition()) {
            closePending_ = true;
            return 0;
        }
        FormClose();
        ::DestroyWindow(Handle());
        return 0;
    case WM_QUERYENDSESSION:
        // The session ends: a run under way stops now, while the program may still work, and so
        // does one that rests at the Continue request.
        presenter_.SessionEnding();
        return TRUE;
    case WM_ENDSESSION:
        // The session ended the program, not its user: it ends as interrupted, with 130.
        if (wParam != 0 && !presenter_.InTransition()) {
            FormClose();
            presenter_.SessionEnded();
            ::DestroyWindow(Handle());
        }
        return 0;
    case WM_DESTROY:
        application_.SetMainForm(nullptr);
        ::PostQuitMessage(presenter_.ExitStatus());
        return 0;
    case WM_ACTIVATE:
        // Keep the focused control across deactivation, as a dialog does.
        if (LOWORD(wParam) == WA_INACTIVE) {
            const HWND focus = ::GetFocus();
            if (focus != nullptr && ::IsChild(Handle(), focus)) {
                savedFocus_ = focus;
            }
            return 0;
        }
        if (savedFocus_ != nullptr && ::IsWindow(savedFocus_) && ::IsWindowEnabled(savedFocus_)) {
            ::SetFocus(savedFocus_);
            return 0;
        }
        return Default(message, wParam, lParam);
    case WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        ::SetWindowPos(Handle(), nullptr, suggested->left, suggested->top,
                       suggested->right - suggested->left, suggested->bottom - suggested->top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        Layout(HIWORD(wParam));
        return 0;
    }
    default:
        return Default(message, wParam, lParam);
    }
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    int exitCode = 0;
    try {
        wf::Application application;
        application.SetTitle(kApplicationTitle);
        try {
            Form1 = std::make_unique<TForm1>(application);
            application.SetMainForm(Form1->Handle());
            Form1->Show();
            exitCode = application.Run();
        } catch (const std::exception& error) {
            // The device is released before the user reads the message.
            Form1.reset();
            application.ShowException(error);
        }
        Form1.reset();
    } catch (const std::exception& error) {
        // The application object itself could not be set up.
        ::MessageBoxA(nullptr, error.what(), kApplicationTitle, MB_ICONSTOP | MB_OK);
    }
    return exitCode;
}
