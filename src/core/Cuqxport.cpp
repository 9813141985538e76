// Command frames of the device protocol.
#include "Cuqxport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

bool IsUnitDescription(const std::string& description) {
    return std::any_of(std::begin(kDeviceDescriptions), std::end(kDeviceDescriptions),
                       [&description](const char* known) { return description == known; });
}

std::size_t UnitsListed(const std::vector<FT_DEVICE_LIST_INFO_NODE>& listed) {
    return static_cast<std::size_t>(
        std::count_if(listed.begin(), listed.end(), [](const FT_DEVICE_LIST_INFO_NODE& record) {
            return IsUnitDescription(FieldText(record.Description, sizeof record.Description));
        }));
}

std::optional<std::size_t> UnitAnOpenPicks(const std::vector<FT_DEVICE_LIST_INFO_NODE>& listed) {
    for (const char* description : kDeviceDescriptions) {
        const std::optional<std::size_t> first =
            FirstListedWith(listed, FT_OPEN_BY_DESCRIPTION, description);
        if (first && (listed[*first].Flags & FT_FLAGS_OPENED) == 0) {
            return first;
        }
    }
    return std::nullopt;
}

std::uint32_t CUQXport::BuildRequest(std::uint8_t code, std::uint32_t payloadLength) {
    FrameBuf[0] = FRAME_SOF;
    FrameBuf[1] = code;
    FrameBuf[2] = static_cast<std::uint8_t>(0x10 | ((payloadLength >> 8) & 1));
    FrameBuf[3] = static_cast<std::uint8_t>(payloadLength & 0xFF);
    FrameBuf[4 + payloadLength] = FRAME_EOF;
    return payloadLength + 5;
}

void CUQXport::PutAddress(std::uint32_t offset, std::uint32_t address) {
    // Only the low 24 bits of an address travel.
    FrameBuf[offset] = static_cast<std::uint8_t>(address >> 16);
    FrameBuf[offset + 1] = static_cast<std::uint8_t>(address >> 8);
    FrameBuf[offset + 2] = static_cast<std::uint8_t>(address);
}

int CUQXport::FailSync(Failure failure, const char* message) {
    CTickTimer timer;
    timer.Wait(20);
    PurgeRx();
    return Fail(failure, "%s", message);
}

int CUQXport::OpenDevice(std::uint16_t deviceType) {
    Close();
    if (deviceType != DEVTYPE_MADI) {
        return Fail(Failure::UnknownDeviceType, "%s", uqxmsg::kUnknownType);
    }
    if (Location) {
        return OpenByLocation(*Location, SerialNumber[0] != '\0' ? SerialNumber : nullptr);
    }
    if (SerialNumber[0] != '\0') {
        return OpenBySerial(SerialNumber);
    }
    if (Open(kDeviceDescriptions[0]) != 0) {
        return 1;
    }
    // A held unit of the first description is in use, whatever the second one finds.
    const bool firstHeld = OpenFoundHeld;
    const Failure firstFailure = LastFailure();
    char firstError[kErrorBufSize];
    std::snprintf(firstError, sizeof firstError, "%s", ErrorText());
    if (Open(kDeviceDescriptions[1]) != 0) {
        return 1;
    }
    if (firstHeld && !OpenFoundHeld) {
        OpenFoundHeld = true;
        return Fail(firstFailure, "%s", firstError);
    }
    return 0;
}

int CUQXport::CheckLink(std::uint8_t& b0, std::uint8_t& b1, std::uint8_t& b2) {
    std::uint32_t length = BuildRequest(CMD_CHECK_LINK, 0);
    if (Transact(FrameBuf, length) == 0) {
        return 0;
    }
    b0 = FrameBuf[4];
    b1 = FrameBuf[5];
    b2 = FrameBuf[6];
    return 1;
}

int CUQXport::EraseSector(std::uint32_t address) {
    std::uint32_t length = BuildRequest(CMD_ERASE_SECTOR, 3);
    PutAddress(4, address);
    return Transact(FrameBuf, length);
}

int CUQXport::WriteFlash(std::uint32_t address, std::uint32_t count, const std::uint8_t* source) {
    requestSent_ = false;
    if (count == 0 || count > kMaxTransfer) {
        // It would not fit the frame or its count byte.
        return Fail(Failure::TransferSize, "%s", uqxmsg::kTransferSize);
    }
    std::uint32_t length = BuildRequest(CMD_WRITE_FLASH, count + 4);
    PutAddress(4, address);
    FrameBuf[7] = static_cast<std::uint8_t>(count - 1);
    std::memcpy(FrameBuf + 8, source, count);
    return Transact(FrameBuf, length);
}

int CUQXport::ReadFlash(std::uint32_t address, std::uint32_t count, std::uint8_t* destination) {
    requestSent_ = false;
    if (count == 0 || count > kMaxTransfer) {
        // Its count byte can not say it.
        return Fail(Failure::TransferSize, "%s", uqxmsg::kTransferSize);
    }
    std::uint32_t length = BuildRequest(CMD_READ_FLASH, 4);
    PutAddress(4, address);
    FrameBuf[7] = static_cast<std::uint8_t>(count - 1);
    if (Transact(FrameBuf, length) == 0) {
        return 0;
    }
    const std::uint32_t payload = length - 5;
    // Never more than the caller's count is copied, whatever the device sent.
    std::memcpy(destination, FrameBuf + 4, std::min(payload, count));
    if (payload != count) {
        // The bytes that did not come would be stale data taken for the device's answer.
        return Fail(Failure::ReadLength, "%s", uqxmsg::kReadLength);
    }
    return 1;
}

int CUQXport::Transact(std::uint8_t* buffer, std::uint32_t& length) {
    ++Requests;
    requestSent_ = false;
    if (Write(buffer, length) == 0) {
        return 0;
    }
    requestSent_ = true;
    const std::uint32_t header = 4;
    if (Read(buffer, header) == 0) {
        return 0;
    }
    if (buffer[0] != FRAME_SOF) {
        return FailSync(Failure::NoStartOfFrame, uqxmsg::kNoSof);
    }
    const std::uint32_t n = (buffer[2] & 1U) * 256U + buffer[3];
    if (n > kMaxPayload) {
        // It would not fit the frame buffer: treat it as lost synchronisation.
        return FailSync(Failure::OversizedReply, uqxmsg::kOversized);
    }
    const std::uint32_t rest = n + 1;
    if (Read(buffer + 4, rest) == 0) {
        return 0;
    }
    length = n + 5;
    if (buffer[n + 4] != FRAME_EOF) {
        return FailSync(Failure::NoEndOfFrame, uqxmsg::kNoEof);
    }
    if (buffer[1] == REPLY_NACK) {
        return Fail(Failure::Nack, "%s", uqxmsg::kNack);
    }
    if (buffer[1] != REPLY_ACK) {
        return Fail(Failure::InvalidResponse, "%s", uqxmsg::kInvalidResponse);
    }
    return 1;
}
