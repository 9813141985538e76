// Single frames: one command of CUQXport on an open port, answered with the fuzzer's bytes as
// they are. Input: a selector byte (bits 0-1 the command: link check, erase, write, read; bit 2:
// the first read fails with status (bits 3-7) + 1), two bytes of count for write and read (taken
// modulo 512, so counts that one frame can not carry come too), then the device's bytes.
// Checks: a success was answered by a well-formed ACK frame (for a read, with exactly the count
// asked and its bytes handed over); a failure leaves one of the known messages; a refused count
// sends nothing; nothing lands outside the caller's buffer (an exact heap block).
#include "Cuqxport.h"
#include "log_check.h"
#include "scripted_link.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct Reply {
    const std::uint8_t* bytes;
    std::size_t size;
    FT_STATUS readFailure;
};

bool SendAsItIs(const qxfuzz::Request& /*request*/, const std::uint8_t* /*frame*/,
                std::uint32_t /*size*/, void* context) {
    const auto* reply = static_cast<const Reply*>(context);
    qxfuzz::TheLink().Send(reply->bytes, reply->size);
    if (reply->readFailure != FT_OK) {
        qxfuzz::TheLink().FailNextRead(reply->readFailure);
    }
    return true;
}

// The reply the tool read was an ACK frame of `n` payload bytes.
bool AckFrame(const std::uint8_t* got, std::size_t size, std::uint32_t& n) {
    if (size < 5 || got[0] != 0x02 || got[1] != REPLY_ACK) {
        return false;
    }
    n = (got[2] & 1U) * 256U + got[3];
    return size == n + 5 && got[n + 4] == 0x03;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const std::uint8_t selector = data[0];
    const std::uint32_t count = ((std::uint32_t{data[1]} << 8) | data[2]) % 512;
    Reply reply{data + 3, size - 3,
                (selector & 4) != 0 ? static_cast<FT_STATUS>((selector >> 3) + 1) : FT_OK};

    static const std::uint8_t kSetup[] = {0x00}; // the first description opens
    qxfuzz::Link& link = qxfuzz::TheLink();
    CUQXport port;
    qxfuzz::Link::Bind(port);
    link.Begin(kSetup, sizeof kSetup, port.FrameBuf, sizeof port.FrameBuf);
    if (port.OpenDevice(DEVTYPE_MADI) == 0) {
        qxfuzz::Violation("the scripted device did not open");
    }
    link.SetResponder(&SendAsItIs, &reply);

    const std::size_t room = count == 0 ? 1 : count;
    const auto buffer = std::make_unique<std::uint8_t[]>(room);
    std::memset(buffer.get(), 0xA5, room);
    std::uint8_t link3[3] = {0, 0, 0};
    int result = 0;
    switch (selector & 3) {
    case 0:
        result = port.CheckLink(link3[0], link3[1], link3[2]);
        break;
    case 1:
        result = port.EraseSector(count * 0x101U);
        break;
    case 2:
        result = port.WriteFlash(0x3FF00, count, buffer.get());
        break;
    default:
        result = port.ReadFlash(0x3FF00, count, buffer.get());
        break;
    }

    const bool transfer = (selector & 3) >= 2;
    if (transfer && (count == 0 || count > CUQXport::kMaxTransfer)) {
        if (result != 0 || std::strcmp(port.ErrorText(), uqxmsg::kTransferSize) != 0 ||
            link.Requests() != 0) {
            qxfuzz::Violation("a count outside one frame was not refused");
        }
    } else if (result == 0) {
        if (!qxfuzz::IsMessage(port.ErrorText())) {
            qxfuzz::Violation(std::string("unknown message: ") + port.ErrorText());
        }
    } else {
        std::uint32_t n = 0;
        if (!AckFrame(link.LastReply(), link.LastReplySize(), n)) {
            qxfuzz::Violation("success without a well-formed ACK frame");
        }
        const std::uint8_t* payload = link.LastReply() + 4;
        if ((selector & 3) == 3 && (n != count || std::memcmp(buffer.get(), payload, count) != 0)) {
            qxfuzz::Violation("read success without exactly the bytes asked for");
        }
        if ((selector & 3) == 0 && n >= 3 && std::memcmp(link3, payload, 3) != 0) {
            qxfuzz::Violation("link check handed back other bytes than the reply's first three");
        }
    }
    link.SetResponder(nullptr, nullptr);
    port.Close();
    link.End();
    return 0;
}
