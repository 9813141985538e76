// What the technician sees in station mode: one line per device (serial number, USB location,
// step, percent done, result) and a running tally, redrawn in place on a terminal; without one,
// plain lines, one per event, are written by the station itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qxcli {

struct StationLine {
    std::string serial;
    std::uint32_t location = 0;
    std::string step;   // "5 Programming Flash Image"; empty when no run is going
    int percent = -1;   // -1: none
    std::string result; // "updating", "updated", "interrupted: ...", "ignored: not a unit", ...
};

struct Tally {
    int updated = 0;
    int upToDate = 0;
    int failed = 0;
    int interrupted = 0;
    double unitsPerHour = 0; // units that reached the closing line, per hour of station time
};

// "QA000112  0x1011  5 Programming Flash Image   63%  updating", cut to `width` - 1 columns
// with "…" as the last (characters). The serial number must be shown text already (UnitName), as
// must `result`.
std::string FormatStationLine(const StationLine& line, std::size_t width);
// "updated 3 | up to date 1 | failed 0 | interrupted 1 | 212.4 units/h"
std::string FormatTally(const Tally& tally);

// Redraws a block of lines in place (cursor up, clear each line).
class LiveBlock {
  public:
    // The text that replaces the previous block with `lines`.
    std::string Redraw(const std::vector<std::string>& lines);

  private:
    std::size_t drawn_ = 0;
};

} // namespace qxcli
