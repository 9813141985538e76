// The words of the windows' status line, beside the buttons: while a run is going, how much of
// it is done and the time it still takes; when it rests or ends, how it stands (StatusLine, with
// the no-unit hint where that helps); and, with more than one unit connected, which one the run
// uses. Each window joins the lines with its own line break.
#pragma once

#include "Cuqxport.h"
#include "run_result.h"

#include <cstddef>
#include <string>
#include <vector>

namespace qxfront {

// The units that the run's open saw.
struct UnitsInView {
    std::string serial;        // the unit the run opened; "" while none is open
    std::size_t connected = 0; // units among the devices the open listed
};

// The port's answers, as the status line shows them: the unit it has open (the list entry the
// open took) and how many units the driver listed.
UnitsInView UnitsInViewOf(const CUSBFport& port);

// "43% done, 0:07 left", or "43% done" while the time left is unknown.
std::string ProgressText(const ProgressEvent& event);

// "Unit QX000112 of 2 connected"; "" with fewer than two units or no unit open.
std::string UnitsText(const UnitsInView& units);

// The status line while a run is going; `event` is null before its first progress.
std::vector<std::string> RunningStatus(const ProgressEvent* event, const UnitsInView& units);

// The status line once the run rests or has ended.
std::vector<std::string> RestingStatus(const RunResult& result, const UnitsInView& units);

// The lines joined with `lineBreak`.
std::string JoinLines(const std::vector<std::string>& lines, const char* lineBreak);

} // namespace qxfront
