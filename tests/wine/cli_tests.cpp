// qxflash.exe under Windows: the same log on standard output as on the other platforms, with
// '\n' line ends, and the exit status of the run; and the service-bench options --list,
// --serial and --all (worker processes) against several simulated units.
#include "golden.h"
#include "process.h"
#include "test_folders.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace wt {

namespace {

struct CliCase {
    const char* name;
    bool withDriver;
    const char* arguments;
    Settings settings;
    DWORD exitCode;
    Lines output;
};

// Three units QA, QB, QC with flash files in the scratch folder (removed first); QB refuses its
// 300th request.
Settings ThreeUnits(const Folders& folders) {
    const std::string flash = NewFlashFile(folders, "bench");
    for (const char* serial : {"QA", "QB", "QC"}) {
        ::DeleteFileA(JoinPath(folders.scratch, std::string("bench-") + serial + ".flash").c_str());
    }
    return {{"QXSIM_UNITS", "QA,QB,QC"},
            {"QXSIM_FLASH", "old"},
            {"QXSIM_FLASH_FILE", flash},
            {"QXSIM_UNIT_QB", "FAULTS=nack@300"}};
}

std::string UnitFlash(const Folders& folders, const char* serial) {
    return JoinPath(folders.scratch, std::string("bench-") + serial + ".flash");
}

void BenchChecks(const Folders& folders) {
    const std::string program = "\"" + JoinPath(folders.withDriver, "qxflash.exe") + "\"";

    const RunResult list = RunConsole(program + " --list", folders.scratch,
                                      {{"QXSIM_UNITS", "QA,QB,CB"},
                                       {"QXSIM_UNIT_QB", "FLASH=current"},
                                       {"QXSIM_UNIT_CB", "DESCRIPTION=USB Serial Cable"}},
                                      folders.scratch);
    if (Expect(list.started && list.ended, "bench: --list runs to its end", list.error)) {
        ExpectEqual(list.exitCode, 0, "bench: --list exit status");
        ExpectEqual(list.output,
                    "DESCRIPTION       SERIAL  LOCATION  UNIT\n"
                    "KVR Vantor Voro   QA      0x1011    yes\n"
                    "KVR Vantor Voro   QB      0x1012    yes\n"
                    "USB Serial Cable  CB      0x1013    no\n",
                    "bench: --list shows the units and the other device");
    }

    Settings units = ThreeUnits(folders);
    const RunResult serial =
        RunConsole(program + " --serial QC --yes", folders.scratch, units, folders.scratch);
    if (Expect(serial.started && serial.ended, "bench: --serial runs to its end", serial.error)) {
        ExpectEqual(serial.exitCode, 0, "bench: --serial exit status");
        ExpectEqual(serial.output, golden::Joined(golden::Log("updated")),
                    "bench: --serial gives the same log as by description");
        Expect(ReadFlashFile(UnitFlash(folders, "QC")).holdsRelease,
               "bench: --serial programmed that unit");
        ExpectEqual(ReadFlashFile(UnitFlash(folders, "QA")).minor, 0x10,
                    "bench: --serial left the other units alone");
    }
    const RunResult missing =
        RunConsole(program + " --serial QZ --yes", folders.scratch, units, folders.scratch);
    if (Expect(missing.started && missing.ended, "bench: unknown --serial runs to its end",
               missing.error)) {
        ExpectEqual(missing.exitCode, 1, "bench: unknown --serial exit status");
        const Lines lines = SplitLines(missing.output);
        ExpectEqual(lines.empty() ? "" : lines.back(),
                    "*** Error (UDR) *** : USB Device(s) found, but none with serial "
                    "number 'QZ' ***",
                    "bench: unknown --serial names the serial number");
    }

    // Another program holds QA (the simulator's lock file, taken here as its open would).
    const std::string lockPath = UnitFlash(folders, "QA") + ".lock";
    HANDLE held = ::CreateFileA(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const FlashState before = ReadFlashFile(UnitFlash(folders, "QA"));
    const RunResult busy =
        RunConsole(program + " --serial QA --yes", folders.scratch, units, folders.scratch);
    if (held != INVALID_HANDLE_VALUE) {
        ::CloseHandle(held);
    }
    if (Expect(busy.started && busy.ended && held != INVALID_HANDLE_VALUE,
               "bench: a unit in use runs to its end", busy.error)) {
        ExpectEqual(busy.exitCode, 1, "bench: a unit in use exit status");
        const Lines lines = SplitLines(busy.output);
        ExpectEqual(lines.empty() ? "" : lines.back(),
                    "*** Error (UDR) *** : USB Device 'QA' is in use by another program ***",
                    "bench: a unit in use is reported so");
        const FlashState after = ReadFlashFile(UnitFlash(folders, "QA"));
        Expect(after.readable && after.minor == before.minor &&
                   after.holdsRelease == before.holdsRelease,
               "bench: a unit in use keeps its flash");
    }

    units = ThreeUnits(folders);
    const std::string logs = JoinPath(folders.scratch, "bench-logs");
    const RunResult all = RunConsole(program + " --all --yes --log-dir \"" + logs + "\"",
                                     folders.scratch, units, folders.scratch);
    if (Expect(all.started && all.ended, "bench: --all runs to its end", all.error)) {
        ExpectEqual(all.exitCode, 1, "bench: --all exit status names a failure");
        Expect(ReadFlashFile(UnitFlash(folders, "QA")).holdsRelease &&
                   ReadFlashFile(UnitFlash(folders, "QC")).holdsRelease,
               "bench: --all programmed the healthy units");
        Expect(!ReadFlashFile(UnitFlash(folders, "QB")).holdsRelease,
               "bench: --all did not finish the faulted unit");
        const Lines lines = SplitLines(all.output);
        ExpectEqual(lines.empty() ? "" : lines.back(),
                    "qxflash: 1 of 3 unit(s) not done: QB (failed)",
                    "bench: --all summary names the failed unit");
        const Lines log = SplitLines(ReadFileBytes(JoinPath(logs, "QA.log")));
        ExpectEqual(log.empty() ? "" : log.back(), golden::ClosingLine(),
                    "bench: --all wrote the unit's log");
    }
}

// How runs end that do not simply succeed: a unit that never verifies, an interruption while
// programming (the simulator raises SIGINT after request 300), a report that cannot be written,
// and a unit held by another program when opened by description.
void OutcomeChecks(const Folders& folders) {
    const std::string program = "\"" + JoinPath(folders.withDriver, "qxflash.exe") + "\"";
    const auto lastLine = [](const std::string& text) {
        const Lines lines = SplitLines(text);
        return lines.empty() ? std::string() : lines.back();
    };

    const RunResult stuck = RunConsole(program + " --yes --json", folders.scratch,
                                       {{"QXSIM_STUCK", "4:0xFF"}}, folders.scratch);
    if (Expect(stuck.started && stuck.ended, "outcome: a stuck cell runs to its end",
               stuck.error)) {
        ExpectEqual(stuck.exitCode, 1, "outcome: a unit that never verifies has failed");
        Expect(stuck.output.find("\"result\":\"failed\"") != std::string::npos &&
                   stuck.output.find("\"first_difference\":\"0x00004\"") != std::string::npos,
               "outcome: its record names the failure and the first difference", stuck.output);
    }

    const std::string flash = NewFlashFile(folders, "interrupted");
    const Settings interrupted{{"QXSIM_FLASH", "old"}, {"QXSIM_FLASH_FILE", flash}};
    Settings signalled = interrupted;
    signalled.push_back({"QXSIM_INTERRUPT", "300"});
    const RunResult stopped =
        RunConsole(program + " --yes", folders.scratch, signalled, folders.scratch);
    if (Expect(stopped.started && stopped.ended, "outcome: an interruption ends the run",
               stopped.error)) {
        ExpectEqual(stopped.exitCode, 130, "outcome: an interruption's exit status");
        ExpectEqual(lastLine(stopped.output),
                    "##WARNING##: Update interrupted: the firmware image is incomplete, "
                    "update the unit again before use",
                    "outcome: the log ends on the interruption");
        const RunResult again =
            RunConsole(program + " --yes", folders.scratch, interrupted, folders.scratch);
        ExpectEqual(again.exitCode, 0, "outcome: the next run updates the unit");
        Expect(ReadFlashFile(flash).holdsRelease, "outcome: the unit holds the release");
    }

    const std::string nowhere = JoinPath(folders.scratch, "no-such-folder\\r.jsonl");
    const RunResult refused =
        RunConsole(program + " --yes --json --report \"" + nowhere + "\"", folders.scratch,
                   {{"QXSIM_FLASH", "old"}}, folders.scratch);
    if (Expect(refused.started && refused.ended, "outcome: a refused report ends", refused.error)) {
        ExpectEqual(refused.exitCode, 73, "outcome: a report that cannot be written");
        ExpectEqual(refused.output, "", "outcome: nothing was done");
    }

    // One unit, held by another program (the simulator's lock file, taken as its open would).
    const std::string single = NewFlashFile(folders, "held");
    const Settings one{{"QXSIM_UNITS", "QA"}, {"QXSIM_FLASH", "old"}, {"QXSIM_FLASH_FILE", single}};
    RunConsole(program + " --list", folders.scratch, one, folders.scratch);
    const std::string unitFlash = JoinPath(folders.scratch, "held-QA.flash");
    HANDLE held = ::CreateFileA((unitFlash + ".lock").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const RunResult busy = RunConsole(program + " --yes", folders.scratch, one, folders.scratch);
    if (held != INVALID_HANDLE_VALUE) {
        ::CloseHandle(held);
    }
    if (Expect(busy.started && busy.ended && held != INVALID_HANDLE_VALUE,
               "outcome: a held unit by description runs to its end", busy.error)) {
        ExpectEqual(busy.exitCode, 1, "outcome: a held unit's exit status");
        ExpectEqual(lastLine(busy.output),
                    "*** Error (UDR) *** : USB Device 'QA' is in use by another program ***",
                    "outcome: a held unit is in use also by description");
    }
}

} // namespace

TEST(Cli, ExitStatusAndLog) {
    const Folders& folders = Stage();
    const CliCase cases[] = {
        {"--yes updates an out-of-date device",
         true,
         "--yes",
         {{"QXSIM_FLASH", "old"}},
         0,
         golden::Log("updated")},
        {"no answer stops at the Continue request",
         true,
         "",
         {{"QXSIM_FLASH", "old"}},
         2,
         golden::Log("out_of_date")},
        {"--check stops at the Continue request",
         true,
         "--check",
         {{"QXSIM_FLASH", "old"}},
         2,
         golden::Log("out_of_date")},
        {"an up-to-date device is verified only",
         true,
         "",
         {{"QXSIM_FLASH", "current"}},
         0,
         golden::Log("verified")},
        {"a NACK ends the run on its error",
         true,
         "--yes",
         {{"QXSIM_FAULTS", "nack@2"}},
         1,
         golden::Log("nack")},
        {"no device connected",
         true,
         "--yes",
         {{"QXSIM_DEVICES", "none"}},
         1,
         golden::Log("no_device")},
        {"no FTD2XX.DLL beside the program", false, "--yes", {}, 1, golden::Log("no_driver")},
        {"an unknown option is bad usage", true, "--bogus", {}, 64, {}},
    };
    for (const CliCase& test : cases) {
        const std::string folder = test.withDriver ? folders.withDriver : folders.withoutDriver;
        std::string command = "\"" + JoinPath(folder, "qxflash.exe") + "\"";
        if (*test.arguments != '\0') {
            command += std::string(" ") + test.arguments;
        }
        // The working folder is the scratch folder: the driver is found beside the program.
        const RunResult run = RunConsole(command, folders.scratch, test.settings, folders.scratch);
        const std::string name = std::string("cli: ") + test.name;
        if (!Expect(run.started && run.ended, name + ": runs to its end", run.error)) {
            continue;
        }
        ExpectEqual(run.exitCode, test.exitCode, name + ": exit status");
        ExpectEqual(run.output, golden::Joined(test.output), name + ": standard output");
    }
}

// Without FTDI's driver the log stays as it is, and standard error says what to install and
// where to get it, for a run and for the list alike.
TEST(Cli, NoDriverAdvice) {
    const Folders& folders = Stage();
    for (const char* arguments : {"--yes", "--list"}) {
        const std::string command =
            "\"" + JoinPath(folders.withoutDriver, "qxflash.exe") + "\" " + arguments;
        const RunResult run = RunConsole(command, folders.scratch, {}, folders.scratch);
        const std::string name = std::string("cli: no driver, ") + arguments;
        if (Expect(run.started && run.ended, name + ": runs to its end", run.error)) {
            ExpectEqual(run.exitCode, 1, name + ": exit status");
            Expect(run.errorOutput.find(
                       "qxflash: FTDI's D2XX driver is not installed: install it from "
                       "FTDI's website (the D2XX drivers page), then run qxflash again\n") !=
                       std::string::npos,
                   name + ": advice on installing the driver", run.errorOutput);
        }
    }
}

TEST(Cli, ServiceBench) {
    BenchChecks(Stage());
}

TEST(Cli, Outcomes) {
    OutcomeChecks(Stage());
}

} // namespace wt
