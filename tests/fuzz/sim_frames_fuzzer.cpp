// The simulator's side of the protocol: the request parser on any byte stream, the reply encoder,
// and the unit answering whatever frames the stream holds. Checks: a frame that parses without
// error re-encodes to bytes that parse back to the same frame, its payload fits the 9-bit length,
// and the unit answers each complete request with exactly one well-formed reply.
#include "frame.h"
#include "scripted_link.h"
#include "unit.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qxsim::FrameParser parser;
    qxsim::Frame frame;
    std::uint32_t frames = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (!parser.Feed(data[i], frame)) {
            continue;
        }
        ++frames;
        if (frame.payload.size() > qxsim::kMaxLength) {
            qxfuzz::Violation("payload longer than the length field can say");
        }
        if (frame.error != qxsim::FrameError::None) {
            continue;
        }
        const std::vector<std::uint8_t> bytes = qxsim::EncodeFrame(frame.code, frame.payload);
        qxsim::FrameParser again;
        qxsim::Frame back;
        bool complete = false;
        for (std::size_t j = 0; j < bytes.size(); ++j) {
            complete = again.Feed(bytes[j], back);
            if (complete && j + 1 != bytes.size()) {
                qxfuzz::Violation("re-encoded frame ends early");
            }
        }
        if (!complete || back.error != qxsim::FrameError::None || back.code != frame.code ||
            back.payload != frame.payload) {
            qxfuzz::Violation("re-encoded frame does not parse back the same");
        }
    }

    // The same stream as host writes to a unit: one reply frame per complete request.
    // One unit for all inputs (its 256 KiB flash is costly to build); the checks do not depend
    // on what an earlier input left in the flash.
    static qxsim::Unit unit;
    unit.ResetLink();
    unit.SetFaults(qxsim::FaultPlan{});
    const qxsim::Unit::WriteResult result = unit.HostWrite(data, size, 0);
    if (result.status != 0 || unit.RequestCount() != frames) {
        qxfuzz::Violation("the unit counted other requests than the parser");
    }
    std::vector<std::uint8_t> replies(unit.Queued());
    replies.resize(unit.Take(replies.data(), replies.size(), 0));
    qxsim::FrameParser replyParser;
    std::uint32_t answered = 0;
    for (const std::uint8_t byte : replies) {
        if (replyParser.Feed(byte, frame)) {
            ++answered;
            if (frame.error != qxsim::FrameError::None ||
                (frame.code != qxsim::kAck && frame.code != qxsim::kNack)) {
                qxfuzz::Violation("the unit sent a malformed reply");
            }
        }
    }
    if (answered != frames || !replyParser.Idle()) {
        qxfuzz::Violation("the unit's replies do not match its requests one to one");
    }
    return 0;
}
