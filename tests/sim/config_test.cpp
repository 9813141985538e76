// Settings strings, the environment, and the flash contents of each QXSIM_FLASH value.
#include "FwRelease.h"
#include "config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

using qxsim::Config;
using qxsim::FlashPreset;

// Reads the variables from `env` in place of the process environment.
qxsim::EnvironmentReader ReaderOf(const std::map<std::string, std::string>& env) {
    // The lambda captures `env` by reference, so the map has to outlive the reader; passing a
    // temporary map would leave it dangling. A missing key gives nullptr, which stands for an
    // unset variable and differs from one that is set to an empty string.
    return [&env](const char* name) -> const char* {
        const auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
}

// Other tests lean on these defaults: Old flash and Instant timing are the values they expect
// where a setting was left out or refused.
TEST(Config, DefaultsAreOneDeviceOldFlashInstantNoFaults) {
    const Config config;
    ASSERT_EQ(config.devices.size(), 1u);
    EXPECT_EQ(config.devices[0], "KVR Vantor Voro");
    EXPECT_EQ(config.flash, FlashPreset::Old);
    EXPECT_EQ(config.timing, qxsim::Timing::Instant);
    EXPECT_TRUE(config.faults.Empty());
    EXPECT_TRUE(config.flashFile.empty());
    EXPECT_TRUE(config.statsFile.empty());
}

TEST(Config, SettingsStringSetsEveryField) {
    Config config;
    std::string error;
    // Semicolons separate settings and the last one may be followed by nothing; commas split only
    // inside a value, so this gives two devices and two faults. Spaces in a device name are kept,
    // and the version's hex digits may be lower case: 01a0 is read as 0x01A0.
    ASSERT_TRUE(qxsim::ApplySettings(config,
                                     "QXSIM_DEVICES=Quellordan Orvo REDU2-QX2,Other;"
                                     "QXSIM_FLASH=version:01a0;QXSIM_FLASH_FILE=/tmp/f=1.bin;"
                                     "QXSIM_FAULTS=nack@2,vanish@erase;QXSIM_TIMING=real;"
                                     "QXSIM_STATS=s.txt;",
                                     &error))
        << error;
    ASSERT_EQ(config.devices.size(), 2u);
    EXPECT_EQ(config.devices[0], "Quellordan Orvo REDU2-QX2");
    EXPECT_EQ(config.devices[1], "Other");
    EXPECT_EQ(config.flash, FlashPreset::Version);
    EXPECT_EQ(config.version, 0x01A0);
    EXPECT_EQ(config.flashFile, "/tmp/f=1.bin"); // split at the first '=' only
    EXPECT_EQ(config.faults.Faults().size(), 2u);
    EXPECT_EQ(config.timing, qxsim::Timing::Real);
    EXPECT_EQ(config.statsFile, "s.txt");
}

TEST(Config, BridgeIsOnUnlessTurnedOff) {
    Config config;
    EXPECT_EQ(config.bridge, qxsim::BridgeMode::On);
    // One Config goes through all the rows, so their order matters. "off" comes before both
    // "no-event-char" and the empty value, which shows that an empty value switches back to On and
    // does not merely keep what was there.
    const std::pair<const char*, qxsim::BridgeMode> values[] = {
        {"off", qxsim::BridgeMode::Off},
        {"no-event-char", qxsim::BridgeMode::NoEventChar},
        {"on", qxsim::BridgeMode::On},
        {"off", qxsim::BridgeMode::Off},
        {"", qxsim::BridgeMode::On}};
    for (const auto& [value, mode] : values) {
        ASSERT_TRUE(qxsim::ApplySetting(config, "QXSIM_BRIDGE", value)) << value;
        EXPECT_EQ(config.bridge, mode) << value;
    }
}

TEST(Config, StuckCellsTakeDecimalOrHex) {
    Config config;
    std::string error;
    // Each entry is address:value, and each number picks its own base: 4 with 0xFF, then 0x3FFFF
    // with 18. 0x3FFFF is the last address accepted; ConfigInvalid has 0x40000 refused.
    ASSERT_TRUE(qxsim::ApplySetting(config, "QXSIM_STUCK", "4:0xFF,0x3FFFF:18", &error)) << error;
    ASSERT_EQ(config.stuck.size(), 2u);
    EXPECT_EQ(config.stuck[0].address, 4u);
    EXPECT_EQ(config.stuck[0].value, 0xFF);
    EXPECT_EQ(config.stuck[1].address, 0x3FFFFu);
    EXPECT_EQ(config.stuck[1].value, 18);
    // The config still holds the two cells from above, so this shows that an empty value clears
    // the list.
    ASSERT_TRUE(qxsim::ApplySetting(config, "QXSIM_STUCK", ""));
    EXPECT_TRUE(config.stuck.empty());
}

struct DevicesCase {
    const char* value;
    std::size_t count;
};

class ConfigDevices : public testing::TestWithParam<DevicesCase> {};

// A new Config already holds one default device. A count of 0 therefore means the default was
// removed, and 3 for "A,B,C" means the list replaces it; appending would give 4.
TEST_P(ConfigDevices, NoneOrEmptyMeansNoDevice) {
    Config config;
    ASSERT_TRUE(qxsim::ApplySetting(config, "QXSIM_DEVICES", GetParam().value));
    EXPECT_EQ(config.devices.size(), GetParam().count);
}

INSTANTIATE_TEST_SUITE_P(Values, ConfigDevices,
                         testing::Values(DevicesCase{"none", 0}, DevicesCase{"", 0},
                                         DevicesCase{"A", 1}, DevicesCase{"A,B,C", 3}));

class ConfigInvalid : public testing::TestWithParam<const char*> {};

TEST_P(ConfigInvalid, IsRejectedWithAMessageAndChangesNothing) {
    Config config;
    // Flash is first moved off its default, Old. If a refused string reset the config to its
    // defaults, the check for Current below would catch it, where a check for Old could not.
    ASSERT_TRUE(qxsim::ApplySettings(config, "QXSIM_FLASH=current"));
    std::string error;
    // The valid timing setting stands in front of the bad one, so code that applied settings as it
    // read them would leave Real behind. A settings string is applied whole or not at all.
    EXPECT_FALSE(
        qxsim::ApplySettings(config, std::string("QXSIM_TIMING=real;") + GetParam(), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(config.flash, FlashPreset::Current);
    EXPECT_EQ(config.timing, qxsim::Timing::Instant); // the valid part before is not applied
}

// Most rows sit just past a rule: a version takes exactly four hex digits, a stuck value must fit
// a byte (256 does not), and names and values are case-sensitive. The 64-character device name is
// joined to "QXSIM_DEVICES=" because no comma stands between the literals; with one, the empty
// list would be a row of its own, and that is valid. The QXSIM_UNIT_A rows are refused although no
// QXSIM_UNITS lists A.
INSTANTIATE_TEST_SUITE_P(
    Settings, ConfigInvalid,
    testing::Values("QXSIM_FLASH=new", "QXSIM_FLASH=version:120", "QXSIM_FLASH=version:12g0",
                    "QXSIM_FLASH=version:01200", "QXSIM_TIMING=slow", "QXSIM_FAULTS=nack@0",
                    "QXSIM_DEVICES=A,,B", "QXSIM_DEVICES=,A",
                    "QXSIM_DEVICES=" // 64 characters: one too many
                    "0123456789012345678901234567890123456789012345678901234567890123",
                    "QXSIM_FLASH", "QXSIM_COLOUR=red", "qxsim_flash=old", "QXSIM_FLASH =old",
                    "QXSIM_STUCK=0x40000:0", "QXSIM_STUCK=1:256", "QXSIM_STUCK=1",
                    "QXSIM_STUCK=1:", "QXSIM_STUCK=0x:1", "QXSIM_STUCK=1:2,", "QXSIM_STUCK=-1:2",
                    "QXSIM_UNITS=A,A", "QXSIM_UNITS=A B", "QXSIM_UNITS=A,,B",
                    "QXSIM_UNITS=0123456789ABCDEF", // 16 characters: one too many
                    "QXSIM_UNIT_A=COLOUR=red", "QXSIM_UNIT_A=FLASH=new", "QXSIM_UNIT_A=FLASH",
                    "QXSIM_UNIT_A=FAULTS=nack@0", "QXSIM_UNIT_A=DESCRIPTION=",
                    "QXSIM_UNIT_A=DESCRIPTION=a,b", "QXSIM_UNIT_A=FLASH=old|STUCK=1",
                    "QXSIM_BRIDGE=yes", "QXSIM_BRIDGE=On", "QXSIM_UNIT_A=SERIAL=0123456789ABCDEF",
                    "QXSIM_UNIT_A=SERIAL=\\x00", "QXSIM_UNIT_A=SERIAL=\\x1",
                    "QXSIM_UNIT_A=SERIAL=\\q", "QXSIM_UNIT_A=DESCRIPTION=\\xzz"));

// A unit's listed serial number and description may hold any byte but 00, escaped.
TEST(ConfigUnits, SerialAndDescriptionTakeEscapedBytes) {
    Config config;
    std::string error;
    // The doubled backslashes are C++ escapes, so the parser sees \x1b, \\, \x2c, \x7c and \xff.
    // An escape takes exactly two hex digits: in \x2cb the b is a plain letter. Comma and bar must
    // be escaped here, since a raw comma in a description is refused and a raw bar starts the
    // unit's next setting.
    ASSERT_TRUE(qxsim::ApplySettings(
        config,
        "QXSIM_UNITS=A,B,C;QXSIM_UNIT_A=SERIAL=\\x1b[2J\\\\|DESCRIPTION=a\\x2cb\\x7c\\xff;"
        "QXSIM_UNIT_B=SERIAL=",
        &error))
        << error;
    const std::vector<qxsim::UnitConfig> units = qxsim::ResolveUnits(config);
    ASSERT_EQ(units.size(), 3u);
    // The name from QXSIM_UNITS stays the unit's serial; SERIAL= changes only the listed one.
    EXPECT_EQ(units[0].serial, "A");
    EXPECT_EQ(units[0].listedSerial, std::optional<std::string>("\x1b[2J\\"));
    EXPECT_EQ(units[0].description, "a,b|\xff");
    // An empty listed serial and none at all are different states: B set SERIAL= to nothing, while
    // C never set it and so holds no value.
    EXPECT_EQ(units[1].listedSerial, std::optional<std::string>(""));
    EXPECT_FALSE(units[2].listedSerial.has_value());
}

// A bus of as many devices or units as a shelf of hubs: up to the limit, and no further.
struct BusSizeCase {
    // The full variable name. It also decides which list is counted and which word, units or
    // devices, ends the expected message.
    const char* name;
    std::size_t count;
    bool accepted;
};

class ConfigBusSize : public testing::TestWithParam<BusSizeCase> {};

TEST_P(ConfigBusSize, TakesUpToTheLimit) {
    const BusSizeCase& c = GetParam();
    std::string list;
    for (std::size_t i = 0; i < c.count; ++i) {
        // Builds "U1,U2,U3" for a count of 3. The names have to differ, because QXSIM_UNITS
        // refuses a repeated one and the case would then fail for the wrong reason.
        list += (i == 0 ? "U" : ",U") + std::to_string(i + 1);
    }
    Config config;
    std::string error;
    EXPECT_EQ(qxsim::ApplySettings(config, std::string(c.name) + "=" + list, &error), c.accepted);
    if (c.accepted) {
        EXPECT_EQ(std::string(c.name) == "QXSIM_UNITS" ? config.units.size()
                                                       : config.devices.size(),
                  c.count);
    } else {
        // The whole message is compared, so a change to its wording or to the way the limit is
        // printed has to be made here too.
        EXPECT_EQ(error, std::string(c.name) + ": more than " + std::to_string(qxsim::kMaxDevices) +
                             (std::string(c.name) == "QXSIM_UNITS" ? " units" : " devices"));
    }
}

// For each variable the limit itself is accepted and one more is refused, which pins the boundary
// from both sides.
INSTANTIATE_TEST_SUITE_P(Limits, ConfigBusSize,
                         testing::Values(BusSizeCase{"QXSIM_UNITS", 64, true},
                                         BusSizeCase{"QXSIM_UNITS", qxsim::kMaxDevices, true},
                                         BusSizeCase{"QXSIM_UNITS", qxsim::kMaxDevices + 1, false},
                                         BusSizeCase{"QXSIM_DEVICES", 64, true},
                                         BusSizeCase{"QXSIM_DEVICES", qxsim::kMaxDevices, true},
                                         BusSizeCase{"QXSIM_DEVICES", qxsim::kMaxDevices + 1,
                                                     false}));

// What each unit of QXSIM_UNITS gets: the global settings, its own files, then its own settings.
TEST(ConfigUnits, EachUnitStartsFromTheGlobalSettingsAndAppliesItsOwn) {
    Config config;
    std::string error;
    // B's settings come before QXSIM_UNITS and before the global flash and faults, so the result
    // can't depend on the order in the string. Inside a unit's value the bar separates settings,
    // which leaves the comma free for the fault list.
    ASSERT_TRUE(qxsim::ApplySettings(
        config,
        "QXSIM_UNIT_B=FLASH=current|FAULTS=nack@2,noreply@5|DESCRIPTION=Quellordan Orvo "
        "REDU2-QX2;QXSIM_UNITS=A,B,C;QXSIM_FLASH=erased;QXSIM_FAULTS=vanish@9;"
        "QXSIM_FLASH_FILE=/tmp/d.x/flash.bin;QXSIM_STATS=stats;QXSIM_UNIT_C=FLASH_FILE=/tmp/c|"
        "STUCK=4:0xFF",
        &error))
        << error;
    const std::vector<qxsim::UnitConfig> units = qxsim::ResolveUnits(config);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0].serial, "A");
    EXPECT_EQ(units[0].description, "KVR Vantor Voro");
    EXPECT_EQ(units[0].flash, FlashPreset::Erased);
    // The derived name puts -A before .bin; the dot in the folder d.x is not taken for an
    // extension.
    EXPECT_EQ(units[0].flashFile, "/tmp/d.x/flash-A.bin");
    EXPECT_EQ(units[0].statsFile, "stats-A");
    EXPECT_EQ(units[0].faults.Faults().size(), 1u);
    EXPECT_EQ(units[1].description, "Quellordan Orvo REDU2-QX2");
    EXPECT_EQ(units[1].flash, FlashPreset::Current);
    // B's two faults replace the global vanish@9; added to it they would make three.
    EXPECT_EQ(units[1].faults.Faults().size(), 2u);
    EXPECT_EQ(units[1].flashFile, "/tmp/d.x/flash-B.bin");
    // A path the unit sets itself is used as written, without the serial: /tmp/c, not /tmp/c-C.
    EXPECT_EQ(units[2].flashFile, "/tmp/c");
    ASSERT_EQ(units[2].stuck.size(), 1u);
    EXPECT_EQ(units[2].stuck[0].address, 4u);
}

TEST(ConfigUnits, WithoutUnitsThereIsOneUnitWithTheGlobalSettings) {
    Config config;
    ASSERT_TRUE(qxsim::ApplySettings(config, "QXSIM_FLASH=current;QXSIM_FLASH_FILE=f.bin"));
    const std::vector<qxsim::UnitConfig> units = qxsim::ResolveUnits(config);
    ASSERT_EQ(units.size(), 1u);
    // With no units listed the serial is empty and the file name stays f.bin, with no suffix
    // added.
    EXPECT_EQ(units[0].serial, "");
    EXPECT_EQ(units[0].flash, FlashPreset::Current);
    EXPECT_EQ(units[0].flashFile, "f.bin");
}

TEST(ConfigUnits, TheEnvironmentGivesEachUnitItsOwnVariable) {
    // QX3 is given a value that would be refused if it were read, so success below proves that
    // only the listed units' variables are looked up.
    const std::map<std::string, std::string> env = {{"QXSIM_UNITS", "QX1,QX2"},
                                                    {"QXSIM_UNIT_QX2", "FLASH=version:0101"},
                                                    {"QXSIM_UNIT_QX3", "FLASH=nonsense"}};
    Config config;
    std::string error;
    ASSERT_TRUE(qxsim::ApplyEnvironment(config, ReaderOf(env), &error))
        << error; // QX3 is not a unit, so its variable is not read
    const std::vector<qxsim::UnitConfig> units = qxsim::ResolveUnits(config);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].flash, FlashPreset::Old);
    EXPECT_EQ(units[1].flash, FlashPreset::Version);
    EXPECT_EQ(units[1].version, 0x0101);
}

