// The USB link: a millisecond stopwatch over the tick count, and a byte-stream port over one FTDI
// device driven through the D2XX library, which the port loads and binds at run time.
//
// Error model. Every operation that can fail returns an int: 1 for success, 0 for failure. A
// failing operation writes exactly one complete message line into ErrorBuf, replacing the last
// one, and the failure's code beside it (LastFailure); when a failure happens inside another
// operation (a Read inside a frame transaction, a LoadDriver inside Open) the inner message
// stands. Success leaves both untouched. Nothing throws and nothing is retried. The port alone
// words its failures: the driver and its backends report typed values (a status, an open-error
// kind with the device node), never message lines.
//
// Some message texts keep their unusual spelling ("Unsufficient", "sychronisation"): they are the
// device tool's fixed texts, which users and scripts know, and tests pin them word for word.
//
// Ownership. The port owns the loaded driver library (from the first successful LoadDriver until
// destruction) and the device handle (from a successful Open until Close). DevHandle is
// kNoDevice whenever no device is open, and the library is never called with it. The destructor
// closes the device first, then releases the library.
//
// Threads. One: the GUI thread. Library calls block it (reads up to 6000 ms, writes 2000 ms).
#pragma once

#include "d2xx.h"
#include "d2xx_extension.h"
#include "failure.h"
#include "ftdi_link.h"
#include "platform.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Millisecond stopwatch for short busy waits. Each user keeps one as a local and calls Wait.
class CTickTimer {
  public:
    std::uint32_t Now();
    std::uint32_t Start();
    std::uint32_t Elapsed();
    int Expired();
    void Wait(std::uint32_t ms);

    std::uint32_t StartTick = 0; // set by Start; read only after Wait has set it
    std::uint32_t Timeout = 0;
};

// The program's printf-style trace hook; it produces no output.
void Trace(const char* format, ...);

// One device of the driver's list, as the port and its users name it.
struct DeviceEntry {
    std::string description;
    std::string serial;
    std::uint32_t location = 0;
    std::string node; // the device node where the driver can name it, else empty
};

// The driver's fixed-size text field up to its first NUL.
std::string FieldText(const char* field, std::size_t size);

// The entry of a list record (without its node).
DeviceEntry EntryOf(const FT_DEVICE_LIST_INFO_NODE& record);

// The first listed device whose description (FT_OPEN_BY_DESCRIPTION) or serial number
// (FT_OPEN_BY_SERIAL_NUMBER) is `key`, or that sits at `location` (FT_OPEN_BY_LOCATION): the one
// the driver opens for that key. nullopt: none.
std::optional<std::size_t> FirstListedWith(const std::vector<FT_DEVICE_LIST_INFO_NODE>& listed,
                                           FT_DWORD how, const char* key,
                                           std::uint32_t location = 0);

class CUSBFport {
  public:
    CUSBFport();
    ~CUSBFport();
    CUSBFport(const CUSBFport&) = delete;
    CUSBFport& operator=(const CUSBFport&) = delete;

    int LoadDriver(const char* fileName);
    int Open(const char* description);
    // Opens the device with this USB serial number instead of a description, for service benches
    // with several units on one host.
    int OpenBySerial(const char* serialNumber);
    // Opens the device at this USB location (the port it sits on), which tells apart units that
    // share a serial number; with `serialNumber` the device there must carry it.
    int OpenByLocation(std::uint32_t location, const char* serialNumber);
    // One entry of ListDevices: the driver's entry, and the device node where the driver can
    // name it (else empty).
    struct ListedDevice {
        FT_DEVICE_LIST_INFO_NODE info;
        // The whole serial number: the list field, or the longer one a built-in backend
        // names. An open by serial number takes this one.
        std::string serial;
        std::string node;
        // Whether FT_SetChars can set the device's event character.
        d2xx::EventChar eventChar = d2xx::EventChar::Unknown;
    };
    // Every FTDI device the driver sees, loading the driver first if needed (Cusbport_list.cpp).
    // Opens nothing; no device is not a failure.
    int ListDevices(std::vector<ListedDevice>& devices);
    void Close();
    void PurgeRx();
    int Write(const void* buffer, const std::uint32_t& count);
    int Read(void* buffer, const std::uint32_t& count);
    static const char* StatusText(FT_STATUS status);
    // `format` (one %s) with the device node `node`, shortened from the left until the line fits
    // ErrorBuf.
    static std::string NodeLine(const char* format, const std::string& node);
    // The failure a driver status stands for (FT_OK: None).
    static Failure FailureOf(FT_STATUS status);
    const char* ErrorText() const { return ErrorBuf; }
    // The code of the last failure, beside ErrorBuf's line; None before any failure.
    Failure LastFailure() const { return lastFailure_; }
    // What the last library load said beyond its result (an unwritable recording with the
    // system's error, a second module left unrecorded), for a front end's notes.
    const plat::LoadError& LastLoadError() const { return loadError_; }

  protected:
    // The one place that writes ErrorBuf: formats one message line (printf style), keeps
    // `failure` beside it and returns 0 for the caller.
    int Fail(Failure failure, const char* format, ...);
    int FailStatus(FT_STATUS status);

