// Frame encoding and stream parsing.
#include "frame.h"

#include <algorithm>

namespace qxsim {

std::vector<std::uint8_t> EncodeFrame(std::uint8_t code, const std::vector<std::uint8_t>& payload) {
    const std::size_t n = payload.size() & kMaxLength;
    std::vector<std::uint8_t> out;
    out.reserve(n + 5);
    out.push_back(kSof);
    out.push_back(code);
    out.push_back(static_cast<std::uint8_t>(kLengthTag | ((n >> 8) & 1U)));
    out.push_back(static_cast<std::uint8_t>(n & 0xFFU));
    out.insert(out.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(n));
    out.push_back(kEof);
    return out;
}

void FrameParser::Reset() {
    state_ = State::Hunt;
    frame_ = Frame{};
    length_ = 0;
}

void FrameParser::Hunt(std::uint8_t byte) {
    if (byte == kSof) {
        frame_ = Frame{};
        state_ = State::Code;
    } else {
        ++skipped_;
    }
}

bool FrameParser::Feed(std::uint8_t byte, Frame& out) {
    switch (state_) {
    case State::Hunt:
        Hunt(byte);
        return false;
    case State::Code:
        frame_.code = byte;
        state_ = State::LengthHigh;
        return false;
    case State::LengthHigh:
        if ((byte & 0xFEU) != kLengthTag) {
            frame_.error = FrameError::BadLength;
            out = std::move(frame_);
            Reset();
            // The offending byte may itself open the next frame.
            Hunt(byte);
            return true;
        }
        length_ = static_cast<std::size_t>(byte & 1U) << 8;
        state_ = State::LengthLow;
        return false;
    case State::LengthLow:
        length_ |= byte;
        frame_.payload.reserve(length_);
        state_ = length_ == 0 ? State::End : State::Payload;
        return false;
    case State::Payload:
        frame_.payload.push_back(byte);
        if (frame_.payload.size() == length_) {
            state_ = State::End;
        }
        return false;
    case State::End:
        if (byte == kEof) {
            out = std::move(frame_);
            Reset();
            return true;
        }
        frame_.error = FrameError::BadEof;
        out = std::move(frame_);
        Reset();
        Hunt(byte);
        return true;
    }
    return false;
}

std::size_t FrameParser::Feed(const std::uint8_t* data, std::size_t count, Frame& out,
                              bool& complete) {
    complete = false;
    std::size_t used = 0;
    while (used < count) {
        if (state_ == State::Payload) {
            const std::size_t want = std::min(length_ - frame_.payload.size(), count - used);
            frame_.payload.insert(frame_.payload.end(), data + used, data + used + want);
            used += want;
            if (frame_.payload.size() == length_) {
                state_ = State::End;
            }
            continue;
        }
        if (Feed(data[used++], out)) {
            complete = true;
            break;
        }
    }
    return used;
}

} // namespace qxsim
