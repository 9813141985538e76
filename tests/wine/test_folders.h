// Shared context of the Windows black-box tests: where the staged programs are, and what the
// simulated device's flash file holds after a run.
#pragma once

#include "checks.h"

#include <cstdint>
#include <string>

namespace wt {

struct Folders {
    std::string withDriver;    // the programs with the simulated FTD2XX.DLL beside them
    std::string withoutDriver; // the same programs without any driver
    std::string scratch;       // flash files and captured output
};

// A fresh path in the scratch folder for a simulated flash file (any old file is removed).
std::string NewFlashFile(const Folders& folders, const std::string& name);

// The version record (major, minor) in a flash file; -1, -1 if it is unreadable or not a record.
struct FlashState {
    bool readable = false;
    int major = -1;
    int minor = -1;
    bool holdsRelease = false; // the image area equals the firmware image of this build
};
FlashState ReadFlashFile(const std::string& path);

// The staged programs beside this program (with-driver\, without-driver\) and its scratch
// folder, for every test.
const Folders& Stage();

} // namespace wt
