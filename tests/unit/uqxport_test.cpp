// CUQXport against the recording fake library: the request frames byte for byte, one write and
// two reads per command, the reply checks and their order, the guarded handling of oversized and
// mis-sized replies, and opening by device type.
#include "Cuqxport.h"
#include "fake_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using qxtest::Bytes;
using qxtest::CallNames;
using qxtest::CallsNamed;
using qxtest::QueueRead;
using Frame = std::vector<std::uint8_t>;

const Frame kAck = {0x02, 0x0E, 0x10, 0x00, 0x03};

// Queues a reply the way the device sends it into the port's two reads: header, then the rest.
void QueueReply(const Frame& frame) {
    // The split falls after byte 4 because the port asks for the header first and learns from it
    // how much follows. kAck is queued as 4 bytes and then 1. A frame passed in needs at least
    // four bytes, or begin() + 4 runs past its end.
    QueueRead(Frame(frame.begin(), frame.begin() + 4));
    if (frame.size() > 4) {
        QueueRead(Frame(frame.begin() + 4, frame.end()));
    }
}

// An ACK reply carrying `payload`.
Frame AckWith(const Frame& payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    // Bit 8 of the payload length goes into the flag byte and the low eight bits into the next
    // one. For 263 bytes, 0x107, that gives 0x11 0x07; for 4 bytes it gives 0x10 0x04.
    Frame frame = {0x02, 0x0E, static_cast<std::uint8_t>(0x10 | (n >> 8)),
                   static_cast<std::uint8_t>(n & 0xFF)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.push_back(0x03);
    return frame;
}

// Each test gets a port with the fake driver loaded but no device open, and calls OpenPort when it
// needs one. firstCall_ marks where the log stood after that, so a test looks at what a command
// did and not at the open sequence.
class UqxPortTest : public qxtest::FakeLinkTest {
  protected:
    void SetUp() override {
        FakeLinkTest::SetUp();
        ASSERT_EQ(port_.LoadDriver(FAKE_D2XX_PATH), 1) << port_.ErrorText();
    }

    void OpenPort() {
        Fake_AddDevice(kDeviceDescriptions[0], 1);
        ASSERT_EQ(port_.OpenDevice(DEVTYPE_MADI), 1) << port_.ErrorText();
        // Taken once the open has finished, so that index 0 of CommandCall is the first call a
        // command makes. It has to be taken again after the log is reset.
        firstCall_ = Fake_CallCount();
    }

    // Calls since OpenPort.
    std::vector<std::string> CommandCalls() const {
        const std::vector<std::string> names = CallNames();
        return std::vector<std::string>(names.begin() + firstCall_, names.end());
    }

    // For a command that runs through, 0 is the write, 1 the header read and 2 the read of the
    // rest. The index has to name a recorded call, which is why the table tests compare
    // CommandCalls with ASSERT_EQ first.
    const FakeCall& CommandCall(std::uint32_t i) const { return *Fake_Call(firstCall_ + i); }

    // Looks at the whole log and not from firstCall_ on, because the tests of the description
    // order do not go through OpenPort.
    std::vector<std::string> OpenedDescriptions() const {
        std::vector<std::string> descriptions;
        for (const FakeCall* call : CallsNamed("FT_OpenEx")) {
            descriptions.push_back(qxtest::Text(*call));
        }
        return descriptions;
    }

    CUQXport port_;
    std::uint32_t firstCall_ = 0;
};

// ---- requests ---------------------------------------------------------------------------------

struct RequestCase {
    const char* label;
    std::function<int(CUQXport&)> command;
    Frame expected;
};

// GoogleTest prints a parameter with this; without it a failing case would show up as raw bytes.
std::ostream& operator<<(std::ostream& out, const RequestCase& c) {
    return out << c.label;
}

// `header`, then `data`, then the closing byte.
Frame Framed(Frame header, const Frame& data) {
    header.insert(header.end(), data.begin(), data.end());
    header.push_back(0x03);
    return header;
}

Frame Pattern(std::size_t size) {
    Frame data(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The factor 7 is odd, so 256 consecutive values are distinct modulo 256 and a shifted or
        // swapped byte shows. The sequence starts 1, 8, 15, 22 and begins again at index 256.
        data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return data;
}

class UqxRequestTest : public UqxPortTest, public ::testing::WithParamInterface<RequestCase> {};

// Each command writes its frame in one call and reads the empty ACK in two: 4 bytes, then 1.
TEST_P(UqxRequestTest, OneWriteExactBytesThenTwoReads) {
    const RequestCase& c = GetParam();
    OpenPort();
    QueueReply(kAck);

    EXPECT_EQ(c.command(port_), 1) << port_.ErrorText();
    ASSERT_EQ(CommandCalls(), (std::vector<std::string>{"FT_Write", "FT_Read", "FT_Read"}));
    EXPECT_EQ(Bytes(CommandCall(0)), c.expected);
    EXPECT_EQ(CommandCall(0).args[0], c.expected.size());
    EXPECT_EQ(CommandCall(1).args[0], 4U);
    // The second read asks for the payload and the closing byte together, here 0 + 1.
    EXPECT_EQ(CommandCall(2).args[0], 1U);
}

// The frames share one layout: 0x02, command code, flag byte with length bit 8, low length byte,
// payload, 0x03. Addresses go out as three bytes, highest first, so 0x20000 becomes 02 00 00 and
// 0xA5123456 loses its top byte. Write4At3FFFC has length 8: three address bytes, one count byte
// holding 4 - 1, and four data bytes.
INSTANTIATE_TEST_SUITE_P(
    Commands, UqxRequestTest,
    ::testing::Values(
        RequestCase{"CheckLink",
                    [](CUQXport& p) {
                        // The empty ACK carries none of the three bytes and the command is still
                        // expected to return 1, so CheckLink does not treat a short payload as an
                        // error.
                        std::uint8_t a = 0, b = 0, c = 0;
                        return p.CheckLink(a, b, c);
                    },
                    {0x02, 0x02, 0x10, 0x00, 0x03}},
        RequestCase{"Erase20000",
                    [](CUQXport& p) { return p.EraseSector(0x20000); },
                    {0x02, 0x05, 0x10, 0x03, 0x02, 0x00, 0x00, 0x03}},
        RequestCase{"EraseHighAddressSendsLow24Bits",
                    [](CUQXport& p) { return p.EraseSector(0xA5123456); },
                    {0x02, 0x05, 0x10, 0x03, 0x12, 0x34, 0x56, 0x03}},
        RequestCase{"Write4At3FFFC",
                    [](CUQXport& p) {
                        const std::uint8_t data[4] = {0xD0, 0xD1, 0xD2, 0xD3};
                        return p.WriteFlash(0x3FFFC, 4, data);
                    },
                    {0x02, 0x03, 0x10, 0x08, 0x03, 0xFF, 0xFC, 0x03, 0xD0, 0xD1, 0xD2, 0xD3, 0x03}},
        RequestCase{"Write256At10000",
                    [](CUQXport& p) {
                        const Frame data = Pattern(256);
                        return p.WriteFlash(0x10000, 256, data.data());
                    },
                    // 260 payload bytes: bit 8 in the flag byte, 0x04 below.
                    Framed({0x02, 0x03, 0x11, 0x04, 0x01, 0x00, 0x00, 0xFF}, Pattern(256))},
        RequestCase{"Write1HighAddress",
                    [](CUQXport& p) {
                        const std::uint8_t data[1] = {0x5A};
                        return p.WriteFlash(0x01FFFFFF, 1, data);
                    },
                    {0x02, 0x03, 0x10, 0x05, 0xFF, 0xFF, 0xFF, 0x00, 0x5A, 0x03}}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return info.param.label; });

TEST_F(UqxPortTest, Write256CarriesTheLengthBitCountByteAndClosingByte) {
    OpenPort();
    QueueReply(kAck);
    const Frame data = Pattern(256);
    ASSERT_EQ(port_.WriteFlash(0x10000, 256, data.data()), 1) << port_.ErrorText();
    const Frame frame = Bytes(CommandCall(0));
    // 4 header bytes, 3 address bytes, 1 count byte, 256 data bytes and the closing byte make 265.
    // Asserted, because the fixed offsets below reach up to index 264.
    ASSERT_EQ(frame.size(), 265U);
    EXPECT_EQ(frame[2], 0x11);
    EXPECT_EQ(frame[3], 0x04);
    EXPECT_EQ(frame[7], 0xFF);
    EXPECT_EQ(Frame(frame.begin() + 8, frame.begin() + 264), data);
    EXPECT_EQ(frame[264], 0x03);
}

TEST_F(UqxPortTest, ReadRequestAndDataHandedBack) {
    OpenPort();
    QueueReply(AckWith({0xDE, 0xAD, 0xBE, 0xEF}));

    std::uint8_t data[4] = {};
    ASSERT_EQ(port_.ReadFlash(0x3FFFC, 4, data), 1) << port_.ErrorText();
    // The request's own length is 4, three address bytes and the count byte, however much data is
    // asked for. The two final 0x03 bytes differ in meaning: the first is the count 4 less one,
    // the second closes the frame.
    EXPECT_EQ(Bytes(CommandCall(0)), (Frame{0x02, 0x04, 0x10, 0x04, 0x03, 0xFF, 0xFC, 0x03, 0x03}));
    EXPECT_EQ(Frame(data, data + 4), (Frame{0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(CommandCall(1).args[0], 4U);
    EXPECT_EQ(CommandCall(2).args[0], 5U);
}

TEST_F(UqxPortTest, Read256UsesTheLengthBitAndCountByte) {
    OpenPort();
    const Frame payload = Pattern(256);
    QueueReply(AckWith(payload));

    Frame data(256);
    // The address is 0x1020100; bit 24 falls outside the three address bytes, so 02 01 00 is sent.
    // The length bit appears in the reply and not in the request: 256 payload bytes give the
    // header 02 0E 11 00, and the second read must ask for 257.
    ASSERT_EQ(port_.ReadFlash(0x1000000 | 0x20100, 256, data.data()), 1) << port_.ErrorText();
    EXPECT_EQ(Bytes(CommandCall(0)), (Frame{0x02, 0x04, 0x10, 0x04, 0x02, 0x01, 0x00, 0xFF, 0x03}));
    EXPECT_EQ(CommandCall(2).args[0], 257U);
    EXPECT_EQ(data, payload);
}

TEST_F(UqxPortTest, CheckLinkHandsBackPayloadBytes) {
    OpenPort();
    QueueReply(AckWith({0x12, 0x34, 0x56}));

    std::uint8_t b0 = 0, b1 = 0, b2 = 0;
    ASSERT_EQ(port_.CheckLink(b0, b1, b2), 1) << port_.ErrorText();
    EXPECT_EQ(b0, 0x12);
    EXPECT_EQ(b1, 0x34);
    EXPECT_EQ(b2, 0x56);
    EXPECT_EQ(CommandCall(2).args[0], 4U);
}

// ---- replies ---------------------------------------------------------------------------------

struct ReplyCase {
    const char* label;
    Frame header;
    Frame rest; // empty: no second read is queued
    const char* message;
    bool secondRead; // the port reads past the header
    bool resync;     // a 20 ms wait, then FT_Purge(RX)
};

std::ostream& operator<<(std::ostream& out, const ReplyCase& c) {
    return out << c.label;
}

class UqxReplyTest : public UqxPortTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(UqxReplyTest, CheckOrderMessageAndResync) {
    const ReplyCase& c = GetParam();
    OpenPort();
    QueueRead(c.header);
    if (!c.rest.empty()) {
        QueueRead(c.rest);
    }

    EXPECT_EQ(port_.EraseSector(0x20000), 0);
    // Read right after the command, before the comparisons, so that their running time does not
    // count towards the limits below.
    const std::uint32_t end = Now();
    EXPECT_STREQ(port_.ErrorText(), c.message);

    std::vector<std::string> expected = {"FT_Write", "FT_Read"};
    if (c.secondRead) {
        expected.push_back("FT_Read");
    }
    if (c.resync) {
        expected.push_back("FT_Purge");
    }
    ASSERT_EQ(CommandCalls(), expected);
    const FakeCall& lastRead = CommandCall(c.secondRead ? 2 : 1);
    if (c.secondRead) {
        // The size of `rest` is the length in the header plus the closing byte: NoEofAfterPayload
        // has length 2 and three bytes here.
        EXPECT_EQ(lastRead.args[0], c.rest.size());
    }
    if (c.resync) {
        const FakeCall& purge = CommandCall(static_cast<std::uint32_t>(expected.size()) - 1);
        EXPECT_EQ(purge.args[0], FT_PURGE_RX);
        EXPECT_GE(purge.tick - lastRead.tick, 20U) << "purged only after the 20 ms wait";
        EXPECT_LE(end - lastRead.tick, 23U);
    } else {
        EXPECT_LE(end - lastRead.tick, 1U) << "no wait without a resync";
    }
}

// These texts are written out here instead of being taken from uqxmsg, so a change of wording in
// the port makes the cases fail. The spelling has to match it letter for letter.
constexpr const char* kNoSof =
    "*** Error (UQX) *** : USB Message sychronisation (no SOF found) ***";
constexpr const char* kNoEof =
    "*** Error (UQX) *** : USB Message sychronisation (no EOF found) ***";
constexpr const char* kNack = "*** Error (UQX) *** : NACK Response received (Erc=x) ***";
constexpr const char* kInvalid = "*** Error (UQX) *** : Invalid Command response received ***";
constexpr const char* kTooLong =
    "*** Error (UQX) *** : USB Message sychronisation (length too large) ***";

// The cases fix the order of the checks. A bad start byte or an excessive length ends the command
// after the header. The closing byte is checked next and the code last, so a NACK closed by 0x07
// counts as a missing end. Framing errors resync; a NACK or an unknown code in an intact frame
// does not. The limit is 263 payload bytes: 0x11 0x08 means 264 and is refused, and 0x01 0x20
// means 288, because bit 0 counts even without 0x10.
INSTANTIATE_TEST_SUITE_P(
    Replies, UqxReplyTest,
    ::testing::Values(
        ReplyCase{"NoSof", {0x05, 0x0E, 0x10, 0x00}, {}, kNoSof, false, true},
        ReplyCase{"NoSofWinsOverNoEof", {0x00, 0x0F, 0x10, 0x00}, {0x07}, kNoSof, false, true},
        ReplyCase{"NoEof", {0x02, 0x0E, 0x10, 0x00}, {0x04}, kNoEof, true, true},
        ReplyCase{
            "NoEofAfterPayload", {0x02, 0x0E, 0x10, 0x02}, {0xAA, 0xBB, 0x02}, kNoEof, true, true},
        ReplyCase{
            "NackWithBadEofIsAnEofError", {0x02, 0x0F, 0x10, 0x00}, {0x07}, kNoEof, true, true},
        ReplyCase{"Nack", {0x02, 0x0F, 0x10, 0x00}, {0x03}, kNack, true, false},
        ReplyCase{"NackWithPayload", {0x02, 0x0F, 0x10, 0x01}, {0x09, 0x03}, kNack, true, false},
        ReplyCase{"OtherCode", {0x02, 0x07, 0x10, 0x00}, {0x03}, kInvalid, true, false},
        ReplyCase{"EchoedRequestCode", {0x02, 0x05, 0x10, 0x00}, {0x03}, kInvalid, true, false},
        ReplyCase{"LengthJustTooLarge", {0x02, 0x0E, 0x11, 0x08}, {}, kTooLong, false, true},
        ReplyCase{"LengthLargest", {0x02, 0x0E, 0x11, 0xFF}, {}, kTooLong, false, true},
        ReplyCase{
            "LengthBitWithoutFrameFlag", {0x02, 0x0E, 0x01, 0x20}, {}, kTooLong, false, true}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return info.param.label; });

TEST_F(UqxPortTest, LargestReplyThatFitsIsRead) {
    OpenPort();
    // With 263 payload bytes the frame is 4 + 263 + 1 = 268 bytes long. CheckLink carries the test
    // because it accepts a payload longer than the three bytes it hands back, while ReadFlash
    // takes no more than 256.
    const Frame payload = Pattern(263);
    QueueReply(AckWith(payload));

    std::uint8_t b0 = 0, b1 = 0, b2 = 0;
    ASSERT_EQ(port_.CheckLink(b0, b1, b2), 1) << port_.ErrorText();
    EXPECT_EQ(CommandCall(2).args[0], 264U);
    EXPECT_EQ(b0, payload[0]);
    EXPECT_EQ(Frame(port_.FrameBuf + 4, port_.FrameBuf + 4 + 263), payload);
    EXPECT_EQ(port_.FrameBuf[267], 0x03);
}

TEST_F(UqxPortTest, AckAcceptedWithOrWithoutTheFrameFlag) {
    for (const Frame& ack : {Frame{0x02, 0x0E, 0x00, 0x00, 0x03}, kAck}) {
        OpenPort();
        QueueReply(ack);
        EXPECT_EQ(port_.EraseSector(0), 1) << port_.ErrorText();
        QueueReply(ack);
        const std::uint8_t data[2] = {1, 2};
        EXPECT_EQ(port_.WriteFlash(0x100, 2, data), 1) << port_.ErrorText();
        // The port lets go of its device before the reset empties the fake. In the next round
        // OpenPort lists the device again and takes a new firstCall_. The driver stays loaded, so
        // LoadDriver is not repeated.
        port_.Close();
        Fake_Reset();
    }
}

// A failure inside the port stands as the command's message, and nothing resyncs.
TEST_F(UqxPortTest, PortFailuresStandAsTheCommandsMessage) {
    OpenPort();

    EXPECT_EQ(port_.EraseSector(0), 0);
    EXPECT_STREQ(port_.ErrorText(), "*** Error (USB) *** : Timeout during USB Read action *** ");

    QueueRead({0x02, 0x0E});
    EXPECT_EQ(port_.EraseSector(0), 0);
    EXPECT_STREQ(port_.ErrorText(), "*** Error (USB) *** : Unsufficient nmb of Bytes Read *** ");

    // The header is complete and promises two payload bytes, so the failure moves to the second
    // read.
    QueueRead({0x02, 0x0E, 0x10, 0x02});
    EXPECT_EQ(port_.EraseSector(0), 0) << "payload never arrives";
    EXPECT_STREQ(port_.ErrorText(), "*** Error (USB) *** : Timeout during USB Read action *** ");

    Fake_ScriptWrite(FT_IO_ERROR, 0);
    EXPECT_EQ(port_.EraseSector(0), 0);
    EXPECT_STREQ(port_.ErrorText(),
                 "*** Error (UDR) *** : I/O error detected. Device been disconnected ? ***");
    EXPECT_TRUE(CallsNamed("FT_Purge").empty());
    EXPECT_EQ(CommandCalls().back(), "FT_Write") << "no read after a failed write";
}

TEST_F(UqxPortTest, CommandsOnAClosedPortCallNothing) {
    const std::string noPort = "*** Error (USB) *** : No USB Port (0,1,2 or 3) specified *** ";
    std::uint8_t a = 0, b = 0, c = 0;
    std::uint8_t data[4] = {};
    // The driver is loaded but no device is open. The counts passed below lie within 1..256, so
    // the refusal comes from the closed port and not from the size check.
    EXPECT_EQ(port_.CheckLink(a, b, c), 0);
    EXPECT_EQ(port_.ErrorText(), noPort);
    EXPECT_EQ(port_.EraseSector(0), 0);
    EXPECT_EQ(port_.ErrorText(), noPort);
    EXPECT_EQ(port_.WriteFlash(0, 4, data), 0);
    EXPECT_EQ(port_.ErrorText(), noPort);
    EXPECT_EQ(port_.ReadFlash(0, 4, data), 0);
    EXPECT_EQ(port_.ErrorText(), noPort);
    EXPECT_EQ(Fake_CallCount(), 0U);
}

// ---- flash read reply lengths ------------------------------------------------------------------

struct ReadLengthCase {
    const char* label;
    std::uint32_t asked;
    // Kept to 263 or less in the cases below; a longer reply would fail the frame length check and
    // give a different message.
    std::uint32_t sent;
};

std::ostream& operator<<(std::ostream& out, const ReadLengthCase& c) {
    return out << c.label;
}

class UqxReadLengthTest : public UqxPortTest,
                          public ::testing::WithParamInterface<ReadLengthCase> {};

// Whatever the device sends, at most `asked` bytes land in the caller's buffer, and a reply of
// the wrong length fails.
TEST_P(UqxReadLengthTest, CopiesAtMostTheCountAndReportsMismatch) {
    const ReadLengthCase& c = GetParam();
    OpenPort();
    const Frame payload = Pattern(c.sent);
    QueueReply(AckWith(payload));

    constexpr std::uint32_t kGuard = 32;
    constexpr std::uint8_t kFill = 0xA5;
    // The bytes after `asked` hold a fill value. With 200 sent for 4 asked, a copy of the whole
    // payload would run into them.
    Frame buffer(c.asked + kGuard, kFill);
    const int result = port_.ReadFlash(0x8000, c.asked, buffer.data());

    // A mismatch still leaves the received part in the buffer: with 4 asked and 2 sent, two bytes
    // are copied and the call fails. The result, not the buffer, tells whether the data is
    // complete.
    const std::uint32_t copied = std::min(c.asked, c.sent);
    EXPECT_EQ(Frame(buffer.begin(), buffer.begin() + copied),
              Frame(payload.begin(), payload.begin() + copied));
    EXPECT_EQ(Frame(buffer.begin() + c.asked, buffer.end()), Frame(kGuard, kFill))
        << "guard region written";
    if (c.sent == c.asked) {
        EXPECT_EQ(result, 1) << port_.ErrorText();
    } else {
        EXPECT_EQ(result, 0);
        EXPECT_STREQ(port_.ErrorText(),
                     "*** Error (UQX) *** : Invalid nmb of Bytes in Read response ***");
        // The mis-sized frame was read up to its closing byte, so the link is still in step and
        // needs no purge.
        EXPECT_TRUE(CallsNamed("FT_Purge").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, UqxReadLengthTest,
    ::testing::Values(ReadLengthCase{"Exact", 4, 4}, ReadLengthCase{"Empty", 4, 0},
                      ReadLengthCase{"Fewer", 4, 2}, ReadLengthCase{"OneMore", 4, 5},
                      ReadLengthCase{"Many", 4, 200}, ReadLengthCase{"LargestInto1", 1, 263},
                      ReadLengthCase{"Full256", 256, 256}, ReadLengthCase{"Over256", 256, 263}),
    [](const ::testing::TestParamInfo<ReadLengthCase>& info) { return info.param.label; });

// A flash read into a buffer of exactly `count` bytes: the sanitizer build catches any write past
// it.
TEST_F(UqxPortTest, OversizedReadReplyStaysInsideAnExactBuffer) {
    OpenPort();
    QueueReply(AckWith(Pattern(100)));
    auto exact = std::make_unique<std::uint8_t[]>(3);
    EXPECT_EQ(port_.ReadFlash(0, 3, exact.get()), 0);
}

// Counts that one frame can not carry are refused before anything is sent: 0 would travel as a
// count byte of 255, and more than 256 would run past the frame buffer or the count byte.
TEST_F(UqxPortTest, TransferSizesOutsideOneFrameAreRefused) {
    OpenPort();
    const std::string refused =
        "*** Error (UQX) *** : Invalid nmb of Bytes for one frame (1..256) ***";
    std::vector<std::uint8_t> data(300, 0x5A);
    // 257 is the first count above the limit: less one it is 0x100, which a count byte would carry
    // as 0. 0xFFFFFFFF covers wrap-around, since adding the four address and count bytes to it
    // gives 3.
    for (const std::uint32_t count : {0U, 257U, 263U, 268U, 300U, 0xFFFFFFFFU}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(port_.WriteFlash(0x1000, count, data.data()), 0);
        EXPECT_EQ(port_.ErrorText(), refused);
        EXPECT_EQ(port_.ReadFlash(0x1000, count, data.data()), 0);
        EXPECT_EQ(port_.ErrorText(), refused);
    }
    EXPECT_TRUE(CommandCalls().empty());
    EXPECT_EQ(data, std::vector<std::uint8_t>(300, 0x5A));
}

// The largest and smallest counts that fit still go out as before.
TEST_F(UqxPortTest, TransferSizesAtTheLimitsStillTravel) {
    OpenPort();
    std::vector<std::uint8_t> data(256, 0x11);
    QueueReply(kAck);
    EXPECT_EQ(port_.WriteFlash(0, 1, data.data()), 1) << port_.ErrorText();
    QueueReply(kAck);
    EXPECT_EQ(port_.WriteFlash(0, 256, data.data()), 1) << port_.ErrorText();
    QueueReply(AckWith(Frame(1, 0x22)));
    EXPECT_EQ(port_.ReadFlash(0, 1, data.data()), 1) << port_.ErrorText();
    QueueReply(AckWith(Frame(256, 0x33)));
    EXPECT_EQ(port_.ReadFlash(0, 256, data.data()), 1) << port_.ErrorText();
    const auto writes = CallsNamed("FT_Write");
    ASSERT_EQ(writes.size(), 4U);
    // A write frame is the data plus 9 bytes: 4 header, 3 address, 1 count and 1 closing byte. A
    // read request is 9 bytes whatever the count.
    const std::uint32_t sizes[] = {10, 265, 9, 9};
    const std::uint8_t countBytes[] = {0x00, 0xFF, 0x00, 0xFF};
    for (std::size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i]->dataSize, sizes[i]) << i;
        EXPECT_EQ(writes[i]->data[7], countBytes[i]) << i;
    }
}

TEST(UqxMessages, FitTheErrorBuffer) {
    for (const char* line : {uqxmsg::kUnknownType, uqxmsg::kNoSof, uqxmsg::kNoEof, uqxmsg::kNack,
                             uqxmsg::kInvalidResponse, uqxmsg::kOversized, uqxmsg::kReadLength,
                             uqxmsg::kTransferSize}) {
        EXPECT_LT(std::strlen(line), CUSBFport::kErrorBufSize) << line;
    }
}

// ---- opening by device type --------------------------------------------------------------------

TEST_F(UqxPortTest, UnknownTypeClosesTheOpenDeviceAndOpensNothing) {
    OpenPort();

    // OpenDevice gives up the open device before it refuses the type, so a caller is left without
    // a connection after this failure.
    EXPECT_EQ(port_.OpenDevice(120), 0);
    EXPECT_STREQ(port_.ErrorText(), "*** Error (UQX) *** : Unknown UQX Device Type *** ");
    EXPECT_EQ(CommandCalls(), std::vector<std::string>{"FT_Close"});
    EXPECT_EQ(Fake_OpenDeviceCount(), 0U);
    EXPECT_EQ(port_.DevHandle, kNoDevice);
}

TEST_F(UqxPortTest, OpenDeviceClosesTheOpenDeviceBeforeOpeningAgain) {
    OpenPort();
    ASSERT_EQ(port_.OpenDevice(DEVTYPE_MADI), 1) << port_.ErrorText();
    // Closing first keeps the old handle from being lost; the open count below would be 2 if it
    // were left behind.
    EXPECT_EQ(CommandCalls().front(), "FT_Close");
    EXPECT_EQ(Fake_OpenDeviceCount(), 1U);
}

TEST_F(UqxPortTest, SecondDescriptionTriedAfterTheFirst) {
    Fake_AddDevice("Quellordan Orvo REDU2-QX2", 1);

    ASSERT_EQ(port_.OpenDevice(DEVTYPE_MADI), 1) << port_.ErrorText();
    EXPECT_EQ(OpenedDescriptions(),
              (std::vector<std::string>{"KVR Vantor Voro", "Quellordan Orvo REDU2-QX2"}));
    EXPECT_EQ(Fake_OpenDeviceCount(), 1U);
}

TEST_F(UqxPortTest, FirstDescriptionOpenedAloneWhenPresent) {
    // The second description is listed first, so the result shows that the port's own order
    // decides and not the order of the device list.
    Fake_AddDevice("Quellordan Orvo REDU2-QX2", 1);
    Fake_AddDevice("KVR Vantor Voro", 1);

    ASSERT_EQ(port_.OpenDevice(DEVTYPE_MADI), 1) << port_.ErrorText();
    EXPECT_EQ(OpenedDescriptions(), std::vector<std::string>{"KVR Vantor Voro"});
}

TEST_F(UqxPortTest, NeitherDescriptionNamesTheSecond) {
    // An unrelated device keeps the list from being empty, which would end the open before any
    // FT_OpenEx. The text left at the end names the description tried last.
    Fake_AddDevice("Some other FTDI device", 1);

    EXPECT_EQ(port_.OpenDevice(DEVTYPE_MADI), 0);
    EXPECT_STREQ(port_.ErrorText(), "*** Error (UDR) *** : USB Device(s) found, but no 'Quellordan "
                                    "Orvo REDU2-QX2' connected ***");
    EXPECT_EQ(OpenedDescriptions(),
              (std::vector<std::string>{"KVR Vantor Voro", "Quellordan Orvo REDU2-QX2"}));
    EXPECT_EQ(port_.DevHandle, kNoDevice);
}

} // namespace
