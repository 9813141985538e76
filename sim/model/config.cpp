// Settings parsing and the flash presets.
#include "config.h"

#include "FwRelease.h"

#include <cstdlib>

namespace qxsim {

namespace {

void SetError(std::string* error, std::string text) {
    if (error != nullptr) {
        *error = std::move(text);
    }
}

bool ParseDevices(std::string_view value, std::vector<std::string>& devices, std::string* error) {
    devices.clear();
    if (value.empty() || value == "none") {
        return true;
    }
    for (;;) {
        const std::size_t comma = value.find(',');
        const std::string_view item = value.substr(0, comma);
        if (item.empty() || item.size() > kMaxDescription) {
            SetError(error, "QXSIM_DEVICES: a description must have 1.." +
                                std::to_string(kMaxDescription) + " characters");
            return false;
        }
        if (devices.size() == kMaxDevices) {
            SetError(error, "QXSIM_DEVICES: more than " + std::to_string(kMaxDevices) + " devices");
            return false;
        }
        devices.emplace_back(item);
        if (comma == std::string_view::npos) {
            return true;
        }
        value.remove_prefix(comma + 1);
    }
}

using qxversion::HexDigit;

bool ParseFlash(std::string_view value, Config& config, std::string* error) {
    static constexpr std::string_view kVersionPrefix = "version:";
    if (value.empty() || value == "old") {
        config.flash = FlashPreset::Old;
    } else if (value == "erased") {
        config.flash = FlashPreset::Erased;
    } else if (value == "current") {
        config.flash = FlashPreset::Current;
    } else if (value == "mismatch") {
        config.flash = FlashPreset::Mismatch;
    } else if (value.substr(0, kVersionPrefix.size()) == kVersionPrefix &&
               value.size() == kVersionPrefix.size() + 4) {
        unsigned version = 0;
        for (const char c : value.substr(kVersionPrefix.size())) {
            const int digit = HexDigit(c);
            if (digit < 0) {
                SetError(error, "QXSIM_FLASH: version:XXYY takes four hex digits");
                return false;
            }
            version = version * 16 + static_cast<unsigned>(digit);
        }
        config.flash = FlashPreset::Version;
        config.version = static_cast<std::uint16_t>(version);
    } else {
        SetError(error, "QXSIM_FLASH: '" + std::string(value) +
                            "' is not erased, current, old, mismatch or version:XXYY");
        return false;
    }
    return true;
}

// A decimal or 0x-prefixed hexadecimal number no larger than `max`.
bool ParseUnsigned(std::string_view text, std::uint32_t max, std::uint32_t& value) {
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty() || text.size() > 8) {
        return false;
    }
    std::uint64_t result = 0;
    for (const char c : text) {
        const int digit = HexDigit(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= base) {
            return false;
        }
        result = result * base + static_cast<unsigned>(digit);
    }
    if (result > max) {
        return false;
    }
    value = static_cast<std::uint32_t>(result);
    return true;
}

bool ParseStuck(std::string_view value, std::vector<StuckByte>& stuck, std::string* error) {
    stuck.clear();
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        const std::string_view item = value.substr(0, comma);
        const std::size_t colon = item.find(':');
        std::uint32_t address = 0;
        std::uint32_t byte = 0;
        if (colon == std::string_view::npos ||
            !ParseUnsigned(item.substr(0, colon), kFlashSize - 1, address) ||
            !ParseUnsigned(item.substr(colon + 1), 0xFF, byte)) {
            SetError(error, "QXSIM_STUCK: '" + std::string(item) +
                                "' is not address:value (address below 0x40000, value 0..255)");
            return false;
        }
        stuck.push_back(StuckByte{address, static_cast<std::uint8_t>(byte)});
        if (comma == std::string_view::npos) {
            break;
        }
        value.remove_prefix(comma + 1);
        if (value.empty()) {
            SetError(error, "QXSIM_STUCK: empty entry");
            return false;
        }
    }
    return true;
}

bool ParseUnits(std::string_view value, std::vector<std::string>& units, std::string* error) {
    units.clear();
    if (value.empty()) {
        return true;
    }
    for (;;) {
        const std::size_t comma = value.find(',');
        const std::string_view item = value.substr(0, comma);
        bool plain = !item.empty() && item.size() <= kMaxSerial;
        for (const char c : item) {
            plain = plain && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                              (c >= 'a' && c <= 'z') || c == '-' || c == '_');
        }
        if (!plain) {
            SetError(error, "QXSIM_UNITS: a serial number has 1.." + std::to_string(kMaxSerial) +
                                " letters, digits, '-' or '_'");
            return false;
        }
        if (units.size() == kMaxDevices) {
            SetError(error, "QXSIM_UNITS: more than " + std::to_string(kMaxDevices) + " units");
            return false;
        }
        for (const std::string& known : units) {
            if (known == item) {
                SetError(error, "QXSIM_UNITS: serial number '" + known + "' given twice");
                return false;
            }
        }
        units.emplace_back(item);
        if (comma == std::string_view::npos) {
            return true;
        }
        value.remove_prefix(comma + 1);
    }
}

