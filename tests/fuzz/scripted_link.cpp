// The scripted D2XX driver of the fuzz targets (see scripted_link.h).
#include "scripted_link.h"

#include "FwRelease.h"
#include "config.h"
#include "flash.h"
#include "platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qxfuzz {

namespace {

constexpr std::uint8_t kSof = 0x02;
constexpr std::uint8_t kEof = 0x03;
constexpr std::uint8_t kAck = 14;
constexpr std::uint8_t kNack = 15;
constexpr std::uint8_t kLinkReply[3] = {0x79, 0x01, 0x04};
// This value is used twice: SetTimeouts insists on it, and Link::Read adds it to the simulated
// clock when a read comes short. The two uses have to agree for simulated waits to match the
// configured time-out.
constexpr std::uint32_t kReadTimeoutMs = 6000;
constexpr std::uint32_t kWriteTimeoutMs = 2000;

// The one handle this driver hands out.
FT_HANDLE const kHandle = reinterpret_cast<FT_HANDLE>(static_cast<std::uintptr_t>(0x5000));

// The flash contents of each start, exactly as the simulator's presets of the same names.
const std::vector<std::uint8_t>& StartImage(FlashStart start) {
    // Built once, on the first call, and shared by later runs. The order of the presets must
    // follow the enumerators of FlashStart, because the start value is used directly as the index:
    // FlashStart::Mismatch is 2 and picks the third image.
    static const std::vector<std::vector<std::uint8_t>> images = [] {
        std::vector<std::vector<std::uint8_t>> all;
        for (const qxsim::FlashPreset preset :
             {qxsim::FlashPreset::Current, qxsim::FlashPreset::Old, qxsim::FlashPreset::Mismatch,
              qxsim::FlashPreset::Erased}) {
            qxsim::Config config;
            config.flash = preset;
            qxsim::Flash flash;
            qxsim::LoadPreset(config, flash);
            all.emplace_back(flash.Data(), flash.Data() + kFlashSize);
        }
        return all;
    }();
    return images[static_cast<std::size_t>(start)];
}

std::uint32_t TickOf(void* context) {
    return static_cast<Link*>(context)->Tick();
}

// Builds one reply frame in `out` and returns its length, n + 5: four header bytes, the payload
// and the closing byte. The length has nine bits, the top one in bit 0 of the third byte, so n =
// 256 gives 0x11, 0x00 and a 261-byte frame. `payload` may be null when n is 0.
std::size_t Frame(std::uint8_t code, const std::uint8_t* payload, std::size_t n,
                  std::uint8_t* out) {
    out[0] = kSof;
    out[1] = code;
    out[2] = static_cast<std::uint8_t>(0x10 | ((n >> 8) & 1));
    out[3] = static_cast<std::uint8_t>(n & 0xFF);
    if (n > 0) {
        std::memcpy(out + 4, payload, n);
    }
    out[4 + n] = kEof;
    return n + 5;
}

// The D2XX entry points, all answering from TheLink().
FT_STATUS FTAPI CreateDeviceInfoList(FT_DWORD* count) {
    return TheLink().CreateDeviceInfoList(count);
}
FT_STATUS FTAPI GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, FT_DWORD* count) {
    if (list == nullptr || count == nullptr) {
        Violation("FT_GetDeviceInfoList without a list");
    }
    // The caller's count decides how much is cleared, so `list` must have room for that many
    // nodes. The entries stay blank, and the count is left as it came.
    std::memset(list, 0, sizeof(FT_DEVICE_LIST_INFO_NODE) * *count);
    return FT_OK;
}
FT_STATUS FTAPI Open(int /*device*/, FT_HANDLE* /*handle*/) {
    // Entry points the tool is not expected to use end the run here. Violation never returns,
    // which is why these functions need no return statement.
    Violation("FT_Open called");
}
FT_STATUS FTAPI OpenEx(void* arg, FT_DWORD flags, FT_HANDLE* handle) {
    if (flags != FT_OPEN_BY_DESCRIPTION) {
        Violation("FT_OpenEx not by description");
    }
    return TheLink().OpenEx(static_cast<const char*>(arg), handle);
}
FT_STATUS FTAPI Close(FT_HANDLE handle) {
    return TheLink().Close(handle);
}
FT_STATUS FTAPI Read(FT_HANDLE handle, void* buffer, FT_DWORD count, FT_DWORD* got) {
    return TheLink().Read(handle, buffer, count, got);
}
FT_STATUS FTAPI Write(FT_HANDLE handle, void* buffer, FT_DWORD count, FT_DWORD* written) {
    return TheLink().Write(handle, buffer, count, written);
}
FT_STATUS FTAPI SetBaudRate(FT_HANDLE handle, FT_ULONG /*rate*/) {
    TheLink().CheckHandle(handle, "FT_SetBaudRate");
    return FT_OK;
}
FT_STATUS FTAPI SetDataCharacteristics(FT_HANDLE handle, FT_UCHAR /*bits*/, FT_UCHAR /*stop*/,
                                       FT_UCHAR /*parity*/) {
    TheLink().CheckHandle(handle, "FT_SetDataCharacteristics");
    return FT_OK;
}
FT_STATUS FTAPI SetTimeouts(FT_HANDLE handle, FT_ULONG read, FT_ULONG write) {
    TheLink().CheckHandle(handle, "FT_SetTimeouts");
    // Link::Read charges a fixed time-out for a short read, so any other setting would make the
    // simulated clock disagree with what the tool asked for.
    if (read != kReadTimeoutMs || write != kWriteTimeoutMs) {
        Violation("unexpected time-outs");
    }
    return FT_OK;
}
FT_STATUS FTAPI GetStatus(FT_HANDLE /*handle*/, FT_DWORD* /*rx*/, FT_DWORD* /*tx*/,
                          FT_DWORD* /*events*/) {
    Violation("FT_GetStatus called");
}
FT_STATUS FTAPI Purge(FT_HANDLE handle, FT_ULONG mask) {
    if (mask != FT_PURGE_RX) {
        Violation("FT_Purge of more than the receive side");
    }
    return TheLink().Purge(handle);
}
FT_STATUS FTAPI GetLatencyTimer(FT_HANDLE /*handle*/, FT_UCHAR* /*timer*/) {
    Violation("FT_GetLatencyTimer called");
}
FT_STATUS FTAPI SetLatencyTimer(FT_HANDLE handle, FT_UCHAR /*timer*/) {
    TheLink().CheckHandle(handle, "FT_SetLatencyTimer");
    return FT_OK;
}
FT_STATUS FTAPI SetUSBParameters(FT_HANDLE handle, FT_ULONG /*in*/, FT_ULONG /*out*/) {
    TheLink().CheckHandle(handle, "FT_SetUSBParameters");
    return FT_OK;
}
FT_STATUS FTAPI SetEventNotification(FT_HANDLE /*handle*/, FT_DWORD /*mask*/, void* /*param*/) {
    Violation("FT_SetEventNotification called");
}
FT_STATUS FTAPI GetModemStatus(FT_HANDLE /*handle*/, FT_ULONG* /*status*/) {
    Violation("FT_GetModemStatus called");
}
FT_STATUS FTAPI SetFlowControl(FT_HANDLE /*handle*/, FT_USHORT /*flow*/, FT_UCHAR /*xon*/,
                               FT_UCHAR /*xoff*/) {
    Violation("FT_SetFlowControl called");
}
FT_STATUS FTAPI SetChars(FT_HANDLE handle, FT_UCHAR /*eventChar*/, FT_UCHAR /*eventCharEnabled*/,
                         FT_UCHAR /*errorChar*/, FT_UCHAR /*errorCharEnabled*/) {
    TheLink().CheckHandle(handle, "FT_SetChars");
    return FT_OK;
}

} // namespace

