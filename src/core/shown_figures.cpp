// The shared figures of a run's progress and a unit's place.
#include "shown_figures.h"

#include <cmath>
#include <cstdio>

double ClampedFraction(double fraction) {
    return fraction < 0.0 ? 0.0 : fraction > 1.0 ? 1.0 : fraction;
}

int PercentOf(double fraction) {
    return static_cast<int>(std::floor(ClampedFraction(fraction) * 100.0));
}

int PercentDone(const ProgressEvent& event) {
    return PercentOf(event.overall);
}

int StagePercent(const ProgressEvent& event) {
    // In whole numbers, so that 29 of 100 blocks is 29%, never 28.
    const std::uint32_t done = event.done < event.total ? event.done : event.total;
    return event.total == 0 ? 0 : static_cast<int>(std::uint64_t{done} * 100 / event.total);
}

std::string DurationText(double seconds) {
    const long long whole = seconds > 0.0 ? static_cast<long long>(std::ceil(seconds)) : 0;
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    }
    return text;
}

std::string LocationText(std::uint32_t location) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(location));
    return text;
}

std::string AddressText(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%05X", static_cast<unsigned>(address));
    return text;
}
