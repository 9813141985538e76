// Station mode's watch on the kernel backend, in an umockdev test bed: a tty added or removed
// under an FTDI bridge is announced by a uevent, and the watch looks at once (its own poll is an
// hour away here and its debounce is off, so only the uevent can make it look). The program puts
// itself under umockdev's preload library first (umockdev_main.cpp).
#include "device_watch.h"
#include "ftdi_testbed.h"
#include "tty_device_list.h"
#include "udev_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::int64_t kLongWaitMs = 20000; // only reached when the uevent is missed

// A udev watch over `lister` that has made its first look, which found nothing; its own next poll
// is an hour away.
std::unique_ptr<plat::DeviceWatch> WatchAfterItsFirstLook(plat::WatchClock& clock,
                                                          plat::DeviceLister lister) {
    std::string error;
    auto watch =
        plat::MakeUdevWatch(std::move(lister), clock, plat::WatchTiming{3600000, 0}, error);
    EXPECT_NE(watch, nullptr) << error;
    std::vector<plat::DeviceEvent> events;
    if (watch != nullptr) {
        EXPECT_TRUE(watch->Next(clock.NowMs() + kLongWaitMs, events));
        EXPECT_TRUE(events.empty());
    }
    return watch;
}

TEST(UdevWatch, AnFtdiBridgesTtyEventsMakeItLookAtOnce) {
    qxsim::FtdiTestbed bed;
    plat::SteadyWatchClock clock;
    int listings = 0;
    auto watch = WatchAfterItsFirstLook(
        clock, [&listings](std::vector<plat::SeenDevice>& devices, std::string&) {
            ++listings;
            for (const plat::tty::TtyDevice& tty : plat::tty::ListFtdiTtys()) {
                devices.push_back({tty.serial, tty.description, tty.location, tty.node});
            }
            return true;
        });
    ASSERT_NE(watch, nullptr);
    std::vector<plat::DeviceEvent> events;

    qxsim::BridgeSetup setup;
    setup.serial = "QA000112";
    const int index = bed.AddBridge(setup);
    ASSERT_GE(index, 0);
    bed.Announce(index, "add");
    const std::int64_t asked = clock.NowMs();
    ASSERT_TRUE(watch->Next(asked + kLongWaitMs, events));
    EXPECT_LT(clock.NowMs() - asked, kLongWaitMs);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, plat::DeviceEvent::Kind::Arrived);
    EXPECT_EQ(events[0].device.serial, "QA000112");
    EXPECT_EQ(events[0].device.node, "/dev/ttyUSB0");

    bed.Disconnect(index);
    ASSERT_TRUE(watch->Next(clock.NowMs() + kLongWaitMs, events));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, plat::DeviceEvent::Kind::Left);
    EXPECT_EQ(events[0].device.serial, "QA000112");
    EXPECT_EQ(listings, 3);
}

// FTDI's library on Linux detaches ftdi_sio and lists the chip with no tty: the chip's own USB
// add makes the watch look at once as well.
TEST(UdevWatch, AnFtdiChipsUsbAddMakesItLookAtOnce) {
    qxsim::FtdiTestbed bed;
    plat::SteadyWatchClock clock;
    std::atomic<bool> plugged{false};
    auto watch = WatchAfterItsFirstLook(
        clock, [&plugged](std::vector<plat::SeenDevice>& devices, std::string&) {
            if (plugged) {
                devices.push_back({"QA000113", "Orvo REDU2-QX2", 0x1011, ""});
            }
            return true;
        });
    ASSERT_NE(watch, nullptr);
    std::vector<plat::DeviceEvent> events;

    qxsim::BridgeSetup setup;
    setup.serial = "QA000113";
    const int index = bed.AddBridge(setup);
    ASSERT_GE(index, 0);
    // Adding the bridge announces its tty as well: let the look that wakes pass while the library
    // lists nothing yet, so that only the chip's own add can bring the next one.
    ASSERT_TRUE(watch->Next(clock.NowMs() + 1000, events));
    EXPECT_TRUE(events.empty());
    plugged = true;
    bed.AnnounceChip(index, "add");
    const std::int64_t asked = clock.NowMs();
    ASSERT_TRUE(watch->Next(asked + kLongWaitMs, events));
    EXPECT_LT(clock.NowMs() - asked, kLongWaitMs);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, plat::DeviceEvent::Kind::Arrived);
    EXPECT_EQ(events[0].device.serial, "QA000113");
}

// The station learns of a failed list through the udev watch as through the polling watch: a
// driver that can't be loaded at the first look ends the watch with its reason.
TEST(UdevWatch, PassesTheListsFailureOn) {
    qxsim::FtdiTestbed bed;
    plat::SteadyWatchClock clock;
    std::string error;
    std::vector<std::string> failures;
    auto watch = plat::MakeUdevWatch(
        [](std::vector<plat::SeenDevice>&, std::string& problem) {
            problem = "Unable to open FTDI DLL";
            return false;
        },
        clock, plat::WatchTiming{3600000, 0}, error,
        [&failures](const std::string& failure) { failures.push_back(failure); });
    ASSERT_NE(watch, nullptr) << error;
    std::vector<plat::DeviceEvent> events;
    EXPECT_FALSE(watch->Next(clock.NowMs() + kLongWaitMs, events));
    EXPECT_EQ(failures, std::vector<std::string>{"Unable to open FTDI DLL"});
}

} // namespace
