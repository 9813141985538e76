// The recorder's wrapping module over a scripted stand-in for a driver module: every entry point
// forwards and is written with its request and reply, other names and the module's extension
// pass through, a module's missing entry point stays missing, and a recording that can't be
// written refuses the load.
#include "recorder.h"
#include "scratch_dir.h"

#include "sim_clock.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

using qxrecording::Recorder;

// ---- the scripted module ------------------------------------------------------------------

int gFrees = 0;
bool gWithFtOpen = true;
bool gWithSetChars = true;
const FT_HANDLE kRealHandle = reinterpret_cast<FT_HANDLE>(std::uintptr_t{0x7000});

FT_STATUS FTAPI FakeCreateDeviceInfoList(FT_DWORD* n) {
    *n = 1;
    return FT_OK;
}
FT_STATUS FTAPI FakeGetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, FT_DWORD* n) {
    list[0] = FT_DEVICE_LIST_INFO_NODE{};
    list[0].Type = 5;
    list[0].ID = 0x04036001;
    list[0].LocId = 0x21;
    std::strcpy(list[0].SerialNumber, "A1");
    std::strcpy(list[0].Description, "Say \"hi\"");
    *n = 1;
    return FT_OK;
}
FT_STATUS FTAPI FakeOpen(int, FT_HANDLE* h) {
    *h = kRealHandle;
    return FT_OK;
}
FT_STATUS FTAPI FakeOpenEx(void*, FT_DWORD, FT_HANDLE* h) {
    *h = kRealHandle;
    return FT_OK;
}
FT_STATUS FTAPI FakeClose(FT_HANDLE) {
    return FT_OK;
}
FT_STATUS FTAPI FakeRead(FT_HANDLE, void* buffer, FT_DWORD, FT_DWORD* got) {
    std::memcpy(buffer, "\x02\x0e", 2);
    *got = 2; // short
    return FT_OK;
}
FT_STATUS FTAPI FakeWrite(FT_HANDLE, void*, FT_DWORD, FT_DWORD* written) {
    *written = 0;
    return FT_IO_ERROR;
}
FT_STATUS FTAPI FakeSetBaudRate(FT_HANDLE, FT_ULONG) {
    return FT_INVALID_BAUD_RATE;
}
FT_STATUS FTAPI FakeSetDataCharacteristics(FT_HANDLE, FT_UCHAR, FT_UCHAR, FT_UCHAR) {
    return FT_OK;
}
FT_STATUS FTAPI FakeSetTimeouts(FT_HANDLE, FT_ULONG, FT_ULONG) {
    return FT_OK;
}
FT_STATUS FTAPI FakeGetStatus(FT_HANDLE, FT_DWORD* rx, FT_DWORD* tx, FT_DWORD* event) {
    *rx = 7;
    *tx = 0;
    *event = 1;
    return FT_OK;
}
FT_STATUS FTAPI FakePurge(FT_HANDLE, FT_ULONG) {
    return FT_OK;
}
FT_STATUS FTAPI FakeGetLatencyTimer(FT_HANDLE, FT_UCHAR* timer) {
    *timer = 16;
    return FT_OK;
}
FT_STATUS FTAPI FakeSetLatencyTimer(FT_HANDLE, FT_UCHAR) {
    return FT_OK;
}
FT_STATUS FTAPI FakeSetUSBParameters(FT_HANDLE, FT_ULONG, FT_ULONG) {
    return FT_OK;
}
FT_STATUS FTAPI FakeSetEventNotification(FT_HANDLE, FT_DWORD, void*) {
    return FT_OK;
}
FT_STATUS FTAPI FakeGetModemStatus(FT_HANDLE, FT_ULONG* modem) {
    *modem = 0x30;
    return FT_OK;
}
FT_STATUS FTAPI FakeSetFlowControl(FT_HANDLE, FT_USHORT, FT_UCHAR, FT_UCHAR) {
    return FT_OK;
}
FT_STATUS FTAPI FakeSetChars(FT_HANDLE, FT_UCHAR, FT_UCHAR, FT_UCHAR, FT_UCHAR) {
    return FT_NOT_SUPPORTED;
}
extern "C" const char* FakeExtra() {
    return "";
}

template <typename Fn> plat::Procedure P(Fn fn) {
    return reinterpret_cast<plat::Procedure>(fn);
}

class FakeExtension final : public d2xx::Extension {
  public:
    d2xx::OpenError LastOpenError() override { return {d2xx::OpenErrorKind::Held, "/dev/held", 0}; }
    FT_STATUS DeviceNode(FT_DWORD, char*, FT_DWORD) override { return FT_DEVICE_NOT_FOUND; }
    d2xx::EventChar EventCharAccess(FT_DWORD) override { return d2xx::EventChar::Unknown; }
};
FakeExtension gExtension;

