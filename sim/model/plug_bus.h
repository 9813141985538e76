// The plug script of a process (QXSIM_PLUG) against a clock shared by every process that runs
// it: the first process to load the script takes the current time as the origin and puts it
// into its environment (QXSIM_PLUG_ORIGIN, ms since 1970 UTC), so the workers it starts see
// units come and go at the same moments. A request-triggered unplug happens in the process that
// talks to the unit; it is written to "<script>.events" (one "EVENT MS" line each), which every
// process reads, and which the origin's process empties at the start. The first request of each
// connection is noted there too ("first SERIAL PLUG-IN MS"), for benchmarks of plug-to-request
// latency.
#pragma once

#include "plug_script.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qxsim {

inline constexpr const char* kPlugOriginVariable = "QXSIM_PLUG_ORIGIN";

class PlugBus {
  public:
    // Loads the script. Every serial it names must be in `serials`. False with `error`.
    bool Load(const std::string& path, const std::vector<std::string>& serials, std::string& error);

    PlugState StateOf(const std::string& serial);
    // Records that the request-triggered event happened now.
    void Trigger(std::size_t event);
    // Notes the first request of the serial's `plugIns`th connection, now ("first").
    void NoteFirstRequest(const std::string& serial, std::uint32_t plugIns) {
        Note("first", serial, plugIns);
    }
    // Notes an open of the serial's `plugIns`th connection, now ("open").
    void NoteOpen(const std::string& serial, std::uint32_t plugIns) {
        Note("open", serial, plugIns);
    }
    // Pins the clock at `ms` since the origin (tests); a negative value follows the wall clock.
    void Pin(std::int64_t ms) { pinned_ = ms < 0 ? std::nullopt : std::optional<std::int64_t>(ms); }

  private:
    void Note(const char* what, const std::string& serial, std::uint32_t plugIns);
    std::int64_t NowMs() const;
    void ReadJournal();

    PlugScript script_;
    std::string journal_;
    std::int64_t originMs_ = 0;
    std::optional<std::int64_t> pinned_;
    bool usesRequests_ = false;
    std::uintmax_t journalSize_ = 0;
    PlugScript::Triggered triggered_;
};

} // namespace qxsim
