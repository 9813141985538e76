// Command handling, fault injection and the timed receive queue of the simulated unit.
#include "unit.h"

#include <algorithm>

namespace qxsim {

namespace {

std::uint32_t Address(const std::vector<std::uint8_t>& payload) {
    return static_cast<std::uint32_t>(payload[0]) << 16 |
           static_cast<std::uint32_t>(payload[1]) << 8 | payload[2];
}

Outcome Ack(std::vector<std::uint8_t> payload = {}, std::uint64_t flashNs = 0) {
    return Outcome{kAck, std::move(payload), flashNs};
}

} // namespace

void Unit::SetFaults(FaultPlan plan) {
    plan_ = std::move(plan);
    requests_ = 0;
    vanished_ = false;
    pendingReadFailure_ = 0;
}

Outcome Unit::Execute(const Frame& frame, bool apply) {
    if (frame.error != FrameError::None) {
        return Outcome{};
    }
    const std::vector<std::uint8_t>& p = frame.payload;
    switch (frame.code) {
    case kCmdLink:
        if (p.empty()) {
            return Ack({std::begin(kLinkReply), std::end(kLinkReply)});
        }
        break;
    case kCmdRead:
        if (p.size() == 4) {
            const std::uint32_t count = p[3] + 1U;
            std::vector<std::uint8_t> data(count);
            if (flash_.Read(Address(p), count, data.data())) {
                return Ack(std::move(data));
            }
        }
        break;
    case kCmdWrite:
        if (p.size() >= 5 && p.size() == p[3] + 5U) {
            const std::uint32_t address = Address(p);
            const std::uint32_t count = p[3] + 1U;
            if (Flash::InRange(address, count)) {
                if (apply) {
                    flash_.Program(address, p.data() + 4, count);
                }
                return Ack({}, ProgramNs(address, count));
            }
        }
        break;
    case kCmdErase:
        if (p.size() == 3 && Address(p) < kFlashSize) {
            if (apply) {
                flash_.EraseSector(Address(p));
            }
            return Ack({}, kSectorEraseNs);
        }
        break;
    default:
        break;
    }
    return Outcome{};
}

std::vector<std::uint8_t> Unit::FaultyReply(FaultKind kind, const Frame& frame,
                                            const Outcome& normal) const {
    std::vector<std::uint8_t> reply = EncodeFrame(normal.code, normal.payload);
    switch (kind) {
    case FaultKind::Nack:
        return EncodeFrame(kNack, {});
    case FaultKind::BadCode:
        return EncodeFrame(kBadReplyCode, normal.payload);
    case FaultKind::BadSof:
        reply.front() = kBadFrameByte;
        return reply;
    case FaultKind::BadEof:
        reply.back() = kBadFrameByte;
        return reply;
    case FaultKind::Short:
        reply.resize(2);
        return reply;
    case FaultKind::NoReply:
        return {};
    case FaultKind::Oversize: {
        std::vector<std::uint8_t> oversize = {kSof, kAck, kLengthTag | 1U, 0xFF};
        oversize.resize(oversize.size() + kOversizeFiller, 0x00);
        return oversize;
    }
    case FaultKind::ReadShort: {
        std::vector<std::uint8_t> payload = normal.payload;
        payload.pop_back();
        return EncodeFrame(normal.code, payload);
    }
    case FaultKind::ReadLong: {
        std::vector<std::uint8_t> payload = normal.payload;
        const std::uint32_t next = Address(frame.payload) + frame.payload[3] + 1U;
        payload.push_back(next < kFlashSize ? flash_.At(next) : kErasedByte);
        return EncodeFrame(normal.code, payload);
    }
    case FaultKind::WriteFail:
    case FaultKind::ReadFail:
    case FaultKind::Vanish:
        break;
    }
    return reply;
}

bool Unit::Request(const Frame& frame, std::uint64_t startNs, WriteResult& result) {
    ++requests_;
    ++stats_.requests;
    stats_.bridge = chip_.Settings().model;
    const Outcome normal = Execute(frame, false);
    const bool ackedRead = frame.code == kCmdRead && normal.code == kAck;

    const Fault* reply = nullptr;
    bool vanish = false;
    const Fault* writeFail = nullptr;
    for (const Fault& fault : plan_.Faults()) {
        if (!fault.Matches(requests_, frame.code)) {
            continue;
        }
        switch (fault.kind) {
        case FaultKind::Vanish:
            vanish = true;
            break;
        case FaultKind::WriteFail:
            writeFail = writeFail != nullptr ? writeFail : &fault;
            break;
        case FaultKind::ReadFail:
            pendingReadFailure_ = fault.status;
            break;
        default:
            if (reply == nullptr && (ackedRead || !InfoOf(fault.kind).readsOnly)) {
                reply = &fault;
            }
            break;
        }
    }

    if (vanish) {
        vanished_ = true;
        pendingReadFailure_ = 0;
        chip_.Purge(startNs);
        parser_.Reset();
        result = WriteResult{kDefaultFailStatus, true, 0};
        return false;
    }
    if (writeFail != nullptr) {
        parser_.Reset();
        result = WriteResult{writeFail->status, false, 0};
        return false;
    }

    std::vector<std::uint8_t> bytes;
    std::uint64_t flashNs = 0;
    if (reply != nullptr && InfoOf(reply->kind).replacesReply) {
        bytes = FaultyReply(reply->kind, frame, normal);
    } else {
        const Outcome done = Execute(frame, true);
        flashNs = done.flashNs;
        bytes = reply != nullptr ? FaultyReply(reply->kind, frame, done)
                                 : EncodeFrame(done.code, done.payload);
    }

    const std::uint64_t replyNs = WireNs(bytes.size());
    busyUntilNs_ = std::max(busyUntilNs_, startNs) + flashNs + replyNs;
    stats_.flashNs += flashNs;
    stats_.wireNs += replyNs;
    stats_.bytesIn += bytes.size();
    chip_.FeedRun(bytes.data(), bytes.size(), busyUntilNs_);
    return true;
}

Unit::WriteResult Unit::HostWrite(const std::uint8_t* data, std::size_t count,
                                  std::uint64_t nowNs) {
    if (vanished_) {
        return WriteResult{kDefaultFailStatus, true, 0};
    }
    WriteResult result;
    result.wireNs = WireNs(count);
    const std::uint64_t startNs = std::max({nowNs, hostNs_, hostWireNs_}) + result.wireNs;
    hostWireNs_ = startNs;
    Frame frame;
    for (std::size_t used = 0; used < count;) {
        bool complete = false;
        used += parser_.Feed(data + used, count - used, frame, complete);
        if (complete && !Request(frame, startNs, result)) {
            return result;
        }
    }
    stats_.bytesOut += count;
    stats_.wireNs += result.wireNs;
    return result;
}

std::size_t Unit::Queued() const {
    return chip_.Queued();
}

std::size_t Unit::Ready(std::uint64_t nowNs) const {
    return timing_ == Timing::Real ? chip_.Ready(nowNs) : chip_.Queued();
}

std::optional<std::uint64_t> Unit::ArrivalOf(std::size_t count) const {
    if (timing_ == Timing::Real) {
        return chip_.ArrivalOf(count);
    }
    return count <= chip_.Queued() ? std::optional<std::uint64_t>(0) : std::nullopt;
}

std::size_t Unit::Take(std::uint8_t* out, std::size_t max, std::uint64_t nowNs) {
    const std::size_t count = std::min(max, Ready(nowNs));
    if (count == 0) {
        return 0;
    }
    // When the host has these bytes, by the bridge model; instant mode takes them at that moment.
    // The bridge's delay is what that adds to the reply's end on the wire.
    const std::uint64_t hostNs =
        timing_ == Timing::Real ? *chip_.ArrivalOf(count) : chip_.SettleUntil(count);
    const std::uint64_t since = std::max(chip_.RunEndOf(count), hostNs_);
    if (hostNs > since) {
        stats_.bridgeNs += hostNs - since;
    }
    hostNs_ = std::max(hostNs_, hostNs);
    return chip_.Take(out, count, timing_ == Timing::Real ? nowNs : hostNs);
}

std::uint32_t Unit::TakeReadFailure() {
    const std::uint32_t status = pendingReadFailure_;
    pendingReadFailure_ = 0;
    return status;
}

std::size_t Unit::PurgeReceive(std::uint64_t nowNs) {
    return chip_.Purge(timing_ == Timing::Real ? nowNs : hostNs_);
}

void Unit::ResetLink(std::uint64_t nowNs) {
    parser_.Reset();
    PurgeReceive(nowNs);
    pendingReadFailure_ = 0;
}

} // namespace qxsim
