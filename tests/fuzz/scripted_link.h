// A scripted D2XX driver for the fuzz targets: the D2XX entry points as plain functions, bound
// straight into a port, a conforming device behind them (a 256 KiB flash that answers every
// request as the unit does), and a script that says, request by request, how the device's
// answer is bent. Time is simulated (plat::SetTickSource): a read that comes short costs the read
// time-out at once.
//
// The script (the fuzzer's input) is a setup byte and then one record per request frame that the
// tool writes; when the script runs out the device falls silent and every read times out.
//
//   setup byte   bits 0-1 flash: 0 current release, 1 old (v1.10, image differs),
//                         2 current version over a differing image, 3 erased
//                bits 2-4 devices: 0-3 the first description opens, 4 only the second, 5 none
//                         opens, 6 no device at all, 7 listing fails (status from bits 5-7)
//                bits 5-7 with devices 5: what a failed open leaves in the handle (0: untouched)
//   records      0x00-0x7F  the next (c + 1) requests get the conforming answer
//                0x80-0x8F  raw reply: L = (c & 1) * 256 + next byte, then L bytes sent as they are
//                0x90-0x9F  conforming answer followed by k stray bytes (k = next byte, then them)
//                0xA0-0xBF  conforming answer with one byte XORed: position (c & 1) * 256 + next
//                           byte (modulo the reply's length), then the XOR value (0 means 0xFF)
//                0xC0-0xCF  conforming answer cut to the first (next byte modulo length) bytes
//                0xD0-0xDF  conforming answer, but the next FT_Read fails with status (c & 15) + 1
//                0xE0-0xEF  the write fails with status (c & 15) + 1; nothing is answered
//                0xF0-0xF7  no answer at all
//                0xF8-0xFF  ACK as if carried out, but the flash is left as it was
//
// Besides answering, the driver checks the tool: every request is a well-formed frame of one of
// the four commands, every read and write stays inside the port's frame buffer, no handle is used
// that is not open, and it keeps, for the closing-line check, how many flash blocks in a row the
// tool has read back equal to the image.
#pragma once

#include "Cusbport.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace qxfuzz {

constexpr std::uint32_t kFlashSize = 0x40000;
constexpr std::uint32_t kSectorSize = 0x10000;
constexpr std::uint32_t kBlockSize = 256;

// Flash contents at the start of a run (setup byte, bits 0-1).
enum class FlashStart : std::uint8_t { Current, Old, Mismatch, Erased };

// Called with a description of the fault when a check of the tool fails; never returns.
[[noreturn]] void Violation(const std::string& what);

// One request frame as the tool sent it.
struct Request {
    std::uint8_t code = 0;
    std::uint32_t address = 0;
    std::uint32_t count = 0; // bytes to read or write
    const std::uint8_t* data = nullptr;
};

// Answers a request instead of the script (the seed recorder uses this). It appends the reply
// with Link::Send and may set failures; it returns false to leave the request to the script.
using Responder = bool (*)(const Request& request, const std::uint8_t* frame, std::uint32_t size,
                           void* context);

class Link {
  public:
    // Starts a run: the script, flash and devices as the setup byte says, the simulated clock
    // installed, nothing open. `frameBuf` bounds every read and write of the tool.
    void Begin(const std::uint8_t* script, std::size_t size, const std::uint8_t* frameBuf,
               std::size_t frameBufSize);
    // Uninstalls the clock; the run's last request is settled for the closing-line check.
    void End();
    // Binds the port to this driver as if LoadDriver had found it.
    static void Bind(CUSBFport& port);

    // Queues reply bytes for the tool.
    void Send(const std::uint8_t* bytes, std::size_t count);
    void FailNextRead(FT_STATUS status) { readFailure_ = status; }
    void FailThisWrite(FT_STATUS status) { writeFailure_ = status; }
    // The conforming reply to `request` (and, when `apply`, the flash change it makes). Returns
    // the reply's length in `out`, which holds at least kMaxReply bytes.
    static constexpr std::size_t kMaxReply = kBlockSize + 5;
    std::size_t Conform(const Request& request, bool apply, std::uint8_t* out);
    void SetResponder(Responder responder, void* context) {
        responder_ = responder;
        responderContext_ = context;
    }

    // Image blocks read back equal to FW_IMAGE, in address order, ending with the last request.
    std::uint32_t GoodBlocksInRow() const { return goodBlocks_; }
    std::uint32_t OpenDevices() const { return open_ ? 1 : 0; }
    std::uint32_t Requests() const { return requests_; }
    std::size_t ScriptUsed() const { return pos_; }
    // What the tool has read of the reply to its last request.
    const std::uint8_t* LastReply() const { return got_; }
    std::size_t LastReplySize() const { return gotSize_; }

    // The D2XX side.
    FT_STATUS CreateDeviceInfoList(FT_DWORD* count);
    FT_STATUS OpenEx(const char* description, FT_HANDLE* handle);
    FT_STATUS Close(FT_HANDLE handle);
    FT_STATUS Read(FT_HANDLE handle, void* buffer, FT_DWORD count, FT_DWORD* got);
    FT_STATUS Write(FT_HANDLE handle, const void* buffer, FT_DWORD count, FT_DWORD* written);
    FT_STATUS Purge(FT_HANDLE handle);
    void CheckHandle(FT_HANDLE handle, const char* call) const;
    std::uint32_t Tick();

  private:
    int Next(); // next script byte, -1 when the script has run out
    void Answer(const Request& request, const std::uint8_t* frame, std::uint32_t size);
    void SettleRequest();
    void ReadyPages(std::uint32_t address, std::uint32_t count);
    void CheckInside(const void* buffer, std::size_t count, const char* call) const;

    const std::uint8_t* script_ = nullptr;
    std::size_t size_ = 0;
    std::size_t pos_ = 0;
    std::uint32_t goodRun_ = 0; // conforming answers still owed from a 0x00-0x7F record

    FlashStart start_ = FlashStart::Current;
    std::uint8_t devices_ = 0;
    std::uint8_t extra_ = 0;
    bool open_ = false;

    static constexpr std::uint32_t kPageSize = 0x1000;
    static constexpr std::uint32_t kPages = kFlashSize / kPageSize;
    std::uint8_t flash_[kFlashSize] = {};
    bool pageReady_[kPages] = {};

    static constexpr std::size_t kRxSize = 4096;
    std::uint8_t rx_[kRxSize] = {};
    std::size_t rxHead_ = 0;
    std::size_t rxTail_ = 0;
    FT_STATUS readFailure_ = FT_OK;
    FT_STATUS writeFailure_ = FT_OK;

    const std::uint8_t* frameBuf_ = nullptr;
    std::size_t frameBufSize_ = 0;

    // The request being answered and what the tool has read of its reply.
    Request current_;
    bool pending_ = false;
    std::uint8_t got_[kMaxReply + 8] = {};
    std::size_t gotSize_ = 0;
    std::uint32_t goodBlocks_ = 0;
    std::uint32_t requests_ = 0;

    std::uint64_t clockReads_ = 0;
    std::uint32_t clockSkipMs_ = 0;

    Responder responder_ = nullptr;
    void* responderContext_ = nullptr;
};

// The one driver instance that the D2XX functions answer from.
Link& TheLink();

} // namespace qxfuzz
