// qxflash-gui.exe as a screen reader sees it through Microsoft Active Accessibility: every
// control's name, in the idle, paused, failed and done states, and the status line's text as
// the name of its static control. Wine's standard proxies report every control's role as
// "client", so only the names are checked here; roles, states and the events a real screen
// reader hears need Windows itself. Also: the title box holds its three labels whole, whatever
// face stands in for MS Sans Serif.
#include "gui_session.h"
#include "qxflash_ids.h"
#include "test_folders.h"

#include <gtest/gtest.h>
#include <oleacc.h>
#include <windows.h>

#include <string>
#include <vector>

namespace wt {

namespace {

// MinGW's import library resolves IID_IAccessible to a stub, not to the GUID's bytes.
constexpr GUID kIidAccessible = {
    0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

std::string Narrow(const BSTR text) {
    if (text == nullptr) {
        return "";
    }
    const int length = static_cast<int>(::SysStringLen(text));
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
    return out;
}

// The MSAA name of a window's client object; `found` says whether the object answered.
std::string AccessibleName(HWND window, bool& found) {
    found = false;
    IAccessible* object = nullptr;
    if (FAILED(::AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT),
                                            kIidAccessible, reinterpret_cast<void**>(&object))) ||
        object == nullptr) {
        return "";
    }
    VARIANT self;
    ::VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    const HRESULT got = object->get_accName(self, &name);
    found = SUCCEEDED(got);
    std::string text = Narrow(name);
    ::SysFreeString(name);
    object->Release();
    return text;
}

struct NamedControl {
    int id; // 0: the form itself
    const char* name;
};

// Every control that takes the focus or tells the user something, by the name it must carry.
void ExpectNames(const GuiSession& gui, const std::string& state, const std::string& status) {
    const std::vector<NamedControl> controls{
        {0, "Voro QX Flash"},
        {IDC_BTN_START, "Start"},
        {IDC_BTN_CONT, "Continue"},
        {IDC_BTN_STOP, "Close"},
        {IDC_MEMO1, "Log"},
        {IDC_LABEL1, "Orvo MADI-QX Flash Programmer"},
        {IDC_LBL_VERSION, "Version v1.20"},
        {IDC_LBL_DATYEAR, "13 March 2007"},
    };
    for (const NamedControl& control : controls) {
        const HWND window = control.id == 0 ? gui.Form() : gui.Control(control.id);
        bool found = false;
        const std::string name = AccessibleName(window, found);
        const std::string what = std::string("gui msaa, ") + state + ": " + control.name;
        if (Expect(found, what + " answers")) {
            ExpectEqual(name, control.name, what + " is named");
        }
    }
    bool found = false;
    const std::string name = AccessibleName(gui.Control(IDC_LBL_STATUS), found);
    const std::string what = "gui msaa, " + state + ": the status line";
    if (Expect(found, what + " answers")) {
        // A static control's name is its text with the line break as the reader says it.
        std::string expected = status;
        for (std::size_t at = expected.find("\r\n"); at != std::string::npos;
             at = expected.find("\r\n", at)) {
            expected.replace(at, 2, " ");
        }
        Expect(name == status || name == expected, what + " is named by its text",
               "'" + name + "' for '" + status + "'");
    }
}

// The label's rectangle lies inside its frame's, two pixels in from each edge for the bevels.
void ExpectInsideFrame(const GuiSession& gui, int id, const std::string& what) {
    RECT frame{};
    RECT label{};
    ::GetWindowRect(gui.Control(IDC_PANEL4), &frame);
    ::GetWindowRect(gui.Control(id), &label);
    const bool inside = label.left >= frame.left + 2 && label.right <= frame.right - 2 &&
                        label.top >= frame.top + 2 && label.bottom <= frame.bottom - 2;
    Expect(inside, "gui title box: " + what + " inside its frame",
           "label " + std::to_string(label.left) + ".." + std::to_string(label.right) + ", frame " +
               std::to_string(frame.left) + ".." + std::to_string(frame.right));
}

bool WaitForRest(GuiSession& gui, std::size_t before) {
    return gui.WaitUntil([&gui, before] {
        return gui.LogLines().size() > before && gui.Enabled(IDC_BTN_START);
    }) && gui.Sync();
}

void Session(const Folders& folders, const Settings& settings,
             const std::vector<std::string>& states) {
    GuiSession gui(folders.withDriver, settings, folders.scratch);
    if (!Expect(gui.Ready(), "gui msaa: window appears", gui.Failure()) ||
        !Expect(gui.Sync(), "gui msaa: window drawn")) {
        return;
    }
    ExpectNames(gui, "idle", "");
    for (const std::string& state : states) {
        const int button = state == "paused" ? IDC_BTN_START : IDC_BTN_CONT;
        const std::size_t before = button == IDC_BTN_START ? 0 : gui.LogLines().size();
        if (!Expect(gui.Click(button) && WaitForRest(gui, before),
                    "gui msaa: the run reaches " + state)) {
            return;
        }
        ExpectNames(gui, state, gui.Text(IDC_LBL_STATUS));
    }
    gui.Click(IDC_BTN_STOP);
    DWORD exitCode = 0;
    Expect(gui.WaitForExit(exitCode), "gui msaa: Close ends the program");
}

void StatusRoom(const Folders& folders) {
    GuiSession gui(
        folders.withDriver,
        {{"QXSIM_FLASH", "old"}, {"QXSIM_UNITS", "QA,QB"}, {"QXSIM_STUCK", "0x1234:0x5A"}},
        folders.scratch);
    if (!Expect(gui.Ready(), "gui status room: window appears", gui.Failure()) ||
        !Expect(gui.Click(IDC_BTN_START) && WaitForRest(gui, 0),
                "gui status room: Start rests at Continue")) {
        return;
    }
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const std::size_t before = gui.LogLines().size();
        if (!Expect(gui.Click(IDC_BTN_CONT) && WaitForRest(gui, before),
                    "gui status room: attempt " + std::to_string(attempt))) {
            return;
        }
    }
    ExpectEqual(gui.Text(IDC_LBL_STATUS),
                "Waiting for Continue: the image still differs at 0x01234 after 3 attempts; "
                "the unit may be faulty; Continue programs again\r\nUnit QA of 2 connected",
                "gui status room: the third attempt's line");
    RECT label{};
    RECT start{};
    RECT client{};
    ::GetWindowRect(gui.Control(IDC_LBL_STATUS), &label);
    ::GetWindowRect(gui.Control(IDC_BTN_START), &start);
    ::GetClientRect(gui.Form(), &client);
    // Four lines of the form's font: the designed 38 pixels hold three.
    Expect(label.bottom - label.top >= 50, "gui status room: the line grew for four lines",
           std::to_string(label.bottom - label.top) + " pixels");
    Expect(label.bottom <= start.top, "gui status room: the buttons moved below it");
    Expect(client.bottom > 394, "gui status room: the form grew", std::to_string(client.bottom));
    Expect(gui.Enabled(IDC_BTN_CONT), "gui status room: Continue stays");
    gui.Click(IDC_BTN_STOP);
    DWORD exitCode = 0;
    gui.WaitForExit(exitCode);
}