TEST(ConfigUnits, PerUnitPathInsertsTheSerialBeforeTheExtension) {
    // An empty path stays empty and does not become "-A", so a file that was not asked for stays
    // that way.
    EXPECT_EQ(qxsim::PerUnitPath("", "A"), "");
    EXPECT_EQ(qxsim::PerUnitPath("flash.bin", "A"), "flash-A.bin");
    EXPECT_EQ(qxsim::PerUnitPath("flash", "A"), "flash-A");
    EXPECT_EQ(qxsim::PerUnitPath("d.x/flash", "A"), "d.x/flash-A");
    EXPECT_EQ(qxsim::PerUnitPath("d\\x.y\\f.bin", "A"), "d\\x.y\\f-A.bin");
}

TEST(ConfigEnvironment, ReadsEveryVariableAndIgnoresUnsetOnes) {
    const std::map<std::string, std::string> env = {{"QXSIM_DEVICES", "X"},
                                                    {"QXSIM_FLASH", "erased"},
                                                    {"QXSIM_STATS", "stats.txt"},
                                                    {"QXSIM_STUCK", "4:0xFF"}};
    Config config;
    std::string error;
    ASSERT_TRUE(qxsim::ApplyEnvironment(config, ReaderOf(env), &error)) << error;
    EXPECT_EQ(config.devices, std::vector<std::string>{"X"});
    EXPECT_EQ(config.flash, FlashPreset::Erased);
    EXPECT_EQ(config.statsFile, "stats.txt");
    EXPECT_EQ(config.stuck.size(), 1u);
    // QXSIM_TIMING is not in the map, so the reader returns nullptr for it and the default stays.
    EXPECT_EQ(config.timing, qxsim::Timing::Instant);
}

