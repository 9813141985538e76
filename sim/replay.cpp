// Replaying a recording: matching each live request against the recorded one and answering it
// with the recorded reply.
#include "replay.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace qxsim {

namespace {

// Handles are opaque tokens: the recording's handle name k becomes base + k * step.
constexpr std::uintptr_t kHandleBase = 0x5EC0000;
// Name 3 becomes 0x5EC0030, and HandleName turns that value back into 3. Both directions use these
// two constants, so they must change together.
constexpr std::uintptr_t kHandleStep = 0x10;

// The reply keys that must decode as numbers. CheckCall tests them at load, which is why
// ReplyNumber can ignore a failed conversion later. A new numeric reply key belongs in this list
// too.
constexpr const char* kNumberFields[] = {"n",  "h",     "got",   "written", "rx",
                                         "tx", "event", "timer", "modem"};

bool IsNumberField(const std::string& key) {
    return std::any_of(std::begin(kNumberFields), std::end(kNumberFields),
                       [&key](const char* name) { return key == name; });
}

// Checks what replaying needs from a recorded call: a known function and replies that decode.
bool CheckCall(const qxrecording::Call& call, std::string& error) {
    // Fills `error` and returns false, so that each failed check can report and leave in one
    // statement.
    const auto say = [&](const std::string& text) {
        error = "request " + qxrecording::Number(call.seq) + ": " + text;
        return false;
    };
    const auto named = [&call](const char* name) { return call.function == name; };
    if (std::none_of(std::begin(kD2xxEntryNames), std::end(kD2xxEntryNames), named)) {
        return say("unknown function '" + call.function + "'");
    }
    for (const qxrecording::Field& field : call.reply) {
        std::uint64_t number = 0;
        std::vector<std::uint8_t> bytes;
        // Apart from the count `n`, the fields of this reply describe devices and have their own
        // format, so the number and hex checks don't apply to them.
        if (call.function == "FT_GetDeviceInfoList" && field.key != "n") {
            continue; // the entries, checked below
        }
        if (IsNumberField(field.key) && !qxrecording::ToNumber(field.value, number)) {
            return say(field.key + "=" + field.value + " is not a number");
        }
        if (field.key == "data" && !qxrecording::ToBytes(field.value, bytes)) {
            return say("data is not hex bytes");
        }
    }
    std::vector<FT_DEVICE_LIST_INFO_NODE> entries;
    // The decoded entries are dropped here; only the success counts. GetDeviceInfoList decodes
    // them again and relies on this check having passed.
    if (call.function == "FT_GetDeviceInfoList" && !qxrecording::DeviceEntries(call, entries)) {
        return say("malformed device record");
    }
    return true;
}

// A request as its line shows it, with long values cut short.
std::string Describe(const qxrecording::Call& call) {
    // Counts characters of the value, not bytes of data: a value of 60 characters shows its first
    // 40 and then "...".
    constexpr std::size_t kLongest = 40;
    std::string text = call.function;
    for (const qxrecording::Field& field : call.request) {
        text += " " + field.key + "=";
        text +=
            field.value.size() > kLongest ? field.value.substr(0, kLongest) + "..." : field.value;
    }
    return text;
}

// Says how `live` differs from `recorded`, which have the same function.
std::string Difference(const qxrecording::Call& live, const qxrecording::Call& recorded) {
    // Only positions that both requests have can be compared. If these are all equal, the requests
    // differ in their number of fields, and the last line shows both in full.
    const std::size_t common = std::min(live.request.size(), recorded.request.size());
    for (std::size_t i = 0; i < common; ++i) {
        const qxrecording::Field& got = live.request[i];
        const qxrecording::Field& had = recorded.request[i];
        if (got == had) {
            continue;
        }
        // Data gets its own message, since two long hex strings side by side would hide the one
        // byte that differs.
        if (got.key == "data" && had.key == "data") {
            std::vector<std::uint8_t> a;
            std::vector<std::uint8_t> b;
            qxrecording::ToBytes(got.value, a);
            if (qxrecording::ToBytes(had.value, b)) {
                const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
                // When one side is just the beginning of the other, there is no pair of bytes to
                // name, and the message falls back to the two whole values below.
                if (at.first != a.end() && at.second != b.end()) {
                    char text[64];
                    // The index counts from 0: live 02 00 04 against recorded 02 00 03 gives "data
                    // byte 2 is 0x04, recorded 0x03". Even a 20-digit index fits in the 64
                    // characters.
                    std::snprintf(text, sizeof text, "data byte %zu is 0x%02x, recorded 0x%02x",
                                  static_cast<std::size_t>(at.first - a.begin()), *at.first,
                                  *at.second);
                    return live.function + " " + text;
                }
            }
        }
        if (got.key == had.key) {
            return live.function + " " + got.key + "=" + got.value + ", recorded " + had.key + "=" +
                   had.value;
        }
        // With different keys at the same position the later fields no longer line up, so
        // comparing them would mislead.
        break;
    }
    // The function name is cut from the recorded side because the live side already shows it. This
    // needs both calls to have the same function, which Match makes sure of before it calls here.
    return Describe(live) + ", recorded" + Describe(recorded).substr(live.function.size());
}

} // namespace

