// The station (qxflash --watch, or --all) as a child process of a test, with its output in files
// and standard input from /dev/null: waiting for its lines, signalling it, its records.
#pragma once

#include "scratch_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qxtest {

// The station as a child process with its output in files; stdin from /dev/null.
class Station {
  public:
    // With the simulator's settings of `environment` (and none from this process). With
    // `closedOutput` its standard output is a pipe whose reader has gone: every write fails.
    Station(const qxtest::ScratchDir& dir, const std::vector<std::string>& args,
            const std::vector<std::string>& environment, bool closedOutput = false)
        : out_(dir.File("out.txt")), err_(dir.File("err.txt")) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string(*e).rfind("QXSIM_", 0) != 0 &&
                std::string(*e).rfind("QXFLASH_", 0) != 0) {
                env.emplace_back(*e);
            }
        }
        for (const std::string& e : environment) {
            env.push_back(e);
        }
        std::vector<std::string> argv{QXFLASH_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> rawArgs;
        std::vector<char*> rawEnv;
        for (std::string& a : argv) {
            rawArgs.push_back(a.data());
        }
        for (std::string& e : env) {
            rawEnv.push_back(e.data());
        }
        rawArgs.push_back(nullptr);
        rawEnv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        int pipeEnds[2] = {-1, -1};
        if (closedOutput && pipe(pipeEnds) == 0) {
            close(pipeEnds[0]);
            posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        EXPECT_EQ(posix_spawn(&pid_, QXFLASH_EXE, &actions, nullptr, rawArgs.data(), rawEnv.data()),
                  0);
        posix_spawn_file_actions_destroy(&actions);
        if (pipeEnds[1] >= 0) {
            close(pipeEnds[1]);
        }
    }
    ~Station() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
    }
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Waits until standard output holds `text` `count` times; false after `seconds`.
    bool WaitFor(const std::string& text, int count, int seconds) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (Count(Out(), text) >= count) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // The exit status once the station has ended, or -2 when it still runs after `seconds`.
    int WaitExit(int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -2;
    }
    void Interrupt() const { Signal(SIGINT); }
    void Signal(int signal) const { kill(pid_, signal); }
    // The station's running children (its workers): the processes whose parent it is.
    std::vector<pid_t> Children() const {
        std::vector<pid_t> children;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            // "pid (comm) state ppid ...": the command may hold blanks, its ')' ends it.
            const std::string stat = qxtest::ReadText(entry.path().string() + "/stat");
            const std::size_t close = stat.rfind(')');
            if (close == std::string::npos) {
                continue;
            }
            std::istringstream rest(stat.substr(close + 1));
            std::string state;
            pid_t parent = 0;
            if (rest >> state >> parent && parent == pid_) {
                children.push_back(static_cast<pid_t>(std::stoi(name)));
            }
        }
        return children;
    }
    int Wait() {
        int status = 0;
        if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) {
            return -1;
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Out() const { return qxtest::ReadText(out_); }
    std::string Err() const { return qxtest::ReadText(err_); }

    static int Count(const std::string& text, const std::string& what) {
        int count = 0;
        for (std::size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + 1)) {
            ++count;
        }
        return count;
    }

  private:
    std::string out_;
    std::string err_;
    pid_t pid_ = -1;
};

std::vector<nlohmann::json> Records(const std::string& path) {
    std::vector<nlohmann::json> records;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        records.push_back(nlohmann::json::parse(line));
        EXPECT_TRUE(records.back().is_object()) << line;
    }
    return records;
}

} // namespace qxtest
