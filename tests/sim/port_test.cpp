// The tool's own port and frame classes against the simulator: the library that a test links is
// the one the port loads by name, the port's link settings arrive in order, and each fault kind
// shows up as the error the tool is meant to report.
#include "Cuqxport.h"
#include "FwRelease.h"
#include "platform.h"
#include "qxsim.h"
#include "sim_clock.h"
#include "sim_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class Port : public testing::Test {
  protected:
    void SetUp() override {
        qxtest::ClearSimEnvironment();
        ASSERT_EQ(QxSim_Reset(""), 1) << QxSim_LastError();
    }
    void TearDown() override {
        port.Close();
        QxSim_Reset("");
    }
    static void Reset(const std::string& settings) {
        ASSERT_EQ(QxSim_Reset(settings.c_str()), 1) << QxSim_LastError();
    }

    qxtest::SimClock clock; // the port's short waits run in simulated time
    CUQXport port;
};

TEST_F(Port, TheDriverThePortLoadsIsTheLinkedSimulator) {
    plat::LibraryHandle library = plat::LoadLibraryA(plat::DriverFileName());
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(plat::GetProcAddress(library, "QxSim_RequestCount")),
              reinterpret_cast<void*>(&QxSim_RequestCount));
    plat::FreeLibrary(library);
}

TEST_F(Port, OpenConfiguresTheLinkInTheToolsOrder) {
    ASSERT_EQ(port.Open("KVR Vantor Voro"), 1) << port.ErrorText();
    QxSimLink link{};
    QxSim_GetLink(&link);
    EXPECT_EQ(link.open, 1);
    EXPECT_STREQ(link.description, "KVR Vantor Voro");
    EXPECT_STREQ(link.calls, "UTLBDC"); // the event character after the link set-up
    EXPECT_EQ(link.inTransferSize, 64u);
    EXPECT_EQ(link.outTransferSize, 512u);
    EXPECT_EQ(link.readTimeout, 6000u);
    EXPECT_EQ(link.writeTimeout, 2000u);
    EXPECT_EQ(link.latencyTimer, 2);
    EXPECT_EQ(link.baudRate, 460800u);
    EXPECT_EQ(link.wordLength, FT_BITS_8);
    EXPECT_EQ(link.stopBits, FT_STOP_BITS_1);
    EXPECT_EQ(link.parity, FT_PARITY_NONE);
    EXPECT_EQ(link.eventChar, 0x03);
    EXPECT_EQ(link.eventCharEnabled, 1);
    EXPECT_EQ(link.errorCharEnabled, 0);

    port.Close();
    QxSim_GetLink(&link);
    EXPECT_EQ(link.open, 0);
}

struct OpenCase {
    const char* devices;
    int opened;
    const char* description; // the description opened, or the expected error text
};

class PortOpenDevice : public Port, public testing::WithParamInterface<OpenCase> {};