// Forgets the previous recording before reading the new one, so a failed load doesn't fall back to
// the old one. A non-empty `reason` marks failure on every path, and `loaded_` becomes true only
// after every call has passed CheckCall.
bool Replay::Load(const std::string& path, std::string& error) {
    const Lock lock(mutex_);
    calls_.clear();
    next_ = 0;
    loaded_ = false;
    failure_.clear();
    std::ifstream in(path, std::ios::binary);
    std::string reason;
    if (!in) {
        reason = "cannot read '" + path + "'";
    } else {
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        if (!qxrecording::ParseRecording(text, calls_, reason)) {
            // Puts the path and a space in front of the reason. For a call that fails its check,
            // the result reads like "FILE request 3: data is not hex bytes".
            reason.insert(0, " ").insert(0, path);
        } else {
            for (const qxrecording::Call& call : calls_) {
                if (!CheckCall(call, reason)) {
                    reason.insert(0, " ").insert(0, path);
                    break;
                }
            }
        }
    }
    // CheckCall may fail after the parser has filled `calls_`, so the list is emptied again.
    // Keeping the reason in `failure_` also makes Match refuse each later call without printing.
    if (!reason.empty()) {
        calls_.clear();
        failure_ = reason;
        error = reason;
        return false;
    }
    loaded_ = true;
    return true;
}

std::string Replay::Failure() {
    const Lock lock(mutex_);
    return failure_;
}

// Counts matched calls only: a call that differs doesn't advance it, nor does an FT_SetChars
// answered with FT_NOT_SUPPORTED.
std::size_t Replay::Position() {
    const Lock lock(mutex_);
    return next_;
}

std::size_t Replay::Size() {
    const Lock lock(mutex_);
    return calls_.size();
}

// The caller must hold `mutex_`, and must keep it while it reads the reply: the pointer leads into
// `calls_`, which Load clears.
const qxrecording::Call* Replay::Match(const qxrecording::Call& live) {
    // The first failure is final. Returning here keeps its message and position and prints nothing
    // more.
    if (!failure_.empty()) {
        return nullptr;
    }
    // Requests are counted from 1 in messages: with `next_` at 11, the text says "request 12".
    const std::string request = "request " + qxrecording::Number(next_ + 1) + " differs: ";
    // The end of the recording is tested first, since the branches below index `calls_` with
    // `next_`.
    if (next_ >= calls_.size()) {
        failure_ = request + Describe(live) + " after the recording's last call (" +
                   qxrecording::Number(calls_.size()) + ")";
    } else if (const qxrecording::Call& recorded = calls_[next_];
               recorded.function != live.function) {
        failure_ = request + Describe(live) + ", recorded " + Describe(recorded);
    } else if (recorded.request != live.request) {
        failure_ = request + Difference(live, recorded);
    } else {
        // The position moves on only here, after function and request have both matched.
        return &calls_[next_++];
    }
    std::fprintf(stderr, "qxsim: replay: %s\n", failure_.c_str());
    return nullptr;
}

