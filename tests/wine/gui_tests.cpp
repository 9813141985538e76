// qxflash-gui.exe under Windows, driven from the outside: window and texts, button states and
// focus through a whole update, errors, Close and the close box, the window's behaviour while a
// step of several seconds runs, the status line, Return on the focused button, and the frames
// of the layout as drawn.
#include "golden.h"
#include "gui_session.h"
#include "qxflash_ids.h"
#include "test_folders.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace wt {

namespace {

constexpr const char* kApplicationTitle = "Quellordan Orvo MADI-QX flash programmer";

std::string ButtonStates(const GuiSession& gui) {
    return std::string("Start=") + (gui.Enabled(IDC_BTN_START) ? "on" : "off") +
           " Continue=" + (gui.Enabled(IDC_BTN_CONT) ? "on" : "off") +
           " Close=" + (gui.Enabled(IDC_BTN_STOP) ? "on" : "off");
}

const char* ControlName(int id) {
    switch (id) {
    case IDC_BTN_START:
        return "Start";
    case IDC_BTN_CONT:
        return "Continue";
    case IDC_BTN_STOP:
        return "Close";
    case IDC_MEMO1:
        return "Memo1";
    case 0:
        return "(none)";
    default:
        return "(other)";
    }
}

void ExpectFocus(const GuiSession& gui, int id, const std::string& name) {
    ExpectEqual(ControlName(gui.FocusId()), ControlName(id), name);
}

// Clicks Start and waits until the run rests: the click empties the log at once, and the log
// only grows while the buttons are disabled, so a non-empty log with Start enabled again means
// the run has stopped or asks for Continue. Start is the first button the form enables; the
// round trip lets it finish with the others and the focus.
bool StartAndWait(GuiSession& gui) {
    return gui.Click(IDC_BTN_START) && gui.WaitUntil([&gui] {
        return !gui.LogLines().empty() && gui.Enabled(IDC_BTN_START);
    }) && gui.Sync();
}

// Clicks Continue and waits until the run has written more and rests again.
bool ContinueAndWait(GuiSession& gui) {
    const std::size_t before = gui.LogLines().size();
    return gui.Click(IDC_BTN_CONT) && gui.WaitUntil([&gui, before] {
        return gui.LogLines().size() > before && gui.Enabled(IDC_BTN_START);
    }) && gui.Sync();
}

// The programming line as it stands before its dots: the expected log's line up to them.
const std::string kProgrammingHead = "           > Programming image ";

bool IsMidProgramming(const Lines& lines) {
    // The programming line is written, its dots are coming, and its OK is not there yet.
    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind(kProgrammingHead, 0) == 0 && line.find("OK") == std::string::npos;
    });
}

void ExpectEnded(GuiSession& gui, const std::string& name) {
    DWORD exitCode = 0;
    const bool ended = gui.WaitForExit(exitCode);
    Expect(ended, name + ": the program ends");
    if (ended) {
        ExpectEqual(exitCode, 0, name + ": exit status 0");
    }
}

