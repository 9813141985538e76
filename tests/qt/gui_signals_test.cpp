// The program qxflash-gui and the process's stop requests: SIGINT, SIGTERM and SIGHUP close the
// window with exit status 130 (a signal that killed it would give 128 + its number). The test
// sends the signal once the program catches it, as /proc tells.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// The signals the process catches, from /proc/PID/status; 0 when it can't be read.
unsigned long long CaughtSignals(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            return std::stoull(line.substr(7), nullptr, 16);
        }
    }
    return 0;
}

bool Catches(unsigned long long mask, int signal) {
    return (mask & (1ULL << (signal - 1))) != 0;
}

struct SignalCase {
    const char* name;
    int signal;
};

void PrintTo(const SignalCase& c, std::ostream* out) {
    *out << c.name;
}

class GuiSignals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(GuiSignals, CloseTheWindowWithExitStatus130) {
    const int signal = GetParam().signal;
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    environment.emplace_back("QT_QPA_PLATFORM=offscreen");
    environment.emplace_back("LD_LIBRARY_PATH=" QXSIM_DIR);
    environment.emplace_back("QXSIM_FLASH=old");
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string program = QXFLASH_GUI_EXE;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);

    // Our own child: ended by its pid when a check gives up on it.
    struct Reaper {
        pid_t pid;
        bool reaped = false;
        ~Reaper() {
            if (!reaped) {
                kill(pid, SIGKILL);
                int status = 0;
                waitpid(pid, &status, 0);
            }
        }
    } reaper{pid};

    // The handlers go in together: once SIGTERM is caught, the others are too, or never.
    unsigned long long mask = 0;
    for (int tries = 0; tries < 6000 && !Catches(mask, SIGTERM); ++tries) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0)
            << "the program ended before it caught signals";
        usleep(10000);
        mask = CaughtSignals(pid);
    }
    ASSERT_TRUE(Catches(mask, SIGTERM)) << "the program never caught SIGTERM";
    EXPECT_TRUE(Catches(mask, signal)) << "signal " << signal << " is not caught";
    ASSERT_EQ(kill(pid, signal), 0);

    int status = 0;
    pid_t ended = 0;
    for (int tries = 0; tries < 6000 && ended == 0; ++tries) {
        ended = waitpid(pid, &status, WNOHANG);
        if (ended == 0) {
            usleep(10000);
        }
    }
    ASSERT_EQ(ended, pid) << "the program did not end after the signal";
    reaper.reaped = true;
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 130);
}

INSTANTIATE_TEST_SUITE_P(Table, GuiSignals,
                         ::testing::Values(SignalCase{"Interrupt", SIGINT},
                                           SignalCase{"Terminate", SIGTERM},
                                           SignalCase{"HangUp", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
