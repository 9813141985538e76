// qxflash --all: updates every connected unit at once, one worker process per unit (the same
// program with --serial), with a live status line per unit, a log file per unit, a summary
// table at the end and one JSON record per unit.
#pragma once

#include "cli_options.h"

#include <cstdio>
#include <functional>
#include <string>

namespace qxcli {

struct AllConfig {
    Options options;
    std::string program;       // the worker program: this program's own file
    std::string toolVersion;   // for the records of workers that left none
    std::FILE* human = stdout; // status lines, summary and notes
    bool live = false;         // redraw one status line per unit (a terminal)
    std::size_t width = 80;    // the terminal's columns
    // Asks the user once; empty when there is nobody to ask.
    std::function<bool(const std::string& question)> ask;
    // Receives each unit's JSON record line (with --json).
    std::function<void(const std::string& line)> record;
};

// Returns the exit status: 0 only when every unit reached its closing line.
int RunAll(const AllConfig& config);

} // namespace qxcli