  private:
    // One open for both keys: FT_OpenEx by description or by serial number (`how`), and on
    // failure the reason: the unit held by another program, or not there.
    int OpenBy(FT_DWORD how, const char* key, std::uint32_t location = 0);
    // A failed FT_OpenEx: no device open, and the backend's own reason where it gives one (no
    // access to the node, a program holding it), else `format` with `key` as `failure`.
    int FailOpen(Failure failure, const char* format, const char* key);
    // Transfer sizes, time-outs, latency, rate and 8N1, the event character where the library
    // can set it, then the 10 ms pause. A setting the driver refuses closes the device and fails
    // with its status (the event character's is no failure: without it the link only waits
    // longer).
    int ConfigureLink();

    // Keeps the entry of record `index` of `listed` as the opened one.
    void KeepOpened(const std::vector<FT_DEVICE_LIST_INFO_NODE>& listed, std::size_t index);

    Failure lastFailure_ = Failure::None;
    plat::LoadError loadError_;
    std::optional<DeviceEntry> opened_;

  public:
    static constexpr std::size_t kErrorBufSize = 120;

    char ErrorBuf[kErrorBufSize];
    // The last failed open found the device there but held by another program.
    bool OpenFoundHeld = false;
    // The list entry that the last successful open opened: the device the driver took for its
    // key, with its node where the driver names it. It stays after Close, so that a run's
    // record can name its unit; the next open clears it. Null while no open has succeeded or the
    // driver gave no list.
    const DeviceEntry* OpenedEntry() const { return opened_ ? &*opened_ : nullptr; }
    // The devices the last open saw in the driver's list (empty until one has listed them), for
    // the windows, which name the unit in use when several are connected.
    std::vector<FT_DEVICE_LIST_INFO_NODE> LastListed;
    void* LibHandle;
    FT_HANDLE DevHandle;

    // Entry points, one per entry of the driver's table, in the order LoadDriver looks them up:
    // PFT_CreateDeviceInfoList FT_CreateDeviceInfoList, ... (d2xx.h).
#define QX_PORT_ENTRY_POINT(name, need, params, args) PFT_##name FT_##name = nullptr;
    QX_D2XX_ENTRIES(QX_PORT_ENTRY_POINT)
#undef QX_PORT_ENTRY_POINT
};

// The link's settings.
namespace usblink {
inline constexpr FT_ULONG kInTransferSize = 64;   // bytes
inline constexpr FT_ULONG kOutTransferSize = 512; // bytes
inline constexpr FT_ULONG kReadTimeoutMs = 6000;
inline constexpr FT_ULONG kWriteTimeoutMs = 2000;
inline constexpr FT_UCHAR kLatencyMs = 2;
inline constexpr FT_ULONG kBaudRate = d2xx::kLinkBaud;
// The end byte of every frame, the bridge's event character.
inline constexpr FT_UCHAR kEventChar = 0x03;
// The pause after the settings, before the first request.
inline constexpr std::uint32_t kSettleMs = 10;
} // namespace usblink

// "No device open": the handle with all bits set.
inline FT_HANDLE const kNoDevice = reinterpret_cast<FT_HANDLE>(~std::uintptr_t{0});

// Messages of the port.
namespace usbmsg {
inline constexpr const char* kNoDll = "*** Error (USB) *** : Unable to open FTDI DLL '%s' *** ";
inline constexpr const char* kNoFunctions =
    "*** Error (USB) *** : Unable to load all DLL functions !!! ***";
inline constexpr const char* kNoDevices = "*** Error (USB) *** : No USB device(s) connected *** ";
inline constexpr const char* kNoMemory = "*** Error *** : Unable to allocate MEMORY !!! ***";
// A device count beyond kMaxListedDevices.
inline constexpr const char* kTooManyDevices =
    "*** Error (USB) *** : Implausible nmb of USB devices (%lu) reported by the driver *** ";
inline constexpr const char* kNotConnected =
    "*** Error (UDR) *** : USB Device(s) found, but no '%s' connected ***";
inline constexpr const char* kNoPort =
    "*** Error (USB) *** : No USB Port (0,1,2 or 3) specified *** ";
inline constexpr const char* kReadTimeout =
    "*** Error (USB) *** : Timeout during USB Read action *** ";
inline constexpr const char* kShortRead =
    "*** Error (USB) *** : Unsufficient nmb of Bytes Read *** ";
// The driver took fewer bytes than it was given: its write time-out ran out.
inline constexpr const char* kWriteTimeout =
    "*** Error (USB) *** : Timeout during USB Write action *** ";
// QXFLASH_RECORD names a file that can't be written; the path is shortened from the left until
// the line fits ErrorBuf.
inline constexpr const char* kRecordingUnwritable =
    "*** Error (USB) *** : Unable to write the recording '%s' *** ";
// Opening by serial number (service benches). %.15s keeps them within ErrorBuf.
inline constexpr const char* kNoSuchSerial =
    "*** Error (UDR) *** : USB Device(s) found, but none with serial number '%.15s' ***";
inline constexpr const char* kNoSuchLocation =
    "*** Error (UDR) *** : USB Device(s) found, but none at location %s ***";
inline constexpr const char* kSerialInUse =
    "*** Error (UDR) *** : USB Device '%.15s' is in use by another program ***";
// Open while a device is open: the open handle would be lost.
inline constexpr const char* kAlreadyOpen = "*** Error (USB) *** : USB device already open *** ";
// A backend that opens device nodes itself says why a node could not be opened; the node's path
// is shortened from the left until the line fits ErrorBuf.
inline constexpr const char* kPermissionDenied =
    "*** Error (USB) *** : Permission denied on %s: install 60-qxflash.rules or join group "
    "dialout ***";
inline constexpr const char* kNodeInUse =
    "*** Error (USB) *** : %s is in use by another program ***";
} // namespace usbmsg