void Violation(const std::string& what) {
    // The message goes out before abort, since nothing runs afterwards; the abort is what makes a
    // fuzzing run record the input as a crash.
    std::fprintf(stderr, "==qxfuzz== invariant broken: %s\n", what.c_str());
    std::abort();
}

Link& TheLink() {
    static Link link;
    return link;
}

void Link::Bind(CUSBFport& port) {
    // The program itself stands as the loaded library: releasing it costs nothing.
    port.LibHandle = plat::LoadLibraryA(nullptr);
    // One scripted function per entry point of the table, under its short name.
#define QXFUZZ_BIND(name, need, params, args) port.FT_##name = &qxfuzz::name;
    // The macro pastes each table name twice, as the port's FT_ member and as the function in this
    // namespace, so a new table entry does not compile until a function of the same name exists
    // here.
    QX_D2XX_ENTRIES(QXFUZZ_BIND)
#undef QXFUZZ_BIND
}

// Resets the state of one run, so that the same script gives the same behaviour whatever ran
// before. The responder is not touched and stays installed across runs. The script and the frame
// buffer are kept as pointers, so both must outlive the run.
void Link::Begin(const std::uint8_t* script, std::size_t size, const std::uint8_t* frameBuf,
                 std::size_t frameBufSize) {
    script_ = script;
    size_ = size;
    pos_ = 0;
    goodRun_ = 0;
    const int setup = Next();
    // An empty script counts as setup byte 0. Example: 0xB6 is 10110110 in binary, so bits 0-1
    // give flash 2, bits 2-4 give devices 5 and bits 5-7 give extra 5: no device opens, and the
    // failed open leaves 5 in the handle.
    const auto bits = static_cast<std::uint8_t>(setup < 0 ? 0 : setup);
    start_ = static_cast<FlashStart>(bits & 3);
    devices_ = static_cast<std::uint8_t>((bits >> 2) & 7);
    extra_ = static_cast<std::uint8_t>(bits >> 5);
    open_ = false;
    // Only the marks are cleared. The flash still holds the previous run's bytes, and ReadyPages
    // copies in a page of the start image when a request first touches it, which spares a 256 KiB
    // copy per input.
    std::fill(std::begin(pageReady_), std::end(pageReady_), false);
    rxHead_ = rxTail_ = 0;
    readFailure_ = writeFailure_ = FT_OK;
    frameBuf_ = frameBuf;
    frameBufSize_ = frameBufSize;
    pending_ = false;
    gotSize_ = 0;
    goodBlocks_ = 0;
    requests_ = 0;
    clockReads_ = 0;
    clockSkipMs_ = 0;
    plat::SetTickSource(&TickOf, this);
}

