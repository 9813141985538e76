// Files the simulator keeps: the flash image that outlives a process (QXSIM_FLASH_FILE) and the
// statistics for benchmarks (QXSIM_STATS). Both are written to a temporary file beside the target
// and renamed over it, so a reader never sees a half-written file.
#pragma once

#include "flash.h"
#include "timing.h"
#include "unit.h"

#include <string>

namespace qxsim {

enum class FlashFileLoad { Loaded, Missing, WrongSize };

// Loads the flash from `path` if it exists and holds exactly kFlashSize bytes.
FlashFileLoad LoadFlashFile(const std::string& path, Flash& flash);
bool SaveFlashFile(const std::string& path, const Flash& flash);
// Whether what is programmed can be kept in the flash file at `path`: false with the reason when
// the file is read-only (no write permission for anyone) or its folder takes no new file.
bool FlashFileWritable(const std::string& path, std::string& reason);

// The statistics as key=value lines: requests, bytes_out, bytes_in, wire_ms, flash_ms, floor_ms
// (wire + flash), bridge_ms (with the bridge model on: how much later the replies reached the
// host than the wire had them) and timing.
std::string FormatStats(const UnitStats& stats, Timing timing);
bool SaveStats(const std::string& path, const UnitStats& stats, Timing timing);

// Writes `size` bytes to `path` through a temporary file and a rename.
bool WriteFileAtomically(const std::string& path, const char* data, std::size_t size);

} // namespace qxsim
