// Our own declarations of the FTDI D2XX driver interface: the types, status codes, constants,
// the device-list record and the 18 entry points that the port binds at run time.
//
// They follow the library's binary interface: DWORD and ULONG are 32-bit unsigned on Windows and
// on Linux x86-64; a handle is a pointer; the functions use the platform's C calling convention,
// which is __stdcall on 32-bit Windows. The tool never links these functions: the port looks them
// up by name, and the simulator defines them.
#pragma once

#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define FTAPI __stdcall
#else
#define FTAPI
#endif

#if defined(_WIN32)
#define FTEXPORT __declspec(dllexport)
#else
#define FTEXPORT __attribute__((visibility("default")))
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

// The entry points, in the order in which the port looks them up.
using PFT_CreateDeviceInfoList = FT_STATUS(FTAPI*)(FT_DWORD* numDevs);
using PFT_GetDeviceInfoList = FT_STATUS(FTAPI*)(FT_DEVICE_LIST_INFO_NODE* list, FT_DWORD* numDevs);
using PFT_Open = FT_STATUS(FTAPI*)(int deviceNumber, FT_HANDLE* handle);
using PFT_OpenEx = FT_STATUS(FTAPI*)(void* arg1, FT_DWORD flags, FT_HANDLE* handle);
using PFT_Close = FT_STATUS(FTAPI*)(FT_HANDLE handle);
using PFT_Read = FT_STATUS(FTAPI*)(FT_HANDLE handle, void* buffer, FT_DWORD bytesToRead,
                                   FT_DWORD* bytesReturned);
using PFT_Write = FT_STATUS(FTAPI*)(FT_HANDLE handle, void* buffer, FT_DWORD bytesToWrite,
                                    FT_DWORD* bytesWritten);
using PFT_SetBaudRate = FT_STATUS(FTAPI*)(FT_HANDLE handle, FT_ULONG baudRate);
using PFT_SetDataCharacteristics = FT_STATUS(FTAPI*)(FT_HANDLE handle, FT_UCHAR wordLength,
                                                     FT_UCHAR stopBits, FT_UCHAR parity);
using PFT_SetTimeouts = FT_STATUS(FTAPI*)(FT_HANDLE handle, FT_ULONG readTimeout,
                                          FT_ULONG writeTimeout);
using PFT_GetStatus = FT_STATUS(FTAPI*)(FT_HANDLE handle, FT_DWORD* rxBytes, FT_DWORD* txBytes,
                                        FT_DWORD* eventStatus);
using PFT_Purge = FT_STATUS(FTAPI*)(FT_HANDLE handle, FT_ULONG mask);
using PFT_GetLatencyTimer = FT_STATUS(FTAPI*)(FT_HANDLE handle, FT_UCHAR* timer);
using PFT_SetLatencyTimer = FT_STATUS(FTAPI*)(FT_HANDLE handle, FT_UCHAR timer);
using PFT_SetUSBParameters = FT_STATUS(FTAPI*)(FT_HANDLE handle, FT_ULONG inTransferSize,
                                               FT_ULONG outTransferSize);
using PFT_SetEventNotification = FT_STATUS(FTAPI*)(FT_HANDLE handle, FT_DWORD mask, void* param);
using PFT_GetModemStatus = FT_STATUS(FTAPI*)(FT_HANDLE handle, FT_ULONG* modemStatus);
using PFT_SetFlowControl = FT_STATUS(FTAPI*)(FT_HANDLE handle, FT_USHORT flowControl,
                                             FT_UCHAR xonChar, FT_UCHAR xoffChar);

// The names of the entry points, in the order the port binds them.
inline constexpr const char* kD2xxEntryNames[] = {
    "FT_CreateDeviceInfoList",
    "FT_GetDeviceInfoList",
    "FT_Open",
    "FT_OpenEx",
    "FT_Close",
    "FT_Read",
    "FT_Write",
    "FT_SetBaudRate",
    "FT_SetDataCharacteristics",
    "FT_SetTimeouts",
    "FT_GetStatus",
    "FT_Purge",
    "FT_GetLatencyTimer",
    "FT_SetLatencyTimer",
    "FT_SetUSBParameters",
    "FT_SetEventNotification",
    "FT_GetModemStatus",
    "FT_SetFlowControl",
};