// The inverse of HandleOf, used to compare a live handle with the recorded name. A null handle,
// the bare base or a value between two steps gives "?". It reads no member, so callers may use it
// before they take the lock.
std::string Replay::HandleName(FT_HANDLE handle) const {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    if (value > kHandleBase && (value - kHandleBase) % kHandleStep == 0) {
        return qxrecording::Number((value - kHandleBase) / kHandleStep);
    }
    return "?";
}

FT_HANDLE Replay::HandleOf(std::uint64_t name) {
    return reinterpret_cast<FT_HANDLE>(kHandleBase +
                                       kHandleStep * static_cast<std::uintptr_t>(name));
}

// A key that the reply lacks gives `otherwise`. Callers that must leave an output untouched in
// that case test for the key first.
std::uint64_t Replay::ReplyNumber(const qxrecording::Call& call, const char* key,
                                  std::uint64_t otherwise) {
    std::uint64_t value = otherwise;
    if (const std::string* text = call.Reply(key); text != nullptr) {
        qxrecording::ToNumber(*text, value);
    }
    return value;
}

// Takes `mutex_` itself, so a caller must not hold it. The status is the recorded one, which may
// itself be an error; FT_OTHER_ERROR also stands for a failed match.
FT_STATUS Replay::StatusOnly(const qxrecording::Call& live) {
    const Lock lock(mutex_);
    const qxrecording::Call* call = Match(live);
    return call != nullptr ? call->status : FT_OTHER_ERROR;
}

FT_STATUS Replay::CreateDeviceInfoList(FT_DWORD* numDevs) {
    const Lock lock(mutex_);
    if (!loaded_) {
        // An unusable recording: no device connected.
        if (numDevs == nullptr) {
            return FT_INVALID_PARAMETER;
        }
        *numDevs = 0;
        return FT_OK;
    }
    const qxrecording::Call* call = Match(qxrecording::request::CreateDeviceInfoList());
    if (call == nullptr) {
        return FT_OTHER_ERROR;
    }
    // The output is written only if the recording has a value for it; otherwise the caller's
    // variable keeps what it held.
    if (numDevs != nullptr && call->Reply("n") != nullptr) {
        *numDevs = static_cast<FT_DWORD>(ReplyNumber(*call, "n"));
    }
    return call->status;
}

FT_STATUS Replay::GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, FT_DWORD* numDevs) {
    const Lock lock(mutex_);
    if (!loaded_) {
        return FT_DEVICE_NOT_FOUND;
    }
    // `*numDevs` is taken as the room in `list` and must be read before the recorded count
    // overwrites it. With room for 2 and 3 recorded entries, 2 are copied, while the count is
    // still the recorded `n`. A null pointer means no room.
    const FT_DWORD room = numDevs != nullptr ? *numDevs : 0;
    const qxrecording::Call* call = Match(qxrecording::request::GetDeviceInfoList(numDevs));
    if (call == nullptr) {
        return FT_OTHER_ERROR;
    }
    std::vector<FT_DEVICE_LIST_INFO_NODE> entries;
    qxrecording::DeviceEntries(*call, entries);
    for (std::size_t i = 0; list != nullptr && i < entries.size() && i < room; ++i) {
        list[i] = entries[i];
    }
    if (numDevs != nullptr && call->Reply("n") != nullptr) {
        *numDevs = static_cast<FT_DWORD>(ReplyNumber(*call, "n"));
    }
    return call->status;
}

FT_STATUS Replay::Open(int deviceNumber, FT_HANDLE* handle) {
    const Lock lock(mutex_);
    if (!loaded_) {
        return FT_DEVICE_NOT_FOUND;
    }
    const qxrecording::Call* call = Match(qxrecording::request::Open(deviceNumber));
    if (call == nullptr) {
        return FT_OTHER_ERROR;
    }
    // The token handed out stands for the recorded handle name, so later calls made with it
    // produce the same request text as the recording.
    if (handle != nullptr && call->Reply("h") != nullptr) {
        *handle = HandleOf(ReplyNumber(*call, "h"));
    }
    return call->status;
}

