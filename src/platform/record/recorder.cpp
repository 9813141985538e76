// The recording file, the wrapping module and its entry points, one per entry of the D2XX table.
#include "recorder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string_view>

#ifndef QXFLASH_VERSION
// Used when the build does not define a version; it ends up in the recording's header line.
#define QXFLASH_VERSION "unknown"
#endif

namespace qxrecording {

namespace {

// One call on its way through the wrapper: the request and the time before the real call.
class Pending {
  public:
    // The request must be complete before the real call, because the driver may overwrite
    // arguments that serve as input and output. The clock is read after the request is built, so
    // encoding it does not count toward the duration.
    explicit Pending(Call call) : call_(std::move(call)), start_(plat::GetTickCount()) {}

    // Fields appear in the line in the order of these calls.
    void Reply(const char* key, std::string value) {
        call_.reply.push_back({key, std::move(value)});
    }
    Call& Get() { return call_; }

    // Writes the line and passes the driver's status through unchanged, so a wrapper can end with
    // it. Failed calls are recorded like successful ones; a Pending that is dropped without Finish
    // leaves no line.
    FT_STATUS Finish(FT_STATUS status) {
        call_.status = status;
        Recorder::Instance().Write(call_, start_);
        return status;
    }

  private:
    Call call_;
    std::uint32_t start_;
};

Recorder& Rec() {
    return Recorder::Instance();
}

// Shows the pattern of the wrappers: encode the request, call the real entry that Bind stored, add
// what the driver returned through its pointers, then finish. The caller gets the same status and
// outputs as without recording.
FT_STATUS FTAPI RecCreateDeviceInfoList(FT_DWORD* numDevs) {
    Pending p(request::CreateDeviceInfoList());
    const FT_STATUS status = Rec().Real<D2xxEntry::CreateDeviceInfoList>()(numDevs);
    if (numDevs != nullptr) {
        p.Reply("n", Number(*numDevs));
    }
    return p.Finish(status);
}

FT_STATUS FTAPI RecGetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, FT_DWORD* numDevs) {
    const FT_DWORD room = numDevs != nullptr ? *numDevs : 0;
    Pending p(request::GetDeviceInfoList(numDevs));
    const FT_STATUS status = Rec().Real<D2xxEntry::GetDeviceInfoList>()(list, numDevs);
    if (numDevs != nullptr) {
        p.Reply("n", Number(*numDevs));
        // Only the records that the caller made room for were written.
        const FT_DWORD filled = std::min(room, *numDevs);
        for (FT_DWORD i = 0; list != nullptr && status == FT_OK && i < filled; ++i) {
            AppendDeviceEntry(p.Get().reply, list[i]);
        }
    }
    return p.Finish(status);
}

FT_STATUS FTAPI RecOpen(int deviceNumber, FT_HANDLE* handle) {
    Pending p(request::Open(deviceNumber));
    const FT_STATUS status = Rec().Real<D2xxEntry::Open>()(deviceNumber, handle);
    // The handle gets its number before it is named, so the reply carries the name that later
    // calls use: the second successful open in a file yields h=2. A failed open takes no number.
    if (status == FT_OK && handle != nullptr) {
        Rec().AddHandle(*handle);
        p.Reply("h", Rec().HandleName(*handle));
    }
    return p.Finish(status);
}

FT_STATUS FTAPI RecOpenEx(void* arg1, FT_DWORD flags, FT_HANDLE* handle) {
    Pending p(request::OpenEx(arg1, flags));
    const FT_STATUS status = Rec().Real<D2xxEntry::OpenEx>()(arg1, flags, handle);
    if (status == FT_OK && handle != nullptr) {
        Rec().AddHandle(*handle);
        p.Reply("h", Rec().HandleName(*handle));
    }
    return p.Finish(status);
}

// The handle stays in the recorder's list after closing. Removing it would shift the numbers of
// the handles opened later.
FT_STATUS FTAPI RecClose(FT_HANDLE handle) {
    Pending p(request::Close(Rec().HandleName(handle)));
    return p.Finish(Rec().Real<D2xxEntry::Close>()(handle));
}

FT_STATUS FTAPI RecRead(FT_HANDLE handle, void* buffer, FT_DWORD bytesToRead,
                        FT_DWORD* bytesReturned) {
    Pending p(request::Read(Rec().HandleName(handle), bytesToRead));
    const FT_STATUS status =
        Rec().Real<D2xxEntry::Read>()(handle, buffer, bytesToRead, bytesReturned);
    if (bytesReturned != nullptr) {
        p.Reply("got", Number(*bytesReturned));
        // The reported count is recorded as it is, but the copied bytes are limited to the size
        // that the caller asked for, so a larger count cannot lead past the buffer. A report of 5
        // for a request of 3 gives got=5 and three bytes.
        const FT_DWORD shown = std::min(*bytesReturned, bytesToRead);
        p.Reply("data", buffer != nullptr ? Bytes(buffer, shown) : std::string());
    }
    return p.Finish(status);
}

FT_STATUS FTAPI RecWrite(FT_HANDLE handle, void* buffer, FT_DWORD bytesToWrite,
                         FT_DWORD* bytesWritten) {
    // The data is encoded before the driver runs, so the line shows what the caller passed in.
    Pending p(request::Write(Rec().HandleName(handle), buffer, bytesToWrite));
    const FT_STATUS status =
        Rec().Real<D2xxEntry::Write>()(handle, buffer, bytesToWrite, bytesWritten);
    if (bytesWritten != nullptr) {
        p.Reply("written", Number(*bytesWritten));
    }
    return p.Finish(status);
}

FT_STATUS FTAPI RecSetBaudRate(FT_HANDLE handle, FT_ULONG baudRate) {
    Pending p(request::SetBaudRate(Rec().HandleName(handle), baudRate));
    // The real call is the argument of Finish and is therefore complete before Finish takes the
    // end time.
    return p.Finish(Rec().Real<D2xxEntry::SetBaudRate>()(handle, baudRate));
}

FT_STATUS FTAPI RecSetDataCharacteristics(FT_HANDLE handle, FT_UCHAR wordLength, FT_UCHAR stopBits,
                                          FT_UCHAR parity) {
    Pending p(
        request::SetDataCharacteristics(Rec().HandleName(handle), wordLength, stopBits, parity));
    return p.Finish(
        Rec().Real<D2xxEntry::SetDataCharacteristics>()(handle, wordLength, stopBits, parity));
}

FT_STATUS FTAPI RecSetTimeouts(FT_HANDLE handle, FT_ULONG readTimeout, FT_ULONG writeTimeout) {
    Pending p(request::SetTimeouts(Rec().HandleName(handle), readTimeout, writeTimeout));
    return p.Finish(Rec().Real<D2xxEntry::SetTimeouts>()(handle, readTimeout, writeTimeout));
}

FT_STATUS FTAPI RecGetStatus(FT_HANDLE handle, FT_DWORD* rxBytes, FT_DWORD* txBytes,
                             FT_DWORD* eventStatus) {
    Pending p(request::GetStatus(Rec().HandleName(handle)));
    const FT_STATUS status =
        Rec().Real<D2xxEntry::GetStatus>()(handle, rxBytes, txBytes, eventStatus);
    // The three values are recorded together or not at all, so a reply never holds just some of
    // them.
    if (rxBytes != nullptr && txBytes != nullptr && eventStatus != nullptr) {
        p.Reply("rx", Number(*rxBytes));
        p.Reply("tx", Number(*txBytes));
        p.Reply("event", Number(*eventStatus));
    }
    return p.Finish(status);
}

FT_STATUS FTAPI RecPurge(FT_HANDLE handle, FT_ULONG mask) {
    Pending p(request::Purge(Rec().HandleName(handle), mask));
    return p.Finish(Rec().Real<D2xxEntry::Purge>()(handle, mask));
}

FT_STATUS FTAPI RecGetLatencyTimer(FT_HANDLE handle, FT_UCHAR* timer) {
    Pending p(request::GetLatencyTimer(Rec().HandleName(handle)));
    const FT_STATUS status = Rec().Real<D2xxEntry::GetLatencyTimer>()(handle, timer);
    // Recorded whenever the caller gave a pointer, also after an error; the value is then whatever
    // the variable holds.
    if (timer != nullptr) {
        p.Reply("timer", Number(*timer));
    }
    return p.Finish(status);
}

FT_STATUS FTAPI RecSetLatencyTimer(FT_HANDLE handle, FT_UCHAR timer) {
    Pending p(request::SetLatencyTimer(Rec().HandleName(handle), timer));
    return p.Finish(Rec().Real<D2xxEntry::SetLatencyTimer>()(handle, timer));
}

FT_STATUS FTAPI RecSetUSBParameters(FT_HANDLE handle, FT_ULONG inTransferSize,
                                    FT_ULONG outTransferSize) {
    Pending p(request::SetUSBParameters(Rec().HandleName(handle), inTransferSize, outTransferSize));
    return p.Finish(
        Rec().Real<D2xxEntry::SetUSBParameters>()(handle, inTransferSize, outTransferSize));
}

FT_STATUS FTAPI RecSetEventNotification(FT_HANDLE handle, FT_DWORD mask, void* param) {
    // The event object is the caller's own; only the mask says what was asked for.
    Pending p(request::SetEventNotification(Rec().HandleName(handle), mask));
    return p.Finish(Rec().Real<D2xxEntry::SetEventNotification>()(handle, mask, param));
}

FT_STATUS FTAPI RecGetModemStatus(FT_HANDLE handle, FT_ULONG* modemStatus) {
    Pending p(request::GetModemStatus(Rec().HandleName(handle)));
    const FT_STATUS status = Rec().Real<D2xxEntry::GetModemStatus>()(handle, modemStatus);
    if (modemStatus != nullptr) {
        p.Reply("modem", HexNumber(*modemStatus));
    }
    return p.Finish(status);
}

FT_STATUS FTAPI RecSetFlowControl(FT_HANDLE handle, FT_USHORT flowControl, FT_UCHAR xonChar,
                                  FT_UCHAR xoffChar) {
    Pending p(request::SetFlowControl(Rec().HandleName(handle), flowControl, xonChar, xoffChar));
    return p.Finish(
        Rec().Real<D2xxEntry::SetFlowControl>()(handle, flowControl, xonChar, xoffChar));
}

FT_STATUS FTAPI RecSetChars(FT_HANDLE handle, FT_UCHAR eventChar, FT_UCHAR eventCharEnabled,
                            FT_UCHAR errorChar, FT_UCHAR errorCharEnabled) {
    Pending p(request::SetChars(Rec().HandleName(handle), eventChar, eventCharEnabled, errorChar,
                                errorCharEnabled));
    return p.Finish(Rec().Real<D2xxEntry::SetChars>()(handle, eventChar, eventCharEnabled,
                                                      errorChar, errorCharEnabled));
}

// The wrapper's entry points, in the order of the table: RecRead for FT_Read.
const plat::Procedure kWrappers[] = {
#define QX_RECORDER_WRAPPER(name, need, params, args) plat::AsProcedure(&Rec##name),
    QX_D2XX_ENTRIES(QX_RECORDER_WRAPPER)
#undef QX_RECORDER_WRAPPER
};
// The same entry list builds this table and gives the index that Bind uses for both the wrapper
// and the real pointer. The check only compares the number of entries.
static_assert(std::size(kWrappers) == kD2xxEntryCount, "one wrapper per entry point");

} // namespace