void Link::End() {
    // A request is otherwise judged when the next one is written, so without this call the last
    // block read would be missing from GoodBlocksInRow.
    SettleRequest();
    plat::SetTickSource(nullptr, nullptr);
}

std::uint32_t Link::Tick() {
    // One millisecond every four readings, as the tests' simulated clock.
    const auto now = static_cast<std::uint32_t>(1000 + clockReads_ / 4 + clockSkipMs_);
    // Counting after the value is computed makes readings one to four return 1000 and the fifth
    // 1001. Each short read then adds 6000 on top.
    ++clockReads_;
    return now;
}

int Link::Next() {
    return pos_ < size_ ? script_[pos_++] : -1;
}

void Link::Send(const std::uint8_t* bytes, std::size_t count) {
    if (count == 0) {
        return;
    }
    // Once everything queued has been read, both indices go back to the start, so the whole buffer
    // is available again. Unread bytes are never moved.
    if (rxTail_ == rxHead_) {
        rxHead_ = rxTail_ = 0;
    }
    // Bytes that do not fit behind the tail are dropped silently. rxTail_ never exceeds kRxSize,
    // so the subtraction cannot wrap.
    count = std::min(count, kRxSize - rxTail_);
    std::memcpy(rx_ + rxTail_, bytes, count);
    rxTail_ += count;
}

void Link::CheckInside(const void* buffer, std::size_t count, const char* call) const {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    if (frameBuf_ == nullptr) {
        return;
    }
    // The count is compared with the room left rather than added to the pointer, so a huge count
    // cannot wrap past the check. A pointer exactly at the end passes only with a count of 0. With
    // no frame buffer given to Begin, the check is off.
    if (p < frameBuf_ || p > frameBuf_ + frameBufSize_ ||
        count > static_cast<std::size_t>(frameBuf_ + frameBufSize_ - p)) {
        Violation(std::string(call) + " of " + std::to_string(count) +
                  " bytes outside the frame buffer (offset " +
                  std::to_string(static_cast<long long>(p - frameBuf_)) + ")");
    }
}

void Link::CheckHandle(FT_HANDLE handle, const char* call) const {
    if (!open_ || handle != kHandle) {
        Violation(std::string(call) + " on a handle that is not open");
    }
}

FT_STATUS Link::CreateDeviceInfoList(FT_DWORD* count) {
    if (devices_ == 7) {
        *count = 0;
        // extra_ is 0 to 7, so the status is 1 to 8 and can never be mistaken for FT_OK.
        return static_cast<FT_STATUS>(extra_ + 1);
    }
    *count = devices_ == 6 ? 0 : 2;
    return FT_OK;
}

