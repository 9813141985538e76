// The request parser on whole, split, garbled and random input.
#include "frame.h"
#include "sim_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using qxsim::Frame;
using qxsim::FrameError;
using qxsim::FrameParser;

std::vector<Frame> ParseAll(FrameParser& parser, const std::vector<std::uint8_t>& bytes) {
    std::vector<Frame> frames;
    Frame frame;
    for (const std::uint8_t b : bytes) {
        if (parser.Feed(b, frame)) {
            frames.push_back(frame);
        }
    }
    return frames;
}

std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

TEST(FrameParser, WriteFrameSplitAtEveryPositionGivesTheSameFrame) {
    std::vector<std::uint8_t> data(256);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i); // contains 0x02 and 0x03 inside the payload
    }
    const std::vector<std::uint8_t> bytes = qxtest::WriteRequest(0x012345, data);
    ASSERT_EQ(bytes.size(), 265u);
    for (std::size_t split = 0; split <= bytes.size(); ++split) {
        FrameParser parser;
        std::vector<Frame> frames =
            ParseAll(parser, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + split));
        const std::vector<Frame> rest =
            ParseAll(parser, std::vector<std::uint8_t>(bytes.begin() + split, bytes.end()));
        frames.insert(frames.end(), rest.begin(), rest.end());
        ASSERT_EQ(frames.size(), 1u) << "split at " << split;
        EXPECT_EQ(frames[0].code, 3);
        EXPECT_EQ(frames[0].error, FrameError::None);
        EXPECT_EQ(frames[0].payload.size(), 260u);
        EXPECT_TRUE(parser.Idle());
    }
}

struct StreamCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::vector<FrameError> frames; // one entry per frame, in order
    std::uint64_t skipped;
};

class FrameStream : public testing::TestWithParam<StreamCase> {};

TEST_P(FrameStream, DelimitsFramesAndResynchronises) {
    const StreamCase& c = GetParam();
    FrameParser parser;
    const std::vector<Frame> frames = ParseAll(parser, c.bytes);
    ASSERT_EQ(frames.size(), c.frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].error, c.frames[i]) << "frame " << i;
    }
    EXPECT_EQ(parser.SkippedBytes(), c.skipped);
}

const std::vector<std::uint8_t> kLink = qxtest::LinkRequest();
const auto kOk = FrameError::None;
const auto kBadEof = FrameError::BadEof;
const auto kBadLength = FrameError::BadLength;

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameStream,
    testing::Values(
        StreamCase{"two_back_to_back", Concat({kLink, kLink}), {kOk, kOk}, 0},
        StreamCase{"garbage_before_sof", Concat({{0x00, 0x03, 0xFF}, kLink}), {kOk}, 3},
        // The closing byte is wrong: the frame ends there (NACK) and parsing goes on.
        StreamCase{"bad_eof", Concat({{0x02, 0x02, 0x10, 0x00, 0x55}, kLink}), {kBadEof, kOk}, 1},
        // A wrong closing byte that is a start byte opens the next frame.
        StreamCase{
            "bad_eof_is_next_sof", Concat({{0x02, 0x02, 0x10, 0x00}, kLink}), {kBadEof, kOk}, 0},
        StreamCase{"bad_length_byte", Concat({{0x02, 0x04, 0x20}, kLink}), {kBadLength, kOk}, 1},
        StreamCase{"bad_length_byte_is_sof", Concat({{0x02, 0x04}, kLink}), {kBadLength, kOk}, 0},
        // The longest length the field can carry is still delimited by its count.
        StreamCase{"max_length",
                   [] {
                       std::vector<std::uint8_t> b = {0x02, 0x07, 0x11, 0xFF};
                       b.resize(b.size() + 511, 0x02);
                       b.push_back(0x03);
                       return Concat({b, kLink});
                   }(),
                   {kOk, kOk},
                   0},
        StreamCase{"unfinished", {0x02, 0x04, 0x10, 0x04, 0x00}, {}, 0}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

TEST(FrameParser, ResetDropsAPartialFrame) {
    FrameParser parser;
    ParseAll(parser, {0x02, 0x03, 0x10, 0x08, 0x00});
    EXPECT_FALSE(parser.Idle());
    parser.Reset();
    EXPECT_EQ(ParseAll(parser, kLink).size(), 1u);
}

TEST(FrameParser, RandomBytesNeverBreakTheParser) {
    std::mt19937 random(12345);
    FrameParser parser;
    for (int round = 0; round < 200; ++round) {
        std::vector<std::uint8_t> noise(random() % 700);
        for (auto& b : noise) {
            // Bias towards the framing bytes so that headers and ends occur often.
            const unsigned r = random() % 8;
            b = r == 0 ? 0x02 : r == 1 ? 0x03 : r == 2 ? 0x10 : static_cast<std::uint8_t>(random());
        }
        for (const Frame& frame : ParseAll(parser, noise)) {
            EXPECT_LE(frame.payload.size(), qxsim::kMaxLength);
        }
        // After the noise, a reset parser recognises a clean frame again.
        parser.Reset();
        const std::vector<Frame> frames = ParseAll(parser, kLink);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].error, kOk);
    }
}

