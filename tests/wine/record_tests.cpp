// Recording under Windows: QXFLASH_RECORD in qxflash.exe and in qxflash-gui.exe writes the driver
// calls, the simulated FTD2XX.DLL replays the command line's recording to the same output, and a
// recording that can't be written stops the run at step 1.
#include "golden.h"
#include "gui_session.h"
#include "process.h"
#include "qxflash_ids.h"
#include "test_folders.h"

#include <gtest/gtest.h>

namespace wt {

namespace {

constexpr const char* kHeader = "# qxflash-record 1 qxflash ";
constexpr const char* kOpenLine = " FT_OpenEx arg=\"KVR Vantor Voro\" flags=2 -> 0 h=1\n";
constexpr const char* kCloseLine = " FT_Close h=1 -> 0\n# free\n";

std::string NewRecording(const Folders& folders, const std::string& name) {
    const std::string path = JoinPath(folders.scratch, name + ".rec");
    ::DeleteFileA(path.c_str());
    return path;
}

// A whole recording of one run: the header, the open, and the close when the driver was freed.
void ExpectRecording(const std::string& path, const std::string& name) {
    const std::string text = ReadFileBytes(path);
    Expect(text.rfind(kHeader, 0) == 0, name + ": the recording starts with its header",
           text.substr(0, 80));
    Expect(text.find(kOpenLine) != std::string::npos, name + ": the open is recorded");
    Expect(text.size() > 20 &&
               text.find(kCloseLine) == text.size() - std::string(kCloseLine).size(),
           name + ": the recording ends with the close and the driver's release");
    Expect(text.find('\r') == std::string::npos, name + ": lines end in '\\n'");
}

RunResult RunCli(const Folders& folders, const std::string& arguments, const Settings& settings) {
    const std::string command =
        "\"" + JoinPath(folders.withDriver, "qxflash.exe") + "\" " + arguments;
    return RunConsole(command, folders.scratch, settings, folders.scratch);
}

} // namespace

// A recording through the command line, its replay, an unwritable recording, and one through
// the window.
TEST(Record, CommandLineReplayAndWindow) {
    const Folders& folders = Stage();
    const std::string cli = NewRecording(folders, "cli");
    const RunResult recorded =
        RunCli(folders, "--check", {{"QXSIM_FLASH", "old"}, {"QXFLASH_RECORD", cli}});
    if (Expect(recorded.started && recorded.ended, "record: cli: runs to its end",
               recorded.error)) {
        ExpectEqual(recorded.exitCode, 2, "record: cli: exit status");
        ExpectEqual(recorded.output, golden::Joined(golden::Log("out_of_date")),
                    "record: cli: output");
        ExpectRecording(cli, "record: cli");
    }

    const RunResult replayed = RunCli(folders, "--check", {{"QXSIM_REPLAY", cli}});
    if (Expect(replayed.started && replayed.ended, "record: replay: runs to its end",
               replayed.error)) {
        ExpectEqual(replayed.exitCode, 2, "record: replay: exit status");
        ExpectEqual(replayed.output, recorded.output, "record: replay: the same output");
        ExpectEqual(replayed.errorOutput, recorded.errorOutput,
                    "record: replay: the same notes, none from the replay");
    }

    const std::string unwritable = JoinPath(folders.scratch, "no-such-folder\\run.rec");
    const RunResult refused = RunCli(folders, "--yes", {{"QXFLASH_RECORD", unwritable}});
    if (Expect(refused.started && refused.ended, "record: unwritable: runs to its end",
               refused.error)) {
        ExpectEqual(refused.exitCode, 1, "record: unwritable: exit status");
        // The recording's path, shortened from the left where the line would be too long.
        const std::string head = golden::Log("no_driver").front() +
                                 "\n*** Error (USB) *** : Unable to write the recording '";
        const std::string tail = "no-such-folder\\run.rec' *** \n";
        const std::string& out = refused.output;
        Expect(out.rfind(head, 0) == 0 && out.size() >= head.size() + tail.size() &&
                   out.compare(out.size() - tail.size(), tail.size(), tail) == 0,
               "record: unwritable: step 1 names the recording, not the driver", out);
        Expect(refused.errorOutput.rfind("qxflash: cannot record into '" + unwritable + "': ", 0) ==
                   0,
               "record: unwritable: the reason on standard error", refused.errorOutput);
        Expect(refused.errorOutput.find("FTDI's D2XX driver is not installed") == std::string::npos,
               "record: unwritable: no advice to install FTDI's driver", refused.errorOutput);
    }

    const std::string gui = NewRecording(folders, "gui");
    {
        GuiSession session(folders.withDriver,
                           {{"QXSIM_FLASH", "current"}, {"QXFLASH_RECORD", gui}}, folders.scratch);
        if (!Expect(session.Ready(), "record: gui: the window appears", session.Failure())) {
            return;
        }
        const bool rested = session.Click(IDC_BTN_START) && session.WaitUntil([&session] {
            return !session.LogLines().empty() && session.Enabled(IDC_BTN_START);
        });
        if (Expect(rested, "record: gui: Start runs to a rest")) {
            ExpectLines(session.LogLines(), golden::Log("verified"), "record: gui: the log");
        }
        Expect(session.Click(IDC_BTN_STOP), "record: gui: Close can be clicked");
        DWORD exitCode = 0;
        Expect(session.WaitForExit(exitCode), "record: gui: the program ends");
    }
    ExpectRecording(gui, "record: gui");
}

} // namespace wt
