// Units plugged in and pulled out at run time (QXSIM_PLUG) through the library's entry points:
// the device list follows the script, an open unit that is pulled out fails like a vanished one
// and its handle stays dead after the unit is back, a unit pulled out by its Nth request, and the
// origin and journal that the processes of one run share. The script's clock is pinned.
#include "d2xx_provider.h"
#include "qxsim.h"
#include "sim_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

class Plug : public testing::Test {
  protected:
    void SetUp() override { qxtest::ClearSimEnvironment(); }
    void TearDown() override {
        qxtest::ClearSimEnvironment();
        QxSim_Reset("");
    }

    // Loads `script` for the units QA, QB and QC and pins its clock at 0.
    void Load(const std::string& script) {
        std::ofstream(path_, std::ios::binary) << script;
        ASSERT_EQ(QxSim_Reset(("QXSIM_UNITS=QA,QB,QC;QXSIM_PLUG=" + path_).c_str()), 1)
            << QxSim_LastError();
        QxSim_SetPlugTime(0);
    }
    static std::string Listed() {
        FT_DWORD count = 0;
        EXPECT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
        std::vector<FT_DEVICE_LIST_INFO_NODE> nodes(count);
        if (count > 0) {
            EXPECT_EQ(FT_GetDeviceInfoList(nodes.data(), &count), FT_OK);
        }
        std::string serials;
        for (const FT_DEVICE_LIST_INFO_NODE& node : nodes) {
            serials += std::string(serials.empty() ? "" : ",") + node.SerialNumber;
        }
        return serials;
    }
    static FT_STATUS Open(const char* serial, FT_HANDLE& handle) {
        return FT_OpenEx(const_cast<char*>(serial), FT_OPEN_BY_SERIAL_NUMBER, &handle);
    }
    static FT_STATUS Send(FT_HANDLE handle, Bytes request) {
        FT_DWORD written = 0;
        return FT_Write(handle, request.data(), static_cast<FT_DWORD>(request.size()), &written);
    }

    qxtest::ScratchDir dir_;
    const std::string path_ = dir_.File("plug.txt");
};

TEST_F(Plug, TheDeviceListFollowsTheScript) {
    Load("0.5 plug QA\n1 plug QB\n2 unplug QA\n+1 plug QA\n");
    const struct {
        std::int64_t ms;
        const char* listed;
    } steps[] = {{0, "QC"},       {499, "QC"},     {500, "QA,QC"},    {1000, "QA,QB,QC"},
                 {2000, "QB,QC"}, {2999, "QB,QC"}, {3000, "QA,QB,QC"}};
    for (const auto& step : steps) {
        QxSim_SetPlugTime(step.ms);
        EXPECT_EQ(Listed(), step.listed) << "at " << step.ms << " ms";
    }
}

TEST_F(Plug, AnOpenUnitPulledOutFailsAndItsHandleStaysDead) {
    Load("0 plug QA\n1 unplug QA\n2 plug QA\n");
    FT_HANDLE old = nullptr;
    ASSERT_EQ(Open("QA", old), FT_OK);
    EXPECT_EQ(Send(old, qxtest::LinkRequest()), FT_OK);

    QxSim_SetPlugTime(1000);
    FT_DWORD rx = 0, tx = 0, event = 0;
    EXPECT_EQ(Send(old, qxtest::LinkRequest()), FT_IO_ERROR);
    EXPECT_EQ(FT_GetStatus(old, &rx, &tx, &event), FT_IO_ERROR);
    FT_HANDLE none = nullptr;
    EXPECT_EQ(Open("QA", none), FT_DEVICE_NOT_FOUND);

    QxSim_SetPlugTime(2000);
    EXPECT_EQ(Send(old, qxtest::LinkRequest()), FT_IO_ERROR); // a new connection, not this one
    EXPECT_EQ(FT_Close(old), FT_IO_ERROR);
    FT_HANDLE fresh = nullptr;
    ASSERT_EQ(Open("QA", fresh), FT_OK);
    EXPECT_EQ(Send(fresh, qxtest::LinkRequest()), FT_OK);
    EXPECT_EQ(FT_Close(fresh), FT_OK);
}

TEST_F(Plug, AUnitIsPulledOutByItsNthRequestAndComesBackLater) {
    Load("0 plug QB\n@3 unplug QB\n+0.5 plug QB\n");
    QxSim_SetPlugTime(100);
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(Open("QB", handle), FT_OK);
    EXPECT_EQ(Send(handle, qxtest::LinkRequest()), FT_OK);
    EXPECT_EQ(Send(handle, qxtest::ReadRequest(0, 4)), FT_OK);
    EXPECT_EQ(Send(handle, qxtest::EraseRequest(0)), FT_IO_ERROR); // the third: not carried out
    EXPECT_EQ(Listed(), "QA,QC");
    // The trigger, after the notes of the connection's open and first request.
    EXPECT_EQ(qxtest::ReadText(path_ + ".events"), "open QB 1 100\nfirst QB 1 100\n1 100\n");
    EXPECT_EQ(FT_Close(handle), FT_IO_ERROR);

    QxSim_SetPlugTime(599);
    EXPECT_EQ(Listed(), "QA,QC");
    QxSim_SetPlugTime(600);
    EXPECT_EQ(Listed(), "QA,QB,QC");
    // A new connection counts its requests afresh; the script has no further unplug.
    ASSERT_EQ(Open("QB", handle), FT_OK);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Send(handle, qxtest::LinkRequest()), FT_OK);
    }
    EXPECT_EQ(FT_Close(handle), FT_OK);
}

TEST_F(Plug, TheProcessesOfOneRunShareTheOriginAndTheJournal) {
    Load("0 plug QA\n@2 unplug QA\n+1 plug QA\n");
    const char* origin = std::getenv("QXSIM_PLUG_ORIGIN");
    ASSERT_NE(origin, nullptr);
    const std::string kept = origin;

    // A worker started now inherits the origin and finds what another process triggered.
    std::ofstream(path_ + ".events", std::ios::binary | std::ios::app) << "1 40\n";
    ASSERT_EQ(QxSim_Reset(("QXSIM_UNITS=QA,QB,QC;QXSIM_PLUG=" + path_).c_str()), 1);
    EXPECT_EQ(std::getenv("QXSIM_PLUG_ORIGIN"), kept);
    QxSim_SetPlugTime(1039);
    EXPECT_EQ(Listed(), "QB,QC");
    QxSim_SetPlugTime(1040);
    EXPECT_EQ(Listed(), "QA,QB,QC");
}

TEST_F(Plug, AnUnusableScriptChangesNothing) {
    const struct {
        const char* script;
        const char* error;
    } cases[] = {
        {"0 plug QA\n1 plug QA\n", "plug.txt line 2: QA is already plugged in"},
        {"0 plug QZ\n", "plug.txt line 1: no unit QZ"},
    };
    for (const auto& c : cases) {
        std::ofstream(path_, std::ios::binary) << c.script;
        EXPECT_EQ(QxSim_Reset(("QXSIM_UNITS=QA,QB,QC;QXSIM_PLUG=" + path_).c_str()), 0);
        const std::string error = QxSim_LastError();
        EXPECT_EQ(error.rfind("QXSIM_PLUG: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    EXPECT_EQ(QxSim_Reset(("QXSIM_PLUG=" + dir_.File("missing.txt")).c_str()), 0);
    EXPECT_NE(std::string(QxSim_LastError()).find("cannot read"), std::string::npos);
}

} // namespace
