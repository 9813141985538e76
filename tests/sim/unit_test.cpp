// The simulated unit in-process: command replies, NACK cases, every fault kind's reply bytes,
// which faults carry out flash changes, fault selection, the byte stream and the timing model.
#include "sim_test_util.h"
#include "unit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using qxsim::FaultPlan;
using qxsim::Unit;
using qxtest::EraseRequest;
using qxtest::LinkRequest;
using qxtest::ReadRequest;
using qxtest::WriteRequest;
using Bytes = std::vector<std::uint8_t>;

const Bytes kAckEmpty = {0x02, 0x0E, 0x10, 0x00, 0x03};
const Bytes kNackEmpty = {0x02, 0x0F, 0x10, 0x00, 0x03};

// Writes the request and takes everything that arrives.
Bytes Transact(Unit& unit, const Bytes& request, std::uint64_t nowNs = 0) {
    const Unit::WriteResult result = unit.HostWrite(request.data(), request.size(), nowNs);
    EXPECT_EQ(result.status, 0u);
    Bytes reply(unit.Queued());
    reply.resize(unit.Take(reply.data(), reply.size(), UINT64_MAX));
    return reply;
}

void SetFaults(Unit& unit, const char* text) {
    FaultPlan plan;
    std::string error;
    ASSERT_TRUE(plan.Parse(text, error)) << text << ": " << error;
    unit.SetFaults(plan);
}

// A flash with a recognisable tail: AA BB CC DD, then the record 73 13 01 10 at 0x3FFFC.
class UnitTest : public testing::Test {
  protected:
    void SetUp() override {
        const Bytes tail = {0xAA, 0xBB, 0xCC, 0xDD, 0x73, 0x13, 0x01, 0x10};
        unit.GetFlash().Poke(0x3FFF8, tail.data(), static_cast<std::uint32_t>(tail.size()));
        const Bytes zeros(0x100, 0x00);
        unit.GetFlash().Poke(0x20000, zeros.data(), 0x100);
    }
    std::uint8_t At(std::uint32_t address) const { return unit.GetFlash().At(address); }

    Unit unit;
};

struct CommandCase {
    const char* name;
    Bytes request;
    Bytes reply;
};

class UnitCommand : public UnitTest, public testing::WithParamInterface<CommandCase> {};

