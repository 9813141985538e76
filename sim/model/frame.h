// The unit's side of the framed protocol: frame constants, the reply encoder and a byte-stream
// parser for request frames.
//
// Frame: 0x02, code, 0x10 | bit 8 of n, bits 0..7 of n, n payload bytes, 0x03. The parser hunts
// for 0x02, reads the header, takes n payload bytes and expects 0x03. A header whose length byte
// is not 0x10/0x11, or a frame whose closing byte is wrong, still ends a frame (a malformed one,
// which the unit answers with NACK); parsing then resumes at that byte, so a 0x02 there starts
// the next frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qxsim {

constexpr std::uint8_t kSof = 0x02;
constexpr std::uint8_t kEof = 0x03;
constexpr std::uint8_t kLengthTag = 0x10;
constexpr std::uint8_t kCmdLink = 2;
constexpr std::uint8_t kCmdWrite = 3;
constexpr std::uint8_t kCmdRead = 4;
constexpr std::uint8_t kCmdErase = 5;
constexpr std::uint8_t kAck = 14;
constexpr std::uint8_t kNack = 15;
// The length field carries 9 bits.
constexpr std::size_t kMaxLength = 0x1FF;

std::vector<std::uint8_t> EncodeFrame(std::uint8_t code, const std::vector<std::uint8_t>& payload);

enum class FrameError { None, BadLength, BadEof };

struct Frame {
    std::uint8_t code = 0;
    std::vector<std::uint8_t> payload;
    FrameError error = FrameError::None;
};

class FrameParser {
  public:
    // Takes one byte; returns true when it completed a frame, which is then in `out`.
    bool Feed(std::uint8_t byte, Frame& out);
    // Takes bytes from `data` as Feed takes them one by one, up to and including the one that
    // completes a frame (then in `out`, and `complete` is set); returns how many it took. A
    // payload is copied at once.
    std::size_t Feed(const std::uint8_t* data, std::size_t count, Frame& out, bool& complete);
    // Drops a partly received frame.
    void Reset();
    bool Idle() const { return state_ == State::Hunt; }
    // Bytes dropped while hunting for a start byte, since construction.
    std::uint64_t SkippedBytes() const { return skipped_; }

  private:
    enum class State { Hunt, Code, LengthHigh, LengthLow, Payload, End };

    void Hunt(std::uint8_t byte);

    State state_ = State::Hunt;
    Frame frame_;
    std::size_t length_ = 0;
    std::uint64_t skipped_ = 0;
};

} // namespace qxsim