// An optional entry point: bound when the library has it; the port goes on without it.
using PFT_SetChars = FT_STATUS(FTAPI*)(FT_HANDLE handle, FT_UCHAR eventChar,
                                       FT_UCHAR eventCharEnabled, FT_UCHAR errorChar,
                                       FT_UCHAR errorCharEnabled);
inline constexpr const char* kD2xxOptionalEntryNames[] = {"FT_SetChars"};

// Declarations for a library that provides the entry points (the simulator, test fakes).
extern "C" {
FTEXPORT FT_STATUS FTAPI FT_CreateDeviceInfoList(FT_DWORD* numDevs);
FTEXPORT FT_STATUS FTAPI FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, FT_DWORD* numDevs);
FTEXPORT FT_STATUS FTAPI FT_Open(int deviceNumber, FT_HANDLE* handle);
FTEXPORT FT_STATUS FTAPI FT_OpenEx(void* arg1, FT_DWORD flags, FT_HANDLE* handle);
FTEXPORT FT_STATUS FTAPI FT_Close(FT_HANDLE handle);
FTEXPORT FT_STATUS FTAPI FT_Read(FT_HANDLE handle, void* buffer, FT_DWORD bytesToRead,
                                 FT_DWORD* bytesReturned);
FTEXPORT FT_STATUS FTAPI FT_Write(FT_HANDLE handle, void* buffer, FT_DWORD bytesToWrite,
                                  FT_DWORD* bytesWritten);
FTEXPORT FT_STATUS FTAPI FT_SetBaudRate(FT_HANDLE handle, FT_ULONG baudRate);
FTEXPORT FT_STATUS FTAPI FT_SetDataCharacteristics(FT_HANDLE handle, FT_UCHAR wordLength,
                                                   FT_UCHAR stopBits, FT_UCHAR parity);
FTEXPORT FT_STATUS FTAPI FT_SetTimeouts(FT_HANDLE handle, FT_ULONG readTimeout,
                                        FT_ULONG writeTimeout);
FTEXPORT FT_STATUS FTAPI FT_GetStatus(FT_HANDLE handle, FT_DWORD* rxBytes, FT_DWORD* txBytes,
                                      FT_DWORD* eventStatus);
FTEXPORT FT_STATUS FTAPI FT_Purge(FT_HANDLE handle, FT_ULONG mask);
FTEXPORT FT_STATUS FTAPI FT_GetLatencyTimer(FT_HANDLE handle, FT_UCHAR* timer);
FTEXPORT FT_STATUS FTAPI FT_SetLatencyTimer(FT_HANDLE handle, FT_UCHAR timer);
FTEXPORT FT_STATUS FTAPI FT_SetUSBParameters(FT_HANDLE handle, FT_ULONG inTransferSize,
                                             FT_ULONG outTransferSize);
FTEXPORT FT_STATUS FTAPI FT_SetEventNotification(FT_HANDLE handle, FT_DWORD mask, void* param);
FTEXPORT FT_STATUS FTAPI FT_GetModemStatus(FT_HANDLE handle, FT_ULONG* modemStatus);
FTEXPORT FT_STATUS FTAPI FT_SetFlowControl(FT_HANDLE handle, FT_USHORT flowControl,
                                           FT_UCHAR xonChar, FT_UCHAR xoffChar);
FTEXPORT FT_STATUS FTAPI FT_SetChars(FT_HANDLE handle, FT_UCHAR eventChar,
                                     FT_UCHAR eventCharEnabled, FT_UCHAR errorChar,
                                     FT_UCHAR errorCharEnabled);
}
