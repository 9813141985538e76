// Checks as GoogleTest failures, and line comparison.
#include "checks.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace wt {

namespace {
std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}
} // namespace

bool Expect(bool ok, const std::string& name, const std::string& detail) {
    if (!ok) {
        ADD_FAILURE() << name << (detail.empty() ? "" : ": ") << detail;
    }
    return ok;
}

bool ExpectEqual(const std::string& actual, const std::string& expected, const std::string& name) {
    return Expect(actual == expected, name,
                  "got " + Quoted(actual) + ", expected " + Quoted(expected));
}

bool ExpectEqual(long long actual, long long expected, const std::string& name) {
    return Expect(actual == expected, name,
                  "got " + std::to_string(actual) + ", expected " + std::to_string(expected));
}

bool ExpectLines(const std::vector<std::string>& actual, const std::vector<std::string>& expected,
                 const std::string& name) {
    const std::size_t common = std::min(actual.size(), expected.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (actual[i] != expected[i]) {
            return Expect(false, name,
                          "line " + std::to_string(i + 1) + " is " + Quoted(actual[i]) +
                              ", expected " + Quoted(expected[i]));
        }
    }
    if (actual.size() != expected.size()) {
        const bool longer = actual.size() > expected.size();
        return Expect(false, name,
                      std::to_string(actual.size()) + " lines, expected " +
                          std::to_string(expected.size()) +
                          (longer ? "; first extra line " + Quoted(actual[common])
                                  : "; first missing line " + Quoted(expected[common])));
    }
    return Expect(true, name);
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::size_t lineEnd = end;
        if (lineEnd > start && text[lineEnd - 1] == '\r') {
            --lineEnd;
        }
        lines.push_back(text.substr(start, lineEnd - start));
        start = end + 1;
    }
    return lines;
}

} // namespace wt
