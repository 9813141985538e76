// Loading and binding the D2XX library: no library at all, a library that lacks one entry point,
// and the order in which the port lets go of device and library. This executable links no D2XX
// library. The copies of the fake it loads carry the soname libftd2xx.so, so while a test holds
// one, the port's own load of "libftd2xx.so" finds that copy (and only then).
#include "Cuqxport.h"
#include "Cusbport.h"
#include "fake_d2xx.h"
#include "platform.h"
#include "sim_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* kFirst = "KVR Vantor Voro";
constexpr const char* kNoFunctions =
    "*** Error (USB) *** : Unable to load all DLL functions !!! ***";

std::string NoDllMessage(const char* fileName) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "*** Error (USB) *** : Unable to open FTDI DLL '%s' *** ",
                  fileName);
    return buffer;
}

// A copy of the fake loaded by the test itself, with its control functions.
class FakeCopy {
  public:
    explicit FakeCopy(const std::string& path) : handle_(plat::LoadLibraryA(path.c_str())) {}
    ~FakeCopy() {
        if (handle_ != nullptr) {
            plat::FreeLibrary(handle_);
        }
    }
    FakeCopy(const FakeCopy&) = delete;
    FakeCopy& operator=(const FakeCopy&) = delete;

    bool Loaded() const { return handle_ != nullptr; }

    template <typename Fn> Fn Get(const char* name) const {
        return reinterpret_cast<Fn>(plat::GetProcAddress(handle_, name));
    }

    void Reset() const { Get<decltype(&Fake_Reset)>("Fake_Reset")(); }
    void AddDevice(const char* description) const {
        Get<decltype(&Fake_AddDevice)>("Fake_AddDevice")(description, 1);
    }
    std::uint32_t CallCount() const { return Get<decltype(&Fake_CallCount)>("Fake_CallCount")(); }
    void SetEventSink(FakeEventSink sink, void* context) const {
        Get<decltype(&Fake_SetEventSink)>("Fake_SetEventSink")(sink, context);
    }

  private:
    plat::LibraryHandle handle_;
};

class DriverLoadingTest : public ::testing::Test {
  protected:
    qxtest::SimClock clock_; // Open waits 10 ms
};

// Runs first: nothing has loaded a copy of the fake yet.
TEST_F(DriverLoadingTest, MissingLibraryFailsEveryOpenAndIsLookedForAgain) {
    {
        const plat::LibraryHandle found = plat::LoadLibraryA(plat::DriverFileName());
        if (found != nullptr) {
            plat::FreeLibrary(found);
        }
        ASSERT_EQ(found, nullptr) << "a " << plat::DriverFileName()
                                  << " is reachable from this test; it must not be";
    }
    const std::string expected = NoDllMessage(plat::DriverFileName());
    ASSERT_LT(expected.size(), CUSBFport::kErrorBufSize);

    CUSBFport port;
    EXPECT_EQ(port.Open(kFirst), 0);
    EXPECT_EQ(port.ErrorText(), expected);
    std::snprintf(port.ErrorBuf, sizeof port.ErrorBuf, "sentinel");
    EXPECT_EQ(port.Open(kFirst), 0);
    EXPECT_EQ(port.ErrorText(), expected);
    EXPECT_EQ(port.LibHandle, nullptr);

    // Once the library can be found, the next Open loads it.
    FakeCopy copy(FAKE_D2XX_SOLO_PATH);
    ASSERT_TRUE(copy.Loaded());
    copy.Reset();
    copy.AddDevice(kFirst);
    EXPECT_EQ(port.Open(kFirst), 1) << port.ErrorText();
    EXPECT_GT(copy.CallCount(), 0U);
}

TEST_F(DriverLoadingTest, MissingLibraryMessageStandsForADeviceOpen) {
    CUQXport port;
    EXPECT_EQ(port.OpenDevice(DEVTYPE_MADI), 0);
    EXPECT_EQ(port.ErrorText(), NoDllMessage(plat::DriverFileName()));
}

TEST_F(DriverLoadingTest, LoadDriverNamesTheFileItCouldNotOpen) {
    const std::string path = std::string(FAKE_D2XX_DIR) + "/no_such_library.so";
    CUSBFport port;
    EXPECT_EQ(port.LoadDriver(path.c_str()), 0);
    EXPECT_EQ(port.ErrorText(), NoDllMessage(path.c_str()));
    EXPECT_EQ(port.LibHandle, nullptr);
}

class MissingFunctionTest : public DriverLoadingTest,
                            public ::testing::WithParamInterface<const char*> {};

