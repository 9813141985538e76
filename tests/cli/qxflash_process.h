// Runs the qxflash executable as a script would, against the simulator found through the
// library search path: standard output, standard error and exit status.
#pragma once

#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qxtest {

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs qxflash with `environment` (shell assignments) and `args`, stdin from /dev/null.
inline Result RunQxflash(const std::string& environment, const std::string& args) {
    // One file per run, in this test's own folder: test programs run side by side under ctest -j.
    static const qxtest::ScratchDir dir;
    static int runs = 0;
    const std::string errFile = dir.File("stderr_" + std::to_string(++runs) + ".txt");
    // Only what the caller sets of the simulator's and the recorder's settings applies.
    const std::string unset =
        "-u QXSIM_FLASH_FILE -u QXSIM_UNITS -u QXSIM_REPLAY -u QXFLASH_RECORD";
    const std::string command = "env " + unset + " LD_LIBRARY_PATH=" QXSIM_DIR " " + environment +
                                " " QXFLASH_EXE " " + args + " </dev/null 2>" + errFile;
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
    std::remove(errFile.c_str());
    return result;
}

// Pointers to `strings` and a null after them, as posix_spawn and exec take arguments and
// environments; valid while `strings` stays as it is.
inline std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// The text's lines, without their '\n'.
inline std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

inline std::string LastLine(const std::string& out) {
    if (out.size() < 2) {
        return out;
    }
    const std::size_t start = out.rfind('\n', out.size() - 2);
    return out.substr(start == std::string::npos ? 0 : start + 1,
                      out.size() - (start == std::string::npos ? 0 : start + 1) - 1);
}

} // namespace qxtest
