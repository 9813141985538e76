// What both windows take from their shared table and status words: the buttons each controller
// message leaves enabled and focused, which unit a run opened among several, and the status
// line's words for progress and for a run's end.
#include "CUSB_Flash.h"
#include "form_buttons.h"
#include "run_words.h"
#include "window_status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using qxfront::ButtonAction;
using qxfront::FormButton;

// The three buttons as a form keeps them, with the table's steps applied in order.
struct Buttons {
    // Indexed by the value of FormButton: 0 is Start, 1 Continue and 2 Close, the order in which
    // the test below reads them.
    bool enabled[3];
    std::optional<FormButton> focus;
};

// Returns void because gtest's ASSERT macros need it. A failed one leaves only this function, with
// the remaining steps not applied, and the calling test goes on to its own expectations.
void Apply(Buttons& buttons, std::uint32_t message) {
    for (const qxfront::ButtonStep& step : qxfront::FlashButtonSteps(message)) {
        const int i = static_cast<int>(step.button);
        switch (step.action) {
        case ButtonAction::Enable:
            buttons.enabled[i] = true;
            break;
        case ButtonAction::Disable:
            buttons.enabled[i] = false;
            break;
        case ButtonAction::Focus:
            // A disabled control cannot take the focus: the table must enable first.
            ASSERT_TRUE(buttons.enabled[i]) << "focus before enable, message " << message;
            buttons.focus = step.button;
            break;
        }
    }
}

struct ButtonCase {
    const char* name;
    std::uint32_t message;
    bool start, cont, close;
    std::optional<FormButton> focus; // unchanged from the first state when empty
};

void PrintTo(const ButtonCase& c, std::ostream* out) {
    *out << c.name;
}

class FlashButtons : public ::testing::TestWithParam<ButtonCase> {};

