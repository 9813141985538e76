// The unit lock: one holder at a time, and another process's look at it (HeldElsewhere, which
// takes the lock for a moment) never refuses an open. Two descriptors of one file stand for two
// processes: their locks conflict as separate processes' do.
#include "scratch_dir.h"
#include "unit_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using qxsim::UnitLock;

TEST(UnitLock, OneHolderAtATimeAndTheOthersSeeIt) {
    qxtest::ScratchDir dir;
    const std::string path = dir.File("flash.bin.lock");
    UnitLock holder;
    ASSERT_TRUE(holder.Acquire(path));
    EXPECT_TRUE(UnitLock::HeldElsewhere(path));
    UnitLock second;
    EXPECT_FALSE(second.Acquire(path));
    EXPECT_FALSE(second.Held());
    holder.Release();
    EXPECT_FALSE(UnitLock::HeldElsewhere(path));
    EXPECT_TRUE(second.Acquire(path));
}

// A station lists its devices every few hundred milliseconds, and the list looks at each idle
// unit's lock; a worker that opens the unit at such a moment must still get it.
TEST(UnitLock, AnOpenIsNotRefusedByAnotherProcessLookingAtTheLock) {
    qxtest::ScratchDir dir;
    const std::string path = dir.File("flash.bin.lock");
    std::atomic<bool> done{false};
    std::thread looker([&] {
        while (!done) {
            UnitLock::HeldElsewhere(path);
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    int refused = 0;
    for (int open = 0; open < 20000; ++open) {
        UnitLock lock;
        if (!lock.Acquire(path)) {
            ++refused;
        }
    }
    done = true;
    looker.join();
    EXPECT_EQ(refused, 0);
}

} // namespace