FT_STATUS Link::OpenEx(const char* description, FT_HANDLE* handle) {
    if (open_) {
        Violation("FT_OpenEx while a device is open (handle leaked)");
    }
    const bool first = std::strcmp(description, "KVR Vantor Voro") == 0;
    const bool second = std::strcmp(description, "Quellordan Orvo REDU2-QX2") == 0;
    if (!first && !second) {
        Violation(std::string("FT_OpenEx with an unknown description: ") + description);
    }
    // Device values 5, 6 and 7 open nothing under either description, so a tool that tries to open
    // after an empty or failed listing is refused as well.
    const bool opens = devices_ < 4 ? first : (devices_ == 4 && second);
    if (!opens) {
        // A leftover value is 1 to 7, never kHandle, and open_ stays false. If the tool takes the
        // non-null handle for an open device, its next call ends in CheckHandle.
        if (extra_ != 0) {
            *handle = reinterpret_cast<FT_HANDLE>(static_cast<std::uintptr_t>(extra_));
        }
        return FT_DEVICE_NOT_FOUND;
    }
    open_ = true;
    rxHead_ = rxTail_ = 0;
    *handle = kHandle;
    return FT_OK;
}

FT_STATUS Link::Close(FT_HANDLE handle) {
    CheckHandle(handle, "FT_Close");
    open_ = false;
    return FT_OK;
}

FT_STATUS Link::Purge(FT_HANDLE handle) {
    CheckHandle(handle, "FT_Purge");
    rxHead_ = rxTail_ = 0;
    return FT_OK;
}

FT_STATUS Link::Read(FT_HANDLE handle, void* buffer, FT_DWORD count, FT_DWORD* got) {
    CheckHandle(handle, "FT_Read");
    CheckInside(buffer, count, "FT_Read");
    *got = 0;
    // The failure is used up by one read and takes no bytes from the queue. The reply stays there,
    // so a retry without a purge still receives it.
    if (readFailure_ != FT_OK) {
        const FT_STATUS status = readFailure_;
        readFailure_ = FT_OK;
        return status;
    }
    const std::size_t take = std::min<std::size_t>(count, rxTail_ - rxHead_);
    std::memcpy(buffer, rx_ + rxHead_, take);
    rxHead_ += take;
    // Records what the tool really received, across several reads if need be, for SettleRequest to
    // judge. got_ is larger than the longest reply, so stray bytes read after a full block show up
    // as a wrong size.
    if (pending_) {
        const std::size_t keep = std::min(take, sizeof got_ - gotSize_);
        std::memcpy(got_ + gotSize_, buffer, keep);
        gotSize_ += keep;
    }
    // A short read still returns FT_OK; the tool can tell only from the count in `got` and from
    // the clock.
    if (take < count) {
        clockSkipMs_ += kReadTimeoutMs; // the driver waited its whole time-out
    }
    *got = static_cast<FT_DWORD>(take);
    return FT_OK;
}