// An out-of-date device through Continue, programming and verification, then Close; then the
// same device again, now up to date, closed with the window's close box.
void UpdateThroughContinue(const Folders& folders) {
    const std::string flash = NewFlashFile(folders, "update");
    {
        GuiSession gui(folders.withDriver, {{"QXSIM_FLASH", "old"}, {"QXSIM_FLASH_FILE", flash}},
                       folders.scratch);
        if (!Expect(gui.Ready(), "gui: the window \"Voro QX Flash\" appears", gui.Failure())) {
            return;
        }
        ExpectEqual(gui.Text(::GetWindow(gui.Form(), GW_OWNER)), kApplicationTitle,
                    "gui: the task-bar window carries the application title");
        ExpectEqual(gui.Text(IDC_BTN_START) + "|" + gui.Text(IDC_BTN_CONT) + "|" +
                        gui.Text(IDC_BTN_STOP),
                    "Start|Continue|Close", "gui: button captions");
        ExpectEqual(gui.Text(IDC_LABEL1) + "|" + gui.Text(IDC_LBL_VERSION) + "|" +
                        gui.Text(IDC_LBL_DATYEAR),
                    "Orvo MADI-QX Flash Programmer|Version v1.20|13 March 2007",
                    "gui: title, version and date labels");
        ExpectEqual(gui.Text(IDC_MEMO1), "", "gui: the log starts empty");
        ExpectEqual(ButtonStates(gui), "Start=on Continue=off Close=on", "gui: buttons at start");
        ExpectFocus(gui, IDC_BTN_START, "gui: Start has the focus at start");

        // Tab walks Start, (Continue is disabled), Close, Memo1 and back to Start.
        std::string walk = ControlName(gui.FocusId());
        for (int press = 0; press < 3; ++press) {
            const int from = gui.FocusId();
            gui.PressKey(VK_TAB);
            gui.WaitUntil([&gui, from] { return gui.FocusId() != from; });
            walk += std::string(" > ") + ControlName(gui.FocusId());
        }
        ExpectEqual(walk, "Start > Close > Memo1 > Start", "gui: tab order");

        if (!Expect(StartAndWait(gui), "gui: Start runs the check to a rest")) {
            return;
        }
        ExpectLines(gui.LogLines(), golden::Log("out_of_date"),
                    "gui: out-of-date device, log up to the Continue request");
        ExpectEqual(ButtonStates(gui), "Start=on Continue=on Close=on",
                    "gui: buttons at the Continue request");
        ExpectFocus(gui, IDC_BTN_CONT, "gui: Continue has the focus at the request");

        if (!Expect(ContinueAndWait(gui), "gui: Continue runs the update to a rest")) {
            return;
        }
        ExpectLines(gui.LogLines(), golden::Log("updated"),
                    "gui: programming and verification, log to the closing line");
        ExpectEqual(ButtonStates(gui), "Start=on Continue=off Close=on",
                    "gui: buttons after the closing line");
        ExpectFocus(gui, IDC_BTN_STOP, "gui: Close has the focus after the closing line");

        // The simulated device saves its flash when it is closed: the run released it.
        const FlashState state = ReadFlashFile(flash);
        Expect(state.readable && state.major == 1 && state.minor == 0x20 && state.holdsRelease,
               "gui: the device was released after the run and holds v1.20 and the image");

        Expect(gui.Click(IDC_BTN_STOP), "gui: Close can be clicked");
        ExpectEnded(gui, "gui: Close");
    }
    {
        GuiSession gui(folders.withDriver, {{"QXSIM_FLASH", "old"}, {"QXSIM_FLASH_FILE", flash}},
                       folders.scratch);
        if (!Expect(gui.Ready(), "gui: the window appears again", gui.Failure())) {
            return;
        }
        if (Expect(StartAndWait(gui), "gui: Start on the updated device runs to a rest")) {
            ExpectLines(gui.LogLines(), golden::Log("verified"),
                        "gui: the updated device is up to date and verifies");
            ExpectEqual(ButtonStates(gui), "Start=on Continue=off Close=on",
                        "gui: buttons after verifying");
        }
        Expect(gui.SendToForm(WM_SYSCOMMAND, SC_CLOSE, 0), "gui: the close box can be used");
        ExpectEnded(gui, "gui: close box");
    }
}

struct ErrorCase {
    const char* name;
    bool withDriver;
    bool workInDriverFolder; // run from the folder that holds a driver
    Settings settings;
    Lines log;
};

// Runs that end on an error line show it with the port's message below and rest with Start
// and Close enabled; Start then begins a new run on an empty log.
void ErrorRuns(const Folders& folders) {
    const ErrorCase cases[] = {
        {"no device connected", true, false, {{"QXSIM_DEVICES", "none"}}, golden::Log("no_device")},
        {"only another FTDI device connected",
         true,
         false,
         {{"QXSIM_DEVICES", "Some Other Device"}},
         golden::Log("other_device")},
        {"NACK on the first version read",
         true,
         false,
         {{"QXSIM_FAULTS", "nack@2"}},
         golden::Log("nack")},
        // The driver is looked for beside the program and in the system, never in the
        // working folder.
        {"no driver beside the program, one in the working folder",
         false,
         true,
         {},
         golden::Log("no_driver")},
    };
    for (const ErrorCase& test : cases) {
        const std::string name = std::string("gui: ") + test.name;
        GuiSession gui(test.withDriver ? folders.withDriver : folders.withoutDriver, test.settings,
                       test.workInDriverFolder ? folders.withDriver : folders.scratch);
        if (!Expect(gui.Ready(), name + ": window appears", gui.Failure()) ||
            !Expect(StartAndWait(gui), name + ": Start runs to a rest")) {
            continue;
        }
        ExpectLines(gui.LogLines(), test.log, name + ": error line and message");
        ExpectEqual(ButtonStates(gui), "Start=on Continue=off Close=on",
                    name + ": buttons after the error");
        ExpectFocus(gui, IDC_BTN_STOP, name + ": Close has the focus");
        if (test.settings.size() == 1 && test.settings[0].first == "QXSIM_FAULTS") {
            // The fault hit one request only; the next run gets through.
            if (Expect(StartAndWait(gui), name + ": Start again runs to a rest")) {
                ExpectLines(gui.LogLines(), golden::Log("out_of_date"),
                            name + ": the new run starts on an empty log");
            }
        }
        Expect(gui.Click(IDC_BTN_STOP), name + ": Close can be clicked");
        ExpectEnded(gui, name + ": Close");
    }
}

