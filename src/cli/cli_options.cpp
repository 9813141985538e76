// Parsing of qxflash's options with CLI11. The parser is built afresh for every call, so parsing
// stays a pure function of the arguments; CLI11's exceptions end here as an error text.
#include "cli_options.h"

#include "CUSB_Flash.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>

namespace qxcli {

namespace {

constexpr const char* kGroupUpdate = "Update";
constexpr const char* kGroupBench = "Service bench";
constexpr const char* kGroupOutput = "Output";
constexpr const char* kGroupGeneral = "General";
const std::string kSwitches[] = {"--yes",     "--check",  "--list",           "--versions",
                                 "--all",     "--watch",  "--json",           "--help",
                                 "--version", "--worker", "--allow-downgrade"};

// The options that take a value, and what the value is called in the messages.
struct ValueOption {
    const char* name;
    const char* what;
    const char* placeholder; // as the help shows it
};
constexpr ValueOption kValueOptions[] = {
    {"--serial", "a serial number", "SN"}, {"--location", "a USB location", "LOC"},
    {"--max", "a number of runs", "N"},    {"--jobs", "a number of workers", "N"},
    {"--log-dir", "a folder", "DIR"},      {"--report", "a file name", "FILE"},
    {"--record", "a file name", "FILE"}};

// The values as the parser hands them over, before they are checked.
struct RawValues {
    std::string max;
    std::string location;
    std::string jobs;
};

// Declares every option on `app`, bound to `options`.
void Declare(CLI::App& app, Options& options, RawValues& raw) {
    app.set_help_flag();
    app.allow_extras();
    app.add_flag("-y,--yes", options.yes, "answer the Continue requests (at most 3 times per unit)")
        ->group(kGroupUpdate);
    app.add_flag("--check", options.check, "check and verify only, never program")
        ->group(kGroupUpdate);
    app.add_flag("--allow-downgrade", options.allowDowngrade,
                 "with --yes, --all or --watch: also program a newer unit")
        ->group(kGroupUpdate);
    app.add_option("--serial", options.serial, "open the unit with this serial number")
        ->type_name("SN")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->group(kGroupUpdate);
    app.add_option("--location", raw.location,
                   "open the unit at this USB location (as --list shows it: 0x1011)")
        ->type_name("LOC")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->group(kGroupUpdate);

    app.add_flag("--list", options.list, "list the FTDI devices and which are units")
        ->group(kGroupBench);
    app.add_flag("--versions", options.versions, "with --list: read each unit's version record")
        ->group(kGroupBench);
    app.add_flag("--all", options.all, "update every connected unit in parallel")
        ->group(kGroupBench);
    app.add_flag("--watch", options.watch, "station: update every unit as it is plugged in")
        ->group(kGroupBench);
    app.add_option("--max", raw.max, "with --watch: end after N finished runs (N >= 1)")
        ->type_name("N")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->group(kGroupBench);
    app.add_option("--jobs", raw.jobs,
                   "with --all or --watch: at most N workers at once (default: every unit)")
        ->type_name("N")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->group(kGroupBench);
    app.add_option("--poll-interval", options.pollMs,
                   "with --watch: look for devices every MS milliseconds (default 250)")
        ->type_name("MS")
        ->group(kGroupBench);
    app.add_option("--log-dir", options.logDir, "with --all or --watch: folder of the unit logs")
        ->type_name("DIR")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->group(kGroupBench);

    app.add_flag("--json", options.json, "one JSON record per unit (or the list)")
        ->group(kGroupOutput);
    app.add_option("--report", options.report, "with --json: records into FILE")
        ->type_name("FILE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->group(kGroupOutput);
    app.add_option("--record", options.recording, "record every driver call into FILE")
        ->type_name("FILE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->group(kGroupOutput);

    app.add_flag("-h,--help", options.help, "show this help")->group(kGroupGeneral);
    app.add_flag("--version", options.version, "show the version")->group(kGroupGeneral);
    // The --all runner starts its workers with it; not for users, so not in the help.
    app.add_flag("--worker", options.worker, "")->group("");
}

// "--jobs -2": a number below 1, not a missing one; the message, or "".
std::string NegativeJobs(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        const std::string& next = args[i + 1];
        if (args[i] == "--jobs" && next.size() > 1 && next[0] == '-' && next[1] >= '0' &&
            next[1] <= '9') {
            return "--jobs takes a whole number of workers from 1 up, not '" + next + "'";
        }
    }
    return "";
}

// A value option without its value ("--serial" last, or followed by another option, or
// "--serial=" with nothing after it); the message, or "".
std::string MissingValue(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        for (const ValueOption& option : kValueOptions) {
            const std::string name = option.name;
            if (args[i] == name + "=") {
                return name + " is empty: give " + option.what;
            }
            const bool last = i + 1 == args.size();
            if (args[i] == name && (last || (args[i + 1].size() > 1 && args[i + 1][0] == '-'))) {
                std::string error = name;
                error.append(" needs ").append(option.what).append(": ").append(name);
                return error.append(" ").append(option.placeholder);
            }
        }
    }
    return "";
}

// A value option given more than once, or given an empty value; the message, or "".
std::string BadValueCount(const CLI::App& app) {
    for (const ValueOption& option : kValueOptions) {
        const CLI::Option* declared = app.get_option(option.name);
        if (declared->count() > 1) {
            return std::string(option.name) + " is given " + std::to_string(declared->count()) +
                   " times: give it once";
        }
        if (declared->count() == 1 && declared->as<std::string>().empty()) {
            return std::string(option.name) + " is empty: give " + option.what;
        }
    }
    return "";
}

// --max N and --jobs N: a whole number of at least 1.
bool ParseMax(const std::string& text, int& max) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    max = std::stoi(text);
    return max >= 1;
}

// --location LOC: 0x1011 as --list shows it, or 4113 as --list --json gives it.
bool ParseLocation(const std::string& text, std::optional<std::uint32_t>& location) {
    const bool hex = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0;
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.size() > (hex ? 8U : 10U) ||
        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
            std::string::npos) {
        return false;
    }
    const unsigned long long value = std::stoull(digits, nullptr, hex ? 16 : 10);
    if (value > 0xFFFFFFFFULL) {
        return false;
    }
    location = static_cast<std::uint32_t>(value);
    return true;
}

