// Our own declarations of the FTDI D2XX driver interface: the types, status codes, constants,
// the device-list record, and the one table of the entry points that the port binds at run time
// (QX_D2XX_ENTRIES). Everything that lists the entry points is derived from that table: the
// function-pointer types and names here, the port's fields and binding, the recorder's wrappers,
// the kernel backend's tables, the simulator's exports and the test fakes.
//
// They follow the library's binary interface: DWORD and ULONG are 32-bit unsigned on Windows and
// on Linux x86-64; a handle is a pointer; the functions use the platform's C calling convention,
// which is __stdcall on 32-bit Windows. The tool never links these functions: the port looks them
// up by name. A library that defines them declares them through d2xx_provider.h.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define FTAPI __stdcall
#else
#define FTAPI
#endif

using FT_DWORD = std::uint32_t;
using FT_ULONG = std::uint32_t;
using FT_USHORT = std::uint16_t;
using FT_UCHAR = std::uint8_t;
using FT_HANDLE = void*;
using FT_STATUS = FT_ULONG;

enum : FT_STATUS {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_INVALID_BAUD_RATE = 7,
    FT_DEVICE_NOT_OPENED_FOR_ERASE = 8,
    FT_DEVICE_NOT_OPENED_FOR_WRITE = 9,
    FT_FAILED_TO_WRITE_DEVICE = 10,
    FT_EEPROM_READ_FAILED = 11,
    FT_EEPROM_WRITE_FAILED = 12,
    FT_EEPROM_ERASE_FAILED = 13,
    FT_EEPROM_NOT_PRESENT = 14,
    FT_EEPROM_NOT_PROGRAMMED = 15,
    FT_INVALID_ARGS = 16,
    FT_NOT_SUPPORTED = 17,
    FT_OTHER_ERROR = 18,
};

constexpr FT_DWORD FT_OPEN_BY_SERIAL_NUMBER = 1;
constexpr FT_DWORD FT_OPEN_BY_DESCRIPTION = 2;
constexpr FT_DWORD FT_OPEN_BY_LOCATION = 4;

constexpr FT_UCHAR FT_BITS_8 = 8;
constexpr FT_UCHAR FT_BITS_7 = 7;
constexpr FT_UCHAR FT_STOP_BITS_1 = 0;
constexpr FT_UCHAR FT_STOP_BITS_2 = 2;
constexpr FT_UCHAR FT_PARITY_NONE = 0;
constexpr FT_UCHAR FT_PARITY_ODD = 1;
constexpr FT_UCHAR FT_PARITY_EVEN = 2;

constexpr FT_ULONG FT_PURGE_RX = 1;
constexpr FT_ULONG FT_PURGE_TX = 2;

// FT_DEVICE_LIST_INFO_NODE.Flags: the device is open (in this or another process).
constexpr FT_ULONG FT_FLAGS_OPENED = 1;

// Not FTDI's: the most records this program takes from one device list. A machine holds a few
// hundred USB devices at most; a count far beyond (a faulty driver or recording) is refused
// instead of allocated.
constexpr FT_DWORD kMaxListedDevices = 4096;
// Not FTDI's: the longest serial number a bridge can carry. A USB string descriptor holds at most
// 126 UTF-16 units, which the kernel shows as up to 378 bytes of UTF-8; the device list's field
// holds 15 of them.
constexpr std::size_t kMaxSerialBytes = 378;

struct FT_DEVICE_LIST_INFO_NODE {
    FT_ULONG Flags;
    FT_ULONG Type;
    FT_ULONG ID;
    FT_DWORD LocId;
    char SerialNumber[16];
    char Description[64];
    FT_HANDLE ftHandle;
};

static_assert(sizeof(FT_DWORD) == 4 && sizeof(FT_ULONG) == 4, "D2XX DWORD/ULONG are 32-bit");
// 104 bytes on a 64-bit platform, 100 in the 32-bit Windows library.
static_assert(sizeof(FT_DEVICE_LIST_INFO_NODE) == 96 + sizeof(void*), "device-list record layout");

// ---- the entry points --------------------------------------------------------------------
//
// One line per entry point, in the order in which the port binds them:
//   X(name, need, parameters, arguments)
// `name` without its "FT_" prefix; `need` is Required (the port refuses a library without it) or
// Optional (bound when the library has it, and the port goes on without it); the parameters as
// declared, and the same names as an argument list for code that forwards a call.
// A new entry point is one line here; each provider then has to define it.
//
// Six entries are never called: FT_Open, FT_GetStatus, FT_GetLatencyTimer,
// FT_SetEventNotification, FT_GetModemStatus and FT_SetFlowControl. The five of them marked
// Required still are: the port binds the library as a whole, and a file that lacks one of them is
// not the driver library the tool was made for (an old or foreign file under the same name). It is
// refused at the load with one clear message ("Unable to load all DLL functions") instead of
// failing somewhere in a run. It is also the rule the device tool has always kept, which users'
// installations and the tests rely on.

