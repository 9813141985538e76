// The simulator's settings: the QXSIM_* environment variables and the `NAME=value;...` strings
// of QxSim_Reset, parsed into one Config, and the flash contents each QXSIM_FLASH value stands
// for. README.md documents every setting.
#pragma once

#include "faults.h"
#include "flash.h"
#include "per_unit_path.h"
#include "timing.h"
#include "version_record.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qxsim {

inline constexpr const char* kDefaultDescription = "KVR Vantor Voro";
constexpr std::size_t kMaxDescription = 63;
// The most devices (and units) one simulated bus carries: a shelf of powered hubs.
constexpr std::size_t kMaxDevices = 128;
// A serial number of QXSIM_UNITS: what fits the device list's 16-byte field.
constexpr std::size_t kMaxSerial = 15;
// Prefix of a unit's own settings: QXSIM_UNIT_<serial>.
inline constexpr const char* kUnitSettingPrefix = "QXSIM_UNIT_";

// Version record at the top of the flash (version_record.h).
using qxversion::kVersionAddress;
constexpr std::uint16_t kCurrentVersion = 0x0120;
constexpr std::uint16_t kOldVersion = 0x0110;
// Image offsets that the `old` preset changes (each byte XOR kOldImageMask).
inline constexpr std::uint32_t kOldImageChanges[] = {0x00040, 0x10000, 0x20000};
constexpr std::uint8_t kOldImageMask = 0x5A;

enum class FlashPreset { Erased, Current, Old, Mismatch, Version };

// QXSIM_BRIDGE: the bridge's packets and latency timer delay the replies (bridge_chip.h), or not
// (Off, the timing before the model); NoEventChar models a chip that ignores the event character.
enum class BridgeMode { On, Off, NoEventChar };

struct Config {
    std::vector<std::string> devices{kDefaultDescription};
    FlashPreset flash = FlashPreset::Old;
    std::uint16_t version = kOldVersion; // the record's version for FlashPreset::Version
    std::string flashFile;
    FaultPlan faults;
    Timing timing = Timing::Instant;
    BridgeMode bridge = BridgeMode::On;
    std::string statsFile;
    std::vector<StuckByte> stuck;
    // QXSIM_UNITS: serial numbers of separate units (empty: every device leads to one unit).
    std::vector<std::string> units;
    // QXSIM_UNIT_<serial>: that unit's own settings, as given (checked when applied).
    std::map<std::string, std::string> unitSettings;
    // QXSIM_PLUG: the plug script (empty: every device stays plugged in).
    std::string plugFile;
};

// One unit of the simulated bus with everything that is its own.
struct UnitConfig {
    std::string serial; // empty for the single unit without QXSIM_UNITS
    // The serial number the device list shows and an open by serial number matches (SERIAL):
    // any bytes, empty too; unset, the unit's name in QXSIM_UNITS.
    std::optional<std::string> listedSerial;
    std::string description;
    FlashPreset flash = FlashPreset::Old;
    std::uint16_t version = kOldVersion;
    std::string flashFile;
    std::string statsFile;
    FaultPlan faults;
    std::vector<StuckByte> stuck;
};

// The units that `config` describes: without QXSIM_UNITS one unit with the global settings;
// with it one per serial number, starting from the global settings (flash and statistics files
// get "-<serial>" before their extension) and then the unit's own QXSIM_UNIT_<serial>.
std::vector<UnitConfig> ResolveUnits(const Config& config);

// "dir/flash.bin" + "A1" gives "dir/flash-A1.bin"; "" stays "".
using qxshared::PerUnitPath;

// The names of all settings, which are also the environment variables.
// QXSIM_UNIT_<serial> is read for each serial of QXSIM_UNITS.
inline constexpr const char* kSettingNames[] = {
    "QXSIM_DEVICES", "QXSIM_FLASH", "QXSIM_FLASH_FILE", "QXSIM_FAULTS", "QXSIM_TIMING",
    "QXSIM_BRIDGE",  "QXSIM_STATS", "QXSIM_STUCK",      "QXSIM_UNITS",  "QXSIM_PLUG"};

// Applies one setting. False for an unknown name or a bad value; `config` is then unchanged.
bool ApplySetting(Config& config, std::string_view name, std::string_view value,
                  std::string* error = nullptr);
// Applies `NAME=value` pairs separated by ';' (empty pairs are skipped). All or nothing.
bool ApplySettings(Config& config, std::string_view settings, std::string* error = nullptr);

// Returns the variable's value, or nullptr when it is not set.
using EnvironmentReader = std::function<const char*(const char* name)>;
// Applies every QXSIM_* variable that is set. All or nothing.
bool ApplyEnvironment(Config& config, const EnvironmentReader& read, std::string* error = nullptr);
// The process environment through std::getenv.
const char* ProcessEnvironment(const char* name);

// Fills `flash` with the contents that the preset describes.
void LoadPreset(const Config& config, Flash& flash);
void LoadPreset(const UnitConfig& unit, Flash& flash);

} // namespace qxsim
