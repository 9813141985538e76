// The page's own words about a run, beside the core's status line: what is going on while a run
// is under way, and what to do next after a failure or an interruption. The page's user has no
// command line, so the advice names the page's controls (Connect, Start) where the command
// line's names its options; the causes it points at are the same.
#pragma once

#include "run_result.h"

#include <string>

namespace qxweb {

// What the browser the page runs in needs mentioned.
struct BrowserTraits {
    bool linux = false;   // the tty's access is the OS's (the udev rule, the group dialout)
    bool firefox = false; // Web Serial comes from a site-permission add-on
};

// The status line while a run is under way in `stage`: what it does and what not to do.
const char* RunningWords(RunStage stage);

// The status line once the run rests or has ended: the core's line, with a rest at a Continue
// request read as waiting for Continue.
std::string RestingWords(const RunResult& result);

// What to do next after a run that failed or was interrupted; "" after any other outcome. The
// status line beside it already says when the image is incomplete.
std::string Advice(const RunResult& result, const BrowserTraits& browser);

} // namespace qxweb