TEST_P(PortOpenDevice, FindsTheUnitUnderEitherDescription) {
    const OpenCase& c = GetParam();
    Reset(std::string("QXSIM_DEVICES=") + c.devices);
    ASSERT_EQ(port.OpenDevice(DEVTYPE_MADI), c.opened) << port.ErrorText();
    if (c.opened != 0) {
        QxSimLink link{};
        QxSim_GetLink(&link);
        EXPECT_STREQ(link.description, c.description);
    } else {
        EXPECT_STREQ(port.ErrorText(), c.description);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, PortOpenDevice,
    testing::Values(OpenCase{"KVR Vantor Voro", 1, "KVR Vantor Voro"},
                    OpenCase{"Other,Quellordan Orvo REDU2-QX2", 1, "Quellordan Orvo REDU2-QX2"},
                    OpenCase{"none", 0, "*** Error (USB) *** : No USB device(s) connected *** "},
                    OpenCase{"Other", 0,
                             "*** Error (UDR) *** : USB Device(s) found, but no 'Quellordan Orvo "
                             "REDU2-QX2' connected ***"}));

TEST_F(Port, CommandsRoundTripThroughTheFlash) {
    Reset("QXSIM_FLASH=current");
    ASSERT_EQ(port.OpenDevice(DEVTYPE_MADI), 1) << port.ErrorText();
    std::uint8_t b0 = 0, b1 = 0, b2 = 0;
    ASSERT_EQ(port.CheckLink(b0, b1, b2), 1) << port.ErrorText();
    EXPECT_EQ(b0, DEVTYPE_MADI);

    std::uint8_t record[4] = {};
    ASSERT_EQ(port.ReadFlash(0x3FFFC, 4, record), 1) << port.ErrorText();
    EXPECT_EQ(record[2], 0x01);
    EXPECT_EQ(record[3], 0x20);

    std::uint8_t block[256];
    ASSERT_EQ(port.ReadFlash(0x100, 256, block), 1) << port.ErrorText();
    EXPECT_EQ(std::memcmp(block, FW_IMAGE + 0x100, 256), 0);

    const std::uint8_t data[3] = {0x11, 0x22, 0x33};
    ASSERT_EQ(port.EraseSector(0x30000), 1) << port.ErrorText();
    ASSERT_EQ(port.WriteFlash(0x3FFFC, 3, data), 1) << port.ErrorText();
    std::uint8_t back[4] = {};
    ASSERT_EQ(QxSim_PeekFlash(0x3FFFC, 4, back), 1);
    EXPECT_EQ(back[0], 0x11);
    EXPECT_EQ(back[2], 0x33);
    EXPECT_EQ(back[3], 0xFF); // the erase reached the record, the write stopped before it
    EXPECT_EQ(QxSim_RequestCount(), 5u);
}

// Each fault kind on the tool's first flash read, and the error line the tool then shows.
struct PortFaultCase {
    const char* fault;
    const char* error;
    std::uint32_t purges; // the tool's resynchronisation
};

const char* const kIoError =
    "*** Error (UDR) *** : I/O error detected. Device been disconnected ? ***";

class PortFault : public Port, public testing::WithParamInterface<PortFaultCase> {};

TEST_P(PortFault, ReadFlashReportsTheFault) {
    const PortFaultCase& c = GetParam();
    ASSERT_EQ(port.OpenDevice(DEVTYPE_MADI), 1) << port.ErrorText();
    ASSERT_EQ(QxSim_SetFaults(c.fault), 1) << QxSim_LastError();
    std::uint8_t data[4] = {};
    EXPECT_EQ(port.ReadFlash(0x3FFFC, 4, data), 0);
    EXPECT_STREQ(port.ErrorText(), c.error);
    EXPECT_EQ(QxSim_PurgeCount(), c.purges);
    EXPECT_EQ(QxSim_RequestCount(), 1u);

    // After the tool closes and opens again, the device answers normally (unless it is gone).
    port.Close();
    const bool gone = std::strncmp(c.fault, "vanish", 6) == 0;
    ASSERT_EQ(port.OpenDevice(DEVTYPE_MADI), gone ? 0 : 1) << port.ErrorText();
    if (!gone) {
        EXPECT_EQ(port.ReadFlash(0x3FFFC, 4, data), 1) << port.ErrorText();
        EXPECT_EQ(data[0], 0x73);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PortFault,
    testing::Values(
        PortFaultCase{"nack@1", uqxmsg::kNack, 0},
        PortFaultCase{"badcode@1", uqxmsg::kInvalidResponse, 0},
        PortFaultCase{"badsof@1", uqxmsg::kNoSof, 1}, PortFaultCase{"badeof@1", uqxmsg::kNoEof, 1},
        PortFaultCase{"short@1", usbmsg::kShortRead, 0},
        PortFaultCase{"noreply@1", usbmsg::kReadTimeout, 0},
        PortFaultCase{"oversize@1", uqxmsg::kOversized, 1},
        PortFaultCase{"readshort@1", uqxmsg::kReadLength, 0},
        PortFaultCase{"readlong@1", uqxmsg::kReadLength, 0},
        PortFaultCase{"writefail@1", kIoError, 0},
        PortFaultCase{"writefail:10@1", "*** Error (UDR) *** : Unable to Write to Device ***", 0},
        PortFaultCase{"readfail@1", kIoError, 0}, PortFaultCase{"vanish@1", kIoError, 0}));

TEST_F(Port, ResynchronisationDiscardsTheRestOfABadReply) {
    ASSERT_EQ(port.OpenDevice(DEVTYPE_MADI), 1) << port.ErrorText();
    ASSERT_EQ(QxSim_SetFaults("oversize@1,badsof@2"), 1);
    std::uint8_t b0 = 0, b1 = 0, b2 = 0;
    EXPECT_EQ(port.CheckLink(b0, b1, b2), 0);
    EXPECT_EQ(port.CheckLink(b0, b1, b2), 0);
    // The 16 filler bytes after the oversize header, then the 4 bytes after the bad header.
    EXPECT_EQ(QxSim_PurgedBytes(), 16u + 4u);
    EXPECT_EQ(port.CheckLink(b0, b1, b2), 1) << port.ErrorText(); // in step again
}

} // namespace