// The scripted module; the last one made stands in gLastModule.
class FakeModule final : public plat::Module {
  public:
    ~FakeModule() override { ++gFrees; }
    plat::Procedure Find(const char* name) override {
        if (std::strcmp(name, "Fake_Extra") == 0) {
            return P(&FakeExtra);
        }
        if ((std::strcmp(name, "FT_Open") == 0 && !gWithFtOpen) ||
            (std::strcmp(name, "FT_SetChars") == 0 && !gWithSetChars)) {
            return nullptr;
        }
        // FakeRead for FT_Read, one per entry of the driver's table.
#define FAKE_ENTRY(entry, need, params, args)                                                      \
    if (std::strcmp(name, "FT_" #entry) == 0) {                                                    \
        return P(&Fake##entry);                                                                    \
    }
        QX_D2XX_ENTRIES(FAKE_ENTRY)
#undef FAKE_ENTRY
        return nullptr;
    }
    d2xx::Extension* GetExtension() override {
        return &gExtension;
    }
};
plat::Module* gLastModule = nullptr;

plat::ModulePtr FakeLoad(const char* fileName) {
    if (std::strcmp(fileName, "fake.so") != 0) {
        return nullptr;
    }
    auto module = std::make_unique<FakeModule>();
    gLastModule = module.get();
    return module;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Scratch files in this test's own folder, removed when the process ends.
std::string TempPath(const char* name) {
    static const qxtest::ScratchDir dir;
    return dir.File(name);
}

template <typename Fn> Fn Bind(const plat::ModulePtr& module, const char* name) {
    return reinterpret_cast<Fn>(module->Find(name));
}

class RecorderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gFrees = 0;
        gWithFtOpen = true;
        gWithSetChars = true;
    }
    void TearDown() override {
        // Leaves no recording open for the next test.
        Recorder::Instance().Load("none", nullptr, &FakeLoad);
    }
    qxtest::SimClock clock{5000, 1000000}; // time stands still: every call at 0 ms, 0 ms long
};

TEST_F(RecorderTest, EveryEntryPointIsForwardedAndWritten) {
    const std::string path = TempPath("recorder_all.rec");
    plat::ModulePtr module = Recorder::Instance().Load("fake.so", path.c_str(), &FakeLoad);
    ASSERT_NE(module, nullptr);
    ASSERT_NE(module.get(), gLastModule) << "the port gets the wrapping module";

    FT_DWORD n = 0;
    EXPECT_EQ(Bind<PFT_CreateDeviceInfoList>(module, "FT_CreateDeviceInfoList")(&n), FT_OK);
    EXPECT_EQ(n, 1U);
    FT_DEVICE_LIST_INFO_NODE list[1];
    EXPECT_EQ(Bind<PFT_GetDeviceInfoList>(module, "FT_GetDeviceInfoList")(list, &n), FT_OK);
    EXPECT_STREQ(list[0].Description, "Say \"hi\"");
    FT_HANDLE h = nullptr;
    char description[] = "Say \"hi\"";
    EXPECT_EQ(Bind<PFT_OpenEx>(module, "FT_OpenEx")(description, FT_OPEN_BY_DESCRIPTION, &h),
              FT_OK);
    EXPECT_EQ(h, kRealHandle) << "the module's own handle reaches the port";
    FT_HANDLE second = nullptr;
    EXPECT_EQ(Bind<PFT_Open>(module, "FT_Open")(0, &second), FT_OK);
    EXPECT_EQ(Bind<PFT_SetUSBParameters>(module, "FT_SetUSBParameters")(h, 64, 512), FT_OK);
    EXPECT_EQ(Bind<PFT_SetTimeouts>(module, "FT_SetTimeouts")(h, 6000, 2000), FT_OK);
    EXPECT_EQ(Bind<PFT_SetLatencyTimer>(module, "FT_SetLatencyTimer")(h, 2), FT_OK);
    EXPECT_EQ(Bind<PFT_SetBaudRate>(module, "FT_SetBaudRate")(h, 460800), FT_INVALID_BAUD_RATE);
    EXPECT_EQ(Bind<PFT_SetDataCharacteristics>(module, "FT_SetDataCharacteristics")(h, 8, 0, 0),
              FT_OK);
    std::uint8_t frame[] = {0x02, 0x02, 0x10, 0x00, 0x03};
    FT_DWORD count = 0;
    EXPECT_EQ(Bind<PFT_Write>(module, "FT_Write")(h, frame, sizeof frame, &count), FT_IO_ERROR);
    std::uint8_t reply[4] = {};
    EXPECT_EQ(Bind<PFT_Read>(module, "FT_Read")(h, reply, sizeof reply, &count), FT_OK);
    EXPECT_EQ(count, 2U);
    EXPECT_EQ(reply[1], 0x0E);
    EXPECT_EQ(Bind<PFT_Purge>(module, "FT_Purge")(h, FT_PURGE_RX), FT_OK);
    FT_DWORD rx = 0;
    FT_DWORD tx = 0;
    FT_DWORD event = 0;
    EXPECT_EQ(Bind<PFT_GetStatus>(module, "FT_GetStatus")(h, &rx, &tx, &event), FT_OK);
    FT_UCHAR timer = 0;
    EXPECT_EQ(Bind<PFT_GetLatencyTimer>(module, "FT_GetLatencyTimer")(h, &timer), FT_OK);
    EXPECT_EQ(Bind<PFT_SetEventNotification>(module, "FT_SetEventNotification")(h, 1, nullptr),
              FT_OK);
    FT_ULONG modem = 0;
    EXPECT_EQ(Bind<PFT_GetModemStatus>(module, "FT_GetModemStatus")(second, &modem), FT_OK);
    EXPECT_EQ(Bind<PFT_SetFlowControl>(module, "FT_SetFlowControl")(h, 0, 0x11, 0x13), FT_OK);
    EXPECT_EQ(Bind<PFT_Close>(module, "FT_Close")(reinterpret_cast<FT_HANDLE>(~std::uintptr_t{0})),
              FT_OK);
    module.reset();
    EXPECT_EQ(gFrees, 1);

    // The second open returned the same handle value: from then on it is named after that open.
    EXPECT_EQ(ReadFile(path),
              "# qxflash-record 1 qxflash " QXFLASH_VERSION "\n"
              "# seq t_ms dt_ms function request -> status reply\n"
              "# load \"fake.so\" ok\n"
              "1 0 0 FT_CreateDeviceInfoList -> 0 n=1\n"
              "2 0 0 FT_GetDeviceInfoList n=1 -> 0 n=1 flags=0 type=5 id=0x4036001 loc=0x21 "
              "serial=\"A1\" desc=\"Say \\\"hi\\\"\"\n"
              "3 0 0 FT_OpenEx arg=\"Say \\\"hi\\\"\" flags=2 -> 0 h=1\n"
              "4 0 0 FT_Open index=0 -> 0 h=2\n"
              "5 0 0 FT_SetUSBParameters h=2 in=64 out=512 -> 0\n"
              "6 0 0 FT_SetTimeouts h=2 read=6000 write=2000 -> 0\n"
              "7 0 0 FT_SetLatencyTimer h=2 timer=2 -> 0\n"
              "8 0 0 FT_SetBaudRate h=2 baud=460800 -> 7\n"
              "9 0 0 FT_SetDataCharacteristics h=2 bits=8 stop=0 parity=0 -> 0\n"
              "10 0 0 FT_Write h=2 n=5 data=0202100003 -> 4 written=0\n"
              "11 0 0 FT_Read h=2 n=4 -> 0 got=2 data=020e\n"
              "12 0 0 FT_Purge h=2 mask=1 -> 0\n"
              "13 0 0 FT_GetStatus h=2 -> 0 rx=7 tx=0 event=1\n"
              "14 0 0 FT_GetLatencyTimer h=2 -> 0 timer=16\n"
              "15 0 0 FT_SetEventNotification h=2 mask=1 -> 0\n"
              "16 0 0 FT_GetModemStatus h=2 -> 0 modem=0x30\n"
              "17 0 0 FT_SetFlowControl h=2 flow=0 xon=17 xoff=19 -> 0\n"
              "18 0 0 FT_Close h=? -> 0\n"
              "# free\n");
}

TEST_F(RecorderTest, OtherNamesPassThroughAndMissingEntryPointsStayMissing) {
    gWithFtOpen = false;
    const std::string path = TempPath("recorder_names.rec");
    plat::ModulePtr module = Recorder::Instance().Load("fake.so", path.c_str(), &FakeLoad);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->Find("Fake_Extra"), P(&FakeExtra));
    EXPECT_EQ(module->GetExtension(), &gExtension);
    EXPECT_EQ(module->Find("FT_Open"), nullptr);
    EXPECT_EQ(module->Find("FT_Nothing"), nullptr);
    EXPECT_NE(module->Find("FT_Read"), P(&FakeRead));
    module.reset();
}