FT_STATUS Replay::OpenEx(void* arg1, FT_DWORD flags, FT_HANDLE* handle) {
    const Lock lock(mutex_);
    if (!loaded_) {
        return FT_DEVICE_NOT_FOUND;
    }
    const qxrecording::Call* call = Match(qxrecording::request::OpenEx(arg1, flags));
    if (call == nullptr) {
        return FT_OTHER_ERROR;
    }
    if (handle != nullptr && call->Reply("h") != nullptr) {
        *handle = HandleOf(ReplyNumber(*call, "h"));
    }
    return call->status;
}

// No list of open handles is kept: whether a close is right depends only on its matching the next
// recorded call.
FT_STATUS Replay::Close(FT_HANDLE handle) {
    return StatusOnly(qxrecording::request::Close(HandleName(handle)));
}

// Answers at once from the recorded bytes, without waiting for any time-out. The count comes from
// the recorded `got`, not from the length of the data.
FT_STATUS Replay::Read(FT_HANDLE handle, void* buffer, FT_DWORD bytesToRead,
                       FT_DWORD* bytesReturned) {
    const Lock lock(mutex_);
    const qxrecording::Call* call =
        Match(qxrecording::request::Read(HandleName(handle), bytesToRead));
    if (call == nullptr) {
        return FT_OTHER_ERROR;
    }
    std::vector<std::uint8_t> data;
    if (const std::string* text = call->Reply("data"); text != nullptr) {
        qxrecording::ToBytes(*text, data);
    }
    if (buffer != nullptr && !data.empty()) {
        // The copy is capped by the size the caller asked for: 6 recorded bytes for a request of 4
        // write only 4.
        std::memcpy(buffer, data.data(), std::min<std::size_t>(data.size(), bytesToRead));
    }
    if (bytesReturned != nullptr && call->Reply("got") != nullptr) {
        *bytesReturned = static_cast<FT_DWORD>(ReplyNumber(*call, "got"));
    }
    return call->status;
}

// The bytes to write are part of the request, so a single changed byte ends the replay. Nothing is
// sent anywhere.
FT_STATUS Replay::Write(FT_HANDLE handle, void* buffer, FT_DWORD bytesToWrite,
                        FT_DWORD* bytesWritten) {
    const Lock lock(mutex_);
    const qxrecording::Call* call =
        Match(qxrecording::request::Write(HandleName(handle), buffer, bytesToWrite));
    if (call == nullptr) {
        return FT_OTHER_ERROR;
    }
    if (bytesWritten != nullptr && call->Reply("written") != nullptr) {
        *bytesWritten = static_cast<FT_DWORD>(ReplyNumber(*call, "written"));
    }
    return call->status;
}

FT_STATUS Replay::SetBaudRate(FT_HANDLE handle, FT_ULONG baudRate) {
    return StatusOnly(qxrecording::request::SetBaudRate(HandleName(handle), baudRate));
}

FT_STATUS Replay::SetDataCharacteristics(FT_HANDLE handle, FT_UCHAR wordLength, FT_UCHAR stopBits,
                                         FT_UCHAR parity) {
    return StatusOnly(qxrecording::request::SetDataCharacteristics(HandleName(handle), wordLength,
                                                                   stopBits, parity));
}

FT_STATUS Replay::SetTimeouts(FT_HANDLE handle, FT_ULONG readTimeout, FT_ULONG writeTimeout) {
    return StatusOnly(
        qxrecording::request::SetTimeouts(HandleName(handle), readTimeout, writeTimeout));
}

FT_STATUS Replay::GetStatus(FT_HANDLE handle, FT_DWORD* rxBytes, FT_DWORD* txBytes,
                            FT_DWORD* eventStatus) {
    const Lock lock(mutex_);
    const qxrecording::Call* call = Match(qxrecording::request::GetStatus(HandleName(handle)));
    if (call == nullptr) {
        return FT_OTHER_ERROR;
    }
    // The three outputs are written together or not at all: one null pointer leaves the other two
    // untouched. `rx` stands for the whole group, and a missing `tx` or `event` reads as 0.
    if (rxBytes != nullptr && txBytes != nullptr && eventStatus != nullptr &&
        call->Reply("rx") != nullptr) {
        *rxBytes = static_cast<FT_DWORD>(ReplyNumber(*call, "rx"));
        *txBytes = static_cast<FT_DWORD>(ReplyNumber(*call, "tx"));
        *eventStatus = static_cast<FT_DWORD>(ReplyNumber(*call, "event"));
    }
    return call->status;
}

