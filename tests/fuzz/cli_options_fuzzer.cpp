// The command line's option parsing, a pure function: the input is the argument list, split at
// NUL bytes. Besides crashes and sanitizer reports it checks the one rule between options that
// the parser must keep whatever its implementation: --yes and --check exclude each other.
#include "cli_options.h"
#include "scripted_link.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args;
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (!current.empty()) {
        args.push_back(current);
    }

    const qxcli::Options options = qxcli::ParseOptions(args);
    if (!options.error.empty()) {
        return 0;
    }
    if (options.yes && options.check) {
        qxfuzz::Violation("--yes and --check both accepted");
    }
    return 0;
}
