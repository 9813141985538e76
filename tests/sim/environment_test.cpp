// The library configures itself from the QXSIM_* environment when first used, and QxSim_Reset
// reads the environment again before applying its own settings. Nothing in this executable calls
// the library before a test has set the environment, so the first call creates the instance.
#include "d2xx_provider.h"
#include "qxsim.h"
#include "sim_test_util.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

namespace {

class Environment : public testing::Test {
  protected:
    void SetUp() override {
        qxtest::ClearSimEnvironment();
        setenv("QXSIM_DEVICES", "Alpha One,Beta Two", 1);
        setenv("QXSIM_FLASH", "current", 1);
        setenv("QXSIM_FAULTS", "nack@2", 1);
    }
    void TearDown() override { qxtest::ClearSimEnvironment(); }
};

std::vector<std::string> Descriptions() {
    FT_DWORD count = 0;
    EXPECT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
    std::vector<FT_DEVICE_LIST_INFO_NODE> list(count);
    std::vector<std::string> names;
    if (count != 0 && FT_GetDeviceInfoList(list.data(), &count) == FT_OK) {
        for (FT_DWORD i = 0; i < count; ++i) {
            names.emplace_back(list[i].Description);
        }
    }
    return names;
}

std::uint8_t ReplyCodeOfLinkCheck(FT_HANDLE handle) {
    std::uint8_t request[5] = {0x02, 0x02, 0x10, 0x00, 0x03};
    FT_DWORD n = 0;
    EXPECT_EQ(FT_Write(handle, request, 5, &n), FT_OK);
    std::uint8_t reply[8] = {};
    EXPECT_EQ(FT_Read(handle, reply, 8, &n), FT_OK);
    return reply[1];
}

std::uint8_t VersionMinor() {
    std::uint8_t record[4] = {};
    EXPECT_EQ(QxSim_PeekFlash(0x3FFFC, 4, record), 1);
    return record[3];
}

// Declared first: in a single run of this executable it sees the library as loaded.
TEST_F(Environment, ConfiguresTheLibraryAtFirstUse) {
    EXPECT_EQ(Descriptions(), (std::vector<std::string>{"Alpha One", "Beta Two"}));
    EXPECT_EQ(VersionMinor(), 0x20);
    FT_HANDLE handle = nullptr;
    char beta[] = "Beta Two";
    ASSERT_EQ(FT_OpenEx(beta, FT_OPEN_BY_DESCRIPTION, &handle), FT_OK);
    EXPECT_EQ(ReplyCodeOfLinkCheck(handle), 14);
    EXPECT_EQ(ReplyCodeOfLinkCheck(handle), 15); // nack@2
    EXPECT_EQ(FT_Close(handle), FT_OK);
}

TEST_F(Environment, ResetReadsTheEnvironmentThenAppliesItsSettings) {
    ASSERT_EQ(QxSim_Reset("QXSIM_DEVICES=Gamma;QXSIM_FAULTS="), 1) << QxSim_LastError();
    EXPECT_EQ(Descriptions(), std::vector<std::string>{"Gamma"});
    EXPECT_EQ(VersionMinor(), 0x20); // still from the environment
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(FT_Open(0, &handle), FT_OK);
    EXPECT_EQ(ReplyCodeOfLinkCheck(handle), 14);
    EXPECT_EQ(ReplyCodeOfLinkCheck(handle), 14);
    EXPECT_EQ(FT_Close(handle), FT_OK);

    ASSERT_EQ(QxSim_Reset(nullptr), 1);
    EXPECT_EQ(Descriptions(), (std::vector<std::string>{"Alpha One", "Beta Two"}));
}

} // namespace
