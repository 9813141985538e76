// The recording format: one driver call per line of plain text, written by the recorder of the
// platform layer and read back by the simulator's replay. Both build a call's request through the
// same functions here, so a replayed request compares field by field with the recorded one.
//
// A file is a header line, then call lines and notes ('#' lines, which readers skip):
//
//   # qxflash-record 1 qxflash 1.0.0
//   17 140 0 FT_Write h=1 n=5 data=0202100003 -> 0 written=5
//
// A call line is: sequence number (from 1), start time and duration in milliseconds (the tool's
// tick count, from the start of the recording), the function's name, its request fields,
// "->", the status it returned as a decimal number, and its reply fields. A field is key=value
// with a decimal or 0x-hex number, hex bytes (two lower-case digits a byte, nothing between), or
// a text in double quotes with \" \\ and \xNN escapes. sim/README.md lists every function's
// fields.
#pragma once

#include "d2xx.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qxrecording {

inline constexpr int kFormatVersion = 1;

struct Field {
    std::string key;
    std::string value; // as written in the line: number, hex bytes or quoted text

    bool operator==(const Field& other) const { return key == other.key && value == other.value; }
};

struct Call {
    std::uint32_t seq = 0;
    std::uint32_t timeMs = 0;
    std::uint32_t durationMs = 0;
    std::string function;
    std::vector<Field> request;
    FT_STATUS status = FT_OK;
    std::vector<Field> reply;

    // The value of the first field named `key`, or nullptr.
    const std::string* Reply(const std::string& key) const;
};

// Value encoders.
std::string Number(std::uint64_t value);
std::string HexNumber(std::uint64_t value);
std::string Bytes(const void* data, std::size_t count);
std::string Text(const char* text);

// Value decoders; false when the value is not of that kind.
bool ToNumber(const std::string& value, std::uint64_t& out);
bool ToBytes(const std::string& value, std::vector<std::uint8_t>& out);
bool ToText(const std::string& value, std::string& out);

// The header line (without line break) and its check.
std::string HeaderLine(const std::string& toolVersion);
bool IsHeader(const std::string& line, std::string& error);

// One call line (without line break), and its parser. ParseCall fails with a reason in `error`.
std::string FormatCall(const Call& call);
bool ParseCall(const std::string& line, Call& call, std::string& error);

// A whole recording: the header, then the call lines in order. Notes and blank lines are skipped;
// a line break may be CR LF. Fails with "line N: reason" in `error`.
bool ParseRecording(const std::string& text, std::vector<Call>& calls, std::string& error);

// The requests of the 18 entry points and the optional FT_SetChars, named as the functions are. A
// handle travels as the name that the recorder gave it: "1" for the first handle that an open
// returned, "2" for the next, and "?" for one that no open returned.
namespace request {
Call CreateDeviceInfoList();
Call GetDeviceInfoList(const FT_DWORD* numDevs);
Call Open(int deviceNumber);
Call OpenEx(const void* arg1, FT_DWORD flags);
Call Close(const std::string& handle);
Call Read(const std::string& handle, FT_DWORD bytesToRead);
Call Write(const std::string& handle, const void* buffer, FT_DWORD bytesToWrite);
Call SetBaudRate(const std::string& handle, FT_ULONG baudRate);
Call SetDataCharacteristics(const std::string& handle, FT_UCHAR wordLength, FT_UCHAR stopBits,
                            FT_UCHAR parity);
Call SetTimeouts(const std::string& handle, FT_ULONG readTimeout, FT_ULONG writeTimeout);
Call GetStatus(const std::string& handle);
Call Purge(const std::string& handle, FT_ULONG mask);
Call GetLatencyTimer(const std::string& handle);
Call SetLatencyTimer(const std::string& handle, FT_UCHAR timer);
Call SetUSBParameters(const std::string& handle, FT_ULONG inTransferSize, FT_ULONG outTransferSize);
Call SetEventNotification(const std::string& handle, FT_DWORD mask);
Call GetModemStatus(const std::string& handle);
Call SetFlowControl(const std::string& handle, FT_USHORT flowControl, FT_UCHAR xonChar,
                    FT_UCHAR xoffChar);
// The optional entry.
Call SetChars(const std::string& handle, FT_UCHAR eventChar, FT_UCHAR eventCharEnabled,
              FT_UCHAR errorChar, FT_UCHAR errorCharEnabled);
} // namespace request

// The fields of one device-list entry, in the order in which FT_GetDeviceInfoList's reply
// repeats them: flags, type, id, loc, serial, desc.
void AppendDeviceEntry(std::vector<Field>& reply, const FT_DEVICE_LIST_INFO_NODE& node);
// The entries of a reply, decoded; false when an entry is incomplete or malformed.
bool DeviceEntries(const Call& call, std::vector<FT_DEVICE_LIST_INFO_NODE>& entries);

} // namespace qxrecording