// Close at the Continue request ends the program without programming anything.
void CloseAtContinue(const Folders& folders) {
    const std::string flash = NewFlashFile(folders, "close-at-continue");
    GuiSession gui(folders.withDriver, {{"QXSIM_FLASH", "old"}, {"QXSIM_FLASH_FILE", flash}},
                   folders.scratch);
    if (!Expect(gui.Ready(), "gui: close at Continue: window appears", gui.Failure()) ||
        !Expect(StartAndWait(gui) && gui.Enabled(IDC_BTN_CONT),
                "gui: close at Continue: the run asks for Continue")) {
        return;
    }
    Expect(gui.Click(IDC_BTN_STOP), "gui: close at Continue: Close can be clicked");
    ExpectEnded(gui, "gui: close at Continue");
    const FlashState state = ReadFlashFile(flash);
    Expect(state.readable && state.major == 1 && state.minor == 0x10,
           "gui: close at Continue: the device still holds v1.10");
}

// With the device's real timing a step runs for seconds. The window keeps answering (its log
// can be read while the step runs), clicks on the disabled buttons do nothing, and a close
// request from the close box waits until the step is over.
void LongSteps(const Folders& folders) {
    const Settings slow = {{"QXSIM_FLASH", "old"}, {"QXSIM_TIMING", "real"}};
    {
        GuiSession gui(folders.withDriver, slow, folders.scratch);
        if (!Expect(gui.Ready(), "gui: real timing: window appears", gui.Failure()) ||
            !Expect(StartAndWait(gui), "gui: real timing: check runs to a rest") ||
            !Expect(gui.Click(IDC_BTN_CONT), "gui: real timing: Continue clicked")) {
            return;
        }
        const bool midStep = gui.WaitUntil([&gui] { return IsMidProgramming(gui.LogLines()); });
        Expect(midStep, "gui: real timing: the log is readable while programming runs");
        if (midStep) {
            ExpectEqual(ButtonStates(gui), "Start=off Continue=off Close=off",
                        "gui: real timing: buttons while programming");
            gui.Click(IDC_BTN_STOP);
            gui.Click(IDC_BTN_START);
        }
        const bool rested = gui.WaitUntil([&gui] {
            return gui.Enabled(IDC_BTN_START) && !gui.Enabled(IDC_BTN_CONT);
        }) && gui.Sync();
        Expect(rested && gui.Running(),
               "gui: real timing: clicks on disabled buttons neither stop nor restart");
        ExpectLines(gui.LogLines(), golden::Log("updated"),
                    "gui: real timing: log to the closing line");
        gui.Click(IDC_BTN_STOP);
        ExpectEnded(gui, "gui: real timing: Close");
    }
    {
        const std::string flash = NewFlashFile(folders, "close-during-step");
        Settings settings = slow;
        settings.emplace_back("QXSIM_FLASH_FILE", flash);
        GuiSession gui(folders.withDriver, settings, folders.scratch);
        if (!Expect(gui.Ready(), "gui: close during a step: window appears", gui.Failure()) ||
            !Expect(StartAndWait(gui) && gui.Click(IDC_BTN_CONT),
                    "gui: close during a step: update continued")) {
            return;
        }
        const bool midStep = gui.WaitUntil([&gui] { return IsMidProgramming(gui.LogLines()); });
        Expect(midStep && gui.SendToForm(WM_SYSCOMMAND, SC_CLOSE, 0),
               "gui: close during a step: close box used while programming runs");
        ExpectEnded(gui, "gui: close during a step");
        const FlashState state = ReadFlashFile(flash);
        Expect(state.readable && state.major == 1 && state.minor == 0x20 && state.holdsRelease,
               "gui: close during a step: the step finished before the program ended");
    }
}

