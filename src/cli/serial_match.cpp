// The advice for a serial number that matched no connected unit.
#include "serial_match.h"

#include "visible_text.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

namespace qxcli {

namespace {

std::string Folded(const std::string& text) {
    std::string folded = text;
    for (char& ch : folded) {
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    return folded;
}

// Whether exactly one character added, dropped or changed turns `a` into `b`; equal texts are
// no edit apart.
bool OneEditApart(const std::string& a, const std::string& b) {
    const std::string& shorter = a.size() <= b.size() ? a : b;
    const std::string& longer = a.size() <= b.size() ? b : a;
    if (longer.size() - shorter.size() > 1 || a == b) {
        return false;
    }
    std::size_t start = 0;
    while (start < shorter.size() && shorter[start] == longer[start]) {
        ++start;
    }
    // Past the first difference the rest must agree: the shorter text's rest after the changed
    // character (none when one was added), and the longer text's rest after its own.
    const std::size_t skip = shorter.size() == longer.size() ? 1 : 0;
    return shorter.substr(std::min(start + skip, shorter.size())) ==
           longer.substr(std::min(start + 1, longer.size()));
}

} // namespace

std::string CloseSerial(const std::string& wanted, const std::vector<std::string>& connected) {
    const std::string folded = Folded(wanted);
    // The unit asked for may be listed and still not open (held, or failing): it is no hint.
    for (const std::string& serial : connected) {
        if (serial != wanted && Folded(serial) == folded) {
            return serial;
        }
    }
    for (const std::string& serial : connected) {
        if (!wanted.empty() && serial != wanted && OneEditApart(Folded(serial), folded)) {
            return serial;
        }
    }
    return "";
}

std::string SerialNotFoundAdvice(const std::string& wanted,
                                 const std::vector<std::string>& connected) {
    if (connected.empty()) {
        return "";
    }
    const bool listed = std::find(connected.begin(), connected.end(), wanted) != connected.end();
    // Serial numbers come from the devices: shown with their control characters made visible.
    std::string text = (listed ? "the unit with serial number '" + VisibleText(wanted) +
                                     "' is connected but could not be opened"
                               : "no unit with serial number '" + VisibleText(wanted) + "'") +
                       "; connected unit" + (connected.size() == 1 ? "" : "s") + ": ";
    for (std::size_t i = 0; i < connected.size(); ++i) {
        text += (i == 0 ? "" : ", ") + VisibleText(connected[i]);
    }
    const std::string close = listed ? "" : CloseSerial(wanted, connected);
    if (!close.empty()) {
        text += "; did you mean '" + VisibleText(close) + "'? (serial numbers match exactly)";
    }
    return text;
}

} // namespace qxcli
