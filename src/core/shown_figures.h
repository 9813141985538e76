// The figures that every view of a run and of a unit shows alike: the run's percent done, a time
// left, a unit's location in the driver's list and an address in the image. Each front end renders
// them from here so that the terminal, the station, both windows and the page agree to the digit.
#pragma once

#include "run_result.h"

#include <cstdint>
#include <string>

// `fraction` within 0 to 1.
double ClampedFraction(double fraction);
// The whole percent of `fraction`, 0 to 100, rounded down.
int PercentOf(double fraction);
// The whole run's percent done, 0 to 100, rounded down so that 100 means finished.
int PercentDone(const ProgressEvent& event);
// The stage's percent done, 0 to 100, in whole blocks (rounded down).
int StagePercent(const ProgressEvent& event);
// "0:07", "12:30", "1:02:03": the seconds rounded up, so that a line never says 0:00 early.
std::string DurationText(double seconds);
// A D2XX location as the list and the station show it: "0x0012".
std::string LocationText(std::uint32_t location);
// An address in the image as the records and the reasons give it: "0x01F00".
std::string AddressText(std::uint32_t address);
