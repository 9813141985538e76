// The qxflash executable as a script sees it: standard output, standard error and exit status,
// against the simulator found through the library search path.
#include "golden.h"
#include "qxflash_process.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using qxtest::LastLine;
using qxtest::Result;
using qxtest::RunQxflash;

struct ProcessCase {
    const char* name;
    const char* environment;
    const char* args;
    int status;
    const char* lastLine; // of standard output
    const char* errorHas; // part of standard error
};

class QxflashProcess : public ::testing::TestWithParam<ProcessCase> {};

TEST_P(QxflashProcess, ReportsThroughOutputAndExitStatus) {
    const ProcessCase& c = GetParam();
    const Result r = RunQxflash(c.environment, c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(LastLine(r.out), c.lastLine) << r.out;
    EXPECT_NE(r.err.find(c.errorHas), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, QxflashProcess,
    ::testing::Values(
        ProcessCase{"UpdatesAnOldDevice", "QXSIM_FLASH=old", "--yes", 0,
                    golden::ClosingLine().c_str(), ""},
        ProcessCase{"UpToDateNeedsNoAnswer", "QXSIM_FLASH=current", "", 0,
                    golden::ClosingLine().c_str(), ""},
        ProcessCase{"NoTerminalStopsAtContinue", "QXSIM_FLASH=old", "", 2, "",
                    "stopped at the Continue request"},
        ProcessCase{"CheckStops", "QXSIM_FLASH=old", "--check", 2, "", ""},
        ProcessCase{"FailureIsStatusOne", "QXSIM_FLASH=old QXSIM_FAULTS=noreply@2", "--yes", 1,
                    "*** Error (USB) *** : Timeout during USB Read action *** ", ""},
        ProcessCase{"UnknownOption", "", "--frobnicate", 64, "",
                    "qxflash: unknown option '--frobnicate'\nUsage: qxflash"},
        ProcessCase{"UnknownBackendIsUsage", "QXFLASH_BACKEND=bogus QXSIM_FLASH=old", "--yes", 64,
                    "", "qxflash: QXFLASH_BACKEND=bogus is not a backend: use d2xx or kernel"},
        ProcessCase{"MissingDriver", "QXFLASH_BACKEND=d2xx LD_LIBRARY_PATH=/nonexistent", "--yes",
                    1, "*** Error (USB) *** : Unable to open FTDI DLL 'libftd2xx.so' *** ", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QxflashProcessOutput, PrintsTheLogAndNothingElse) {
    const Result r = RunQxflash("QXSIM_FLASH=old", "--yes");
    ASSERT_EQ(r.status, 0);
    std::istringstream in(r.out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 18U);
    EXPECT_EQ(lines[0], "--STEP1--: Looking for 'Orvo REDU2-QX2' USB device . . . OK    ");
    EXPECT_EQ(lines[3], "           > Version = v1.10 ");
    EXPECT_EQ(lines[15], "##INFO###: The update is only affective after powering down/up !");
    EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST(QxflashProcessOutput, HelpAndVersionGoToStandardOutput) {
    const Result help = RunQxflash("", "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: qxflash", 0), 0U) << help.out;
    const Result version = RunQxflash("", "--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find("Version v1.20"), std::string::npos) << version.out;
}

TEST(QxflashProcessOutput, FlashFileKeepsTheDeviceBetweenRuns) {
    const qxtest::ScratchDir dir;
    const std::string file = dir.File("flash.bin");
    const std::string environment = "QXSIM_FLASH=old QXSIM_FLASH_FILE=" + file;
    const Result first = RunQxflash(environment, "--yes");
    ASSERT_EQ(first.status, 0) << first.out;
    // The second process finds the device up to date and asks nothing.
    const Result second = RunQxflash(environment, "");
    EXPECT_EQ(second.status, 0) << second.out;
    EXPECT_NE(second.out.find("> Current Firmware is up-to-date"), std::string::npos);
}

// An empty serial number would open whichever unit comes first: it is refused before the
// driver is loaded, so no unit's flash file is even created.
TEST(SerialProcess, AnEmptySerialNumberIsBadUsageAndTouchesNoUnit) {
    for (const char* args : {"--serial '' --yes --json", "--serial= --yes --json"}) {
        const qxtest::ScratchDir dir;
        const Result r =
            RunQxflash("QXSIM_UNITS=QA,QB QXSIM_FLASH_FILE=" + dir.File("flash.bin"), args);
        EXPECT_EQ(r.status, 64) << args << r.err;
        EXPECT_EQ(r.out, "") << args;
        EXPECT_EQ(
            r.err.rfind("qxflash: --serial is empty: give a serial number\nUsage: qxflash", 0), 0U)
            << r.err;
        EXPECT_FALSE(std::ifstream(dir.File("flash-QA.bin")).good()) << args;
        EXPECT_FALSE(std::ifstream(dir.File("flash-QB.bin")).good()) << args;
    }
}

// Matching stays exact; the advice names the connected units and the close match instead of
// sending the user to the cable.
TEST(SerialProcess, AWrongLetterCaseNamesTheConnectedUnitsAndTheCloseMatch) {
    const Result r = RunQxflash("QXSIM_UNITS=QA,QC", "--serial qc --yes");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(LastLine(r.out),
              "*** Error (UDR) *** : USB Device(s) found, but none with serial number 'qc' ***");
    EXPECT_EQ(r.err, "qxflash: no unit with serial number 'qc'; connected units: QA, QC; did you "
                     "mean 'QC'? (serial numbers match exactly)\n");
}

TEST(SerialProcess, WithoutAnyUnitTheAdviceStaysCableAndPower) {
    const Result r = RunQxflash("QXSIM_DEVICES=none", "--serial QC --yes");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("qxflash: no unit found: check cable and power"), std::string::npos)
        << r.err;
}

// ---- stop requests and a closed output ---------------------------------------------------------

const std::string kInterrupted = "##WARNING##: Update interrupted";
const std::string kIncomplete = "##WARNING##: Update interrupted: the firmware image is "
                                "incomplete, update the unit again before use";

// The last driver call of a recording (before the library is freed).
std::string LastDriverCall(const std::string& recording) {
    std::string last;
    for (const std::string& line : qxtest::LinesOf(recording)) {
        const std::size_t call = line.find(" FT_");
        if (call != std::string::npos) {
            last = line.substr(call + 1, line.find(' ', call + 1) - call - 1);
        }
    }
    return last;
}

struct HangupCase {
    const char* name;
    const char* environment; // the simulator sends two SIGHUPs at the unit's 300th request
    const char* args;        // DIR is the scratch folder
    const char* unitLog;     // the unit's log file in DIR, or "" for standard output
};

class HangupProcess : public ::testing::TestWithParam<HangupCase> {};

// A closed terminal or a dropped SSH session sends SIGHUP twice (the shell's and the kernel's):
// the person is gone, and the unit must not be left half-written. The run goes on to its end,
// writes its record and exits with its own status; a station takes no new unit.
TEST_P(HangupProcess, NeverCutsTheRun) {
    const HangupCase& c = GetParam();
    const qxtest::ScratchDir dir;
    std::ofstream(dir.File("plug.txt")) << "0.1 plug QB\n";
    const auto withDir = [&dir](std::string text) {
        for (std::size_t at = text.find("DIR"); at != std::string::npos; at = text.find("DIR")) {
            text.replace(at, 3, dir.File(""));
        }
        return text;
    };
    const Result r = RunQxflash(withDir(c.environment),
                                withDir(c.args) + " --json --report " + dir.File("r.jsonl"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> records = qxtest::LinesOf(qxtest::ReadText(dir.File("r.jsonl")));
    ASSERT_EQ(records.size(), 1U) << r.out << r.err;
    const nlohmann::json record = nlohmann::json::parse(records[0]);
    EXPECT_EQ(record.at("result"), "updated");
    EXPECT_EQ(record.at("image_incomplete"), false);
    const std::string log = *c.unitLog == '\0' ? r.out : qxtest::ReadText(dir.File(c.unitLog));
    EXPECT_EQ(log.find("interrupted"), std::string::npos) << log;
    EXPECT_NE(log.find("------------------------ End"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HangupProcess,
    ::testing::Values(HangupCase{"Plain", "QXSIM_FLASH=old QXSIM_INTERRUPT=300:HUPx2",
                                 "--yes --record DIRcalls.rec", ""},
                      HangupCase{"All", "QXSIM_UNITS=QB QXSIM_INTERRUPT=300@parent:HUPx2",
                                 "--all --yes --log-dir DIRlogs", "logs/QB.log"},
                      HangupCase{"Watch",
                                 "QXSIM_UNITS=QB QXSIM_INTERRUPT=300@parent:HUPx2 "
                                 "QXSIM_PLUG=DIRplug.txt",
                                 "--watch --yes --log-dir DIRlogs", "logs/QB.log"}),
    [](const auto& info) { return std::string(info.param.name); });

struct StopSignalCase {
    const char* name;
    const char* environment; // the signals the simulator sends at the unit's 300th request
    int status;              // the shell gives 130 for an end by SIGINT as well
    bool record;             // a record was written: the run reached its boundary
};

class StopSignals : public ::testing::TestWithParam<StopSignalCase> {};

// SIGINT and SIGTERM stay stop requests at the next request boundary, repeated or not; only the
// user's second Ctrl+C ends the program at once.
TEST_P(StopSignals, StopAtTheBoundaryUnlessCtrlCComesTwice) {
    const StopSignalCase& c = GetParam();
    const qxtest::ScratchDir dir;
    const Result r = RunQxflash(std::string("QXSIM_FLASH=old ") + c.environment,
                                "--yes --json --report " + dir.File("r.jsonl"));
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const std::vector<std::string> records = qxtest::LinesOf(qxtest::ReadText(dir.File("r.jsonl")));
    ASSERT_EQ(records.size(), c.record ? 1U : 0U) << r.out << r.err;
    if (c.record) {
        const nlohmann::json record = nlohmann::json::parse(records[0]);
        EXPECT_EQ(record.at("result"), "interrupted");
        EXPECT_EQ(record.at("image_incomplete"), true);
        EXPECT_EQ(qxtest::LastLine(r.out), kIncomplete) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StopSignals,
    ::testing::Values(StopSignalCase{"Term", "QXSIM_INTERRUPT=300:TERM", 130, true},
                      StopSignalCase{"TermTwice", "QXSIM_INTERRUPT=300:TERMx2", 130, true},
                      StopSignalCase{"CtrlC", "QXSIM_INTERRUPT=300", 130, true},
                      StopSignalCase{"CtrlCTwice", "QXSIM_INTERRUPT=300x2", 130, false}),
    [](const auto& info) { return std::string(info.param.name); });

// qxflash with its standard output on a pipe whose reader has already gone (qxflash | head
// after head ended): every write of the log fails. Returns the exit status, -1 for a signal.
int RunWithClosedOutput(const std::vector<std::string>& settings,
                        const std::vector<std::string>& args, const std::string& errFile) {
    std::vector<std::string> env{"LD_LIBRARY_PATH=" QXSIM_DIR};
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("QXSIM_", 0) != 0 && entry.rfind("QXFLASH_", 0) != 0 &&
            entry.rfind("LD_LIBRARY_PATH=", 0) != 0) {
            env.push_back(entry);
        }
    }
    env.insert(env.end(), settings.begin(), settings.end());
    std::vector<std::string> argv{QXFLASH_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> rawArgs = qxtest::Pointers(argv);
    std::vector<char*> rawEnv = qxtest::Pointers(env);
    int fds[2];
    if (pipe(fds) != 0) {
        return -2;
    }
    close(fds[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // As a shell starts it: SIGPIPE at its default, whatever this test program does with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int started =
        posix_spawn(&pid, QXFLASH_EXE, &actions, &attributes, rawArgs.data(), rawEnv.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (started != 0) {
        return -2;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ClosedOutputProcess, TheRunGoesOnToItsEndAndWritesTheRecord) {
    const qxtest::ScratchDir dir;
    const int status = RunWithClosedOutput(
        {"QXSIM_FLASH=old", "QXSIM_FLASH_FILE=" + dir.File("flash.bin")},
        {"--yes", "--json", "--report", dir.File("r.jsonl"), "--record", dir.File("calls.rec")},
        dir.File("err.txt"));
    EXPECT_EQ(status, 0) << qxtest::ReadText(dir.File("err.txt"));
    const nlohmann::json record = nlohmann::json::parse(qxtest::ReadText(dir.File("r.jsonl")));
    EXPECT_EQ(record.at("result"), "updated");
    EXPECT_EQ(LastDriverCall(qxtest::ReadText(dir.File("calls.rec"))), "FT_Close");
    // The unit holds the release: the next run finds it up to date.
    const Result again = RunQxflash("QXSIM_FLASH_FILE=" + dir.File("flash.bin"), "");
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("> Current Firmware is up-to-date"), std::string::npos) << again.out;
}

TEST(ClosedOutputProcess, AFailedRunKeepsItsExitStatus) {
    const qxtest::ScratchDir dir;
    const int status = RunWithClosedOutput({"QXSIM_FLASH=old", "QXSIM_FAULTS=nack@300"},
                                           {"--yes", "--json", "--report", dir.File("r.jsonl")},
                                           dir.File("err.txt"));
    EXPECT_EQ(status, 1) << qxtest::ReadText(dir.File("err.txt"));
    const nlohmann::json record = nlohmann::json::parse(qxtest::ReadText(dir.File("r.jsonl")));
    EXPECT_EQ(record.at("result"), "failed");
}

// A simulated unit whose flash file is read-only can't keep an update: it fails its open, and
// the run fails instead of reporting an update that is then lost.
TEST(ReadOnlyFlashFileProcess, TheUnitIsNotOpenedAndTheFileStaysAsItWas) {
    namespace fs = std::filesystem;
    const qxtest::ScratchDir dir;
    const std::string file = dir.File("flash.bin");
    const Result made = RunQxflash("QXSIM_FLASH=old QXSIM_FLASH_FILE=" + file, "--check");
    ASSERT_EQ(made.status, 2) << made.err;
    const std::vector<std::uint8_t> before = qxtest::ReadWholeFile(file);
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const Result r = RunQxflash("QXSIM_FLASH_FILE=" + file, "--yes");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(
        r.err.find("qxsim: the flash file '" + file + "' is read-only; the unit is not opened\n"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("--STEP2--"), std::string::npos) << r.out;
    EXPECT_EQ(qxtest::ReadWholeFile(file), before);
}

// A recording that can't be written is refused once, before the driver is loaded: no log,
// no "Unable to open FTDI DLL".
TEST(RecordFileProcess, AFullDeviceIsRefusedOnceBeforeTheDriverIsLoaded) {
    for (const char* args : {"--yes --record /dev/full", "--yes --json --record /dev/full",
                             "--list --record /dev/full"}) {
        const Result r = RunQxflash("QXSIM_FLASH=old", args);
        EXPECT_EQ(r.status, 73) << args;
        EXPECT_EQ(r.out, "") << args;
        EXPECT_EQ(r.err, "qxflash: cannot write the recording '/dev/full': No space left on "
                         "device; nothing was done\n")
            << args;
    }
    // /dev/null takes everything: the run goes on.
    EXPECT_EQ(RunQxflash("QXSIM_FLASH=current", "--record /dev/null").status, 0);
}

} // namespace