// The module handed out for a recorded load: the module it wraps, whose entry points it looks up
// and swaps for its own as the port binds them.
class Recorder::Wrapper final : public plat::Module {
  public:
    // Owns the real module from here on. The recorder allows one wrapper at a time, because the
    // wrappers find their real entries in its single table.
    explicit Wrapper(plat::ModulePtr inner) : inner_(std::move(inner)) {}
    Wrapper(const Wrapper&) = delete;
    Wrapper& operator=(const Wrapper&) = delete;
    Wrapper(Wrapper&&) = delete;
    Wrapper& operator=(Wrapper&&) = delete;
    // Leaves the unloading to the recorder, which can then clear its table and note the release
    // under its lock.
    ~Wrapper() override { Recorder::Instance().Release(inner_); }
    plat::Procedure Find(const char* name) override {
        // The real module is asked first, so names outside the table and names it lacks give the
        // same answer as without recording. The entry count serves as the index for "not in the
        // table".
        const plat::Procedure real = inner_->Find(name);
        const std::size_t index = name != nullptr ? D2xxIndexOf(name) : kD2xxEntryCount;
        // Extra exports of a module are not driver calls of the port's table.
        return index < kD2xxEntryCount ? Recorder::Instance().Bind(index, real) : real;
    }
    // Passed straight through; calls on the extension do not appear in the recording.
    d2xx::Extension* GetExtension() override { return inner_->GetExtension(); }

