// Whole runs: the fuzzer's input is what the device sends back (see scripted_link.h for the
// script). Each input drives a fresh controller from Start, answering Continue up to three times
// as `qxflash --yes` does, until it rests. Besides crashes and sanitizer reports it checks that
// the run ends, the log is well formed, the closing line appears only when every image block that
// the tool read back last equals FW_IMAGE, and the device is closed at the end.
#include "scripted_link.h"
#include "whole_run.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qxfuzz::RunOutcome outcome = qxfuzz::RunWhole(data, size);
    // QXFUZZ_SHOW_LOG=1 prints each run's log, for looking at a corpus file or a finding.
    static const bool show = std::getenv("QXFUZZ_SHOW_LOG") != nullptr;
    if (show) {
        for (const std::string& line : outcome.lines) {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        const qxfuzz::Link& link = qxfuzz::TheLink();
        std::fprintf(stderr, "-- %u requests, %zu of %zu script bytes used%s\n", link.Requests(),
                     link.ScriptUsed(), size, outcome.paused ? ", left waiting for Continue" : "");
    }
    qxfuzz::CheckOutcome(outcome);
    return 0;
}
