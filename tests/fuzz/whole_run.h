// One whole run of the controller against the scripted device, as the whole-run fuzz target and
// the seed recorder drive it: a fresh controller, Start, Continue answered up to three times as
// `qxflash --yes` does, idle calls until it rests, then the controller destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qxfuzz {

struct RunOutcome {
    std::vector<std::string> lines; // the log
    bool rests = false;             // the controller came to rest after every Start/Continue
    bool paused = false;            // it rests waiting for a Continue that is not given
    bool openAtRest = false;        // the device was open when it came to rest
};

RunOutcome RunWhole(const std::uint8_t* script, std::size_t size);

// Breaks off with a report unless the outcome keeps the invariants (see whole_run_fuzzer.cpp).
void CheckOutcome(const RunOutcome& outcome);

} // namespace qxfuzz
