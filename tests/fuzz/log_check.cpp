// Checks the log of a run against the procedure's texts (see log_check.h), which it takes from
// the expected logs of tests/golden where they are whole lines.
#include "log_check.h"

#include "CUSB_Flash.h"
#include "Cuqxport.h"
#include "golden.h"
#include "platform.h"

#include <cstdio>
#include <set>

namespace qxfuzz {

namespace {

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

bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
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

// A step line with its number as "#": "--STEP#--: ...".
std::string WithoutStepNumber(const std::string& line) {
    if (!StartsWith(line, "--STEP")) {
        return line;
    }
    std::size_t at = 6;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
        ++at;
    }
    if (at == 6 || line.compare(at, 4, "--: ") != 0) {
        return line;
    }
    return "--STEP#" + line.substr(at);
}

std::string WithoutResult(const std::string& line) {
    for (const char* result : {"OK    ", "ERROR "}) {
        if (EndsWith(line, result)) {
            return line.substr(0, line.size() - 6);
        }
    }
    return line;
}

// The procedure's texts as the expected logs show them, step numbers left out: the lines without
// a result, the lines with one (without it: the text and all of its progress dots), the lines
// that follow an ERROR (the reasons), and the closing line.
struct Texts {
    std::set<std::string> plain;
    std::set<std::string> withResult;
    std::set<std::string> reasons;
    std::string closing;
};

const Texts& ExpectedTexts() {
    static const Texts texts = [] {
        Texts all;
        for (const golden::File& file : golden::kFiles) {
            const golden::Lines lines = golden::SplitLines(file.text);
            for (std::size_t i = 0; i < lines.size(); ++i) {
                const std::string line = WithoutStepNumber(lines[i]);
                if (EndsWith(line, "ERROR ") && i + 1 < lines.size()) {
                    all.reasons.insert(lines[i + 1]);
                }
                if (IsMessage(line) || IsVersionLine(line)) {
                    continue;
                }
                (WithoutResult(line) != line ? all.withResult : all.plain)
                    .insert(WithoutResult(line));
            }
        }
        all.closing = golden::ClosingLine();
        return all;
    }();
    return texts;
}

// One of the expected logs' lines; or, for a line that they show with a result, the same line
// cut short after any of its dots (a step that failed), with no result or with ERROR. A line with
// OK must match whole, and no line may have more dots than the expected one.
bool IsExpectedText(const std::string& raw) {
    const std::string line = WithoutStepNumber(raw);
    const Texts& texts = ExpectedTexts();
    if (texts.plain.count(line) != 0) {
        return true;
    }
    const std::string cut = WithoutResult(line);
    if (EndsWith(line, "OK    ")) {
        return texts.withResult.count(cut) != 0;
    }
    for (const std::string& full : texts.withResult) {
        if (!cut.empty() && cut.back() == ' ' && StartsWith(full, cut)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool IsMessage(const std::string& line) {
    return Messages().count(line) != 0;
}

std::string CheckLog(const std::vector<std::string>& lines) {
    const Texts& texts = ExpectedTexts();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const auto where = [&] { return "line " + std::to_string(i + 1) + " '" + line + "': "; };
        if (!IsMessage(line) && !IsVersionLine(line) && !IsExpectedText(line)) {
            return where() + "not one of the procedure's texts";
        }
        if (line == texts.closing && i + 1 != lines.size()) {
            return where() + "closing line is not the last";
        }
        if (EndsWith(line, "ERROR ")) {
            const bool reason = i + 1 < lines.size() &&
                                (IsMessage(lines[i + 1]) || texts.reasons.count(lines[i + 1]) != 0);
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
