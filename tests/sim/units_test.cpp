// Several units on the simulated bus: each its own flash, faults and flash file, and a unit with
// a flash file belongs to one process at a time. The other process is played by the test itself
// holding the unit's lock file, and by writing the flash file behind the library's back.
#include "FwRelease.h"
#include "d2xx_provider.h"
#include "qxsim.h"
#include "sim_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

class Units : public testing::Test {
  protected:
    void SetUp() override { qxtest::ClearSimEnvironment(); }
    void TearDown() override { QxSim_Reset(""); }

    void Reset(const std::string& settings) {
        ASSERT_EQ(QxSim_Reset(settings.c_str()), 1) << QxSim_LastError();
    }
    static FT_STATUS OpenSerial(const char* serial, FT_HANDLE& handle) {
        return FT_OpenEx(const_cast<char*>(serial), FT_OPEN_BY_SERIAL_NUMBER, &handle);
    }
    static Bytes Transact(FT_HANDLE handle, const Bytes& request, FT_DWORD replyLength) {
        FT_DWORD written = 0;
        Bytes copy = request;
        EXPECT_EQ(FT_Write(handle, copy.data(), static_cast<FT_DWORD>(copy.size()), &written),
                  FT_OK);
        Bytes reply(replyLength);
        FT_DWORD got = 0;
        EXPECT_EQ(FT_Read(handle, reply.data(), replyLength, &got), FT_OK);
        reply.resize(got);
        return reply;
    }
    static std::vector<FT_DEVICE_LIST_INFO_NODE> List() {
        FT_DWORD count = 0;
        EXPECT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
        std::vector<FT_DEVICE_LIST_INFO_NODE> nodes(count);
        if (count > 0) {
            EXPECT_EQ(FT_GetDeviceInfoList(nodes.data(), &count), FT_OK);
        }
        return nodes;
    }
};

// SERIAL gives a unit's device any serial number, another unit's or none: the list shows it, an
// open by serial number takes the first match and an open by location the one asked for.
TEST_F(Units, ASerialKeyGivesTheDeviceItsSerialNumber) {
    Reset("QXSIM_UNITS=QA,QB,QC;QXSIM_UNIT_QB=SERIAL=QA;QXSIM_UNIT_QC=SERIAL=");
    const std::vector<FT_DEVICE_LIST_INFO_NODE> nodes = List();
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_STREQ(nodes[0].SerialNumber, "QA");
    EXPECT_STREQ(nodes[1].SerialNumber, "QA");
    EXPECT_STREQ(nodes[2].SerialNumber, "");
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(FT_OpenEx(reinterpret_cast<void*>(std::uintptr_t{nodes[1].LocId}),
                        FT_OPEN_BY_LOCATION, &handle),
              FT_OK);
    EXPECT_EQ(List()[1].Flags & FT_FLAGS_OPENED, FT_FLAGS_OPENED);
    EXPECT_EQ(List()[0].Flags & FT_FLAGS_OPENED, 0u);
    FT_Close(handle);
    EXPECT_EQ(QxSim_Reset("QXSIM_UNITS=QA;QXSIM_UNIT_QA=SERIAL=0123456789ABCDEF"), 0);
}

TEST_F(Units, EachUnitHasItsOwnFlashFaultsAndFile) {
    qxtest::ScratchDir dir;
    const std::string file = dir.File("flash.bin");
    Reset("QXSIM_UNITS=QA,QB;QXSIM_FLASH=erased;QXSIM_FLASH_FILE=" + file +
          ";QXSIM_UNIT_QB=FLASH=current|FAULTS=nack@1");
    const std::vector<FT_DEVICE_LIST_INFO_NODE> nodes = List();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_STREQ(nodes[0].SerialNumber, "QA");
    EXPECT_STREQ(nodes[1].SerialNumber, "QB");
    EXPECT_STREQ(nodes[1].Description, "KVR Vantor Voro");

    FT_HANDLE a = nullptr;
    FT_HANDLE b = nullptr;
    ASSERT_EQ(OpenSerial("QA", a), FT_OK);
    ASSERT_EQ(OpenSerial("QB", b), FT_OK); // both open at once
    // QA: erased, no faults; the write lands in its file only.
    EXPECT_EQ(Transact(a, qxtest::WriteRequest(0x10, {0x42}), 5), (Bytes{2, 14, 0x10, 0, 3}));
    // QB: its own plan refuses its first request.
    EXPECT_EQ(Transact(b, qxtest::ReadRequest(0x3FFFC, 4), 5), (Bytes{2, 15, 0x10, 0, 3}));
    EXPECT_EQ(Transact(b, qxtest::ReadRequest(0x3FFFC, 4), 9),
              (Bytes{2, 14, 0x10, 4, 0x73, 0x13, 0x01, 0x20, 3}));
    ASSERT_EQ(FT_Close(a), FT_OK);
    ASSERT_EQ(FT_Close(b), FT_OK);
    EXPECT_EQ(qxtest::ReadWholeFile(dir.File("flash-QA.bin"))[0x10], 0x42);
    EXPECT_EQ(qxtest::ReadWholeFile(dir.File("flash-QB.bin"))[0x10], FW_IMAGE[0x10]);
}

