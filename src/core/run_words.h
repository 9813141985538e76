// The words a person reads about how a run ended, written once here for every front end (the
// command line, the windows, the station's summary and the records): what a run that found no
// unit should check, and what a run that left an incomplete image asks for.
#pragma once

#include <string>

// Advice for every run that ended after the first erase without a verified image.
inline constexpr const char* kIncompleteImageAdvice =
    "the firmware image is incomplete, update the unit again before use";

// What to check when no unit was found: cable, power, the device list, and this OS's access
// to the device (on Linux the udev rule or the group dialout).
std::string NoUnitHint();