void TitleBox(const Folders& folders) {
    GuiSession gui(folders.withDriver, {{"QXSIM_FLASH", "old"}}, folders.scratch);
    if (Expect(gui.Ready(), "gui title box: window appears", gui.Failure()) &&
        Expect(gui.Sync(), "gui title box: window drawn")) {
        ExpectInsideFrame(gui, IDC_LABEL1, "the title");
        ExpectInsideFrame(gui, IDC_LBL_VERSION, "the version");
        ExpectInsideFrame(gui, IDC_LBL_DATYEAR, "the date");
        gui.Click(IDC_BTN_STOP);
        DWORD exitCode = 0;
        gui.WaitForExit(exitCode);
    }
}

// Active Accessibility needs COM on the calling thread for the length of a test.
struct ComScope {
    ComScope() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~ComScope() { ::CoUninitialize(); }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
};

} // namespace

TEST(A11y, NamesWhenPausedAndDone) {
    ComScope com;
    Session(Stage(), {{"QXSIM_FLASH", "old"}}, {"paused", "done"});
}

TEST(A11y, NamesWhenPausedAndFailed) {
    ComScope com;
    Session(Stage(), {{"QXSIM_FLASH", "old"}, {"QXSIM_FAULTS", "nack@300"}}, {"paused", "failed"});
}

TEST(A11y, TitleBoxHoldsItsLabels) {
    TitleBox(Stage());
}

TEST(A11y, StatusLineGrowsForFourLines) {
    StatusRoom(Stage());
}

} // namespace wt