FT_STATUS Replay::Purge(FT_HANDLE handle, FT_ULONG mask) {
    return StatusOnly(qxrecording::request::Purge(HandleName(handle), mask));
}

// The value is the recorded one; an earlier SetLatencyTimer has no influence on it.
FT_STATUS Replay::GetLatencyTimer(FT_HANDLE handle, FT_UCHAR* timer) {
    const Lock lock(mutex_);
    const qxrecording::Call* call =
        Match(qxrecording::request::GetLatencyTimer(HandleName(handle)));
    if (call == nullptr) {
        return FT_OTHER_ERROR;
    }
    if (timer != nullptr && call->Reply("timer") != nullptr) {
        *timer = static_cast<FT_UCHAR>(ReplyNumber(*call, "timer"));
    }
    return call->status;
}

FT_STATUS Replay::SetLatencyTimer(FT_HANDLE handle, FT_UCHAR timer) {
    return StatusOnly(qxrecording::request::SetLatencyTimer(HandleName(handle), timer));
}

FT_STATUS Replay::SetUSBParameters(FT_HANDLE handle, FT_ULONG inTransferSize,
                                   FT_ULONG outTransferSize) {
    return StatusOnly(qxrecording::request::SetUSBParameters(HandleName(handle), inTransferSize,
                                                             outTransferSize));
}

// The last parameter takes no part in the match, and no event is signalled through it.
FT_STATUS Replay::SetEventNotification(FT_HANDLE handle, FT_DWORD mask, void* /*param*/) {
    return StatusOnly(qxrecording::request::SetEventNotification(HandleName(handle), mask));
}

FT_STATUS Replay::GetModemStatus(FT_HANDLE handle, FT_ULONG* modemStatus) {
    const Lock lock(mutex_);
    const qxrecording::Call* call = Match(qxrecording::request::GetModemStatus(HandleName(handle)));
    if (call == nullptr) {
        return FT_OTHER_ERROR;
    }
    if (modemStatus != nullptr && call->Reply("modem") != nullptr) {
        *modemStatus = static_cast<FT_ULONG>(ReplyNumber(*call, "modem"));
    }
    return call->status;
}

FT_STATUS Replay::SetFlowControl(FT_HANDLE handle, FT_USHORT flowControl, FT_UCHAR xonChar,
                                 FT_UCHAR xoffChar) {
    return StatusOnly(
        qxrecording::request::SetFlowControl(HandleName(handle), flowControl, xonChar, xoffChar));
}

FT_STATUS Replay::SetChars(FT_HANDLE handle, FT_UCHAR eventChar, FT_UCHAR eventCharEnabled,
                           FT_UCHAR errorChar, FT_UCHAR errorCharEnabled) {
    const qxrecording::Call live = qxrecording::request::SetChars(
        HandleName(handle), eventChar, eventCharEnabled, errorChar, errorCharEnabled);
    {
        // This lock must end with the block: StatusOnly locks the same mutex, which can't be taken
        // twice by one thread.
        const Lock lock(mutex_);
        // A recording without the call comes from a tool or a library without it: the call is
        // answered as that library would have, if it had the entry, and uses up nothing.
        const bool recorded =
            std::any_of(calls_.begin(), calls_.end(),
                        [](const qxrecording::Call& c) { return c.function == "FT_SetChars"; });
        // The whole recording is searched, not just the rest of it, so one recorded FT_SetChars
        // anywhere makes each live one match in order. After a failure or without a recording, the
        // call goes on to StatusOnly and fails like the others.
        if (loaded_ && failure_.empty() && !recorded) {
            return FT_NOT_SUPPORTED;
        }
    }
    return StatusOnly(live);
}

} // namespace qxsim
