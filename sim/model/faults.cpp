// Fault plan parsing and matching.
#include "faults.h"

#include "frame.h"

namespace qxsim {

namespace {

struct CommandName {
    const char* name;
    std::uint8_t code;
};
constexpr CommandName kCommandNames[] = {
    {"link", kCmdLink}, {"read", kCmdRead}, {"write", kCmdWrite}, {"erase", kCmdErase}};

// Parses 1..max decimal digits without sign or blanks.
bool ParseNumber(std::string_view text, std::uint32_t max, std::uint32_t& value) {
    if (text.empty() || text.size() > 10) {
        return false;
    }
    std::uint64_t result = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        result = result * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (result > max) {
        return false;
    }
    value = static_cast<std::uint32_t>(result);
    return true;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

bool ParseEntry(std::string_view entry, Fault& fault, std::string& error) {
    const std::size_t at = entry.find('@');
    if (at == std::string_view::npos) {
        error = "fault '" + std::string(entry) + "' has no '@'";
        return false;
    }
    std::string_view kind = entry.substr(0, at);
    const std::string_view where = entry.substr(at + 1);

    std::string_view status;
    const std::size_t colon = kind.find(':');
    const bool hasStatus = colon != std::string_view::npos;
    if (hasStatus) {
        status = kind.substr(colon + 1);
        kind = kind.substr(0, colon);
    }

    const FaultKindInfo* info = nullptr;
    for (const FaultKindInfo& candidate : kFaultKinds) {
        if (kind == candidate.name) {
            info = &candidate;
        }
    }
    if (info == nullptr) {
        error = "unknown fault kind '" + std::string(kind) + "'";
        return false;
    }
    fault.kind = info->kind;
    if (hasStatus) {
        if (!info->takesStatus) {
            error = "fault kind '" + std::string(kind) + "' takes no status";
            return false;
        }
        if (!ParseNumber(status, 255, fault.status) || fault.status == 0) {
            error = "bad status '" + std::string(status) + "' (1..255)";
            return false;
        }
    }

    if (where == "all") {
        fault.where = Fault::Where::All;
        return true;
    }
    for (const CommandName& command : kCommandNames) {
        if (where == command.name) {
            fault.where = Fault::Where::Command;
            fault.command = command.code;
            return true;
        }
    }
    if (ParseNumber(where, UINT32_MAX, fault.number) && fault.number != 0) {
        fault.where = Fault::Where::Number;
        return true;
    }
    error =
        "bad request '" + std::string(where) + "' (a number from 1, all, link, read, write, erase)";
    return false;
}

} // namespace

const FaultKindInfo& InfoOf(FaultKind kind) {
    for (const FaultKindInfo& info : kFaultKinds) {
        if (info.kind == kind) {
            return info;
        }
    }
    return kFaultKinds[0];
}

const std::string& FaultKindNames() {
    static const std::string names = [] {
        std::string joined;
        for (const FaultKindInfo& info : kFaultKinds) {
            if (!joined.empty()) {
                joined += ',';
            }
            joined += info.name;
        }
        return joined;
    }();
    return names;
}

bool Fault::Matches(std::uint32_t request, std::uint8_t code) const {
    switch (where) {
    case Where::Number:
        return request == number;
    case Where::All:
        return true;
    case Where::Command:
        return code == command;
    }
    return false;
}

bool FaultPlan::Parse(std::string_view text, std::string& error) {
    std::vector<Fault> parsed;
    std::string problem;
    text = Trim(text);
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view entry = Trim(text.substr(0, comma));
        Fault fault;
        if (entry.empty()) {
            problem = "empty fault entry";
        } else if (ParseEntry(entry, fault, problem)) {
            parsed.push_back(fault);
        }
        if (!problem.empty()) {
            error = problem;
            return false;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        text.remove_prefix(comma + 1);
        if (Trim(text).empty()) {
            error = "empty fault entry";
            return false;
        }
    }
    faults_ = std::move(parsed);
    return true;
}

} // namespace qxsim