TEST(ConfigEnvironment, AMalformedVariableIsReportedByName) {
    Config config;
    std::string error;
    EXPECT_FALSE(qxsim::ApplyEnvironment(
        config,
        [](const char* name) -> const char* {
            // Every other variable reads as unset, so the error can only come from this one.
            return std::strcmp(name, "QXSIM_FAULTS") == 0 ? "explode@1" : nullptr;
        },
        &error));
    EXPECT_NE(error.find("QXSIM_FAULTS"), std::string::npos) << error;
}

// The version record at 0x3FFFC and whether the image region equals FW_IMAGE.
struct PresetCase {
    const char* value;
    // The first two bytes are the same in each written record; the last two are the version, high
    // byte first: version:0209 gives 02 09.
    std::uint8_t record[4];
    // Not looked at when `erased` is true, since the test returns before it compares the image.
    bool imageIntact;
    bool erased;
};

class ConfigPreset : public testing::TestWithParam<PresetCase> {};

TEST_P(ConfigPreset, FillsImageAndVersionRecord) {
    const PresetCase& c = GetParam();
    Config config;
    ASSERT_TRUE(qxsim::ApplySetting(config, "QXSIM_FLASH", c.value));
    qxsim::Flash flash;
    // Filled with 0x00 and not 0xFF, so that a byte the preset failed to erase can't pass for an
    // erased one.
    std::vector<std::uint8_t> garbage(qxsim::kFlashSize, 0x00);
    flash.Poke(0, garbage.data(), qxsim::kFlashSize); // a preset replaces everything
    qxsim::LoadPreset(config, flash);

    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(flash.At(qxsim::kVersionAddress + i), c.record[i]) << "record byte " << i;
    }
    // There is no image to compare in this case, so the first and last bytes of its region are
    // checked and the test ends here.
    if (c.erased) {
        EXPECT_EQ(flash.At(0), 0xFF);
        EXPECT_EQ(flash.At(FW_IMAGE_SIZE - 1), 0xFF);
        return;
    }
    // Compares two truth values, so it also fails when a preset that should differ from the image,
    // such as old or mismatch, turns out equal to it.
    EXPECT_EQ(std::memcmp(flash.Data(), FW_IMAGE, FW_IMAGE_SIZE) == 0, c.imageIntact);
    // Between the image and the record the flash is erased.
    EXPECT_EQ(flash.At(FW_IMAGE_SIZE), 0xFF);
    // Only the two ends of the gap are sampled: the first byte after the image and the last one
    // before the record.
    EXPECT_EQ(flash.At(qxsim::kVersionAddress - 1), 0xFF);
}