TEST_F(RecorderTest, TheOptionalSetCharsIsRecordedWhenTheModuleHasIt) {
    const std::string path = TempPath("recorder_chars.rec");
    plat::ModulePtr module = Recorder::Instance().Load("fake.so", path.c_str(), &FakeLoad);
    ASSERT_NE(module, nullptr);
    FT_HANDLE h = nullptr;
    char description[] = "A";
    ASSERT_EQ(Bind<PFT_OpenEx>(module, "FT_OpenEx")(description, FT_OPEN_BY_DESCRIPTION, &h),
              FT_OK);
    const auto setChars = Bind<PFT_SetChars>(module, "FT_SetChars");
    ASSERT_NE(setChars, nullptr);
    EXPECT_NE(reinterpret_cast<plat::Procedure>(setChars), P(&FakeSetChars));
    EXPECT_EQ(setChars(h, 0x03, 1, 0, 0), FT_NOT_SUPPORTED);
    module.reset();
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("\n2 0 0 FT_SetChars h=1 event=3 event_on=1 error=0 error_on=0 -> 17\n"),
              std::string::npos)
        << text;

    // A module without it: the wrapper lacks it too, as the port must see.
    gWithSetChars = false;
    module = Recorder::Instance().Load("fake.so", path.c_str(), &FakeLoad);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->Find("FT_SetChars"), nullptr);
    module.reset();
}

