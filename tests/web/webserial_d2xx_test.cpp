// The Web Serial module's entry points on their own, natively: the page's side of each call
// (webserial_imports.h) is a scripted fake here, so that what the module decides itself shows:
// which port an open takes, what the setters accept, what the browser cannot do, and how the
// page's answers come back as D2XX statuses.
#include "d2xx.h"
#include "d2xx_extension.h"
#include "module.h"
#include "platform.h"
#include "webserial_d2xx.h"
#include "webserial_imports.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

// What the page holds: granted ports, the picked one, open handles and received bytes.
struct FakePage {
    // Each entry is a port's id as qxws_port_id hands it out; its position is the index used by
    // picked and opened.
    std::vector<std::uint32_t> ports;
    // An index into ports, or -1 when the user has picked nothing.
    std::int32_t picked = -1;
    std::vector<std::int32_t> opened; // port index per open, in order
    std::int32_t openResult = 7;      // the handle an open returns (or a negated status)
    std::string openError;
    // qxws_read takes bytes from the front, a receive purge empties it, and qxws_queued reports
    // its size.
    std::deque<std::uint8_t> received;
    std::uint32_t readMs = 0;
    bool lost = false;
};
// Global because the C entry points below carry no context. SetUp and each table case replace it
// whole, so nothing leaks between them.
FakePage page;

// The handle is checked before the loss, so a wrong handle answers FT_INVALID_HANDLE even while
// the port is lost.
std::uint32_t Status(std::int32_t handle) {
    if (handle != page.openResult) {
        return FT_INVALID_HANDLE;
    }
    return page.lost ? FT_IO_ERROR : FT_OK;
}

} // namespace

extern "C" {
// A constant tick: the difference between two calls is zero, which keeps real time out of the
// tests.
std::uint32_t qxweb_tick() {
    return 0;
}
std::int32_t qxws_refresh() {
    return static_cast<std::int32_t>(page.ports.size());
}
std::uint32_t qxws_port_id(std::int32_t index) {
    // at() throws on an index outside the list, and a negative one turns into a huge one in the
    // cast, so a bad index cannot read stray memory.
    return page.ports.at(static_cast<std::size_t>(index));
}
std::int32_t qxws_picked() {
    return page.picked;
}
std::int32_t qxws_open(std::int32_t index) {
    // Recorded whatever the result, so a test can tell an open that the page refused from one that
    // was never asked for.
    page.opened.push_back(index);
    return page.openResult;
}
std::uint32_t qxws_close(std::int32_t handle) {
    return Status(handle);
}
std::uint32_t qxws_set_timeouts(std::int32_t handle, std::uint32_t readMs, std::uint32_t) {
    page.readMs = readMs;
    return Status(handle);
}
std::uint32_t qxws_read(std::int32_t handle, void* buffer, std::uint32_t count,
                        std::uint32_t* got) {
    // *got is both input and output: bytes are appended from that position until count is reached
    // or the queue is empty. The caller must therefore start it at a known value, and a short
    // queue gives a short read, not an error.
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (*got < count && !page.received.empty()) {
        out[(*got)++] = page.received.front();
        page.received.pop_front();
    }
    return Status(handle);
}
std::uint32_t qxws_write(std::int32_t handle, const void*, std::uint32_t count,
                         std::uint32_t* written) {
    *written = Status(handle) == FT_OK ? count : 0;
    return Status(handle);
}
std::uint32_t qxws_purge(std::int32_t handle, std::uint32_t mask) {
    // Only the receive bit has an effect here.
    if ((mask & FT_PURGE_RX) != 0) {
        page.received.clear();
    }
    return Status(handle);
}
std::uint32_t qxws_queued(std::int32_t handle, std::uint32_t* rxBytes) {
    *rxBytes = static_cast<std::uint32_t>(page.received.size());
    return Status(handle);
}
void qxws_open_error(char* text, std::uint32_t size) {
    // Cuts the text to size, terminator included.
    std::snprintf(text, size, "%s", page.openError.c_str());
}
}

namespace {

// Loads the module by its driver name and calls it through the looked-up entry points, as a
// program using the D2XX library would. Each pointer member has the entry's name without FT_, so a
// test body reads like a D2XX call.
class WebSerialModule : public ::testing::Test {
  protected:
    void SetUp() override {
        page = FakePage{};
        module_ = plat::LoadLibraryA(plat::web::kDriverName);
        ASSERT_NE(module_, nullptr);
// For OpenEx this looks up "FT_OpenEx" and stores it in the member OpenEx. A missing entry is a
// fatal failure in SetUp, so the test body never calls a null pointer.
#define QX_TEST_BIND(name, need, params, args)                                                     \
    name = reinterpret_cast<PFT_##name>(plat::GetProcAddress(module_, "FT_" #name));               \
    ASSERT_NE(name, nullptr) << "FT_" #name;
        QX_D2XX_ENTRIES(QX_TEST_BIND)
#undef QX_TEST_BIND
    }
    void TearDown() override {
        plat::FreeLibrary(module_);
    }

