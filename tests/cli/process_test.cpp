// The qxflash executable as a script sees it: standard output, standard error and exit status,
// against the simulator found through the library search path.
#include "qxflash_process.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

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
                    "------------------------ End ------------------------------", ""},
        ProcessCase{"UpToDateNeedsNoAnswer", "QXSIM_FLASH=current", "", 0,
                    "------------------------ End ------------------------------", ""},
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

} // namespace