  private:
    plat::ModulePtr inner_;
};

// Created on first use and destroyed at program exit, which also closes a file that is still open.
// The wrappers are plain functions without a context argument, so they reach their state through
// this one object.
Recorder& Recorder::Instance() {
    static Recorder recorder;
    return recorder;
}

Recorder::~Recorder() {
    CloseFile();
}

int Recorder::OpenFile(const std::string& path) {
    // Binary, so that lines end in '\n' on every platform.
    errno = 0;
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        return errno != 0 ? errno : EIO;
    }
    path_ = path;
    writeFailed_ = false;
    trouble_ = {};
    startTick_ = plat::GetTickCount();
    calls_ = 0;
    handles_.clear();
    WriteLine(HeaderLine(QXFLASH_VERSION));
    WriteLine("# seq t_ms dt_ms function request -> status reply");
    return writeFailed_ ? trouble_.error : 0;
}

// May be called with no file open. Clearing the path makes the next recorded load open its file
// anew.
void Recorder::CloseFile() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    path_.clear();
}

void Recorder::WriteLine(const std::string& line) {
    if (file_ == nullptr || writeFailed_) {
        return;
    }
    // Flushed line by line: a recording must survive the crash that it is meant to show.
    errno = 0;
    if (std::fputs(line.c_str(), file_) == EOF || std::fputc('\n', file_) == EOF ||
        std::fflush(file_) != 0) {
        writeFailed_ = true;
        trouble_ = {plat::LoadTrouble::RecordingWriteFailed, path_, errno != 0 ? errno : EIO};
    }
}

