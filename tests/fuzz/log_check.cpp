// Checks the log of a run against the procedure's texts (see log_check.h).
#include "log_check.h"

#include "CUSB_Flash.h"
#include "Cuqxport.h"
#include "platform.h"

#include <cstdio>
#include <set>

namespace qxfuzz {

namespace {

constexpr const char* kEnd = "------------------------ End ------------------------------";
constexpr const char* kDetail = "           > ";

const std::set<std::string>& Messages() {
    static const std::set<std::string> messages = [] {
        std::set<std::string> all;
        char line[CUSBFport::kErrorBufSize];
        for (FT_STATUS status = 0; status < 32; ++status) {
            std::snprintf(line, sizeof line, CUSBFport::StatusText(status), "(unknown)");
            all.insert(line);
        }
        for (const char* description : kDeviceDescriptions) {
            std::snprintf(line, sizeof line, usbmsg::kNotConnected, description);
            all.insert(line);
        }
        std::snprintf(line, sizeof line, usbmsg::kNoDll, plat::DriverFileName());
        all.insert(line);
        for (const char* text :
             {usbmsg::kNoFunctions, usbmsg::kNoDevices, usbmsg::kNoMemory, usbmsg::kNoPort,
              usbmsg::kReadTimeout, usbmsg::kShortRead, usbmsg::kWriteTimeout, uqxmsg::kUnknownType,
              uqxmsg::kNoSof, uqxmsg::kNoEof, uqxmsg::kNack, uqxmsg::kInvalidResponse,
              uqxmsg::kOversized, uqxmsg::kReadLength, uqxmsg::kTransferSize, usbmsg::kAlreadyOpen,
              flashtext::kIllegalState}) {
            all.insert(text);
        }
        return all;
    }();
    return messages;
}

const std::set<std::string>& FixedLines() {
    static const std::set<std::string> lines = {
        "",
        "           > Current Firmware is up-to-date              ",
        "           > Current Firmware is not up-to-date !        ",
        "           > Press 'Continue' to start Firmware update   ",
        "##WARNING##: Do NOT switch off the unit during programming !",
        "##INFO###: The update is only affective after powering down/up !",
        "           > Mismatch between Version nmb and Firmware   ",
        "           > Please REPROGRAM the Firmware again !!      ",
        kEnd,
    };
    return lines;
}

bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Progress dots (". " pieces), then at most one result.
bool IsProgress(const std::string& rest) {
    std::size_t at = 0;
    while (rest.compare(at, 2, ". ") == 0) {
        at += 2;
    }
    const std::string result = rest.substr(at);
    return result.empty() || result == "OK    " || result == "ERROR ";
}

// "--STEP<n>--: " followed by one of the step texts and its progress.
bool IsStepLine(const std::string& line) {
    static const char* const kSteps[] = {
        "Looking for 'Orvo REDU2-QX2' USB device ",
        "Checking USB data communication . . . . . . . ",
        "Checking Firmware Version . . . . . . . . . . ",
        "Programming Firmware Version. . . ",
        "Programming Flash Image ",
        "Verifying Flash Image ",
    };
    if (!StartsWith(line, "--STEP")) {
        return false;
    }
    std::size_t at = 6;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
        ++at;
    }
    if (at == 6 || line.compare(at, 4, "--: ") != 0) {
        return false;
    }
    at += 4;
    for (const char* step : kSteps) {
        const std::string text(step);
        if (line.compare(at, text.size(), text) == 0) {
            return IsProgress(line.substr(at + text.size()));
        }
    }
    return false;
}

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// "           > Version = v<major>.<minor, two hex digits> "
bool IsVersionLine(const std::string& line) {
    const std::string head = std::string(kDetail) + "Version = v";
    if (!StartsWith(line, head)) {
        return false;
    }
    std::size_t at = head.size();
    const std::size_t digits = at;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
        ++at;
    }
    return at > digits && at - digits <= 3 && line.size() == at + 4 && line[at] == '.' &&
           IsHex(line[at + 1]) && IsHex(line[at + 2]) && line[at + 3] == ' ';
}

bool IsDetailWithProgress(const std::string& line) {
    for (const char* head :
         {"           > Erasing Flash . . . ", "           > Programming image "}) {
        if (StartsWith(line, head)) {
            return IsProgress(line.substr(std::string(head).size()));
        }
    }
    return false;
}

} // namespace

bool IsMessage(const std::string& line) {
    return Messages().count(line) != 0;
}

std::string CheckLog(const std::vector<std::string>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const auto where = [&] { return "line " + std::to_string(i + 1) + " '" + line + "': "; };
        const bool known = FixedLines().count(line) != 0 || IsMessage(line) || IsStepLine(line) ||
                           IsVersionLine(line) || IsDetailWithProgress(line);
        if (!known) {
            return where() + "not one of the procedure's texts";
        }
        if (line == kEnd && i + 1 != lines.size()) {
            return where() + "closing line is not the last";
        }
        if (EndsWith(line, "ERROR ")) {
            const bool reason =
                i + 1 < lines.size() &&
                (IsMessage(lines[i + 1]) || StartsWith(lines[i + 1], "           > Mismatch") ||
                 StartsWith(lines[i + 1], "           > Please REPROGRAM"));
            if (!reason) {
                return where() + "ERROR without its reason on the next line";
            }
        }
        if (IsMessage(line) && line != flashtext::kIllegalState &&
            (i == 0 || !EndsWith(lines[i - 1], "ERROR "))) {
            return where() + "message without ERROR on the line before";
        }
    }
    return {};
}

} // namespace qxfuzz
