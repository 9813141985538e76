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
#include "failure.h"

#include <cstdint>
#include <memory>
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
    // One record of ListDevices: the driver's record, and the device node where the driver can
    // name it (else empty).
    struct ListedDevice {
        FT_DEVICE_LIST_INFO_NODE record;
        // The whole serial number: the record's field, or the longer one a built-in backend
        // names. An open by serial number takes this one.
        std::string serial;
        std::string node;
        // Whether FT_SetChars can set the record's event character: 1 yes, 0 the process lacks
        // the access, -1 unknown (no built-in backend serves the record).
        int eventChar = -1;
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

  protected:
    // The one place that writes ErrorBuf: formats one message line (printf style), keeps
    // `failure` beside it and returns 0 for the caller.
    int Fail(Failure failure, const char* format, ...);
    int FailStatus(FT_STATUS status);

  private:
    // One open for both keys: FT_OpenEx by description or by serial number (`how`), and on
    // failure the reason: the unit held by another program, or not there.
    int OpenBy(FT_DWORD how, const char* key);
    // A failed FT_OpenEx: no device open, and the backend's own reason where it gives one (no
    // access to the node, a program holding it), else `format` with `key` as `failure`.
    int FailOpen(Failure failure, const char* format, const char* key);
    // Transfer sizes, time-outs, latency, rate and 8N1, the event character where the library
    // can set it, then the 10 ms pause.
    void ConfigureLink();

    Failure lastFailure_ = Failure::None;

  public:
    static constexpr std::size_t kErrorBufSize = 120;

    char ErrorBuf[kErrorBufSize];
    // The last failed open found the device there but held by another program.
    bool OpenFoundHeld = false;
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
// Opening by serial number (service benches). %.15s keeps them within ErrorBuf.
inline constexpr const char* kNoSuchSerial =
    "*** Error (UDR) *** : USB Device(s) found, but none with serial number '%.15s' ***";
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