// The status line says how the run stands and, with several units, which one it uses; Return
// presses the focused button as a click does.
void StatusLineAndReturn(const Folders& folders) {
    // No flash file: each unit starts out of date in every run of this check.
    GuiSession gui(folders.withDriver, {{"QXSIM_FLASH", "old"}, {"QXSIM_UNITS", "QA,QB"}},
                   folders.scratch);
    if (!Expect(gui.Ready(), "gui status: window appears", gui.Failure())) {
        return;
    }
    ExpectEqual(gui.Text(IDC_LBL_STATUS), "", "gui status: empty before the first run");
    if (!Expect(StartAndWait(gui), "gui status: Start runs the check to a rest")) {
        return;
    }
    ExpectEqual(gui.Text(IDC_LBL_STATUS),
                "Waiting for Continue: the unit needs programming; Continue programs it\r\n"
                "Unit QA of 2 connected",
                "gui status: at the Continue request, with the unit in use");
    ExpectFocus(gui, IDC_BTN_CONT, "gui status: Continue has the focus");
    const std::size_t before = gui.LogLines().size();
    gui.PressKey(VK_RETURN);
    const bool rested = gui.WaitUntil([&gui, before] {
        return gui.LogLines().size() > before && gui.Enabled(IDC_BTN_START);
    }) && gui.Sync();
    Expect(rested, "gui status: Return on the focused Continue runs the update");
    ExpectLines(gui.LogLines(), golden::Log("updated"), "gui status: log to the closing line");
    ExpectEqual(gui.Text(IDC_LBL_STATUS),
                "Done: updated; power the unit down and up\r\nUnit QA of 2 connected",
                "gui status: after the update");
    ExpectFocus(gui, IDC_BTN_STOP, "gui status: Close has the focus");
    gui.PressKey(VK_RETURN);
    ExpectEnded(gui, "gui status: Return on the focused Close");
}

// The session's end at the Continue request ends the run as interrupted, writes nothing to the
// device, and ends the program with 130.
void SessionEnd(const Folders& folders) {
    const std::string flash = NewFlashFile(folders, "session-end");
    GuiSession gui(folders.withDriver, {{"QXSIM_FLASH", "old"}, {"QXSIM_FLASH_FILE", flash}},
                   folders.scratch);
    if (!Expect(gui.Ready(), "gui session end: window appears", gui.Failure()) ||
        !Expect(StartAndWait(gui) && gui.Enabled(IDC_BTN_CONT),
                "gui session end: the run asks for Continue")) {
        return;
    }
    Expect(gui.SendToForm(WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF),
           "gui session end: the query is answered");
    const Lines lines = gui.LogLines();
    ExpectEqual(lines.empty() ? std::string() : lines.back(), "##WARNING##: Update interrupted",
                "gui session end: the log's last line");
    ExpectEqual(gui.Text(IDC_LBL_STATUS), "Interrupted", "gui session end: status line");
    gui.SendToForm(WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    DWORD exitCode = 0;
    const bool ended = gui.WaitForExit(exitCode);
    Expect(ended, "gui session end: the program ends");
    if (ended) {
        ExpectEqual(exitCode, 130, "gui session end: exit status 130");
    }
    const FlashState state = ReadFlashFile(flash);
    Expect(state.readable && state.major == 1 && state.minor == 0x10,
           "gui session end: the device still holds v1.10");
}

// The frames as drawn: the picture's sunken frame has its whole top edge, which the log's
// panel above it once covered.
void LayoutFrames(const Folders& folders) {
    GuiSession gui(folders.withDriver, {{"QXSIM_FLASH", "old"}}, folders.scratch);
    if (!Expect(gui.Ready(), "gui layout: window appears", gui.Failure()) ||
        !Expect(gui.Sync(), "gui layout: window drawn")) {
        return;
    }
    const HWND panel3 = gui.Control(IDC_PANEL3);
    RECT frame{};
    ::GetWindowRect(panel3, &frame);
    const HDC screen = ::GetDC(nullptr);
    const COLORREF shadow = ::GetSysColor(COLOR_BTNSHADOW);
    int covered = 0;
    for (LONG x = frame.left + 1; x < frame.right - 1; ++x) {
        covered += ::GetPixel(screen, x, frame.top) == shadow ? 0 : 1;
    }
    ::ReleaseDC(nullptr, screen);
    ExpectEqual(covered, 0, "gui layout: the picture's frame is drawn along its top edge");
    gui.Click(IDC_BTN_STOP);
    ExpectEnded(gui, "gui layout: Close");
}

TEST(Gui, UpdateThroughContinue) {
    UpdateThroughContinue(Stage());
}

TEST(Gui, ErrorRuns) {
    ErrorRuns(Stage());
}

TEST(Gui, CloseAtContinue) {
    CloseAtContinue(Stage());
}

TEST(Gui, LongSteps) {
    LongSteps(Stage());
}

TEST(Gui, StatusLineAndReturn) {
    StatusLineAndReturn(Stage());
}

TEST(Gui, SessionEnd) {
    SessionEnd(Stage());
}

TEST(Gui, LayoutFrames) {
    LayoutFrames(Stage());
}

} // namespace

} // namespace wt
