// The advice for a serial number that matched no connected unit.
#include "serial_match.h"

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

// Whether one character added, dropped or changed turns `a` into `b`.
bool OneEditApart(const std::string& a, const std::string& b) {
    const std::string& shorter = a.size() <= b.size() ? a : b;
    const std::string& longer = a.size() <= b.size() ? b : a;
    if (longer.size() - shorter.size() > 1) {
        return false;
    }
    std::size_t start = 0;
    while (start < shorter.size() && shorter[start] == longer[start]) {
        ++start;
    }
    const std::size_t skip = shorter.size() == longer.size() ? 1 : 0;
    return shorter.compare(start + skip, std::string::npos, longer, start + 1, std::string::npos) ==
           0;
}

} // namespace

std::string CloseSerial(const std::string& wanted, const std::vector<std::string>& connected) {
    const std::string folded = Folded(wanted);
    for (const std::string& serial : connected) {
        if (serial != wanted && Folded(serial) == folded) {
            return serial;
        }
    }
    for (const std::string& serial : connected) {
        if (!wanted.empty() && OneEditApart(Folded(serial), folded)) {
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
    std::string text = "no unit with serial number '" + wanted + "'; connected unit" +
                       (connected.size() == 1 ? "" : "s") + ": ";
    for (std::size_t i = 0; i < connected.size(); ++i) {
        text += (i == 0 ? "" : ", ") + connected[i];
    }
    const std::string close = CloseSerial(wanted, connected);
    if (!close.empty()) {
        text += "; did you mean '" + close + "'? (serial numbers match exactly)";
    }
    return text;
}

} // namespace qxcli