// Whole pieces of a stream (as a write brings them) give the frames that byte by byte gives:
// noise, whole requests and broken ones, cut into pieces of every size.
TEST(FrameParser, PiecesGiveTheFramesOfByteByByte) {
    std::mt19937 random(4711);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::uint8_t> stream;
        for (int part = 0; part < 6; ++part) {
            std::vector<std::uint8_t> piece;
            switch (random() % 3) {
            case 0:
                piece = qxtest::WriteRequest(0x100 * part,
                                             std::vector<std::uint8_t>(1 + random() % 256, 0x03));
                break;
            case 1:
                piece = qxtest::ReadRequest(0x200, 1 + random() % 256);
                piece.resize(random() % piece.size()); // cut short: the next header ends it
                break;
            default:
                piece.resize(random() % 40);
                for (auto& b : piece) {
                    const unsigned r = random() % 4;
                    b = r == 0 ? 0x02 : r == 1 ? 0x03 : static_cast<std::uint8_t>(random());
                }
            }
            stream.insert(stream.end(), piece.begin(), piece.end());
        }
        FrameParser bytewise;
        const std::vector<Frame> expected = ParseAll(bytewise, stream);
        FrameParser pieces;
        std::vector<Frame> got;
        const std::size_t size = 1 + random() % 300;
        for (std::size_t at = 0; at < stream.size();) {
            const std::size_t left = std::min(size, stream.size() - at);
            Frame frame;
            bool complete = false;
            const std::size_t used = pieces.Feed(stream.data() + at, left, frame, complete);
            ASSERT_GT(used, 0u);
            ASSERT_LE(used, left);
            at += used;
            if (complete) {
                got.push_back(frame);
            }
        }
        ASSERT_EQ(got.size(), expected.size()) << "round " << round;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].code, expected[i].code);
            EXPECT_EQ(got[i].error, expected[i].error);
            EXPECT_EQ(got[i].payload, expected[i].payload);
        }
        EXPECT_EQ(pieces.Idle(), bytewise.Idle());
    }
}

TEST(EncodeFrame, UsesTheNinthLengthBit) {
    const std::vector<std::uint8_t> payload(257, 0xAB);
    const std::vector<std::uint8_t> frame = qxsim::EncodeFrame(14, payload);
    ASSERT_EQ(frame.size(), 262u);
    EXPECT_EQ(frame[0], 0x02);
    EXPECT_EQ(frame[1], 14);
    EXPECT_EQ(frame[2], 0x11);
    EXPECT_EQ(frame[3], 0x01);
    EXPECT_EQ(frame.back(), 0x03);
}

} // namespace