plat::ModulePtr Recorder::Load(const char* fileName, const char* recordingPath, ModuleLoader load,
                               plat::LoadError& error) {
    const std::lock_guard<std::mutex> lock(mutex_);
    error = plat::LoadError{};
    const bool wanted = recordingPath != nullptr && *recordingPath != '\0';
    if (wrapping_) {
        if (wanted) {
            error = {plat::LoadTrouble::SecondModuleUnrecorded, fileName != nullptr ? fileName : "",
                     0};
        }
        return load(fileName);
    }
    if (!wanted) {
        CloseFile();
        return load(fileName);
    }
    if (file_ == nullptr || path_ != recordingPath) {
        CloseFile();
        if (const int failed = OpenFile(recordingPath); failed != 0) {
            CloseFile();
            // A recording that never started has no later trouble: the refusal says it all.
            writeFailed_ = false;
            trouble_ = {};
            error = {plat::LoadTrouble::RecordingUnwritable, recordingPath, failed};
            return nullptr;
        }
    }
    plat::ModulePtr real = load(fileName);
    WriteLine("# load " + Text(fileName) + (real != nullptr ? " ok" : " failed"));
    if (real == nullptr) {
        return nullptr;
    }
    wrapping_ = true;
    std::fill(std::begin(real_), std::end(real_), nullptr);
    return std::make_unique<Wrapper>(std::move(real));
}

plat::LoadError Recorder::Trouble() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return trouble_;
}

// The index must be below the entry count, which Wrapper::Find checks. An entry has to be looked
// up through Find before its wrapper can call it.
plat::Procedure Recorder::Bind(std::size_t index, plat::Procedure real) {
    // The port sees exactly what the module offers: no wrapper where the module has none.
    real_[index] = real;
    return real != nullptr ? kWrappers[index] : nullptr;
}

// Unloads the module first and only then lets another one be wrapped. The table is cleared because
// its pointers lead into the library that is now released. The file stays open for a later load
// with the same path.
void Recorder::Release(plat::ModulePtr& module) {
    const std::lock_guard<std::mutex> lock(mutex_);
    module.reset();
    wrapping_ = false;
    std::fill(std::begin(real_), std::end(real_), nullptr);
    WriteLine("# free");
}

std::string Recorder::HandleName(FT_HANDLE handle) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // From the back: a handle value that the module hands out again is its latest open.
    for (std::size_t i = handles_.size(); i > 0; --i) {
        if (handles_[i - 1] == handle) {
            return Number(i);
        }
    }
    return "?";
}

void Recorder::AddHandle(FT_HANDLE handle) {
    const std::lock_guard<std::mutex> lock(mutex_);
    handles_.push_back(handle);
}

void Recorder::Write(Call& call, std::uint32_t startTick) {
    // Read before taking the lock, so waiting for another thread's line does not lengthen the
    // call.
    const std::uint32_t now = plat::GetTickCount();
    const std::lock_guard<std::mutex> lock(mutex_);
    // Numbered under the same lock that guards the writing, so the numbers match the order of the
    // lines. Calls are numbered as they finish, not as they start.
    call.seq = ++calls_;
    call.timeMs = startTick - startTick_;
    // Unsigned subtraction stays right when the tick count wraps during a call: from 0xFFFFFFF0 to
    // 0x10 it gives 0x20, or 32 ms.
    call.durationMs = now - startTick;
    WriteLine(FormatCall(call));
}

} // namespace qxrecording
