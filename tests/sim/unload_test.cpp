// The library as separate processes see it: loaded by path, configured from the environment,
// and saving its flash and statistics when it is unloaded without a close, so that the next load
// finds the device as it was left.
#include "d2xx_provider.h"
#include "qxsim.h"
#include "sim_test_util.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <string>

namespace {

// One load of the library and the few entry points the test needs.
class LoadedSimulator {
  public:
    LoadedSimulator() : library_(dlopen(QXSIM_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL)) {
        if (library_ != nullptr) {
            open_ = reinterpret_cast<PFT_Open>(dlsym(library_, "FT_Open"));
            write_ = reinterpret_cast<PFT_Write>(dlsym(library_, "FT_Write"));
            peek_ =
                reinterpret_cast<decltype(&QxSim_PeekFlash)>(dlsym(library_, "QxSim_PeekFlash"));
        }
    }
    ~LoadedSimulator() { Unload(); }
    LoadedSimulator(const LoadedSimulator&) = delete;
    LoadedSimulator& operator=(const LoadedSimulator&) = delete;

    bool Ok() const { return library_ != nullptr && open_ && write_ && peek_; }
    void Unload() {
        if (library_ != nullptr) {
            dlclose(library_);
            library_ = nullptr;
        }
    }

    PFT_Open open_ = nullptr;
    PFT_Write write_ = nullptr;
    decltype(&QxSim_PeekFlash) peek_ = nullptr;

  private:
    void* library_;
};

TEST(Unload, FlashAndStatsSurviveUnloadingWithoutClose) {
    qxtest::ScratchDir dir;
    const std::string flash = dir.File("unit.flash");
    const std::string stats = dir.File("stats.txt");
    qxtest::ClearSimEnvironment();
    setenv("QXSIM_FLASH", "erased", 1);
    setenv("QXSIM_FLASH_FILE", flash.c_str(), 1);
    setenv("QXSIM_STATS", stats.c_str(), 1);

    {
        LoadedSimulator sim;
        ASSERT_TRUE(sim.Ok()) << dlerror();
        FT_HANDLE handle = nullptr;
        ASSERT_EQ(sim.open_(0, &handle), FT_OK);
        std::vector<std::uint8_t> request = qxtest::WriteRequest(0x2000, {0xC3});
        FT_DWORD written = 0;
        ASSERT_EQ(
            sim.write_(handle, request.data(), static_cast<FT_DWORD>(request.size()), &written),
            FT_OK);
        EXPECT_EQ(qxtest::ReadWholeFile(flash)[0x2000], 0xFF); // created erased at load
    }
    const std::vector<std::uint8_t> saved = qxtest::ReadWholeFile(flash);
    ASSERT_EQ(saved.size(), 0x40000u);
    EXPECT_EQ(saved[0x2000], 0xC3);
    EXPECT_NE(qxtest::ReadText(stats).find("requests=1\n"), std::string::npos);

    // The next load starts from the file, not from QXSIM_FLASH.
    LoadedSimulator again;
    ASSERT_TRUE(again.Ok()) << dlerror();
    std::uint8_t byte = 0;
    ASSERT_EQ(again.peek_(0x2000, 1, &byte), 1);
    EXPECT_EQ(byte, 0xC3);
    again.Unload();
    qxtest::ClearSimEnvironment();
}

TEST(Unload, AMalformedEnvironmentLeavesNoDeviceConnected) {
    qxtest::ClearSimEnvironment();
    setenv("QXSIM_FAULTS", "melt@1", 1);
    LoadedSimulator sim;
    ASSERT_TRUE(sim.Ok()) << dlerror();
    FT_HANDLE handle = nullptr;
    EXPECT_EQ(sim.open_(0, &handle), FT_DEVICE_NOT_FOUND);
    sim.Unload();
    qxtest::ClearSimEnvironment();
}

} // namespace