// A library without FT_Open is complete enough; without any other entry point it is refused,
// on every attempt, before anything in it is called.
TEST_P(MissingFunctionTest, OnlyFtOpenMayBeMissing) {
    const std::string missing = GetParam();
    const std::string path = std::string(FAKE_D2XX_DIR) + "/libftd2xx_fake_no_" + missing + ".so";
    FakeCopy copy(path);
    ASSERT_TRUE(copy.Loaded()) << path;
    copy.Reset();
    copy.AddDevice(kFirst);

    CUSBFport port;
    // FT_Open is the one optional entry point of the port's table.
    if (kD2xxEntryNeeds[D2xxIndexOf(missing.c_str())] == D2xxNeed::Optional) {
        EXPECT_EQ(port.LoadDriver(path.c_str()), 1) << port.ErrorText();
        EXPECT_EQ(port.Open(kFirst), 1) << port.ErrorText();
        port.Close();
        EXPECT_EQ(port.Open(kFirst), 1) << port.ErrorText();
        EXPECT_GT(copy.CallCount(), 0U);
        return;
    }
    EXPECT_EQ(port.LoadDriver(path.c_str()), 0);
    EXPECT_STREQ(port.ErrorText(), kNoFunctions);
    EXPECT_EQ(port.LibHandle, nullptr);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        std::snprintf(port.ErrorBuf, sizeof port.ErrorBuf, "sentinel");
        EXPECT_EQ(port.Open(kFirst), 0);
        EXPECT_STREQ(port.ErrorText(), kNoFunctions);
        EXPECT_EQ(port.DevHandle, kNoDevice);
    }
    CUQXport uqx;
    EXPECT_EQ(uqx.OpenDevice(DEVTYPE_MADI), 0);
    EXPECT_STREQ(uqx.ErrorText(), kNoFunctions);
    EXPECT_EQ(copy.CallCount(), 0U);
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, MissingFunctionTest, ::testing::ValuesIn(kD2xxEntryNames),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// FT_SetChars is optional: without it the open goes on, with the same calls less that one, and
// says nothing about it.
TEST_F(DriverLoadingTest, ALibraryWithoutSetCharsOpensWithoutIt) {
    const std::string path = std::string(FAKE_D2XX_DIR) + "/libftd2xx_fake_no_FT_SetChars.so";
    FakeCopy copy(path);
    ASSERT_TRUE(copy.Loaded()) << path;
    copy.Reset();
    copy.AddDevice(kFirst);

    CUSBFport port;
    ASSERT_EQ(port.LoadDriver(path.c_str()), 1) << port.ErrorText();
    EXPECT_EQ(port.FT_SetChars, nullptr);
    std::snprintf(port.ErrorBuf, sizeof port.ErrorBuf, "sentinel");
    ASSERT_EQ(port.Open(kFirst), 1) << port.ErrorText();
    EXPECT_STREQ(port.ErrorText(), "sentinel");
    const auto call = copy.Get<decltype(&Fake_Call)>("Fake_Call");
    std::vector<std::string> names;
    for (std::uint32_t i = 0; call(i) != nullptr; ++i) {
        names.emplace_back(call(i)->name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"FT_CreateDeviceInfoList", "FT_GetDeviceInfoList",
                                               "FT_OpenEx", "FT_SetUSBParameters", "FT_SetTimeouts",
                                               "FT_SetLatencyTimer", "FT_SetBaudRate",
                                               "FT_SetDataCharacteristics"}));
}

void RecordEvent(const char* event, void* context) {
    static_cast<std::vector<std::string>*>(context)->emplace_back(event);
}

TEST_F(DriverLoadingTest, DestructorClosesTheDeviceBeforeReleasingTheLibrary) {
    std::vector<std::string> events;
    {
        CUSBFport port;
        ASSERT_EQ(port.LoadDriver(FAKE_D2XX_SOLO_PATH), 1) << port.ErrorText();
        {
            FakeCopy copy(FAKE_D2XX_SOLO_PATH);
            copy.Reset();
            copy.AddDevice(kFirst);
            copy.SetEventSink(&RecordEvent, &events);
        }
        ASSERT_EQ(port.Open(kFirst), 1) << port.ErrorText();
        events.clear();
    }
    EXPECT_EQ(events, (std::vector<std::string>{"FT_Close", "unload"}));
}

TEST_F(DriverLoadingTest, DestructorReleasesTheLibraryItLoadedThroughOpen) {
    std::vector<std::string> events;
    {
        CUSBFport port;
        {
            FakeCopy copy(FAKE_D2XX_SOLO_PATH);
            copy.Reset();
            copy.AddDevice(kFirst);
            copy.SetEventSink(&RecordEvent, &events);
            ASSERT_EQ(port.Open(kFirst), 1) << port.ErrorText();
        }
        events.clear();
    }
    EXPECT_EQ(events, (std::vector<std::string>{"FT_Close", "unload"}));
}

// The library from the first successful load is the one the port keeps and releases.
TEST_F(DriverLoadingTest, RepeatedLoadDriverStillReleasesTheLibrary) {
    std::vector<std::string> events;
    {
        CUSBFport port;
        ASSERT_EQ(port.LoadDriver(FAKE_D2XX_SOLO_PATH), 1) << port.ErrorText();
        {
            FakeCopy copy(FAKE_D2XX_SOLO_PATH);
            copy.Reset();
            copy.AddDevice(kFirst);
            copy.SetEventSink(&RecordEvent, &events);
        }
        EXPECT_EQ(port.LoadDriver(FAKE_D2XX_SOLO_PATH), 1) << port.ErrorText();
        ASSERT_EQ(port.Open(kFirst), 1) << port.ErrorText();
        events.clear();
    }
    EXPECT_EQ(events, (std::vector<std::string>{"FT_Close", "unload"}));
}

} // namespace