// Combinations that make no sense; the first one found, or "".
std::string Conflict(const Options& o) {
    if (o.yes && o.check) {
        return "--yes and --check exclude each other";
    }
    if (o.allowDowngrade && (o.check || o.list || (!o.yes && !o.all && !o.watch))) {
        return "--allow-downgrade needs --yes, --all or --watch (and not --check)";
    }
    if (o.list && (o.yes || o.check || o.all || !o.serial.empty())) {
        return "--list excludes --yes, --check, --all and --serial";
    }
    if (o.versions && !o.list) {
        return "--versions needs --list";
    }
    if (o.all && !o.serial.empty()) {
        return "--all and --serial exclude each other";
    }
    if (o.location && (o.list || o.all || o.watch)) {
        return "--location excludes --list, --all and --watch";
    }
    if (o.worker && ((o.serial.empty() && !o.location) || o.all || o.list)) {
        return "--worker is the runner's own: it needs --serial or --location";
    }
    if (o.watch && (o.all || o.list || !o.serial.empty())) {
        return "--watch excludes --all, --list and --serial";
    }
    if (o.max != 0 && !o.watch) {
        return "--max needs --watch";
    }
    if (o.jobs != 0 && !o.all && !o.watch) {
        return "--jobs needs --all or --watch";
    }
    if (o.pollMs != 0 && !o.watch) {
        return "--poll-interval needs --watch";
    }
    if (o.pollMs != 0 && (o.pollMs < kMinPollMs || o.pollMs > kMaxPollMs)) {
        return "--poll-interval takes " + std::to_string(kMinPollMs) + " to " +
               std::to_string(kMaxPollMs) + " milliseconds";
    }
    if (!o.logDir.empty() && !o.all && !o.watch) {
        return "--log-dir needs --all or --watch";
    }
    if (!o.report.empty() && !o.json) {
        return "--report needs --json";
    }
    if (!o.report.empty() && o.list) {
        return "--report is for update records; --list --json prints to standard output";
    }
    if (!o.report.empty() && !o.recording.empty() &&
        std::filesystem::path(o.report).lexically_normal() ==
            std::filesystem::path(o.recording).lexically_normal()) {
        return "--report and --record name one file: give each its own";
    }
    if (o.serial.size() > kMaxSerial) {
        return "--serial takes at most " + std::to_string(kMaxSerial) +
               " bytes, the longest serial number a bridge can carry";
    }
    return "";
}

} // namespace

