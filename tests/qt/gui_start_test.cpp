// The program qxflash-gui before any window exists: what it answers without a display (over
// SSH, in a plain console), where Qt on its own would abort and advise reinstalling.
#include "exit_status.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <ostream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct Ended {
    int status = -1; // the exit status; -1 when a signal ended it or it never ended
    std::string out;
    std::string err;
};

// Reads one pipe to its end.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return text;
}

// Runs the program with the test's environment less every display setting, plus `extra`.
Ended RunWithoutDisplay(const std::vector<std::string>& args, const std::string& extra) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string e = *entry;
        const bool display = e.rfind("DISPLAY=", 0) == 0 || e.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
                             e.rfind("QT_QPA_PLATFORM=", 0) == 0;
        if (!display) {
            environment.push_back(e);
        }
    }
    if (!extra.empty()) {
        environment.push_back(extra);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string program = QXFLASH_GUI_EXE;
    std::vector<std::string> words = args;
    std::vector<char*> argv{program.data()};
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    int out[2];
    int err[2];
    Ended ended;
    if (pipe(out) != 0 || pipe(err) != 0) {
        return ended;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        close(out[0]);
        close(err[0]);
        return ended;
    }
    // Each answer is short, and both pipes end when the program does.
    ended.out = ReadAll(out[0]);
    ended.err = ReadAll(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ended;
}

struct StartCase {
    const char* name;
    std::vector<std::string> args;
    const char* extra; // one more environment entry, "" for none
    int status;
    const char* outStart; // what standard output begins with
    const char* errStart; // what standard error begins with
};

void PrintTo(const StartCase& c, std::ostream* out) {
    *out << c.name;
}

class GuiStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(GuiStart, AnswersWithoutADisplay) {
    const StartCase& c = GetParam();
    const Ended ended = RunWithoutDisplay(c.args, c.extra);
    EXPECT_EQ(ended.status, c.status) << ended.err;
    EXPECT_EQ(ended.out.rfind(c.outStart, 0), 0U) << ended.out;
    EXPECT_EQ(ended.err.rfind(c.errStart, 0), 0U) << ended.err;
    if (*c.errStart == '\0') {
        EXPECT_EQ(ended.err, "");
    }
    EXPECT_EQ(ended.err.find("qt.qpa"), std::string::npos) << "Qt was started: " << ended.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, GuiStart,
    ::testing::Values(
        StartCase{"NoDisplay",
                  {},
                  "",
                  kExitFailed,
                  "",
                  "qxflash-gui: no display to show the window on (DISPLAY and WAYLAND_DISPLAY "
                  "are not set); without one, use the command line qxflash\n"},
        StartCase{"EmptyDisplay",
                  {},
                  "DISPLAY=",
                  kExitFailed,
                  "",
                  "qxflash-gui: no display to show the window on"},
        StartCase{"Version", {"--version"}, "", kExitCompleted, "qxflash-gui ", ""},
        StartCase{"Help", {"--help"}, "", kExitCompleted, "Usage: qxflash-gui", ""},
        StartCase{
            "UnknownBackendFirst", {}, "QXFLASH_BACKEND=bogus", kExitUsage, "", "qxflash-gui: "}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
