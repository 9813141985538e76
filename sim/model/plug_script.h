// Plug scripts (QXSIM_PLUG): units plugged in and pulled out while processes run. One event per
// line, "WHEN plug SERIAL" or "WHEN unplug SERIAL", where WHEN is
//   1.5     seconds since the script's origin (the first process that loaded it),
//   +0.5    seconds after this serial's previous event,
//   @N      (unplug only) as the Nth request since the unit was plugged in reaches it.
// '#' starts a comment. A unit the script names is unplugged until its first "plug"; each
// serial's events alternate plug and unplug. Pure: times are given, files are the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qxsim {

enum class PlugAction { Plug, Unplug };

struct PlugEvent {
    enum class When { At, After, AtRequest };
    std::string serial;
    PlugAction action = PlugAction::Plug;
    When when = When::At;
    std::int64_t ms = 0;       // At: since the origin; After: since the previous event
    std::uint32_t request = 0; // AtRequest: the request that pulls the unit out
    std::size_t line = 0;
};

// A serial's state at one moment.
struct PlugState {
    bool plugged = true;
    std::uint32_t plugIns = 0; // plug events so far: a new value is a new connection
    // While plugged, when the next event is "@N unplug": its index and N.
    std::optional<std::size_t> pendingEvent;
    std::uint32_t unplugAtRequest = 0;
};

class PlugScript {
  public:
    // Replaces the script. False with "line N: reason" in `error`; the script is then empty.
    bool Parse(std::string_view text, std::string& error);

    const std::vector<PlugEvent>& Events() const { return events_; }
    bool Mentions(const std::string& serial) const;
    // Every serial the script names, in order of first mention.
    std::vector<std::string> Serials() const;

    // When request-triggered events happened: event index -> ms since the origin.
    using Triggered = std::map<std::size_t, std::int64_t>;
    // The state of `serial` at `nowMs` (ms since the origin). A serial the script does not name
    // is always plugged in. An event waits for the one before it: a "plug" never comes before the
    // "unplug" it follows, and nothing after an "@N" event happens until it has been triggered.
    PlugState StateAt(const std::string& serial, std::int64_t nowMs,
                      const Triggered& triggered) const;

  private:
    std::vector<PlugEvent> events_;
};

} // namespace qxsim
