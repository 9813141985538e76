// The qxflash executable as a script sees it: standard output, standard error and exit status,
// against the simulator found through the library search path.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs qxflash with `environment` (shell assignments) and `args`, stdin from /dev/null.
Result RunQxflash(const std::string& environment, const std::string& args) {
    const std::string errFile = ::testing::TempDir() + "qxflash_stderr.txt";
    const std::string command = "env -u QXSIM_FLASH_FILE LD_LIBRARY_PATH=" QXSIM_DIR " " +
                                environment + " " QXFLASH_EXE " " + args + " </dev/null 2>" +
                                errFile;
    Result result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    std::array<char, 4096> buffer{};
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        result.out.append(buffer.data(), got);
    }
    const int raw = pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream err(errFile);
    std::stringstream text;
    text << err.rdbuf();
    result.err = text.str();
    return result;
}

std::string LastLine(const std::string& out) {
    if (out.size() < 2) {
        return out;
    }
    const std::size_t start = out.rfind('\n', out.size() - 2);
    return out.substr(start == std::string::npos ? 0 : start + 1,
                      out.size() - (start == std::string::npos ? 0 : start + 1) - 1);
}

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
    const std::string file = ::testing::TempDir() + "qxflash_process_flash.bin";
    std::remove(file.c_str());
    const std::string environment = "QXSIM_FLASH=old QXSIM_FLASH_FILE=" + file;
    const Result first = RunQxflash(environment, "--yes");
    ASSERT_EQ(first.status, 0) << first.out;
    // The second process finds the device up to date and asks nothing.
    const Result second = RunQxflash(environment, "");
    EXPECT_EQ(second.status, 0) << second.out;
    EXPECT_NE(second.out.find("> Current Firmware is up-to-date"), std::string::npos);
    std::remove(file.c_str());
}

} // namespace