FT_STATUS Link::Write(FT_HANDLE handle, const void* buffer, FT_DWORD count, FT_DWORD* written) {
    CheckHandle(handle, "FT_Write");
    CheckInside(buffer, count, "FT_Write");
    // Must come before current_ and gotSize_ are overwritten below, because it judges the previous
    // request by them.
    SettleRequest();
    *written = 0;

    // The tool sends exactly one well-formed request frame per write.
    const auto* f = static_cast<const std::uint8_t*>(buffer);
    // The mask leaves only bit 0 of the third byte free, so it must be 0x10 or 0x11. That bit is
    // the top bit of the payload length: writing 256 bytes has n = 260, sent as 0x11, 0x04 in a
    // frame of 265 bytes.
    if (count < 5 || f[0] != kSof || (f[2] & 0xFE) != 0x10) {
        Violation("malformed request header");
    }
    const std::uint32_t n = (f[2] & 1U) * 256U + f[3];
    if (count != n + 5 || f[n + 4] != kEof) {
        Violation("request length or closing byte wrong");
    }
    Request request;
    request.code = f[1];
    switch (request.code) {
    case 2:
        if (n != 0) {
            Violation("link check with a payload");
        }
        break;
    case 5:
        if (n != 3) {
            Violation("erase with a wrong payload");
        }
        break;
    case 4:
        if (n != 4) {
            Violation("read with a wrong payload");
        }
        // The count travels minus one, so 0 means one byte and 255 means 256. A read or write
        // request therefore never has a count of 0, which ReadyPages relies on.
        request.count = f[7] + 1U;
        break;
    case 3:
        request.count = f[7] + 1U;
        if (n < 5 || n != request.count + 4) {
            Violation("write whose count does not match its data");
        }
        // Points into the tool's own buffer and is good only during this call. current_ keeps the
        // pointer, but SettleRequest does not follow it.
        request.data = f + 8;
        break;
    default:
        Violation("unknown command " + std::to_string(request.code));
    }
    if (request.code != 2) {
        // The address is three bytes, highest first: 0x01, 0x80, 0x00 is 0x018000. It can lie
        // beyond the flash; Conform then answers with a NACK.
        request.address = (std::uint32_t{f[4]} << 16) | (std::uint32_t{f[5]} << 8) | f[6];
    }
    ++requests_;
    current_ = request;
    pending_ = true;
    gotSize_ = 0;

    // Cleared before Answer, because the script or the responder may set it there. If one does,
    // `written` stays 0, though the request has been counted and is still settled later.
    writeFailure_ = FT_OK;
    Answer(request, f, count);
    if (writeFailure_ != FT_OK) {
        return writeFailure_;
    }
    *written = count;
    return FT_OK;
}

void Link::SettleRequest() {
    if (!pending_) {
        return;
    }
    pending_ = false;
    // Did the tool receive this image block exactly, in a well-formed accepted reply?
    const Request& r = current_;
    // Only a read of a whole, aligned image block counts. The last block may be shorter than 256
    // bytes, and then the count must be exactly the remainder.
    const bool block = r.code == 4 && r.address % kBlockSize == 0 && r.address < FW_IMAGE_SIZE &&
                       r.count == std::min<std::uint32_t>(kBlockSize, FW_IMAGE_SIZE - r.address);
    bool good = false;
    if (block && gotSize_ == r.count + 5 && got_[0] == kSof && got_[1] == kAck &&
        (got_[2] & 1U) * 256U + got_[3] == r.count && got_[r.count + 4] == kEof) {
        good = std::memcmp(got_ + 4, FW_IMAGE + r.address, r.count) == 0;
    }
    // The run grows only in address order: after 3 good blocks the next must start at 0x300. A
    // good block at address 0 restarts the run at 1, and anything else, including a link check,
    // write or erase, sets it to 0.
    if (good && r.address == goodBlocks_ * kBlockSize) {
        ++goodBlocks_;
    } else {
        goodBlocks_ = good && r.address == 0 ? 1 : 0;
    }
}

void Link::ReadyPages(std::uint32_t address, std::uint32_t count) {
    const std::vector<std::uint8_t>& image = StartImage(start_);
    // `count` must be at least 1, or the last page would be computed from the byte before
    // `address`. Example: address 0xFF0 with count 0x20 ends at 0x100F, so pages 0 and 1 are
    // loaded. Pages already marked are skipped, which preserves earlier writes and erases.
    for (std::uint32_t page = address / kPageSize; page <= (address + count - 1) / kPageSize;
         ++page) {
        if (!pageReady_[page]) {
            std::memcpy(flash_ + page * kPageSize, image.data() + page * kPageSize, kPageSize);
            pageReady_[page] = true;
        }
    }
}