Options ParseOptions(const std::vector<std::string>& args) {
    // A switch takes no value: "--yes=3" is not "--yes", nor "-y=3" "-y".
    for (const std::string& arg : args) {
        const std::size_t equals = arg.find('=');
        const bool shortWithValue = arg.size() > 1 && arg[0] == '-' && arg[1] != '-' &&
                                    equals != std::string::npos; // "-y=3": no short one takes one
        if (shortWithValue || (arg.rfind("--", 0) == 0 && equals != std::string::npos &&
                               std::find(std::begin(kSwitches), std::end(kSwitches),
                                         arg.substr(0, equals)) != std::end(kSwitches))) {
            Options failed;
            failed.error = "unknown option '" + arg + "'";
            return failed;
        }
    }
    std::string missing = NegativeJobs(args);
    if (missing.empty()) {
        missing = MissingValue(args);
    }
    if (!missing.empty()) {
        Options failed;
        failed.error = missing;
        return failed;
    }
    Options options;
    RawValues raw;
    CLI::App app{"qxflash"};
    Declare(app, options, raw);
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        Options failed;
        failed.error = e.what();
        return failed;
    } catch (const std::exception& e) {
        Options failed;
        failed.error = e.what();
        return failed;
    }
    const std::vector<std::string> extras = app.remaining();
    if (!extras.empty()) {
        const std::string& arg = extras.front();
        Options failed;
        failed.error = (arg.size() > 1 && arg[0] == '-') ? "unknown option '" + arg + "'"
                                                         : "unexpected argument '" + arg + "'";
        return failed;
    }
    std::string bad = BadValueCount(app);
    if (bad.empty() && !raw.max.empty() && !ParseMax(raw.max, options.max)) {
        bad = "--max takes a whole number of runs from 1 up, not '" + raw.max + "'";
    }
    if (bad.empty() && !raw.location.empty() && !ParseLocation(raw.location, options.location)) {
        bad = "--location takes a USB location as --list shows it (0x1011), not '" + raw.location +
              "'";
    }
    if (bad.empty() && !raw.jobs.empty() && !ParseMax(raw.jobs, options.jobs)) {
        bad = "--jobs takes a whole number of workers from 1 up, not '" + raw.jobs + "'";
    }
    if (!bad.empty()) {
        Options failed;
        failed.error = bad;
        return failed;
    }
    const std::string conflict = Conflict(options);
    if (!conflict.empty()) {
        Options failed;
        failed.error = conflict;
        return failed;
    }
    return options;
}

std::string HelpText() {
    Options ignored;
    RawValues ignoredRaw;
    CLI::App app{"", "qxflash"};
    Declare(app, ignored, ignoredRaw);
    app.get_formatter()->column_width(18);
    std::string help = app.help();
    const std::string about =
        std::string("\nUpdates the firmware of an Orvo MADI-QX to ") + FW_VERSION_TEXT + " (" +
        FW_DATE_TEXT +
        ").\n"
        "The log goes to standard output, questions and notes to standard error.\n"
        "With --json and no --report the records take standard output, and the log\n"
        "(with --all: the status lines and the summary) goes to standard error.\n"
        "--all starts one worker per unit (qxflash --serial SN) and writes each unit's\n"
        "log to DIR/SN.log and its JSON record to DIR/SN.json (default DIR:\n"
        "qxflash-YYYYmmdd-HHMMSS); without --yes or --check it checks all units first\n"
        "and asks once on a terminal.\n"
        "--list --versions reads each unit's version record only; --check verifies the\n"
        "image in the unit.\n"
        "--watch updates every unit as it is plugged in, once per plug-in, each in a\n"
        "worker of its own, until Ctrl+C or --max N finished runs (a unit updated\n"
        "again after a replug counts again); without --yes or --check it asks once on\n"
        "a terminal and refuses without one.\n"
        "--jobs N (with --all or --watch) runs at most N workers at once, for a small\n"
        "PC: the units beyond them wait their turn, in order, shown as waiting.\n";
    const std::size_t firstLineEnd = help.find('\n');
    help.insert(firstLineEnd == std::string::npos ? help.size() : firstLineEnd + 1, about);
    help += "Exit status: 0 the run reached its closing line (with --all: every unit did),\n"
            "1 it failed (an error, or no verified image after the last attempt),\n"
            "2 it stopped at a Continue request that was not answered, 3 refused (the unit\n"
            "is newer than the release; --allow-downgrade programs it), 64 bad usage,\n"
            "73 an output file cannot be written (nothing was done), 130 interrupted.\n";
    return help;
}

RunMode ModeOf(const Options& options) {
    return options.check ? RunMode::Check : options.yes ? RunMode::Program : RunMode::Ask;
}

const char* ModeSwitch(RunMode mode) {
    switch (mode) {
    case RunMode::Program:
        return "--yes";
    case RunMode::Check:
        return "--check";
    case RunMode::Ask:
        break;
    }
    return "";
}

} // namespace qxcli