// The empty value acts as old. Mismatch carries the same record as current, so the version alone
// can't tell them apart; only the image does.
INSTANTIATE_TEST_SUITE_P(
    Presets, ConfigPreset,
    testing::Values(PresetCase{"erased", {0xFF, 0xFF, 0xFF, 0xFF}, false, true},
                    PresetCase{"current", {0x73, 0x13, 0x01, 0x20}, true, false},
                    PresetCase{"old", {0x73, 0x13, 0x01, 0x10}, false, false},
                    PresetCase{"", {0x73, 0x13, 0x01, 0x10}, false, false},
                    PresetCase{"mismatch", {0x73, 0x13, 0x01, 0x20}, false, false},
                    PresetCase{"version:0209", {0x73, 0x13, 0x02, 0x09}, true, false}));

TEST(ConfigPreset, MismatchDiffersFromTheImageOnlyInItsLastByte) {
    Config config;
    ASSERT_TRUE(qxsim::ApplySetting(config, "QXSIM_FLASH", "mismatch"));
    qxsim::Flash flash;
    qxsim::LoadPreset(config, flash);
    // The compare stops one byte short of the image's end and the last byte is checked by itself.
    // Together they show that a verification has to read to the very end to notice this preset.
    EXPECT_EQ(std::memcmp(flash.Data(), FW_IMAGE, FW_IMAGE_SIZE - 1), 0);
    EXPECT_NE(flash.At(FW_IMAGE_SIZE - 1), FW_IMAGE[FW_IMAGE_SIZE - 1]);
}

} // namespace