TEST_P(FlashButtons, FromEveryStateTheMessageLeavesTheSameButtons) {
    const ButtonCase& c = GetParam();
    // The state of a new form, the state during work, and the state at the Continue request, the
    // only one that begins with the focus already set.
    const Buttons firstStates[] = {{{true, false, true}, std::nullopt},
                                   {{false, false, false}, std::nullopt},
                                   {{true, true, true}, FormButton::Continue}};
    // Taken by value, so the changes made by Apply stay out of the table and each round starts
    // from an untouched state.
    for (Buttons buttons : firstStates) {
        const std::optional<FormButton> before = buttons.focus;
        Apply(buttons, c.message);
        Apply(buttons, c.message); // the same notice twice leaves the buttons as after one
        EXPECT_EQ(buttons.enabled[0], c.start);
        EXPECT_EQ(buttons.enabled[1], c.cont);
        EXPECT_EQ(buttons.enabled[2], c.close);
        // A message without a focus step must leave the focus alone: Busy applied to the third
        // state switches all buttons off but still has Continue as the focus.
        EXPECT_EQ(buttons.focus, c.focus ? c.focus : before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlashButtons,
    ::testing::Values(ButtonCase{"Busy", WM_FLASH_BUSY, false, false, false, std::nullopt},
                      ButtonCase{"Continue", WM_FLASH_CONTINUE, true, true, true,
                                 FormButton::Continue},
                      ButtonCase{"Ready", WM_FLASH_READY, true, false, true, FormButton::Close}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlashButtonsOther, MessagesThatAreNotTheControllersHaveNoSteps) {
    for (const std::uint32_t message : {0u, 1123u, 1127u, 0x400u}) {
        EXPECT_TRUE(qxfront::FlashButtonSteps(message).empty()) << message;
        EXPECT_FALSE(qxfront::EndsWork(message)) << message;
    }
    // Busy has steps in the table and yet does not end the work, so having steps cannot stand in
    // for this question.
    EXPECT_FALSE(qxfront::EndsWork(WM_FLASH_BUSY));
    EXPECT_TRUE(qxfront::EndsWork(WM_FLASH_CONTINUE));
    EXPECT_TRUE(qxfront::EndsWork(WM_FLASH_READY));
}

// Builds a list entry as the driver would report it. The node starts zeroed and each copy stops
// one byte short of the field, so the text stays terminated even when it fills the field or is cut
// off.
FT_DEVICE_LIST_INFO_NODE Node(const char* description, const char* serial, bool held = false) {
    FT_DEVICE_LIST_INFO_NODE node{};
    std::strncpy(node.Description, description, sizeof node.Description - 1);
    std::strncpy(node.SerialNumber, serial, sizeof node.SerialNumber - 1);
    node.Flags = held ? FT_FLAGS_OPENED : 0;
    return node;
}

// The count includes units that another program holds, so it can be above zero while the serial
// number is empty, as in EveryUnitHeld.
struct UnitsCase {
    const char* name;
    std::vector<FT_DEVICE_LIST_INFO_NODE> listed;
    const char* serial; // the unit an open by description takes; "" for none
    std::size_t connected;
};

void PrintTo(const UnitsCase& c, std::ostream* out) {
    *out << c.name;
}

class Units : public ::testing::TestWithParam<UnitsCase> {};

// The core's one answer to "which unit will an open by description take", which the records,
// the listing and the status line all use.
TEST_P(Units, NameTheUnitAnOpenTakesAndCountTheUnits) {
    const UnitsCase& c = GetParam();
    const std::optional<std::size_t> picked = UnitAnOpenPicks(c.listed);
    // No pick is turned into an empty string, which is how the rows say that no unit can be
    // opened. The index is only followed when there is one.
    EXPECT_EQ(picked ? EntryOf(c.listed[*picked]).serial : std::string(), c.serial);
    EXPECT_EQ(UnitsListed(c.listed), c.connected);
}

// The descriptions that make a device count as a unit. An open tries this one first, wherever it
// stands in the list.
const char* const kVoro = "KVR Vantor Voro";
const char* const kRedu = "Quellordan Orvo REDU2-QX2";

// In TheFirstDescriptionComesFirst the list begins with R1, but V1 at index 1 is picked because
// its description is tried first. Once V1 is held, that description yields nothing and the second
// one gives R1. The full-length serial number has 15 characters, which with the terminator must
// not lose its last one.
INSTANTIATE_TEST_SUITE_P(
    Table, Units,
    ::testing::Values(
        UnitsCase{"NothingListed", {}, "", 0}, UnitsCase{"OneUnit", {Node(kVoro, "QX1")}, "QX1", 1},
        UnitsCase{"TwoUnitsTheFirstOpens", {Node(kVoro, "QA"), Node(kVoro, "QB")}, "QA", 2},
        UnitsCase{"TheFirstDescriptionComesFirst", {Node(kRedu, "R1"), Node(kVoro, "V1")}, "V1", 2},
        UnitsCase{"AHeldFirstDescriptionLeavesTheSecond",
                  {Node(kVoro, "V1", true), Node(kRedu, "R1")},
                  "R1",
                  2},
        // The driver opens the first device of a description only: a held one is not skipped.
        UnitsCase{"AHeldFirstUnitIsNotSkippedForTheNextOfItsDescription",
                  {Node(kVoro, "QA", true), Node(kVoro, "QB")},
                  "",
                  2},
        UnitsCase{"OtherDevicesAreNoUnits",
                  {Node("FT232R USB UART", "A1"), Node(kVoro, "QA"), Node("Dongle", "D1")},
                  "QA",
                  1},
        UnitsCase{"EveryUnitHeld", {Node(kVoro, "QA", true), Node(kRedu, "QB", true)}, "", 2},
        UnitsCase{"ASerialNumberOfFullLength",
                  {Node(kVoro, "QX0123456789ABC"), Node(kVoro, "QB")},
                  "QX0123456789ABC",
                  2}),
    [](const auto& info) { return std::string(info.param.name); });

// With these two units an open by description would take QA at index 0; the serial number reaches
// the second one. A number that is not listed gives no index, rather than falling back to the
// first unit.
TEST(Units, AnOpenBySerialNumberTakesThatUnit) {
    const std::vector<FT_DEVICE_LIST_INFO_NODE> listed{Node(kVoro, "QA"), Node(kVoro, "QB")};
    EXPECT_EQ(FirstListedWith(listed, FT_OPEN_BY_SERIAL_NUMBER, "QB"),
              std::optional<std::size_t>(1));
    EXPECT_EQ(FirstListedWith(listed, FT_OPEN_BY_SERIAL_NUMBER, "QC"), std::nullopt);
}

// Without an open the status line names no unit, but still counts the listed ones.
TEST(Units, AFailedOpenNamesNoUnit) {
    // The list is set by hand and no open is made on this port, so there is a list to count but no
    // serial number in use.
    CUQXport port;
    port.LastListed = {Node(kVoro, "QA"), Node(kVoro, "QB")};
    const qxfront::UnitsInView units = qxfront::UnitsInViewOf(port);
    EXPECT_EQ(units.serial, "");
    EXPECT_EQ(units.connected, 2U);
}

// overall is a fraction from 0 to 1. A negative secondsLeft means that the time is not known, and
// the text then leaves it out.
struct ProgressCase {
    const char* name;
    double overall;
    double secondsLeft;
    const char* text;
};

void PrintTo(const ProgressCase& c, std::ostream* out) {
    *out << c.name;
}

class Progress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(Progress, ReadsAsPercentDoneAndTimeLeft) {
    ProgressEvent event;
    event.overall = GetParam().overall;
    event.secondsLeft = GetParam().secondsLeft;
    EXPECT_EQ(qxfront::ProgressText(event), GetParam().text);
}

// Seconds round up, so 6.2 reads 0:07 and 0.4 still reads 0:01 instead of claiming the end. The
// percentage does not: 0.999 stays at 99% until the work is complete. Hours appear only when
// needed: 3725 seconds are 3600, 120 and 5, or 1:02:05, while 200 seconds are 3:20.
INSTANTIATE_TEST_SUITE_P(
    Table, Progress,
    ::testing::Values(ProgressCase{"Start", 0.0, -1.0, "0% done"},
                      ProgressCase{"TimeLeftUnknown", 0.43, -1.0, "43% done"},
                      ProgressCase{"TimeLeft", 0.43, 7.0, "43% done, 0:07 left"},
                      ProgressCase{"PartSecondsRoundUp", 0.5, 6.2, "50% done, 0:07 left"},
                      ProgressCase{"NeverAHundredEarly", 0.999, 0.4, "99% done, 0:01 left"},
                      ProgressCase{"Minutes", 0.1, 200.0, "10% done, 3:20 left"},
                      ProgressCase{"Hours", 0.01, 3725.0, "1% done, 1:02:05 left"},
                      ProgressCase{"Done", 1.0, 0.0, "100% done, 0:00 left"},
                      ProgressCase{"BeyondTheEndsIsClamped", 1.5, -1.0, "100% done"},
                      ProgressCase{"BelowZeroIsClamped", -0.2, -1.0, "0% done"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatusLines, WhileRunningTheProgressAndWithSeveralUnitsTheOneInUse) {
    ProgressEvent event;
    event.overall = 0.25;
    event.secondsLeft = 12.0;
    // The unit line depends on both fields: it needs more than one connected unit and a serial
    // number. A single unit needs no naming, and three units without an open have no name to show.
    const qxfront::UnitsInView one{"QA", 1};
    const qxfront::UnitsInView two{"QB", 2};
    EXPECT_EQ(qxfront::RunningStatus(nullptr, one), (std::vector<std::string>{"Running"}));
    EXPECT_EQ(qxfront::RunningStatus(&event, one),
              (std::vector<std::string>{"Running: 25% done, 0:12 left"}));
    EXPECT_EQ(qxfront::RunningStatus(&event, two),
              (std::vector<std::string>{"Running: 25% done, 0:12 left", "Unit QB of 2 connected"}));
    // Before the open there is no unit to name.
    EXPECT_EQ(qxfront::RunningStatus(nullptr, qxfront::UnitsInView{"", 3}),
              (std::vector<std::string>{"Running"}));
}

TEST(StatusLines, AtTheEndHowTheRunEndedTheHintAndTheUnit) {
    RunResult done;
    done.outcome = RunOutcome::Done;
    done.programmed = true;
    // The expected first line is taken from StatusLine itself, so this checks which lines appear
    // and in what order, while the wording remains free to change.
    EXPECT_EQ(qxfront::RestingStatus(done, {"QB", 2}),
              (std::vector<std::string>{StatusLine(done), "Unit QB of 2 connected"}));

    RunResult none;
    none.outcome = RunOutcome::Failed;
    none.failure = Failure::NoDevices;
    none.errorArea = ErrorArea::Usb;
    // The log's form of the error, with its stars and area. The status line must show only the
    // inner text, after the word Failed.
    none.errorText = "*** Error (USB) *** : No USB device(s) connected *** ";
    std::string hint = NoUnitHint();
    // The hint is written to follow other text and so begins in lower case; as a line of its own
    // it gets a capital. The assertion below confirms that the replaced letter was a lower-case c,
    // so the edit changes nothing else.
    hint[0] = 'C';
    ASSERT_EQ(NoUnitHint().rfind("check cable and power", 0), 0U);
    EXPECT_EQ(qxfront::RestingStatus(none, {}),
              (std::vector<std::string>{"Failed: No USB device(s) connected", hint}));

    // A result left at its defaults belongs to a run that has not ended, and there is nothing to
    // say about its end, not even the unit.
    RunResult running;
    EXPECT_TRUE(qxfront::RestingStatus(running, {"QA", 1}).empty());
}

// A unit's serial number comes from its EEPROM: the status line shows its control characters,
// and a unit newer than the release is named before Continue downgrades it.
TEST(StatusLines, ShowTheSerialNumberVisiblyAndWarnOfADowngrade) {
    RunResult paused;
    paused.outcome = RunOutcome::Paused;
    // The high byte is the number before the point and the low byte the one after it, so 0x0200
    // reads v2.00, which is above the release's v1.20 and brings up the warning.
    paused.versionBefore = 0x0200;
    // The expected text spells each control character out as four visible characters, so a serial
    // number cannot send a terminal sequence to the display. In the literal, \x07 ends at the Q,
    // which is not a hexadecimal digit.
    EXPECT_EQ(qxfront::RestingStatus(paused, {"\x1b]0;x\x07QB", 2}),
              (std::vector<std::string>{"Waiting for Continue: the unit has v2.00, newer than "
                                        "this release; Continue installs the older v1.20",
                                        "Unit \\x1b]0;x\\x07QB of 2 connected"}));
    ProgressEvent event;
    // Control characters above 0x7f must be spelled out as well. The unit line is the last one,
    // and it appears only because two units are connected.
    EXPECT_EQ(qxfront::RunningStatus(&event, {"\x9b", 2}).back(), "Unit \\x9b of 2 connected");
}

// The break goes between lines and not after the last, so a single line comes back unchanged and
// an empty list gives an empty text. The caller chooses the break, since the two windows need
// different ones.
TEST(StatusLines, JoinWithTheWindowsLineBreak) {
    EXPECT_EQ(qxfront::JoinLines({"a", "b", "c"}, "\r\n"), "a\r\nb\r\nc");
    EXPECT_EQ(qxfront::JoinLines({"a"}, "\n"), "a");
    EXPECT_EQ(qxfront::JoinLines({}, "\n"), "");
}

} // namespace