// A value with `\xNN` for any byte and `\\` for a backslash, so that a setting can give a unit
// control characters, separators or bytes that are no UTF-8. False for another escape.
bool Unescape(std::string_view value, std::string& text) {
    text.clear();
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            text += value[i];
            continue;
        }
        if (i + 1 < value.size() && value[i + 1] == '\\') {
            text += '\\';
            ++i;
            continue;
        }
        if (i + 3 >= value.size() || value[i + 1] != 'x' || qxversion::HexDigit(value[i + 2]) < 0 ||
            qxversion::HexDigit(value[i + 3]) < 0) {
            return false;
        }
        text += static_cast<char>(qxversion::HexDigit(value[i + 2]) * 16 +
                                  qxversion::HexDigit(value[i + 3]));
        i += 3;
    }
    return true;
}

// Applies a unit's own settings, `KEY=value` pairs separated by '|' (';' separates the pairs
// of a QxSim_Reset string). All or nothing.
bool ApplyUnitSettings(UnitConfig& unit, std::string_view settings, std::string* error) {
    UnitConfig changed = unit;
    while (!settings.empty()) {
        const std::size_t bar = settings.find('|');
        const std::string_view pair = settings.substr(0, bar);
        const std::size_t equals = pair.find('=');
        const std::string_view key = pair.substr(0, equals);
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        bool ok = equals != std::string_view::npos;
        if (!ok) {
            SetError(error, "'" + std::string(pair) + "' has no '='");
        } else if (key == "DESCRIPTION") {
            std::string text;
            // A plain ',' is refused as in QXSIM_DEVICES; \x2c gives one.
            ok = value.find(',') == std::string_view::npos && Unescape(value, text) &&
                 !text.empty() && text.size() <= kMaxDescription &&
                 text.find('\0') == std::string::npos;
            if (!ok) {
                SetError(error, "DESCRIPTION must have 1.." + std::to_string(kMaxDescription) +
                                    " bytes and no ',' (\\xNN for any byte but 00, \\\\ for a "
                                    "backslash)");
            }
            changed.description = text;
        } else if (key == "SERIAL") {
            std::string text;
            ok = Unescape(value, text) && text.size() <= kMaxSerial &&
                 text.find('\0') == std::string::npos;
            if (!ok) {
                SetError(error, "SERIAL must have 0.." + std::to_string(kMaxSerial) +
                                    " bytes (\\xNN for any byte but 00, \\\\ for a backslash)");
            }
            changed.listedSerial = text;
        } else if (key == "FLASH") {
            Config scratch;
            ok = ParseFlash(value, scratch, error);
            changed.flash = scratch.flash;
            changed.version = scratch.version;
        } else if (key == "FLASH_FILE") {
            changed.flashFile = std::string(value);
        } else if (key == "FAULTS") {
            std::string problem;
            ok = changed.faults.Parse(value, problem);
            if (!ok) {
                SetError(error, "FAULTS: " + problem);
            }
        } else if (key == "STUCK") {
            ok = ParseStuck(value, changed.stuck, error);
        } else {
            SetError(error, "unknown key '" + std::string(key) +
                                "' (DESCRIPTION, SERIAL, FLASH, FLASH_FILE, FAULTS, STUCK)");
            ok = false;
        }
        if (!ok) {
            return false;
        }
        if (bar == std::string_view::npos) {
            break;
        }
        settings.remove_prefix(bar + 1);
    }
    unit = std::move(changed);
    return true;
}

void PutRecord(Flash& flash, std::uint16_t version) {
    const qxversion::VersionBytes record = qxversion::RecordOf(version);
    flash.Poke(kVersionAddress, record.bytes, sizeof record.bytes);
}

} // namespace

