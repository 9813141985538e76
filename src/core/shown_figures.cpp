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