    // Grants one port, picks it and opens it. EXPECT is used because ASSERT cannot return from a
    // function with a result; after a failed open the caller goes on with whatever handle was
    // left.
    FT_HANDLE OpenPicked() {
        page.ports = {0x04036001};
        page.picked = 0;
        FT_HANDLE handle = nullptr;
        EXPECT_EQ(OpenEx(const_cast<char*>("KVR Vantor Voro"), FT_OPEN_BY_DESCRIPTION, &handle),
                  FT_OK);
        return handle;
    }

    plat::LibraryHandle module_ = nullptr;
// The same entry list declares the fields and binds them, so the two cannot drift apart.
#define QX_TEST_FIELD(name, need, params, args) PFT_##name name = nullptr;
    QX_D2XX_ENTRIES(QX_TEST_FIELD)
#undef QX_TEST_FIELD
};

TEST_F(WebSerialModule, ListsTheGrantedPortsWithoutNamesOrSerialNumbers) {
    page.ports = {0x04036001, 0x04036010};
    FT_DWORD count = 0;
    ASSERT_EQ(CreateDeviceInfoList(&count), FT_OK);
    ASSERT_EQ(count, 2u);
    FT_DEVICE_LIST_INFO_NODE list[2];
    // Filled with a non-zero pattern so that the empty strings and zero flags below must have been
    // written by the call.
    std::memset(list, 0xAB, sizeof list);
    ASSERT_EQ(GetDeviceInfoList(list, &count), FT_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(list[1].ID, 0x04036010u);
    // A location is the port's index plus one: index 1 gives 2, and 0 stays free to mean no port.
    EXPECT_EQ(list[1].LocId, 2u);
    EXPECT_STREQ(list[0].Description, "");
    EXPECT_STREQ(list[0].SerialNumber, "");
    EXPECT_EQ(list[0].Flags, 0u);
}

TEST_F(WebSerialModule, OpenByDescriptionTakesThePickedPortWhateverTheDescription) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> ports;
        std::int32_t picked;
        FT_DWORD flags;
        std::uintptr_t arg; // a location for FT_OPEN_BY_LOCATION
        FT_STATUS status;
        // The port indexes the page was asked to open; empty means the module refused by itself.
        std::vector<std::int32_t> opened;
    };
    const Case cases[] = {
        {"picked", {0x04036001, 0x04036001}, 1, FT_OPEN_BY_DESCRIPTION, 0, FT_OK, {1}},
        {"none picked", {}, -1, FT_OPEN_BY_DESCRIPTION, 0, FT_DEVICE_NOT_FOUND, {}},
        {"by serial number", {0x04036001}, 0, FT_OPEN_BY_SERIAL_NUMBER, 0, FT_DEVICE_NOT_FOUND, {}},
        {"by location", {0x04036001, 0x04036001}, 0, FT_OPEN_BY_LOCATION, 2, FT_OK, {1}},
        {"location 0", {0x04036001}, 0, FT_OPEN_BY_LOCATION, 0, FT_DEVICE_NOT_FOUND, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page = FakePage{};
        page.ports = c.ports;
        page.picked = c.picked;
        char description[] = "Quellordan Orvo REDU2-QX2";
        // For an open by location the number itself travels in the pointer argument, so location 2
        // is passed as the address 2 and must open index 1.
        void* arg = c.flags == FT_OPEN_BY_LOCATION ? reinterpret_cast<void*>(c.arg) : description;
        FT_HANDLE handle = nullptr;
        EXPECT_EQ(OpenEx(arg, c.flags, &handle), c.status);
        EXPECT_EQ(page.opened, c.opened);
        EXPECT_EQ(handle != nullptr, c.status == FT_OK);
    }
}

TEST_F(WebSerialModule, AFailedOpenGivesThePagesReason) {
    page.ports = {0x04036001};
    page.picked = 0;
    // The page reports a failed open as the status negated; the module has to turn it back into
    // the positive D2XX status.
    page.openResult = -static_cast<std::int32_t>(FT_DEVICE_NOT_OPENED);
    page.openError = "held";
    FT_HANDLE handle = nullptr;
    EXPECT_EQ(OpenEx(const_cast<char*>("KVR Vantor Voro"), FT_OPEN_BY_DESCRIPTION, &handle),
              FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(handle, nullptr);
    d2xx::Extension* extension = plat::DriverExtension(module_);
    ASSERT_NE(extension, nullptr);
    const d2xx::OpenError error = extension->LastOpenError();
    // The page's text "held" has to come back as this kind of error.
    EXPECT_EQ(error.kind, d2xx::OpenErrorKind::Held);
    EXPECT_EQ(error.node, "the serial port");
    char node[16];
    EXPECT_EQ(extension->DeviceNode(0, node, sizeof node), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(extension->EventCharAccess(0), d2xx::EventChar::NoAccess);
}

TEST_F(WebSerialModule, TheLineIsTheOpensAndWhatABrowserCannotSetSucceedsWithoutEffect) {
    FT_HANDLE handle = OpenPicked();
    // The port's own set-up succeeds, as it always asks for what the open gave.
    EXPECT_EQ(SetUSBParameters(handle, 64, 512), FT_OK);
    EXPECT_EQ(SetTimeouts(handle, 6000, 2000), FT_OK);
    // The read timeout must reach the page unchanged; the fake ignores the write timeout.
    EXPECT_EQ(page.readMs, 6000u);
    EXPECT_EQ(SetLatencyTimer(handle, 2), FT_OK);
    EXPECT_EQ(SetBaudRate(handle, 460800), FT_OK);
    EXPECT_EQ(SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE), FT_OK);
    EXPECT_EQ(SetChars(handle, 0x03, 1, 0, 0), FT_OK);
    EXPECT_EQ(SetFlowControl(handle, 0, 0, 0), FT_OK);
    FT_UCHAR latency = 0;
    EXPECT_EQ(GetLatencyTimer(handle, &latency), FT_OK);
    EXPECT_EQ(latency, 16) << "the OS's default latency, whatever was set";
    // Another line would need another open: refused.
    EXPECT_EQ(SetBaudRate(handle, 115200), FT_INVALID_BAUD_RATE);
    EXPECT_EQ(SetDataCharacteristics(handle, FT_BITS_7, FT_STOP_BITS_1, FT_PARITY_NONE),
              FT_INVALID_PARAMETER);
    EXPECT_EQ(SetFlowControl(handle, 0x0100, 0, 0), FT_INVALID_PARAMETER);
    // Starts non-zero to show that the call clears it even though it reports no support.
    FT_ULONG modem = 0xFFFF;
    EXPECT_EQ(GetModemStatus(handle, &modem), FT_NOT_SUPPORTED);
    EXPECT_EQ(modem, 0u);
}

TEST_F(WebSerialModule, ReadsWritesAndPurgeGoToThePage) {
    FT_HANDLE handle = OpenPicked();
    page.received = {0x02, 0x0E, 0x10, 0x00, 0x03};
    FT_DWORD rx = 0, tx = 9, event = 9;
    ASSERT_EQ(GetStatus(handle, &rx, &tx, &event), FT_OK);
    EXPECT_EQ(rx, 5u);
    EXPECT_EQ(tx, 0u);
    std::uint8_t buffer[4] = {};
    // 99 must not reach the fake as it is: its loop would see 99 >= 4 and copy nothing.
    FT_DWORD got = 99;
    ASSERT_EQ(Read(handle, buffer, 4, &got), FT_OK);
    // Four of the five bytes are taken, which leaves one for the purge to remove.
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(buffer[1], 0x0E);
    EXPECT_EQ(Purge(handle, FT_PURGE_RX), FT_OK);
    EXPECT_TRUE(page.received.empty());
    std::uint8_t request[5] = {0x02, 0x02, 0x10, 0x00, 0x03};
    FT_DWORD written = 0;
    EXPECT_EQ(Write(handle, request, 5, &written), FT_OK);
    EXPECT_EQ(written, 5u);
}

TEST_F(WebSerialModule, ALostPortAndAWrongHandleAnswerEveryCall) {
    FT_HANDLE handle = OpenPicked();
    page.lost = true; // pulled out
    std::uint8_t byte = 0;
    FT_DWORD count = 0;
    EXPECT_EQ(Read(handle, &byte, 1, &count), FT_IO_ERROR);
    EXPECT_EQ(Write(handle, &byte, 1, &count), FT_IO_ERROR);
    // Setters without effect still have to report the loss, so they cannot simply return FT_OK.
    EXPECT_EQ(SetLatencyTimer(handle, 2), FT_IO_ERROR);
    EXPECT_EQ(SetBaudRate(handle, 460800), FT_IO_ERROR);
    // Differs from the page's handle, 7.
    FT_HANDLE stranger = reinterpret_cast<FT_HANDLE>(std::uintptr_t{3});
    EXPECT_EQ(Purge(stranger, FT_PURGE_RX), FT_INVALID_HANDLE);
    EXPECT_EQ(SetChars(stranger, 0x03, 1, 0, 0), FT_INVALID_HANDLE);
    // The port is still lost here, so this also shows that the null buffer is refused ahead of the
    // I/O error.
    EXPECT_EQ(Read(handle, nullptr, 1, &count), FT_INVALID_PARAMETER);
}

} // namespace
