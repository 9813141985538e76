// The polling watch in simulated time: when arrivals and departures are reported for devices
// plugged in between polls, that a short bounce is no arrival, that a failed listing keeps the
// last list and ends the watch only when it lasts, and that LookNow and Wake end a wait early.
#include "device_watch.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Jumps to each deadline at once; a wake ends the next wait without moving the clock.
class JumpClock : public plat::WatchClock {
  public:
    std::int64_t NowMs() override { return now_; }
    void WaitUntil(std::int64_t deadlineMs) override {
        if (woken_) {
            woken_ = false;
            return;
        }
        now_ = std::max(now_, deadlineMs);
    }
    void Wake() override { woken_ = true; }

  private:
    std::int64_t now_ = 0;
    bool woken_ = false;
};

// A device present over [in, out).
struct Presence {
    const char* serial;
    std::int64_t in;
    std::int64_t out;
};

struct WatchCase {
    const char* name;
    std::vector<Presence> presence;
    std::vector<std::string> expected; // "+SN@ms" arrivals, "-SN@ms" departures
};

// Runs a polling watch with `timing` over `presence` for 5 s of simulated time; the events as
// "+SN@ms" and "-SN@ms", and how many times it listed the devices.
std::vector<std::string> Watch(const std::vector<Presence>& presence, plat::WatchTiming timing,
                               int& listings) {
    JumpClock clock;
    listings = 0;
    auto watch = plat::MakePollingWatch(
        [&](std::vector<plat::SeenDevice>& devices, std::string&) {
            ++listings;
            for (const Presence& p : presence) {
                if (clock.NowMs() >= p.in && clock.NowMs() < p.out) {
                    devices.push_back({p.serial, "KVR Vantor Voro", 0x1011, ""});
                }
            }
            return true;
        },
        clock, timing);
    std::vector<std::string> seen;
    while (clock.NowMs() < 5000) {
        std::vector<plat::DeviceEvent> events;
        EXPECT_TRUE(watch->Next(5000, events));
        for (const plat::DeviceEvent& e : events) {
            const bool arrived = e.kind == plat::DeviceEvent::Kind::Arrived;
            seen.push_back((arrived ? "+" : "-") + e.device.serial + "@" + std::to_string(e.atMs));
        }
    }
    return seen;
}

class DefaultPollingWatch : public testing::TestWithParam<WatchCase> {};

// Without a debounce an arrival is reported at the first poll that sees it, every 250 ms; a unit
// that goes right after it came is reported as come and gone.
TEST_P(DefaultPollingWatch, ReportsEachChangeAtTheNextPoll) {
    int listings = 0;
    EXPECT_EQ(Watch(GetParam().presence, plat::WatchTiming{}, listings), GetParam().expected);
    EXPECT_EQ(listings, 21); // 0, 250, ..., 5000: no look in between
}

INSTANTIATE_TEST_SUITE_P(
    Table, DefaultPollingWatch,
    testing::Values(WatchCase{"AtStart", {{"QA", 0, INT64_MAX}}, {"+QA@0"}},
                    WatchCase{"BetweenPolls", {{"QA", 100, INT64_MAX}}, {"+QA@250"}},
                    WatchCase{"JustAfterAPoll", {{"QA", 251, INT64_MAX}}, {"+QA@500"}},
                    WatchCase{"GoneRightAfter", {{"QA", 200, 300}}, {"+QA@250", "-QA@500"}},
                    WatchCase{"Replugged",
                              {{"QA", 0, 1000}, {"QA", 1100, INT64_MAX}},
                              {"+QA@0", "-QA@1000", "+QA@1250"}}),
    [](const testing::TestParamInfo<WatchCase>& info) { return info.param.name; });

class PollingWatch : public testing::TestWithParam<WatchCase> {};

TEST_P(PollingWatch, ReportsArrivalsAfterTheDebounceAndDeparturesAtOnce) {
    int listings = 0;
    EXPECT_EQ(Watch(GetParam().presence, plat::WatchTiming{500, 300}, listings),
              GetParam().expected);
    // Every 500 ms, and once more for each device that waits for its debounce.
    EXPECT_LE(listings, 11 + static_cast<int>(GetParam().presence.size()) * 2);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PollingWatch,
    testing::Values(
        // Polls at 0, 500, 1000, ...; first seen at a poll, reported 300 ms later.
        WatchCase{"AtStart", {{"QA", 0, INT64_MAX}}, {"+QA@300"}},
        WatchCase{"BetweenPolls", {{"QA", 100, INT64_MAX}}, {"+QA@800"}},
        WatchCase{"JustAfterAPoll", {{"QA", 1, INT64_MAX}}, {"+QA@800"}},
        WatchCase{"PulledOut", {{"QA", 100, 2000}}, {"+QA@800", "-QA@2000"}},
        // Seen at 500, gone at 800: a bounce, never reported.
        WatchCase{"Bounce", {{"QA", 450, 700}}, {}},
        WatchCase{"Replugged",
                  {{"QA", 0, 1000}, {"QA", 1900, INT64_MAX}},
                  {"+QA@300", "-QA@1000", "+QA@2300"}},
        WatchCase{"Two", {{"QA", 0, INT64_MAX}, {"QB", 600, INT64_MAX}}, {"+QA@300", "+QB@1300"}},
        // The look for QA's debounce at 300 does not move the polls: QB is seen at 500.
        WatchCase{"PollsKeepTheirGrid",
                  {{"QA", 0, INT64_MAX}, {"QB", 450, INT64_MAX}},
                  {"+QA@300", "+QB@800"}}),
    [](const testing::TestParamInfo<WatchCase>& info) { return info.param.name; });

