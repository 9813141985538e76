// The plug script's parser and its timeline.
#include "plug_script.h"

#include "config.h"

#include <algorithm>
#include <cctype>

namespace qxsim {

namespace {

constexpr std::int64_t kMaxSeconds = 1000000; // about 11 days

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) {
            ++i;
        }
        if (i > start) {
            words.push_back(line.substr(start, i - start));
        }
    }
    return words;
}

// "1.5" -> 1500; at most three decimals.
bool ParseSeconds(std::string_view text, std::int64_t& ms) {
    const std::size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction =
        dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    if (whole.empty() || fraction.size() > 3 ||
        (dot != std::string_view::npos && fraction.empty())) {
        return false;
    }
    std::int64_t seconds = 0;
    for (const char c : whole) {
        if (c < '0' || c > '9' || seconds > kMaxSeconds) {
            return false;
        }
        seconds = seconds * 10 + (c - '0');
    }
    std::int64_t milli = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const char c = i < fraction.size() ? fraction[i] : '0';
        if (c < '0' || c > '9') {
            return false;
        }
        milli = milli * 10 + (c - '0');
    }
    ms = seconds * 1000 + milli;
    return seconds <= kMaxSeconds;
}

bool ParseCount(std::string_view text, std::uint32_t& count) {
    if (text.empty() || text.size() > 9) {
        return false;
    }
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    count = value;
    return value >= 1;
}

bool PlainSerial(std::string_view serial) {
    return !serial.empty() && serial.size() <= kMaxSerial &&
           std::all_of(serial.begin(), serial.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                      c == '-' || c == '_';
           });
}

} // namespace

bool PlugScript::Parse(std::string_view text, std::string& error) {
    events_.clear();
    std::vector<PlugEvent> events;
    std::map<std::string, bool> plugged;
    std::size_t number = 0;
    const auto fail = [&](const std::string& reason) {
        error = "line " + std::to_string(number) + ": " + reason;
        return false;
    };
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        line = line.substr(0, line.find('#'));
        const std::vector<std::string_view> words = Words(line);
        if (words.empty()) {
            continue;
        }
        if (words.size() != 3) {
            return fail("expected 'WHEN plug SERIAL' or 'WHEN unplug SERIAL'");
        }
        PlugEvent event;
        event.line = number;
        if (words[1] == "plug") {
            event.action = PlugAction::Plug;
        } else if (words[1] == "unplug") {
            event.action = PlugAction::Unplug;
        } else {
            return fail("'" + std::string(words[1]) + "' is not plug or unplug");
        }
        const std::string_view when = words[0];
        if (when[0] == '@') {
            event.when = PlugEvent::When::AtRequest;
            if (!ParseCount(when.substr(1), event.request)) {
                return fail("'" + std::string(when) + "' is not @N with a request number N >= 1");
            }
            if (event.action != PlugAction::Unplug) {
                return fail("only an unplug can wait for a request");
            }
        } else {
            event.when = when[0] == '+' ? PlugEvent::When::After : PlugEvent::When::At;
            if (!ParseSeconds(when[0] == '+' ? when.substr(1) : when, event.ms)) {
                return fail("'" + std::string(when) + "' is not seconds (1.5), +seconds or @N");
            }
        }
        if (!PlainSerial(words[2])) {
            return fail("a serial number has 1.." + std::to_string(kMaxSerial) +
                        " letters, digits, '-' or '_'");
        }
        event.serial = std::string(words[2]);
        bool& in = plugged[event.serial];
        if ((event.action == PlugAction::Plug) == in) {
            return fail(event.serial + (in ? " is already plugged in" : " is not plugged in"));
        }
        in = !in;
        events.push_back(std::move(event));
    }
    events_ = std::move(events);
    return true;
}

bool PlugScript::Mentions(const std::string& serial) const {
    return std::any_of(events_.begin(), events_.end(),
                       [&](const PlugEvent& event) { return event.serial == serial; });
}

std::vector<std::string> PlugScript::Serials() const {
    std::vector<std::string> serials;
    for (const PlugEvent& event : events_) {
        if (std::find(serials.begin(), serials.end(), event.serial) == serials.end()) {
            serials.push_back(event.serial);
        }
    }
    return serials;
}

PlugState PlugScript::StateAt(const std::string& serial, std::int64_t nowMs,
                              const Triggered& triggered) const {
    PlugState state;
    if (!Mentions(serial)) {
        return state;
    }
    state.plugged = false;
    std::int64_t previous = 0;
    for (std::size_t i = 0; i < events_.size(); ++i) {
        const PlugEvent& event = events_[i];
        if (event.serial != serial) {
            continue;
        }
        std::int64_t at = 0;
        if (event.when == PlugEvent::When::AtRequest) {
            const auto found = triggered.find(i);
            if (found == triggered.end() || found->second > nowMs) {
                if (state.plugged) {
                    state.pendingEvent = i;
                    state.unplugAtRequest = event.request;
                }
                return state;
            }
            at = found->second;
        } else {
            at = event.when == PlugEvent::When::At ? event.ms : previous + event.ms;
        }
        at = std::max(at, previous);
        if (at > nowMs) {
            return state;
        }
        previous = at;
        state.plugged = event.action == PlugAction::Plug;
        if (state.plugged) {
            ++state.plugIns;
        }
    }
    return state;
}

} // namespace qxsim