// clang-format off
#define QX_D2XX_ENTRIES(X)                                                                       \
    X(CreateDeviceInfoList, Required, (FT_DWORD* numDevs), (numDevs))                             \
    X(GetDeviceInfoList, Required, (FT_DEVICE_LIST_INFO_NODE* list, FT_DWORD* numDevs),          \
      (list, numDevs))                                                                          \
    X(Open, Optional, (int deviceNumber, FT_HANDLE* handle), (deviceNumber, handle))             \
    X(OpenEx, Required, (void* arg1, FT_DWORD flags, FT_HANDLE* handle), (arg1, flags, handle))  \
    X(Close, Required, (FT_HANDLE handle), (handle))                                             \
    X(Read, Required,                                                                            \
      (FT_HANDLE handle, void* buffer, FT_DWORD bytesToRead, FT_DWORD* bytesReturned),           \
      (handle, buffer, bytesToRead, bytesReturned))                                              \
    X(Write, Required,                                                                           \
      (FT_HANDLE handle, void* buffer, FT_DWORD bytesToWrite, FT_DWORD* bytesWritten),           \
      (handle, buffer, bytesToWrite, bytesWritten))                                              \
    X(SetBaudRate, Required, (FT_HANDLE handle, FT_ULONG baudRate), (handle, baudRate))          \
    X(SetDataCharacteristics, Required,                                                          \
      (FT_HANDLE handle, FT_UCHAR wordLength, FT_UCHAR stopBits, FT_UCHAR parity),               \
      (handle, wordLength, stopBits, parity))                                                    \
    X(SetTimeouts, Required, (FT_HANDLE handle, FT_ULONG readTimeout, FT_ULONG writeTimeout),    \
      (handle, readTimeout, writeTimeout))                                                       \
    X(GetStatus, Required,                                                                       \
      (FT_HANDLE handle, FT_DWORD* rxBytes, FT_DWORD* txBytes, FT_DWORD* eventStatus),           \
      (handle, rxBytes, txBytes, eventStatus))                                                   \
    X(Purge, Required, (FT_HANDLE handle, FT_ULONG mask), (handle, mask))                        \
    X(GetLatencyTimer, Required, (FT_HANDLE handle, FT_UCHAR* timer), (handle, timer))           \
    X(SetLatencyTimer, Required, (FT_HANDLE handle, FT_UCHAR timer), (handle, timer))            \
    X(SetUSBParameters, Required,                                                                \
      (FT_HANDLE handle, FT_ULONG inTransferSize, FT_ULONG outTransferSize),                     \
      (handle, inTransferSize, outTransferSize))                                                 \
    X(SetEventNotification, Required, (FT_HANDLE handle, FT_DWORD mask, void* param),            \
      (handle, mask, param))                                                                     \
    X(GetModemStatus, Required, (FT_HANDLE handle, FT_ULONG* modemStatus), (handle, modemStatus))\
    X(SetFlowControl, Required,                                                                  \
      (FT_HANDLE handle, FT_USHORT flowControl, FT_UCHAR xonChar, FT_UCHAR xoffChar),            \
      (handle, flowControl, xonChar, xoffChar))                                                  \
    X(SetChars, Optional,                                                                        \
      (FT_HANDLE handle, FT_UCHAR eventChar, FT_UCHAR eventCharEnabled, FT_UCHAR errorChar,      \
       FT_UCHAR errorCharEnabled),                                                               \
      (handle, eventChar, eventCharEnabled, errorChar, errorCharEnabled))
// clang-format on

// The function-pointer types: PFT_Read for FT_Read.
#define QX_D2XX_POINTER_TYPE(name, need, params, args) using PFT_##name = FT_STATUS(FTAPI*) params;
QX_D2XX_ENTRIES(QX_D2XX_POINTER_TYPE)
#undef QX_D2XX_POINTER_TYPE

// The entry points by position in the table.
enum class D2xxEntry : std::size_t {
#define QX_D2XX_ENUM(name, need, params, args) name,
    QX_D2XX_ENTRIES(QX_D2XX_ENUM)
#undef QX_D2XX_ENUM
};

// Whether the port needs an entry point to bind the library.
enum class D2xxNeed { Required, Optional };

// The names of the entry points, and whether each is needed, in the order of the table.
inline constexpr const char* kD2xxEntryNames[] = {
#define QX_D2XX_NAME(name, need, params, args) "FT_" #name,
    QX_D2XX_ENTRIES(QX_D2XX_NAME)
#undef QX_D2XX_NAME
};
inline constexpr D2xxNeed kD2xxEntryNeeds[] = {
#define QX_D2XX_NEED(name, need, params, args) D2xxNeed::need,
    QX_D2XX_ENTRIES(QX_D2XX_NEED)
#undef QX_D2XX_NEED
};
inline constexpr std::size_t kD2xxEntryCount = sizeof kD2xxEntryNames / sizeof kD2xxEntryNames[0];
static_assert(sizeof kD2xxEntryNeeds / sizeof kD2xxEntryNeeds[0] == kD2xxEntryCount,
              "one need per entry point");

constexpr std::size_t D2xxIndex(D2xxEntry entry) {
    return static_cast<std::size_t>(entry);
}

// The table of an entry point: its pointer type and name, for code that handles entry points by
// their position (D2xxEntryInfo<D2xxEntry::Read>::Pointer is PFT_Read).
template <D2xxEntry E> struct D2xxEntryInfo;
#define QX_D2XX_INFO(name, need, params, args)                                                     \
    template <> struct D2xxEntryInfo<D2xxEntry::name> {                                            \
        using Pointer = PFT_##name;                                                                \
        static constexpr const char* kName = "FT_" #name;                                          \
    };
QX_D2XX_ENTRIES(QX_D2XX_INFO)
#undef QX_D2XX_INFO

// The position of the entry point `name` ("FT_Read") in the table, or kD2xxEntryCount when it is
// none of them.
inline std::size_t D2xxIndexOf(const char* name) {
    for (std::size_t i = 0; i < kD2xxEntryCount; ++i) {
        const char* a = kD2xxEntryNames[i];
        const char* b = name;
        while (*a != '\0' && *a == *b) {
            ++a;
            ++b;
        }
        if (*a == *b) {
            return i;
        }
    }
    return kD2xxEntryCount;
}