bool ApplySetting(Config& config, std::string_view name, std::string_view value,
                  std::string* error) {
    Config changed = config;
    bool ok = true;
    if (name == "QXSIM_DEVICES") {
        ok = ParseDevices(value, changed.devices, error);
    } else if (name == "QXSIM_FLASH") {
        ok = ParseFlash(value, changed, error);
    } else if (name == "QXSIM_FLASH_FILE") {
        changed.flashFile = std::string(value);
    } else if (name == "QXSIM_FAULTS") {
        std::string problem;
        ok = changed.faults.Parse(value, problem);
        if (!ok) {
            SetError(error, "QXSIM_FAULTS: " + problem);
        }
    } else if (name == "QXSIM_TIMING") {
        if (value.empty() || value == "instant") {
            changed.timing = Timing::Instant;
        } else if (value == "real") {
            changed.timing = Timing::Real;
        } else {
            SetError(error, "QXSIM_TIMING: '" + std::string(value) + "' is not instant or real");
            ok = false;
        }
    } else if (name == "QXSIM_BRIDGE") {
        if (value.empty() || value == "on") {
            changed.bridge = BridgeMode::On;
        } else if (value == "off") {
            changed.bridge = BridgeMode::Off;
        } else if (value == "no-event-char") {
            changed.bridge = BridgeMode::NoEventChar;
        } else {
            SetError(error,
                     "QXSIM_BRIDGE: '" + std::string(value) + "' is not on, off or no-event-char");
            ok = false;
        }
    } else if (name == "QXSIM_STATS") {
        changed.statsFile = std::string(value);
    } else if (name == "QXSIM_STUCK") {
        ok = ParseStuck(value, changed.stuck, error);
    } else if (name == "QXSIM_PLUG") {
        changed.plugFile = std::string(value);
    } else if (name == "QXSIM_UNITS") {
        ok = ParseUnits(value, changed.units, error);
    } else if (name.substr(0, std::string_view(kUnitSettingPrefix).size()) == kUnitSettingPrefix) {
        const std::string serial(name.substr(std::string_view(kUnitSettingPrefix).size()));
        UnitConfig scratch;
        std::string problem;
        ok = ApplyUnitSettings(scratch, value, &problem);
        if (ok) {
            changed.unitSettings[serial] = std::string(value);
        } else {
            SetError(error, std::string(name) + ": " + problem);
        }
    } else {
        SetError(error, "unknown setting '" + std::string(name) + "'");
        ok = false;
    }
    if (ok) {
        config = std::move(changed);
    }
    return ok;
}

bool ApplySettings(Config& config, std::string_view settings, std::string* error) {
    Config changed = config;
    while (!settings.empty()) {
        const std::size_t semicolon = settings.find(';');
        const std::string_view pair = settings.substr(0, semicolon);
        if (!pair.empty()) {
            const std::size_t equals = pair.find('=');
            if (equals == std::string_view::npos) {
                SetError(error, "setting '" + std::string(pair) + "' has no '='");
                return false;
            }
            if (!ApplySetting(changed, pair.substr(0, equals), pair.substr(equals + 1), error)) {
                return false;
            }
        }
        if (semicolon == std::string_view::npos) {
            break;
        }
        settings.remove_prefix(semicolon + 1);
    }
    config = std::move(changed);
    return true;
}

bool ApplyEnvironment(Config& config, const EnvironmentReader& read, std::string* error) {
    Config changed = config;
    for (const char* name : kSettingNames) {
        const char* value = read ? read(name) : nullptr;
        if (value != nullptr && !ApplySetting(changed, name, value, error)) {
            return false;
        }
    }
    for (const std::string& serial : std::vector<std::string>(changed.units)) {
        const std::string name = kUnitSettingPrefix + serial;
        const char* value = read ? read(name.c_str()) : nullptr;
        if (value != nullptr && !ApplySetting(changed, name, value, error)) {
            return false;
        }
    }
    config = std::move(changed);
    return true;
}

std::vector<UnitConfig> ResolveUnits(const Config& config) {
    UnitConfig global;
    global.description = config.devices.empty() ? kDefaultDescription : config.devices.front();
    global.flash = config.flash;
    global.version = config.version;
    global.flashFile = config.flashFile;
    global.statsFile = config.statsFile;
    global.faults = config.faults;
    global.stuck = config.stuck;
    if (config.units.empty()) {
        return {global};
    }
    std::vector<UnitConfig> units;
    for (const std::string& serial : config.units) {
        UnitConfig unit = global;
        unit.serial = serial;
        unit.description = kDefaultDescription;
        unit.flashFile = PerUnitPath(config.flashFile, serial);
        unit.statsFile = PerUnitPath(config.statsFile, serial);
        const auto own = config.unitSettings.find(serial);
        if (own != config.unitSettings.end()) {
            ApplyUnitSettings(unit, own->second, nullptr); // checked when it was applied
        }
        units.push_back(std::move(unit));
    }
    return units;
}

const char* ProcessEnvironment(const char* name) {
    return std::getenv(name);
}

void LoadPreset(const UnitConfig& unit, Flash& flash) {
    Config config;
    config.flash = unit.flash;
    config.version = unit.version;
    LoadPreset(config, flash);
}

void LoadPreset(const Config& config, Flash& flash) {
    flash.EraseAll();
    if (config.flash == FlashPreset::Erased) {
        return;
    }
    flash.Poke(0, FW_IMAGE, FW_IMAGE_SIZE);
    switch (config.flash) {
    case FlashPreset::Current:
        PutRecord(flash, kCurrentVersion);
        break;
    case FlashPreset::Old: {
        std::uint8_t* bytes = flash.Data();
        for (const std::uint32_t offset : kOldImageChanges) {
            bytes[offset] ^= kOldImageMask;
        }
        bytes[FW_IMAGE_SIZE - 1] ^= kOldImageMask;
        PutRecord(flash, kOldVersion);
        break;
    }
    case FlashPreset::Mismatch:
        flash.Data()[FW_IMAGE_SIZE - 1] ^= 0xFF;
        PutRecord(flash, kCurrentVersion);
        break;
    case FlashPreset::Version:
        PutRecord(flash, config.version);
        break;
    case FlashPreset::Erased:
        break;
    }
}

} // namespace qxsim