TEST_F(RecorderTest, WithoutARecordingTheModuleItselfIsHandedOut) {
    for (const char* path : {static_cast<const char*>(nullptr), ""}) {
        plat::ModulePtr module = Recorder::Instance().Load("fake.so", path, &FakeLoad);
        EXPECT_EQ(module.get(), gLastModule);
        EXPECT_EQ(module->Find("FT_Read"), P(&FakeRead));
        module.reset();
    }
    EXPECT_EQ(gFrees, 2);
}

TEST_F(RecorderTest, AFailedLoadIsWrittenAndTheNextLoadAppends) {
    const std::string path = TempPath("recorder_failed.rec");
    EXPECT_EQ(Recorder::Instance().Load("missing.so", path.c_str(), &FakeLoad), nullptr);
    plat::ModulePtr module = Recorder::Instance().Load("fake.so", path.c_str(), &FakeLoad);
    ASSERT_NE(module, nullptr);
    FT_DWORD n = 0;
    Bind<PFT_CreateDeviceInfoList>(module, "FT_CreateDeviceInfoList")(&n);
    module.reset();
    EXPECT_EQ(ReadFile(path), "# qxflash-record 1 qxflash " QXFLASH_VERSION "\n"
                              "# seq t_ms dt_ms function request -> status reply\n"
                              "# load \"missing.so\" failed\n"
                              "# load \"fake.so\" ok\n"
                              "1 0 0 FT_CreateDeviceInfoList -> 0 n=1\n"
                              "# free\n");
}

// The recorder says why as values and prints nothing: the port words it.
TEST_F(RecorderTest, ARecordingThatCannotBeWrittenRefusesTheLoadAndSaysWhy) {
    const std::string path = TempPath("no-such-folder/recorder.rec");
    ::testing::internal::CaptureStderr();
    for (int load = 0; load < 2; ++load) {
        plat::LoadError error;
        EXPECT_EQ(Recorder::Instance().Load("fake.so", path.c_str(), &FakeLoad, error), nullptr);
        EXPECT_EQ(error.trouble, plat::LoadTrouble::RecordingUnwritable);
        EXPECT_EQ(error.path, path);
        EXPECT_EQ(error.error, ENOENT);
    }
    // A file that opens but takes no line (a full disk) is as unwritable.
    plat::LoadError full;
    EXPECT_EQ(Recorder::Instance().Load("fake.so", "/dev/full", &FakeLoad, full), nullptr);
    EXPECT_EQ(full.trouble, plat::LoadTrouble::RecordingUnwritable);
    EXPECT_EQ(full.path, "/dev/full");
    EXPECT_EQ(full.error, ENOSPC);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(gFrees, 0) << "the module was never loaded";
    EXPECT_EQ(Recorder::Instance().Trouble().trouble, plat::LoadTrouble::None)
        << "the refusal says it all";
}

TEST_F(RecorderTest, ASecondModuleWhileTheFirstIsLoadedIsNotWrapped) {
    const std::string path = TempPath("recorder_second.rec");
    plat::LoadError error;
    plat::ModulePtr first = Recorder::Instance().Load("fake.so", path.c_str(), &FakeLoad, error);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(error.trouble, plat::LoadTrouble::None);
    ::testing::internal::CaptureStderr();
    plat::ModulePtr second = Recorder::Instance().Load("fake.so", path.c_str(), &FakeLoad, error);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(error.trouble, plat::LoadTrouble::SecondModuleUnrecorded);
    EXPECT_EQ(error.path, "fake.so");
    EXPECT_EQ(second.get(), gLastModule);
    second.reset();
    first.reset();
    EXPECT_EQ(gFrees, 2);
}

} // namespace