TEST_P(UnitCommand, RepliesAsTheDeviceDoes) {
    EXPECT_EQ(Transact(unit, GetParam().request), GetParam().reply);
    EXPECT_EQ(unit.RequestCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, UnitCommand,
    testing::Values(
        CommandCase{"link", LinkRequest(), {0x02, 0x0E, 0x10, 0x03, 0x79, 0x01, 0x04, 0x03}},
        CommandCase{"read_record",
                    ReadRequest(0x3FFFC, 4),
                    {0x02, 0x0E, 0x10, 0x04, 0x73, 0x13, 0x01, 0x10, 0x03}},
        CommandCase{
            "read_last_byte", ReadRequest(0x3FFFF, 1), {0x02, 0x0E, 0x10, 0x01, 0x10, 0x03}},
        CommandCase{"write", WriteRequest(0x100, {1, 2, 3}), kAckEmpty},
        CommandCase{"erase", EraseRequest(0x30000), kAckEmpty},
        // Everything below is refused with an empty NACK.
        CommandCase{"link_with_payload", qxtest::RequestFrame(2, {0x00}), kNackEmpty},
        CommandCase{"read_short_payload", qxtest::RequestFrame(4, {0, 0, 0}), kNackEmpty},
        CommandCase{"read_past_end", ReadRequest(0x3FFFF, 2), kNackEmpty},
        CommandCase{"read_beyond_flash", ReadRequest(0x40000, 1), kNackEmpty},
        CommandCase{"read_24bit_top", ReadRequest(0xFFFFFF, 1), kNackEmpty},
        CommandCase{"write_count_mismatch", qxtest::RequestFrame(3, {0, 1, 0, 3, 9, 9, 9}),
                    kNackEmpty},
        CommandCase{"write_no_data", qxtest::RequestFrame(3, {0, 1, 0, 0}), kNackEmpty},
        CommandCase{"write_past_end", WriteRequest(0x3FFFE, {0, 0, 0}), kNackEmpty},
        CommandCase{"erase_beyond_flash", EraseRequest(0x40000), kNackEmpty},
        CommandCase{"erase_long_payload", qxtest::RequestFrame(5, {0, 0, 0, 0}), kNackEmpty},
        CommandCase{"unknown_code", qxtest::RequestFrame(7, {}), kNackEmpty},
        CommandCase{"ack_code_as_request", qxtest::RequestFrame(14, {}), kNackEmpty},
        CommandCase{"bad_eof", {0x02, 0x02, 0x10, 0x00, 0x04}, kNackEmpty},
        CommandCase{"bad_length_byte", {0x02, 0x02, 0x00}, kNackEmpty}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

TEST_F(UnitTest, RefusedWritesAndErasesLeaveTheFlashAlone) {
    Transact(unit, WriteRequest(0x3FFFE, {0, 0, 0}));
    Transact(unit, qxtest::RequestFrame(3, {0x03, 0xFF, 0xF8, 3, 0, 0, 0}));
    Transact(unit, qxtest::RequestFrame(5, {0x02, 0x00, 0x00, 0x00}));
    EXPECT_EQ(At(0x3FFFE), 0x01);
    EXPECT_EQ(At(0x3FFF8), 0xAA);
    EXPECT_EQ(At(0x20000), 0x00);
}

TEST_F(UnitTest, WriteProgramsWithAndAndEraseRestoresOnes) {
    Transact(unit, EraseRequest(0x10000));
    Transact(unit, WriteRequest(0x10000, {0xF0}));
    Transact(unit, WriteRequest(0x10000, {0x3C}));
    EXPECT_EQ(At(0x10000), 0x30);
    Transact(unit, EraseRequest(0x1FFFF));
    EXPECT_EQ(At(0x10000), 0xFF);
    EXPECT_EQ(At(0x20000), 0x00); // the next sector is untouched
}

TEST_F(UnitTest, FullBlockWriteAndReadBack) {
    Bytes block(256);
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<std::uint8_t>(i ^ 0x5A);
    }
    Transact(unit, EraseRequest(0));
    EXPECT_EQ(Transact(unit, WriteRequest(0x100, block)), kAckEmpty);
    const Bytes reply = Transact(unit, ReadRequest(0x100, 256));
    ASSERT_EQ(reply.size(), 261u);
    EXPECT_EQ(reply[2], 0x11); // 256 needs the ninth length bit
    EXPECT_EQ(reply[3], 0x00);
    EXPECT_EQ(Bytes(reply.begin() + 4, reply.end() - 1), block);
}

// Every fault kind on the read of AA BB CC DD at 0x3FFF8 (the next byte is 0x73).
struct FaultReplyCase {
    const char* kind;
    Bytes reply;
};

class UnitFaultReply : public UnitTest, public testing::WithParamInterface<FaultReplyCase> {};

TEST_P(UnitFaultReply, ReadReplyBytes) {
    SetFaults(unit, (std::string(GetParam().kind) + "@1").c_str());
    EXPECT_EQ(Transact(unit, ReadRequest(0x3FFF8, 4)), GetParam().reply);
    // Only the first request is faulted.
    EXPECT_EQ(Transact(unit, ReadRequest(0x3FFF8, 4)),
              (Bytes{0x02, 0x0E, 0x10, 0x04, 0xAA, 0xBB, 0xCC, 0xDD, 0x03}));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UnitFaultReply,
    testing::Values(
        FaultReplyCase{"nack", kNackEmpty},
        FaultReplyCase{"badcode", {0x02, 0x06, 0x10, 0x04, 0xAA, 0xBB, 0xCC, 0xDD, 0x03}},
        FaultReplyCase{"badsof", {0x00, 0x0E, 0x10, 0x04, 0xAA, 0xBB, 0xCC, 0xDD, 0x03}},
        FaultReplyCase{"badeof", {0x02, 0x0E, 0x10, 0x04, 0xAA, 0xBB, 0xCC, 0xDD, 0x00}},
        FaultReplyCase{"short", {0x02, 0x0E}}, FaultReplyCase{"noreply", {}},
        FaultReplyCase{"oversize",
                       [] {
                           Bytes b = {0x02, 0x0E, 0x11, 0xFF};
                           b.resize(b.size() + qxsim::kOversizeFiller, 0x00);
                           return b;
                       }()},
        FaultReplyCase{"readshort", {0x02, 0x0E, 0x10, 0x03, 0xAA, 0xBB, 0xCC, 0x03}},
        FaultReplyCase{"readlong", {0x02, 0x0E, 0x10, 0x05, 0xAA, 0xBB, 0xCC, 0xDD, 0x73, 0x03}}),
    [](const testing::TestParamInfo<FaultReplyCase>& info) {
        return std::string(info.param.kind);
    });

TEST_F(UnitTest, OversizeAnnouncesMoreThanAFrameHolds) {
    SetFaults(unit, "oversize@1");
    const Bytes reply = Transact(unit, LinkRequest());
    ASSERT_GE(reply.size(), 4u);
    EXPECT_GT((reply[2] & 1U) * 256U + reply[3], 263U);
}

TEST_F(UnitTest, ReadLongAtTheEndOfTheFlashAddsAnErasedByte) {
    SetFaults(unit, "readlong@1");
    EXPECT_EQ(Transact(unit, ReadRequest(0x3FFFC, 4)),
              (Bytes{0x02, 0x0E, 0x10, 0x05, 0x73, 0x13, 0x01, 0x10, 0xFF, 0x03}));
}

// Faults that replace the reply do not carry out a write or an erase; the others do.
struct FlashEffectCase {
    const char* kind;
    bool carriedOut;
};

class UnitFaultFlashEffect : public UnitTest,
                             public testing::WithParamInterface<FlashEffectCase> {};

TEST_P(UnitFaultFlashEffect, WriteAndEraseUnderFault) {
    const FlashEffectCase& c = GetParam();
    SetFaults(unit, (std::string(c.kind) + "@write," + c.kind + "@erase").c_str());
    const Bytes write = WriteRequest(0x3FFF8, {0x0F});
    const Bytes erase = EraseRequest(0x20080);
    unit.HostWrite(write.data(), write.size(), 0);
    unit.HostWrite(erase.data(), erase.size(), 0);
    EXPECT_EQ(At(0x3FFF8), c.carriedOut ? 0x0A : 0xAA);
    EXPECT_EQ(At(0x20000), c.carriedOut ? 0xFF : 0x00);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UnitFaultFlashEffect,
    testing::Values(FlashEffectCase{"nack", false}, FlashEffectCase{"badcode", false},
                    FlashEffectCase{"badsof", false}, FlashEffectCase{"badeof", false},
                    FlashEffectCase{"short", false}, FlashEffectCase{"noreply", false},
                    FlashEffectCase{"oversize", false}, FlashEffectCase{"writefail", false},
                    FlashEffectCase{"readfail", true}, FlashEffectCase{"readshort", true},
                    FlashEffectCase{"readlong", true}),
    [](const testing::TestParamInfo<FlashEffectCase>& info) {
        return std::string(info.param.kind);
    });

TEST_F(UnitTest, ReadOnlyKindsLeaveOtherCommandsNormal) {
    SetFaults(unit, "readshort@all,readlong@all");
    EXPECT_EQ(Transact(unit, LinkRequest()).size(), 8u);
    EXPECT_EQ(Transact(unit, EraseRequest(0)), kAckEmpty);
    EXPECT_EQ(Transact(unit, ReadRequest(0x40000, 1)), kNackEmpty); // a refused read stays NACK
}

TEST_F(UnitTest, WriteFailFailsTheWriteWithItsStatusAndQueuesNothing) {
    SetFaults(unit, "writefail:10@2");
    const Bytes link = LinkRequest();
    EXPECT_EQ(unit.HostWrite(link.data(), link.size(), 0).status, 0u);
    unit.PurgeReceive();
    const Unit::WriteResult failed = unit.HostWrite(link.data(), link.size(), 0);
    EXPECT_EQ(failed.status, 10u);
    EXPECT_FALSE(failed.vanished);
    EXPECT_EQ(unit.Queued(), 0u);
    EXPECT_EQ(unit.RequestCount(), 2u); // the failed write still carried request 2
    EXPECT_EQ(Transact(unit, link).size(), 8u);
}

TEST_F(UnitTest, ReadFailIsReportedOnceAndTheReplyStaysQueued) {
    SetFaults(unit, "readfail@1");
    const Bytes link = LinkRequest();
    unit.HostWrite(link.data(), link.size(), 0);
    EXPECT_EQ(unit.TakeReadFailure(), qxsim::kDefaultFailStatus);
    EXPECT_EQ(unit.TakeReadFailure(), 0u);
    EXPECT_EQ(unit.Queued(), 8u);
}

TEST_F(UnitTest, VanishFailsThatAndEveryLaterWriteUntilFaultsAreSetAgain) {
    SetFaults(unit, "vanish@2");
    EXPECT_EQ(Transact(unit, WriteRequest(0x3FFF8, {0x00})), kAckEmpty);
    const Bytes erase = EraseRequest(0x20000);
    const Unit::WriteResult result = unit.HostWrite(erase.data(), erase.size(), 0);
    EXPECT_TRUE(result.vanished);
    EXPECT_EQ(result.status, qxsim::kDefaultFailStatus);
    EXPECT_TRUE(unit.Vanished());
    EXPECT_EQ(At(0x20000), 0x00); // not processed
    const Bytes link = LinkRequest();
    EXPECT_TRUE(unit.HostWrite(link.data(), link.size(), 0).vanished);

    SetFaults(unit, "");
    EXPECT_FALSE(unit.Vanished());
    EXPECT_EQ(unit.RequestCount(), 0u);
    EXPECT_EQ(At(0x3FFF8), 0x00); // the flash is kept
    EXPECT_EQ(Transact(unit, link).size(), 8u);
}

TEST_F(UnitTest, FaultsByNumberAndByCommandCombine) {
    // Request 2 matches both entries: the first listed wins.
    SetFaults(unit, "nack@2,badsof@erase");
    EXPECT_EQ(Transact(unit, LinkRequest())[1], 0x0E);      // 1
    EXPECT_EQ(Transact(unit, EraseRequest(0)), kNackEmpty); // 2
    EXPECT_EQ(Transact(unit, EraseRequest(0))[0], 0x00);    // 3: badsof by command
    EXPECT_EQ(Transact(unit, ReadRequest(0, 1))[0], 0x02);  // 4: untouched
    EXPECT_EQ(unit.RequestCount(), 4u);
}

TEST_F(UnitTest, AReadOnlyKindListedFirstYieldsToTheNextOnOtherCommands) {
    SetFaults(unit, "readshort@all,nack@all");
    EXPECT_EQ(Transact(unit, EraseRequest(0)), kNackEmpty);
    EXPECT_EQ(Transact(unit, ReadRequest(0x3FFF8, 4)).size(), 8u); // readshort
}

TEST_F(UnitTest, RequestsCountFramesNotWritesOrGarbage) {
    Bytes two = LinkRequest();
    const Bytes read = ReadRequest(0x3FFFC, 4);
    two.insert(two.begin(), {0xFF, 0x00});
    two.insert(two.end(), read.begin(), read.end());
    const Bytes replies = Transact(unit, two);
    EXPECT_EQ(replies.size(), 8u + 9u); // both replies, in order
    EXPECT_EQ(replies[4], 0x79);
    EXPECT_EQ(replies[12], 0x73);
    EXPECT_EQ(unit.RequestCount(), 2u);

    // A request split over two writes is one request, answered after its last byte.
    EXPECT_TRUE(Transact(unit, Bytes(read.begin(), read.begin() + 3)).empty());
    EXPECT_EQ(Transact(unit, Bytes(read.begin() + 3, read.end())).size(), 9u);
    EXPECT_EQ(unit.RequestCount(), 3u);

    // A malformed frame is a request too.
    Transact(unit, {0x02, 0x09, 0x10, 0x00, 0x00});
    EXPECT_EQ(unit.RequestCount(), 4u);
}

TEST_F(UnitTest, ResetLinkDropsPartialRequestsAndQueuedReplies) {
    const Bytes link = LinkRequest();
    unit.HostWrite(link.data(), link.size(), 0);
    unit.HostWrite(link.data(), 2, 0);
    unit.ResetLink();
    EXPECT_EQ(unit.Queued(), 0u);
    // Had the partial frame survived, these bytes would complete it differently.
    EXPECT_EQ(Transact(unit, link).size(), 8u);
}

TEST_F(UnitTest, PurgeDropsEverythingQueued) {
    const Bytes link = LinkRequest();
    unit.HostWrite(link.data(), link.size(), 0);
    std::uint8_t some[3];
    ASSERT_EQ(unit.Take(some, 3, 0), 3u);
    EXPECT_EQ(unit.PurgeReceive(), 5u);
    EXPECT_EQ(unit.Queued(), 0u);
}

// ---- timing model ----

constexpr std::uint64_t Wire(std::uint64_t bytes) {
    return qxsim::WireNs(bytes);
}

TEST(UnitTiming, WireAndFlashNumbers) {
    EXPECT_EQ(Wire(46080), 1'000'000'000u); // 46,080 bytes of 10 bits at 460,800 baud: 1 s
    EXPECT_EQ(qxsim::ProgramNs(0, 256), 500'000u);
    EXPECT_EQ(qxsim::ProgramNs(0x80, 256), 1'000'000u); // straddles two pages
    EXPECT_EQ(qxsim::ProgramNs(0x3FFFC, 4), 500'000u);
    EXPECT_EQ(qxsim::ProgramNs(0, 0), 0u);
}

struct ArrivalCase {
    const char* name;
    Bytes request;
    std::uint64_t flashNs;
    std::size_t replySize;
};

class UnitArrival : public testing::TestWithParam<ArrivalCase> {};

TEST_P(UnitArrival, RealTimingDeliversTheReplyAfterWireAndFlash) {
    const ArrivalCase& c = GetParam();
    Unit unit;
    unit.SetTiming(qxsim::Timing::Real);
    const std::uint64_t start = 1'000'000;
    const Unit::WriteResult result = unit.HostWrite(c.request.data(), c.request.size(), start);
    EXPECT_EQ(result.wireNs, Wire(c.request.size()));
    const std::uint64_t arrival = start + Wire(c.request.size()) + c.flashNs + Wire(c.replySize);
    ASSERT_EQ(unit.ArrivalOf(c.replySize), arrival);
    EXPECT_FALSE(unit.ArrivalOf(c.replySize + 1).has_value()); // never: no more bytes are coming
    EXPECT_EQ(unit.Ready(arrival - 1), 0u);
    std::uint8_t buffer[300];
    EXPECT_EQ(unit.Take(buffer, sizeof buffer, arrival - 1), 0u);
    EXPECT_EQ(unit.Ready(arrival), c.replySize);
    EXPECT_EQ(unit.Take(buffer, sizeof buffer, arrival), c.replySize);
    EXPECT_EQ(unit.Stats().flashNs, c.flashNs);
    EXPECT_EQ(unit.Stats().wireNs, Wire(c.request.size()) + Wire(c.replySize));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, UnitArrival,
    testing::Values(ArrivalCase{"link", LinkRequest(), 0, 8},
                    ArrivalCase{"read", ReadRequest(0, 256), 0, 261},
                    ArrivalCase{"write", WriteRequest(0x100, Bytes(256, 0)), 500'000, 5},
                    ArrivalCase{"erase", EraseRequest(0), 400'000'000, 5},
                    // A refused command costs no flash time.
                    ArrivalCase{"refused_erase", EraseRequest(0x40000), 0, 5}),
    [](const testing::TestParamInfo<ArrivalCase>& info) { return std::string(info.param.name); });

TEST(UnitTiming, ARequestWaitsWhileTheUnitIsStillBusy) {
    Unit unit;
    unit.SetTiming(qxsim::Timing::Real);
    const Bytes erase = EraseRequest(0);
    const Bytes link = LinkRequest();
    unit.HostWrite(erase.data(), erase.size(), 0);
    unit.HostWrite(link.data(), link.size(), 0); // sent before the erase has finished
    const std::uint64_t eraseDone = Wire(erase.size()) + 400'000'000 + Wire(5);
    EXPECT_EQ(unit.ArrivalOf(5), eraseDone);
    EXPECT_EQ(unit.ArrivalOf(13), eraseDone + Wire(8));
    EXPECT_EQ(unit.Ready(eraseDone), 5u);
}

// A browser hands a request to the line in pieces, all at once: its bytes still cross the wire
// one after another, so the reply comes no sooner than after the request written whole.
TEST(UnitTiming, ARequestWrittenInPiecesTakesTheWholeRequestsWireTime) {
    const Bytes write = WriteRequest(0x100, Bytes(256, 0x5A));
    const std::uint64_t start = 1'000'000;
    for (const std::size_t piece : {std::size_t{1}, std::size_t{64}, std::size_t{200}}) {
        Unit unit;
        unit.SetTiming(qxsim::Timing::Real);
        std::uint64_t wire = 0; // each piece's time, rounded down to the nanosecond
        for (std::size_t at = 0; at < write.size(); at += piece) {
            const std::size_t count = std::min(piece, write.size() - at);
            unit.HostWrite(write.data() + at, count, start);
            wire += Wire(count);
        }
        EXPECT_EQ(unit.ArrivalOf(5), start + wire + 500'000 + Wire(5)) << "pieces of " << piece;
        EXPECT_GE(wire + write.size(), Wire(write.size())) << "pieces of " << piece;
    }
}

TEST(UnitTiming, InstantTimingDeliversAtOnceButStillCountsTheFloor) {
    Unit unit;
    const Bytes erase = EraseRequest(0);
    unit.HostWrite(erase.data(), erase.size(), 5'000'000);
    EXPECT_EQ(unit.ArrivalOf(5), 0u);
    EXPECT_EQ(unit.Ready(0), 5u);
    const qxsim::UnitStats& stats = unit.Stats();
    EXPECT_EQ(stats.requests, 1u);
    EXPECT_EQ(stats.bytesOut, erase.size());
    EXPECT_EQ(stats.bytesIn, 5u);
    EXPECT_EQ(stats.flashNs, 400'000'000u);
    EXPECT_EQ(stats.wireNs, Wire(erase.size()) + Wire(5));
}

} // namespace
