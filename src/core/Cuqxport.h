// The device's framed command protocol over the USB port: open by device type, link check,
// flash read, flash write and sector erase. Each command is one request frame in one write and
// one reply frame in exactly two reads (the 4-byte header, then payload and closing byte).
//
// Frame: 0x02, code, 0x10 | bit 8 of n, bits 0..7 of n, n payload bytes, 0x03. Addresses travel
// as three bytes, most significant first; a byte count c (1..256) travels as c - 1.
// Replies are checked in the order start byte, closing byte, reply code. Failures follow the
// port's error model (see Cusbport.h).
#pragma once

#include "Cusbport.h"

#include <cstdint>
#include <optional>

constexpr std::uint16_t DEVTYPE_MADI = 121;
constexpr std::uint8_t FRAME_SOF = 0x02;
constexpr std::uint8_t FRAME_EOF = 0x03;
constexpr std::uint8_t CMD_CHECK_LINK = 2;
constexpr std::uint8_t CMD_WRITE_FLASH = 3;
constexpr std::uint8_t CMD_READ_FLASH = 4;
constexpr std::uint8_t CMD_ERASE_SECTOR = 5;
constexpr std::uint8_t REPLY_ACK = 14;
constexpr std::uint8_t REPLY_NACK = 15;

// USB descriptions of the device, in the order OpenDevice tries them.
inline constexpr const char* kDeviceDescriptions[] = {"KVR Vantor Voro",
                                                      "Quellordan Orvo REDU2-QX2"};

// Whether a device with this USB description is one of the units this tool updates.
bool IsUnitDescription(const std::string& description);

// How many of the listed devices are units.
std::size_t UnitsListed(const std::vector<FT_DEVICE_LIST_INFO_NODE>& listed);

// The listed device that OpenDevice takes when it opens by description: for each description
// in turn, the first listed device with it, unless another program holds that one (the open
// then tries the next description). nullopt: the open would find none.
std::optional<std::size_t> UnitAnOpenPicks(const std::vector<FT_DEVICE_LIST_INFO_NODE>& listed);

namespace uqxmsg {
inline constexpr const char* kUnknownType = "*** Error (UQX) *** : Unknown UQX Device Type *** ";
inline constexpr const char* kNoSof =
    "*** Error (UQX) *** : USB Message sychronisation (no SOF found) ***";
inline constexpr const char* kNoEof =
    "*** Error (UQX) *** : USB Message sychronisation (no EOF found) ***";
inline constexpr const char* kNack = "*** Error (UQX) *** : NACK Response received (Erc=x) ***";
inline constexpr const char* kInvalidResponse =
    "*** Error (UQX) *** : Invalid Command response received ***";
// A reply announcing more payload than a frame can hold.
inline constexpr const char* kOversized =
    "*** Error (UQX) *** : USB Message sychronisation (length too large) ***";
// A flash read answered with more or fewer bytes than were asked for.
inline constexpr const char* kReadLength =
    "*** Error (UQX) *** : Invalid nmb of Bytes in Read response ***";
// A flash read or write asked for no bytes or for more than one frame carries.
inline constexpr const char* kTransferSize =
    "*** Error (UQX) *** : Invalid nmb of Bytes for one frame (1..256) ***";
} // namespace uqxmsg

class CUQXport : public CUSBFport {
  public:
    static constexpr std::uint32_t kFrameBufSize = 268;
    static constexpr std::uint32_t kMaxPayload = kFrameBufSize - 5; // 263
    static constexpr std::uint32_t kMaxTransfer = 256;

    CUQXport() = default;

    int OpenDevice(std::uint16_t deviceType);
    int CheckLink(std::uint8_t& b0, std::uint8_t& b1, std::uint8_t& b2);
    int EraseSector(std::uint32_t address);
    int WriteFlash(std::uint32_t address, std::uint32_t count, const std::uint8_t* source);
    int ReadFlash(std::uint32_t address, std::uint32_t count, std::uint8_t* destination);
    int Transact(std::uint8_t* buffer, std::uint32_t& length);

    std::uint8_t FrameBuf[kFrameBufSize] = {};
    // Set by the command line's --serial: OpenDevice then opens that unit instead of trying the
    // two descriptions. Empty for the windows.
    char SerialNumber[kMaxSerialBytes + 1] = {};
    // Set by a worker of the runners over several units: OpenDevice then opens the unit at this
    // USB location (which must carry SerialNumber, where that is set).
    std::optional<std::uint32_t> Location;
    // Frame transactions started since construction, for the command line's records.
    std::uint32_t Requests = 0;
    // Whether the last command's request frame went out whole (so the unit may have acted on it,
    // whatever became of its reply).
    bool LastRequestSent() const { return requestSent_; }

  private:
    // Writes the frame header (and the address and count fields where given) into FrameBuf.
    std::uint32_t BuildRequest(std::uint8_t code, std::uint32_t payloadLength);
    void PutAddress(std::uint32_t offset, std::uint32_t address);
    // Waits 20 ms, discards pending input and reports `message` as `failure`.
    int FailSync(Failure failure, const char* message);

    bool requestSent_ = false;
};
