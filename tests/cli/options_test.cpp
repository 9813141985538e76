// Option parsing of qxflash: every option, the combinations that are refused, and the help text.
#include "cli_options.h"
#include "serial_match.h"

#include <gtest/gtest.h>

namespace qxcli {
namespace {

// The expected options as one comparable text, so a table row states the whole result.
std::string Describe(const Options& o) {
    std::string text;
    text += o.yes ? "yes " : "";
    text += o.check ? "check " : "";
    text += o.help ? "help " : "";
    text += o.version ? "version " : "";
    text += o.list ? "list " : "";
    text += o.versions ? "versions " : "";
    text += o.json ? "json " : "";
    text += o.all ? "all " : "";
    text += o.report.empty() ? "" : "report=" + o.report + " ";
    text += o.serial.empty() ? "" : "serial=" + o.serial + " ";
    text += o.location ? "location=" + std::to_string(*o.location) + " " : "";
    text += o.logDir.empty() ? "" : "logdir=" + o.logDir + " ";
    text += o.recording.empty() ? "" : "record=" + o.recording + " ";
    text += o.worker ? "worker " : "";
    text += o.jobs != 0 ? "jobs=" + std::to_string(o.jobs) + " " : "";
    return text;
}

struct OptionCase {
    std::vector<std::string> args;
    std::string options; // Describe() of the result when it is accepted
    std::string error;
};

class ParseOptionsTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ParseOptionsTest, Parses) {
    const OptionCase& c = GetParam();
    const Options o = ParseOptions(c.args);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(Describe(o), c.error.empty() ? c.options : "");
}

INSTANTIATE_TEST_SUITE_P(
    Existing, ParseOptionsTest,
    ::testing::Values(OptionCase{{}, "", ""}, OptionCase{{"--yes"}, "yes ", ""},
                      OptionCase{{"-y"}, "yes ", ""}, OptionCase{{"--check"}, "check ", ""},
                      OptionCase{{"--help"}, "help ", ""}, OptionCase{{"-h"}, "help ", ""},
                      OptionCase{{"--version"}, "version ", ""},
                      OptionCase{{"--yes", "--yes"}, "yes ", ""},
                      OptionCase{{"--force"}, "", "unknown option '--force'"},
                      OptionCase{{"--yes=3"}, "", "unknown option '--yes=3'"},
                      OptionCase{{"image.bit"}, "", "unexpected argument 'image.bit'"},
                      OptionCase{
                          {"--yes", "--check"}, "", "--yes and --check exclude each other"}));

INSTANTIATE_TEST_SUITE_P(
    Bench, ParseOptionsTest,
    ::testing::Values(
        OptionCase{{"--serial", "QXA001", "--yes"}, "yes serial=QXA001 ", ""},
        OptionCase{{"--serial=QXA001"}, "serial=QXA001 ", ""}, OptionCase{{"--list"}, "list ", ""},
        OptionCase{{"--list", "--versions", "--json"}, "list versions json ", ""},
        OptionCase{{"--all", "--yes", "--log-dir", "logs"}, "yes all logdir=logs ", ""},
        OptionCase{{"--all", "--check", "--json", "--report", "r.jsonl"},
                   "check json all report=r.jsonl ",
                   ""},
        OptionCase{{"--json", "--yes"}, "yes json ", ""},
        OptionCase{{"--record", "calls.txt", "--yes"}, "yes record=calls.txt ", ""},
        OptionCase{{"--serial"}, "", "--serial needs a serial number: --serial SN"},
        OptionCase{{"--versions"}, "", "--versions needs --list"},
        OptionCase{{"--list", "--yes"}, "", "--list excludes --yes, --check, --all and --serial"},
        OptionCase{
            {"--list", "--serial", "A"}, "", "--list excludes --yes, --check, --all and --serial"},
        OptionCase{{"--all", "--serial", "A"}, "", "--all and --serial exclude each other"},
        OptionCase{{"--log-dir", "logs"}, "", "--log-dir needs --all or --watch"},
        OptionCase{{"--report", "r.jsonl"}, "", "--report needs --json"},
        OptionCase{{"--list", "--json", "--report", "r"},
                   "",
                   "--report is for update records; --list --json prints to standard output"},
        OptionCase{{"--serial", "0123456789ABCDEFGHIJ"}, "serial=0123456789ABCDEFGHIJ ", ""},
        OptionCase{
            {"--serial", std::string(378, 'Q')}, "serial=" + std::string(378, 'Q') + " ", ""},
        OptionCase{{"--serial", std::string(379, 'Q')},
                   "",
                   "--serial takes at most 378 bytes, the longest serial number a bridge can "
                   "carry"},
        OptionCase{{"--all=1"}, "", "unknown option '--all=1'"}));

// How the --all runner starts its workers; not for users.
INSTANTIATE_TEST_SUITE_P(
    Worker, ParseOptionsTest,
    ::testing::Values(
        OptionCase{{"--serial", "QA", "--worker", "--json", "--report", "QA.json", "--yes"},
                   "yes json report=QA.json serial=QA worker ",
                   ""},
        OptionCase{
            {"--worker"}, "", "--worker is the runner's own: it needs --serial or --location"},
        OptionCase{{"--worker", "--all"},
                   "",
                   "--worker is the runner's own: it needs --serial or --location"},
        OptionCase{{"--worker=1", "--serial", "QA"}, "", "unknown option '--worker=1'"},
        // A serial number reaches the worker whole after '=', a dash-led one too; a unit with none
        // is opened by its location alone.
        OptionCase{{"--worker", "--json", "--location", "0x1012", "--yes", "--serial=-x"},
                   "yes json serial=-x location=4114 worker ",
                   ""},
        OptionCase{{"--worker", "--json", "--location", "0x1013", "--check", "--serial=--all"},
                   "check json serial=--all location=4115 worker ",
                   ""},
        OptionCase{
            {"--worker", "--location", "0x1013", "--yes"}, "yes location=4115 worker ", ""}));

// --location picks one of several units that share a serial number.
INSTANTIATE_TEST_SUITE_P(
    Location, ParseOptionsTest,
    ::testing::Values(
        OptionCase{{"--location", "4113", "--yes"}, "yes location=4113 ", ""},
        OptionCase{{"--location", "0xFFFFFFFF"}, "location=4294967295 ", ""},
        OptionCase{{"--location", "0x100000000"},
                   "",
                   "--location takes a USB location as --list shows it (0x1011), not "
                   "'0x100000000'"},
        OptionCase{{"--location", "x12"},
                   "",
                   "--location takes a USB location as --list shows it (0x1011), not 'x12'"},
        OptionCase{{"--location=", "--yes"}, "", "--location is empty: give a USB location"},
        OptionCase{{"--all", "--location", "0x1011"},
                   "",
                   "--location excludes --list, --all and --watch"}));

struct PollCase {
    std::vector<std::string> args;
    int pollMs;
    std::string error;
};

class PollIntervalOption : public ::testing::TestWithParam<PollCase> {};

// The station's poll interval: a setting of --watch, within a range that keeps a poll cheap.
TEST_P(PollIntervalOption, IsASettingOfTheStation) {
    const Options o = ParseOptions(GetParam().args);
    EXPECT_EQ(o.error, GetParam().error);
    EXPECT_EQ(o.pollMs, GetParam().pollMs); // 0 (the default) when refused
}

INSTANTIATE_TEST_SUITE_P(
    Table, PollIntervalOption,
    ::testing::Values(
        PollCase{{"--watch", "--yes"}, 0, ""},
        PollCase{{"--watch", "--yes", "--poll-interval", "100"}, 100, ""},
        PollCase{{"--watch", "--poll-interval", "10"}, 10, ""},
        PollCase{{"--watch", "--poll-interval", "60000"}, 60000, ""},
        PollCase{{"--watch", "--poll-interval", "9"},
                 0,
                 "--poll-interval takes 10 to 60000 milliseconds"},
        PollCase{{"--watch", "--poll-interval", "60001"},
                 0,
                 "--poll-interval takes 10 to 60000 milliseconds"},
        PollCase{{"--yes", "--poll-interval", "100"}, 0, "--poll-interval needs --watch"}));

// Bad command lines are worded in the tool's own terms, never in the option parser's.
INSTANTIATE_TEST_SUITE_P(
    UsageWords, ParseOptionsTest,
    ::testing::Values(
        OptionCase{{"-y=3"}, "", "unknown option '-y=3'"},
        OptionCase{{"-h=1"}, "", "unknown option '-h=1'"},
        OptionCase{{"--serial", ""}, "", "--serial is empty: give a serial number"},
        OptionCase{{"--serial="}, "", "--serial is empty: give a serial number"},
        OptionCase{{"--serial=", "--yes"}, "", "--serial is empty: give a serial number"},
        OptionCase{{"--serial", "--yes"}, "", "--serial needs a serial number: --serial SN"},
        OptionCase{
            {"--serial", "QA", "--serial", "QB"}, "", "--serial is given 2 times: give it once"},
        OptionCase{
            {"--serial=QA", "--serial", "QA"}, "", "--serial is given 2 times: give it once"},
        OptionCase{
            {"--watch", "--max", "0"}, "", "--max takes a whole number of runs from 1 up, not '0'"},
        OptionCase{{"--watch", "--max", "-3"}, "", "--max needs a number of runs: --max N"},
        OptionCase{
            {"--watch", "--max=-3"}, "", "--max takes a whole number of runs from 1 up, not '-3'"},
        OptionCase{{"--watch", "--max", "two"},
                   "",
                   "--max takes a whole number of runs from 1 up, not 'two'"},
        OptionCase{{"--watch", "--max", "9999999999"},
                   "",
                   "--max takes a whole number of runs from 1 up, not '9999999999'"},
        OptionCase{{"--watch", "--max"}, "", "--max needs a number of runs: --max N"},
        OptionCase{
            {"--watch", "--max", "1", "--max", "2"}, "", "--max is given 2 times: give it once"},
        OptionCase{{"--all", "--yes", "--log-dir"}, "", "--log-dir needs a folder: --log-dir DIR"},
        OptionCase{{"--json", "--report", ""}, "", "--report is empty: give a file name"},
        OptionCase{{"--json", "--report"}, "", "--report needs a file name: --report FILE"},
        OptionCase{{"--record=", "--yes"}, "", "--record is empty: give a file name"},
        OptionCase{{"--yes", "--record", "a", "--record", "b"},
                   "",
                   "--record is given 2 times: give it once"}));

// The accepted forms of the value options next to the refused ones above.
INSTANTIATE_TEST_SUITE_P(
    Values, ParseOptionsTest,
    ::testing::Values(OptionCase{{"--watch", "--yes", "--max", "1"}, "yes ", ""},
                      OptionCase{{"--watch", "--yes", "--max=12"}, "yes ", ""},
                      OptionCase{{"--serial", "qc"}, "serial=qc ", ""}));

// --jobs N: how many workers at once with --all or --watch; every bad N is refused in words.
INSTANTIATE_TEST_SUITE_P(
    Jobs, ParseOptionsTest,
    ::testing::Values(
        OptionCase{{"--all", "--yes", "--jobs", "4"}, "yes all jobs=4 ", ""},
        OptionCase{{"--all", "--jobs=1"}, "all jobs=1 ", ""},
        OptionCase{{"--watch", "--yes", "--jobs", "999999999"}, "yes jobs=999999999 ", ""},
        OptionCase{{"--all", "--jobs", "0"},
                   "",
                   "--jobs takes a whole number of workers from 1 up, not '0'"},
        OptionCase{{"--all", "--jobs", "-2"},
                   "",
                   "--jobs takes a whole number of workers from 1 up, not '-2'"},
        OptionCase{{"--all", "--jobs=-2"},
                   "",
                   "--jobs takes a whole number of workers from 1 up, not '-2'"},
        OptionCase{{"--all", "--jobs", "9999999999"},
                   "",
                   "--jobs takes a whole number of workers from 1 up, not '9999999999'"},
        OptionCase{{"--all", "--jobs", "2.5"},
                   "",
                   "--jobs takes a whole number of workers from 1 up, not '2.5'"},
        OptionCase{{"--all", "--jobs"}, "", "--jobs needs a number of workers: --jobs N"},
        OptionCase{{"--all", "--jobs", "--yes"}, "", "--jobs needs a number of workers: --jobs N"},
        OptionCase{{"--all", "--jobs="}, "", "--jobs is empty: give a number of workers"},
        OptionCase{
            {"--all", "--jobs", "1", "--jobs", "2"}, "", "--jobs is given 2 times: give it once"},
        OptionCase{{"--yes", "--jobs", "2"}, "", "--jobs needs --all or --watch"},
        OptionCase{{"--serial", "QA", "--jobs", "2"}, "", "--jobs needs --all or --watch"}));

TEST(ParseOptions, MaxIsTheNumberGiven) {
    EXPECT_EQ(ParseOptions({"--watch", "--yes", "--max", "12"}).max, 12);
    EXPECT_EQ(ParseOptions({"--watch", "--yes"}).max, 0);
}

TEST(HelpText, NamesEachValueWithoutTheParsersWords) {
    const std::string help = HelpText();
    EXPECT_NE(help.find("--max N "), std::string::npos) << help;
    EXPECT_NE(help.find("--jobs N "), std::string::npos) << help;
    EXPECT_EQ(help.find("POSITIVE"), std::string::npos) << help;
    EXPECT_EQ(help.find("TEXT"), std::string::npos) << help;
    EXPECT_EQ(help.find("INT"), std::string::npos) << help;
}

TEST(HelpText, LeavesOutTheWorkersOption) {
    EXPECT_EQ(HelpText().find("--worker"), std::string::npos);
}

TEST(HelpText, StartsWithTheUsageAndGroupsTheOptions) {
    const std::string help = HelpText();
    EXPECT_EQ(help.rfind("Usage: qxflash", 0), 0U) << help;
    const std::size_t update = help.find("\nUpdate:\n");
    const std::size_t bench = help.find("\nService bench:\n");
    const std::size_t output = help.find("\nOutput:\n");
    ASSERT_NE(update, std::string::npos) << help;
    ASSERT_NE(bench, std::string::npos) << help;
    ASSERT_NE(output, std::string::npos) << help;
    // Each option in its group (the text above the groups names some of them too).
    const std::size_t serial = help.find("\n  --serial SN");
    EXPECT_TRUE(update < serial && serial < bench) << help;
    const std::size_t all = help.find("\n  --all ");
    EXPECT_TRUE(bench < all && all < output) << help;
    EXPECT_GT(help.find("\n  --report FILE"), output) << help;
    // Where the log goes with --json is stated.
    EXPECT_NE(help.find("goes to standard error"), std::string::npos);
}

// A --serial that matched no unit: the connected units, and the one the user probably meant.
struct SerialAdviceCase {
    const char* name;
    std::string wanted;
    std::vector<std::string> connected;
    std::string advice;
};

class SerialAdviceTable : public ::testing::TestWithParam<SerialAdviceCase> {};

TEST_P(SerialAdviceTable, NamesTheConnectedUnitsAndTheCloseMatch) {
    const SerialAdviceCase& c = GetParam();
    EXPECT_EQ(SerialNotFoundAdvice(c.wanted, c.connected), c.advice);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SerialAdviceTable,
    ::testing::Values(
        SerialAdviceCase{"LetterCase",
                         "qc",
                         {"QA", "QC"},
                         "no unit with serial number 'qc'; connected units: QA, QC; did you "
                         "mean 'QC'? (serial numbers match exactly)"},
        SerialAdviceCase{"MixedCase",
                         "Qxa001",
                         {"QXA001"},
                         "no unit with serial number 'Qxa001'; connected unit: QXA001; did you "
                         "mean 'QXA001'? (serial numbers match exactly)"},
        SerialAdviceCase{"CaseBeatsATypo",
                         "qb",
                         {"QA", "QB"},
                         "no unit with serial number 'qb'; connected units: QA, QB; did you "
                         "mean 'QB'? (serial numbers match exactly)"},
        SerialAdviceCase{"OneCharacterChanged",
                         "QXA002",
                         {"QXB7", "QXA003"},
                         "no unit with serial number 'QXA002'; connected units: QXB7, QXA003; "
                         "did you mean 'QXA003'? (serial numbers match exactly)"},
        SerialAdviceCase{"OneCharacterDropped",
                         "QXA01",
                         {"QXA001"},
                         "no unit with serial number 'QXA01'; connected unit: QXA001; did you "
                         "mean 'QXA001'? (serial numbers match exactly)"},
        SerialAdviceCase{"OneCharacterAdded",
                         "QXA0011",
                         {"QXA001"},
                         "no unit with serial number 'QXA0011'; connected unit: QXA001; did you "
                         "mean 'QXA001'? (serial numbers match exactly)"},
        SerialAdviceCase{"NothingClose",
                         "QXB7",
                         {"QA", "QXA001"},
                         "no unit with serial number 'QXB7'; connected units: QA, QXA001"},
        SerialAdviceCase{"OneCharacterAddedAtTheEnd",
                         "QA",
                         {"QAB"},
                         "no unit with serial number 'QA'; connected unit: QAB; did you mean "
                         "'QAB'? (serial numbers match exactly)"},
        SerialAdviceCase{"OneCharacterDroppedAtTheEnd",
                         "QAB",
                         {"QA"},
                         "no unit with serial number 'QAB'; connected unit: QA; did you mean "
                         "'QA'? (serial numbers match exactly)"},
        // Listed and still not opened (its flash file could not be made, or it failed): the
        // serial number is right, so no other one is offered.
        SerialAdviceCase{"ListedButNotOpened",
                         "QA",
                         {"QA", "QB", "QC"},
                         "the unit with serial number 'QA' is connected but could not be opened; "
                         "connected units: QA, QB, QC"},
        SerialAdviceCase{"ListedBesideCloseOnes",
                         "QA1",
                         {"QA2", "qa1", "QA1"},
                         "the unit with serial number 'QA1' is connected but could not be "
                         "opened; connected units: QA2, qa1, QA1"},
        SerialAdviceCase{"NoUnitConnected", "QC", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A worker is started with the switch of its runner's mode and parses it back to that mode.
TEST(RunModes, TheWorkersSwitchGivesTheSameMode) {
    for (const RunMode mode : {RunMode::Ask, RunMode::Program, RunMode::Check}) {
        std::vector<std::string> args;
        if (*ModeSwitch(mode) != '\0') {
            args.emplace_back(ModeSwitch(mode));
        }
        const Options options = ParseOptions(args);
        ASSERT_EQ(options.error, "") << ModeSwitch(mode);
        EXPECT_EQ(ModeOf(options), mode) << ModeSwitch(mode);
    }
    EXPECT_STREQ(ModeSwitch(RunMode::Program), "--yes");
    EXPECT_STREQ(ModeSwitch(RunMode::Check), "--check");
}

// The close match is never the serial number asked for, and no pair of serial numbers makes it
// throw (equal ones, one a prefix of the other, empty ones).
TEST(CloseSerial, NeverOffersTheSerialAskedForAndNeverThrows) {
    const std::vector<std::string> serials{"", "Q", "QA", "qa", "QAB", "QB", "AQ", "QAA"};
    for (const std::string& wanted : serials) {
        for (const std::string& other : serials) {
            std::string close;
            EXPECT_NO_THROW(close = CloseSerial(wanted, {wanted, other})) << wanted << " " << other;
            EXPECT_TRUE(close.empty() || close != wanted) << other;
            EXPECT_NO_THROW(SerialNotFoundAdvice(wanted, {other, wanted}));
        }
    }
}

} // namespace
} // namespace qxcli