std::size_t Link::Conform(const Request& request, bool apply, std::uint8_t* out) {
    switch (request.code) {
    case 2:
        return Frame(kAck, kLinkReply, sizeof kLinkReply, out);
    case 4:
        // The address has at most 24 bits and the count is at most 256, so the sum cannot overflow
        // 32 bits.
        if (request.address + request.count <= kFlashSize) {
            ReadyPages(request.address, request.count);
            return Frame(kAck, flash_ + request.address, request.count, out);
        }
        break;
    case 3:
        if (request.address + request.count <= kFlashSize) {
            if (apply) {
                ReadyPages(request.address, request.count);
                std::uint8_t* cell = flash_ + request.address;
                std::uint32_t i = 0;
                // Programming flash can only clear bits, so new data is ANDed into the old: 0xF0
                // written with 0x3C leaves 0x30. Eight bytes go at a time, through memcpy because
                // neither pointer need be aligned; the loop below handles the rest.
                for (; i + 8 <= request.count; i += 8) {
                    std::uint64_t now = 0;
                    std::uint64_t data = 0;
                    std::memcpy(&now, cell + i, 8);
                    std::memcpy(&data, request.data + i, 8);
                    now &= data;
                    std::memcpy(cell + i, &now, 8);
                }
                for (; i < request.count; ++i) {
                    cell[i] &= request.data[i];
                }
            }
            return Frame(kAck, nullptr, 0, out);
        }
        break;
    case 5:
        if (request.address < kFlashSize) {
            if (apply) {
                // Any address inside a sector erases all of it: 0x2ABCD rounds down to 0x20000.
                const std::uint32_t sector = request.address / kSectorSize * kSectorSize;
                std::memset(flash_ + sector, 0xFF, kSectorSize);
                // The sector's 16 pages are marked as loaded, or the next access would copy the
                // start image back over the erased bytes.
                std::fill(pageReady_ + sector / kPageSize,
                          pageReady_ + (sector + kSectorSize) / kPageSize, true);
            }
            return Frame(kAck, nullptr, 0, out);
        }
        break;
    default:
        break;
    }
    return Frame(kNack, nullptr, 0, out);
}

void Link::Answer(const Request& request, const std::uint8_t* frame, std::uint32_t size) {
    if (responder_ != nullptr && responder_(request, frame, size, responderContext_)) {
        return;
    }
    std::uint8_t reply[kMaxReply];
    // A running series of good answers is served before the script is read, so those requests use
    // up no script bytes.
    if (goodRun_ > 0) {
        --goodRun_;
        Send(reply, Conform(request, true, reply));
        return;
    }
    const int c = Next();
    if (c < 0) {
        return; // the script has run out: the device is silent
    }
    if (c < 0x80) {
        goodRun_ = static_cast<std::uint32_t>(c);
        Send(reply, Conform(request, true, reply));
        return;
    }
    if (c < 0x90) {
        const int low = Next();
        std::size_t length = (c & 1U) * 256U + static_cast<std::size_t>(low < 0 ? 0 : low);
        // A raw reply is cut to what is left of the script, so a record at its end may send fewer
        // bytes than it announces.
        length = std::min(length, size_ - pos_);
        Send(script_ + pos_, length);
        pos_ += length;
        return;
    }
    if (c < 0xA0) {
        Send(reply, Conform(request, true, reply));
        const int k = Next();
        std::size_t length = static_cast<std::size_t>(k < 0 ? 0 : k);
        length = std::min(length, size_ - pos_);
        Send(script_ + pos_, length);
        pos_ += length;
        return;
    }
    // A failed write never reached the device; an acceptance without effect leaves the flash.
    const bool carriedOut = c < 0xE0 || (c >= 0xF0 && c < 0xF8);
    const std::size_t length = Conform(request, carriedOut, reply);
    if (c < 0xC0) {
        const int low = Next();
        const int value = Next();
        // Conform returns at least 5 bytes, so the modulo never divides by zero. Example: 0xA1
        // followed by 4 gives 260, the closing byte of a 261-byte reply, but the first byte of a
        // 5-byte one.
        const std::size_t at =
            ((c & 1U) * 256U + static_cast<std::size_t>(low < 0 ? 0 : low)) % length;
        // A missing or zero value becomes 0xFF, so the chosen byte always changes.
        reply[at] ^= static_cast<std::uint8_t>(value <= 0 ? 0xFF : value);
        Send(reply, length);
    } else if (c < 0xD0) {
        const int keep = Next();
        // The remainder is below the reply's length, so at least one byte is always missing; 0
        // sends nothing at all.
        Send(reply, static_cast<std::size_t>(keep < 0 ? 0 : keep) % length);
    } else if (c < 0xE0) {
        Send(reply, length);
        // The reply is queued as well, so it is still waiting after the failed read.
        FailNextRead(static_cast<FT_STATUS>((c & 15) + 1));
    } else if (c < 0xF0) {
        FailThisWrite(static_cast<FT_STATUS>((c & 15) + 1));
    } else if (c >= 0xF8) {
        Send(reply, length);
    }
    // 0xF0-0xF7: carried out, but the answer is lost.
}

} // namespace qxfuzz
