// The expected logs of whole runs, one file each in tests/golden: what the unit tests, the Wine
// checks, the real-driver scenarios and the fuzz targets' log check compare with. A log is the
// program's user-visible contract, so every blank and dot counts; to change one, change its file.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace golden {

using Lines = std::vector<std::string>;

struct File {
    const char* name; // the file's name without ".log"
    const char* text;
};

inline constexpr File kFiles[] = {
#include "golden_logs.inc"
};

inline Lines SplitLines(std::string_view text) {
    Lines lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

// The lines of tests/golden/<name>.log. An unknown name is the test's own mistake: it aborts.
inline Lines Log(std::string_view name) {
    for (const File& file : kFiles) {
        if (name == file.name) {
            return SplitLines(file.text);
        }
    }
    std::fprintf(stderr, "no expected log tests/golden/%.*s.log\n", static_cast<int>(name.size()),
                 name.data());
    std::abort();
}

// The run's closing line, as every whole run ends.
inline const std::string& ClosingLine() {
    static const std::string line = Log("updated").back();
    return line;
}

// The lines as a program prints them on standard output, each ended by a line break.
inline std::string Joined(const Lines& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

} // namespace golden