TEST(PollingWatchControl, LookNowListsAtOnceAndWakeEndsAWait) {
    JumpClock clock;
    bool present = false;
    int listings = 0;
    auto watch = plat::MakePollingWatch(
        [&](std::vector<plat::SeenDevice>& devices, std::string&) {
            ++listings;
            if (present) {
                devices.push_back({"QA", "KVR Vantor Voro", 0x1011, ""});
            }
            return true;
        },
        clock, plat::WatchTiming{500, 300});
    std::vector<plat::DeviceEvent> events;
    ASSERT_TRUE(watch->Next(100, events)); // the first look
    ASSERT_TRUE(watch->Next(400, events)); // nothing until the next poll: the deadline
    ASSERT_TRUE(watch->Next(700, events)); // the poll at 500
    EXPECT_EQ(listings, 2);

    present = true;
    watch->LookNow();
    ASSERT_TRUE(watch->Next(10000, events));
    EXPECT_EQ(clock.NowMs(), 500);
    EXPECT_EQ(listings, 3);
    EXPECT_TRUE(events.empty()); // seen, waiting for the debounce
    ASSERT_TRUE(watch->Next(10000, events));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].firstSeenMs, 500);
    EXPECT_EQ(events[0].atMs, 800);

    watch->Wake();
    ASSERT_TRUE(watch->Next(10000, events));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(clock.NowMs(), 800);
}

// Listings over simulated time: 'f' a failed look, 'A' QA listed, '-' nothing listed; one
// character per poll of 250 ms, the last one for the rest.
struct FailureCase {
    const char* name;
    const char* looks;
    std::vector<std::string> expected; // events as "+SN@ms", "-SN@ms", and "fail@ms"
    std::vector<std::string> errors;
};

class FailingList : public testing::TestWithParam<FailureCase> {};

// A failed look keeps the last list (no departure, no second arrival); a list that fails at the
// first look, or keeps failing for 1 s here, ends the watch, which says why once.
TEST_P(FailingList, KeepsTheLastListAndGivesUpOnlyOnALastingFailure) {
    const FailureCase& c = GetParam();
    JumpClock clock;
    std::vector<std::string> errors;
    auto watch = plat::MakePollingWatch(
        [&](std::vector<plat::SeenDevice>& devices, std::string& error) {
            const auto look = static_cast<std::size_t>(clock.NowMs() / 250);
            const std::size_t length = std::strlen(c.looks);
            const char what = c.looks[std::min(look, length - 1)];
            if (what == 'f') {
                error = "Unable to open FTDI DLL";
                return false;
            }
            if (what == 'A') {
                devices.push_back({"QA", "KVR Vantor Voro", 0x1011, ""});
            }
            return true;
        },
        clock, plat::WatchTiming{250, 0, 1000},
        [&](const std::string& error) { errors.push_back(error); });
    std::vector<std::string> seen;
    while (clock.NowMs() < 3000) {
        std::vector<plat::DeviceEvent> events;
        if (!watch->Next(3000, events)) {
            seen.push_back("fail@" + std::to_string(clock.NowMs()));
            EXPECT_FALSE(watch->Next(3000, events)); // and from then on
            break;
        }
        for (const plat::DeviceEvent& e : events) {
            const bool arrived = e.kind == plat::DeviceEvent::Kind::Arrived;
            seen.push_back((arrived ? "+" : "-") + e.device.serial + "@" + std::to_string(e.atMs));
        }
    }
    EXPECT_EQ(seen, c.expected);
    EXPECT_EQ(errors, c.errors);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailingList,
    testing::Values(
        FailureCase{"AtTheFirstLook", "fAAA", {"fail@0"}, {"Unable to open FTDI DLL"}},
        FailureCase{"ForOnePoll", "AAfAAAAAAAAA", {"+QA@0"}, {}},
        FailureCase{"ForThreePolls", "AfffA-", {"+QA@0", "-QA@1250"}, {}},
        FailureCase{"WhileEmpty", "--ff-A", {"+QA@1250"}, {}},
        FailureCase{"Lasting", "Affffffff", {"+QA@0", "fail@1250"}, {"Unable to open FTDI DLL"}}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// Two devices with one serial number on two ports are two devices; one taken or let go by another
// program while present is a change, not a departure and an arrival.
TEST(Debouncer, TellsDevicesApartByLocationAndReportsAHoldAsAChange) {
    plat::Debouncer debouncer(0);
    const plat::SeenDevice first{"QA", "KVR Vantor Voro", 0x1011, "", false};
    const plat::SeenDevice second{"QA", "KVR Vantor Voro", 0x1012, "", false};
    std::vector<plat::DeviceEvent> events = debouncer.Update(0, {first, second});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].device.location, 0x1011u);
    EXPECT_EQ(events[1].device.location, 0x1012u);

    plat::SeenDevice held = second;
    held.held = true;
    events = debouncer.Update(250, {first, held});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, plat::DeviceEvent::Kind::Changed);
    EXPECT_TRUE(events[0].device.held);
    EXPECT_TRUE(debouncer.Update(500, {first, held}).empty());

    events = debouncer.Update(750, {held});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, plat::DeviceEvent::Kind::Left);
    EXPECT_EQ(events[0].device.location, 0x1011u);
}

} // namespace