// A full shelf: every unit listed at its own location, each with its own file and its own
// settings, the last one as well as the first.
TEST_F(Units, AFullBusListsAndUpdatesEveryUnitApart) {
    constexpr std::size_t kFullBus = 128; // the most units one simulated bus carries
    qxtest::ScratchDir dir;
    std::string serials;
    for (std::size_t i = 1; i <= kFullBus; ++i) {
        serials += (i == 1 ? "S" : ",S") + std::to_string(i);
    }
    const std::string last = "S" + std::to_string(kFullBus);
    Reset("QXSIM_UNITS=" + serials + ";QXSIM_FLASH=erased;QXSIM_FLASH_FILE=" +
          dir.File("flash.bin") + ";QXSIM_UNIT_" + last + "=FLASH=current|FAULTS=nack@1");
    const std::vector<FT_DEVICE_LIST_INFO_NODE> nodes = List();
    ASSERT_EQ(nodes.size(), kFullBus);
    EXPECT_STREQ(nodes.back().SerialNumber, last.c_str());
    EXPECT_EQ(nodes.back().LocId, nodes.front().LocId + kFullBus - 1);
    // Every unit's file is there before any open.
    EXPECT_EQ(qxtest::ReadWholeFile(dir.File("flash-S64.bin")).size(), 0x40000u);

    FT_HANDLE first = nullptr;
    FT_HANDLE end = nullptr;
    ASSERT_EQ(OpenSerial("S1", first), FT_OK);
    ASSERT_EQ(OpenSerial(last.c_str(), end), FT_OK);
    EXPECT_EQ(Transact(first, qxtest::WriteRequest(0x10, {0x42}), 5), (Bytes{2, 14, 0x10, 0, 3}));
    EXPECT_EQ(Transact(end, qxtest::ReadRequest(0x3FFFC, 4), 5), (Bytes{2, 15, 0x10, 0, 3}));
    EXPECT_EQ(Transact(end, qxtest::ReadRequest(0x3FFFC, 4), 9),
              (Bytes{2, 14, 0x10, 4, 0x73, 0x13, 0x01, 0x20, 3}));
    ASSERT_EQ(FT_Close(first), FT_OK);
    ASSERT_EQ(FT_Close(end), FT_OK);
    EXPECT_EQ(qxtest::ReadWholeFile(dir.File("flash-S1.bin"))[0x10], 0x42);
    EXPECT_EQ(qxtest::ReadWholeFile(dir.File("flash-S2.bin"))[0x10], 0xFF);
    EXPECT_EQ(qxtest::ReadWholeFile(dir.File("flash-" + last + ".bin"))[0x10], FW_IMAGE[0x10]);
}

TEST_F(Units, AnUnchangedUnitIsReloadedOnOpenAndNeverWrittenBack) {
    qxtest::ScratchDir dir;
    const std::string file = dir.File("flash.bin");
    Reset("QXSIM_UNITS=QA;QXSIM_FLASH=erased;QXSIM_FLASH_FILE=" + file);
    const std::string unitFile = dir.File("flash-QA.bin");
    // Another process programs the unit after this one has loaded it.
    Bytes changed = qxtest::ReadWholeFile(unitFile);
    ASSERT_EQ(changed.size(), 0x40000u);
    changed[0x20] = 0x5A;
    {
        std::ofstream out(unitFile, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(changed.data()),
                  static_cast<std::streamsize>(changed.size()));
    }
    FT_HANDLE a = nullptr;
    ASSERT_EQ(OpenSerial("QA", a), FT_OK);
    EXPECT_EQ(Transact(a, qxtest::ReadRequest(0x20, 1), 6), (Bytes{2, 14, 0x10, 1, 0x5A, 3}));
    ASSERT_EQ(FT_Close(a), FT_OK);
    // Changed again from outside; a reset of this process must not write its old copy back.
    changed[0x21] = 0x11;
    {
        std::ofstream out(unitFile, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(changed.data()),
                  static_cast<std::streamsize>(changed.size()));
    }
    Reset("");
    EXPECT_EQ(qxtest::ReadWholeFile(unitFile), changed);
}

#ifndef _WIN32
TEST_F(Units, AUnitHeldByAnotherProcessCannotBeOpenedAndIsListedAsOpen) {
    qxtest::ScratchDir dir;
    const std::string file = dir.File("flash.bin");
    Reset("QXSIM_UNITS=QA,QB;QXSIM_FLASH_FILE=" + file);
    // The other process: it holds QA's lock as the library does while QA is open.
    const int other = open((dir.File("flash-QA.bin") + ".lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);

    std::vector<FT_DEVICE_LIST_INFO_NODE> nodes = List();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].Flags & 1u, 1u);
    EXPECT_EQ(nodes[1].Flags & 1u, 0u);
    FT_HANDLE a = nullptr;
    EXPECT_EQ(OpenSerial("QA", a), FT_DEVICE_NOT_OPENED);
    FT_HANDLE b = nullptr;
    ASSERT_EQ(OpenSerial("QB", b), FT_OK);
    ASSERT_EQ(FT_Close(b), FT_OK);

    close(other); // the other process closes the unit
    ASSERT_EQ(OpenSerial("QA", a), FT_OK);
    // Now this process holds it: the lock file is taken.
    const int probe = open((dir.File("flash-QA.bin") + ".lock").c_str(), O_RDWR);
    ASSERT_GE(probe, 0);
    EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0);
    close(probe);
    ASSERT_EQ(FT_Close(a), FT_OK);
}
#endif

} // namespace
