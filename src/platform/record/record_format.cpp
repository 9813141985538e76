// Writing and reading the recording format's lines and values.
#include "record_format.h"

#include "version_record.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

namespace qxrecording {

namespace {

// Turns calls to the FT_ device library into lines of text and back. Builders in the request
// namespace give a call its function name and request fields, and FormatCall writes it as
// sequence, time, duration, name and request fields, then an arrow, the status and the reply
// fields. ParseRecording goes the other way: it checks the header, splits the remaining lines into
// tokens through ParseCall and insists on an unbroken sequence. Field values are kept as text in
// both directions; Number, HexNumber, Bytes and Text encode them, and ToNumber, ToBytes and ToText
// decode them, so each pair must change together.
constexpr const char* kMagic = "# qxflash-record ";
constexpr const char* kArrow = "->";

using qxversion::HexDigit;

// Splits a line at blanks, keeping a quoted text (with its escapes) inside one token.
bool Tokenize(const std::string& line, std::vector<std::string>& tokens, std::string& error) {
    tokens.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        std::string token;
        bool quoted = false;
        // A blank ends the token only outside quotes, so arg="a b" n=1 gives two tokens, the first
        // still carrying its quotes and escapes for ToText to undo later.
        while (i < line.size() && (quoted || line[i] != ' ')) {
            const char c = line[i++];
            token += c;
            if (c == '"') {
                quoted = !quoted;
            } else if (quoted && c == '\\' && i < line.size()) {
                // The character after a backslash is taken along unseen, so an escaped quote
                // doesn't end the quoted text.
                token += line[i++];
            }
        }
        // Still quoted here means the line ran out before the closing quote.
        if (quoted) {
            error = "unterminated text";
            return false;
        }
        tokens.push_back(std::move(token));
    }
    return true;
}

// Splits at the first equals sign, so a value may contain more of them. An empty key is refused
// but an empty value is accepted, which the data field of a write without a buffer needs.
bool ParseField(const std::string& token, Field& field, std::string& error) {
    const std::size_t equals = token.find('=');
    if (equals == std::string::npos || equals == 0) {
        error = "'" + token + "' is not key=value";
        return false;
    }
    field.key = token.substr(0, equals);
    field.value = token.substr(equals + 1);
    return true;
}

// Values beyond 32 bits are refused instead of truncated: 4294967295 passes, 4294967296 fails. The
// output is untouched on failure.
bool ParseUint32(const std::string& token, std::uint32_t& out) {
    std::uint64_t value = 0;
    if (!ToNumber(token, value) || value > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    out = static_cast<std::uint32_t>(value);
    return true;
}

// Fills in just the name and the request; sequence, times, status and reply keep the defaults of
// Call for the caller to set.
Call Make(const char* function, std::vector<Field> fields) {
    Call call;
    call.function = function;
    call.request = std::move(fields);
    return call;
}

} // namespace

// Returns the first match, or null when the key is absent. Keys can repeat: a reply listing
// several devices has one "serial" per device, and this finds the first device's; DeviceEntries
// reads the whole list. The pointer refers into this call's reply, so it's valid only while that
// vector stays unchanged.
const std::string* Call::Reply(const std::string& key) const {
    for (const Field& field : reply) {
        if (field.key == key) {
            return &field.value;
        }
    }
    return nullptr;
}

std::string Number(std::uint64_t value) {
    return std::to_string(value);
}

std::string HexNumber(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIx64, value);
    return text;
}

// Two lower-case digits per byte, high half first and without separators: the bytes 10 and 255
// become 0aff. A count of zero gives an empty string and reads nothing.
std::string Bytes(const void* data, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}

// The result is quoted and purely printable ASCII, so it can't break a line or, thanks to the
// quotes, be split at a blank. A newline becomes \x0a, while a blank stays as it is. The input
// must be non-null and end in NUL.
std::string Text(const char* text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char* p = text; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            out += "\\x";
            out += kDigits[c >> 4];
            out += kDigits[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

// Reads decimal, or hexadecimal after a lower-case 0x. A bare "0x" is too short to count as
// hexadecimal and then fails on the x as a decimal digit. The output is written only on success.
bool ToNumber(const std::string& value, std::uint64_t& out) {
    if (value.empty()) {
        return false;
    }
    const bool hex = value.size() > 2 && value[0] == '0' && value[1] == 'x';
    const std::uint64_t base = hex ? 16 : 10;
    std::uint64_t result = 0;
    for (std::size_t i = hex ? 2 : 0; i < value.size(); ++i) {
        const int digit = HexDigit(value[i]);
        // The limit is tested before multiplying, because the unsigned result would wrap silently.
        // In decimal, 1844674407370955161 may still be followed by a 5, which gives exactly the
        // 64-bit maximum; with a 6 the right side drops to 1844674407370955160 and the number is
        // refused.
        if (digit < 0 || static_cast<std::uint64_t>(digit) >= base ||
            result >
                (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(digit)) / base) {
            return false;
        }
        result = result * base + static_cast<unsigned>(digit);
    }
    out = result;
    return true;
}

// Reverses Bytes: "1f" gives 1 * 16 + 15 = 31. An empty value is valid and yields no bytes,
// whereas an odd number of digits is refused. After a bad digit the output holds the bytes decoded
// so far, so use it only when the result is true.
bool ToBytes(const std::string& value, std::vector<std::uint8_t>& out) {
    if (value.size() % 2 != 0) {
        return false;
    }
    out.clear();
    out.reserve(value.size() / 2);
    for (std::size_t i = 0; i < value.size(); i += 2) {
        const int high = HexDigit(value[i]);
        const int low = HexDigit(value[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        out.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return true;
}

// Reverses Text and accepts just the escapes that Text writes: quote, backslash and \x with two
// digits. On failure the output may hold part of the text.
bool ToText(const std::string& value, std::string& out) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
        return false;
    }
    out.clear();
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
        const char c = value[i];
        // Quotes inside the text must be escaped, so a bare one here is malformed.
        if (c == '"') {
            return false;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        // The last character is the closing quote, so a backslash directly before it has nothing
        // to escape.
        if (i + 2 >= value.size()) {
            return false;
        }
        const char escaped = value[++i];
        if (escaped == '"' || escaped == '\\') {
            out += escaped;
        } else if (escaped == 'x' && i + 3 < value.size() && HexDigit(value[i + 1]) >= 0 &&
                   HexDigit(value[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(value[i + 1]) * 16 + HexDigit(value[i + 2]));
            // Steps over the two digits; the loop's own increment then moves past the second. In
            // "\x0a" the x is at index 2 and the digits at 3 and 4, and the bound above keeps the
            // closing quote at 5 from being taken as a digit.
            i += 2;
        } else {
            return false;
        }
    }
    return true;
}

std::string HeaderLine(const std::string& toolVersion) {
    return std::string(kMagic) + Number(kFormatVersion) + " qxflash " + toolVersion;
}

bool IsHeader(const std::string& line, std::string& error) {
    const std::size_t magic = std::strlen(kMagic);
    if (line.compare(0, magic, kMagic) != 0) {
        error = "not a qxflash recording (no '# qxflash-record' header)";
        return false;
    }
    const std::size_t end = line.find(' ', magic);
    // The version ends at the next blank, or at the end of the line if there is none. It is
    // compared as text, so "01" doesn't match 1, and whatever follows it, such as the tool
    // version, isn't checked.
    const std::string version = line.substr(magic, end == std::string::npos ? end : end - magic);
    if (version != Number(kFormatVersion)) {
        error = "format version '" + version + "' is not " + Number(kFormatVersion);
        return false;
    }
    return true;
}

// Values go in unescaped, so they must already be encoded: a blank outside quotes would split the
// field when ParseCall reads it back. A call without fields looks like "1 0 5
// FT_CreateDeviceInfoList -> 0".
std::string FormatCall(const Call& call) {
    std::string line = Number(call.seq) + ' ' + Number(call.timeMs) + ' ' +
                       Number(call.durationMs) + ' ' + call.function;
    for (const Field& field : call.request) {
        line += ' ' + field.key + '=' + field.value;
    }
    line += ' ';
    line += kArrow;
    line += ' ' + Number(call.status);
    for (const Field& field : call.reply) {
        line += ' ' + field.key + '=' + field.value;
    }
    return line;
}

bool ParseCall(const std::string& line, Call& call, std::string& error) {
    std::vector<std::string> tokens;
    if (!Tokenize(line, tokens, error)) {
        return false;
    }
    // Finds the first token that is exactly the arrow. An arrow inside a quoted value doesn't
    // match, since its token also holds the key and the quotes.
    std::size_t arrow = 0;
    while (arrow < tokens.size() && tokens[arrow] != kArrow) {
        ++arrow;
    }
    // The first four tokens are fixed, so the arrow can't come before index 4, and a status must
    // follow it. Without an arrow the index equals the token count, which the last condition
    // catches. The shortest valid line therefore has six tokens.
    if (tokens.size() < 4 || arrow < 4 || arrow + 1 >= tokens.size()) {
        error = "a call line is: seq time duration function fields -> status fields";
        return false;
    }
    // Collected in a local and moved out at the end, so a failed parse leaves the caller's call
    // unchanged.
    Call parsed;
    std::uint32_t status = 0;
    if (!ParseUint32(tokens[0], parsed.seq) || !ParseUint32(tokens[1], parsed.timeMs) ||
        !ParseUint32(tokens[2], parsed.durationMs)) {
        error = "sequence number, time and duration must be numbers";
        return false;
    }
    if (!ParseUint32(tokens[arrow + 1], status)) {
        error = "status '" + tokens[arrow + 1] + "' is not a number";
        return false;
    }
    parsed.status = status;
    parsed.function = tokens[3];
    // The arrow's position decides where a field belongs: before it to the request, after the
    // status to the reply.
    for (std::size_t i = 4; i < tokens.size(); ++i) {
        if (i == arrow || i == arrow + 1) {
            continue;
        }
        Field field;
        if (!ParseField(tokens[i], field, error)) {
            return false;
        }
        (i < arrow ? parsed.request : parsed.reply).push_back(std::move(field));
    }
    call = std::move(parsed);
    return true;
}

// Stops at the first faulty line and names it in the error; the calls read before it remain in the
// vector. A last line without a newline is accepted.
bool ParseRecording(const std::string& text, std::vector<Call>& calls, std::string& error) {
    calls.clear();
    std::size_t start = 0;
    std::uint32_t lineNumber = 0;
    bool headerSeen = false;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        // Drops the carriage return of a Windows line end, which would otherwise stick to the last
        // value.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::string reason;
        if (!headerSeen) {
            if (!IsHeader(line, reason)) {
                error = "line 1: " + reason;
                return false;
            }
            headerSeen = true;
            continue;
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        Call call;
        if (!ParseCall(line, call, reason)) {
            error = "line " + Number(lineNumber) + ": " + reason;
            return false;
        }
        // Sequence numbers start at 1 and rise by one, so a gap, a duplicate or a swapped line is
        // refused. After two calls, only 3 is accepted.
        if (call.seq != calls.size() + 1) {
            error = "line " + Number(lineNumber) + ": call " + Number(call.seq) +
                    " out of order, expected " + Number(calls.size() + 1);
            return false;
        }
        calls.push_back(std::move(call));
    }
    if (!headerSeen) {
        error = "line 1: the file is empty";
        return false;
    }
    return true;
}

namespace request {

Call CreateDeviceInfoList() {
    return Make("FT_CreateDeviceInfoList", {});
}

// A null count pointer leaves the field out, which keeps it distinct from a count of zero, written
// as n=0.
Call GetDeviceInfoList(const FT_DWORD* numDevs) {
    if (numDevs == nullptr) {
        return Make("FT_GetDeviceInfoList", {});
    }
    return Make("FT_GetDeviceInfoList", {{"n", Number(*numDevs)}});
}

// Uses std::to_string because the index is signed: through Number, -1 would become
// 18446744073709551615.
Call Open(int deviceNumber) {
    return Make("FT_Open", {{"index", std::to_string(deviceNumber)}});
}

Call OpenEx(const void* arg1, FT_DWORD flags) {
    std::string arg;
    // When opening by location, the pointer argument carries the location number itself and must
    // not be dereferenced, so it is written in hexadecimal. Null is written the same way, as 0x0;
    // otherwise the argument is read as NUL-terminated text.
    if (flags == FT_OPEN_BY_LOCATION || arg1 == nullptr) {
        arg = HexNumber(reinterpret_cast<std::uintptr_t>(arg1));
    } else {
        arg = Text(static_cast<const char*>(arg1));
    }
    return Make("FT_OpenEx", {{"arg", arg}, {"flags", Number(flags)}});
}

Call Close(const std::string& handle) {
    return Make("FT_Close", {{"h", handle}});
}

Call Read(const std::string& handle, FT_DWORD bytesToRead) {
    return Make("FT_Read", {{"h", handle}, {"n", Number(bytesToRead)}});
}

// The byte count is recorded even when the buffer is null; the data field is then empty. Otherwise
// the buffer must hold at least that many bytes.
Call Write(const std::string& handle, const void* buffer, FT_DWORD bytesToWrite) {
    return Make("FT_Write",
                {{"h", handle},
                 {"n", Number(bytesToWrite)},
                 {"data", buffer != nullptr ? Bytes(buffer, bytesToWrite) : std::string()}});
}

Call SetBaudRate(const std::string& handle, FT_ULONG baudRate) {
    return Make("FT_SetBaudRate", {{"h", handle}, {"baud", Number(baudRate)}});
}

Call SetDataCharacteristics(const std::string& handle, FT_UCHAR wordLength, FT_UCHAR stopBits,
                            FT_UCHAR parity) {
    return Make("FT_SetDataCharacteristics", {{"h", handle},
                                              {"bits", Number(wordLength)},
                                              {"stop", Number(stopBits)},
                                              {"parity", Number(parity)}});
}

Call SetTimeouts(const std::string& handle, FT_ULONG readTimeout, FT_ULONG writeTimeout) {
    return Make("FT_SetTimeouts",
                {{"h", handle}, {"read", Number(readTimeout)}, {"write", Number(writeTimeout)}});
}

Call GetStatus(const std::string& handle) {
    return Make("FT_GetStatus", {{"h", handle}});
}

Call Purge(const std::string& handle, FT_ULONG mask) {
    return Make("FT_Purge", {{"h", handle}, {"mask", Number(mask)}});
}

Call GetLatencyTimer(const std::string& handle) {
    return Make("FT_GetLatencyTimer", {{"h", handle}});
}

Call SetLatencyTimer(const std::string& handle, FT_UCHAR timer) {
    return Make("FT_SetLatencyTimer", {{"h", handle}, {"timer", Number(timer)}});
}

Call SetUSBParameters(const std::string& handle, FT_ULONG inTransferSize,
                      FT_ULONG outTransferSize) {
    return Make("FT_SetUSBParameters",
                {{"h", handle}, {"in", Number(inTransferSize)}, {"out", Number(outTransferSize)}});
}

Call SetEventNotification(const std::string& handle, FT_DWORD mask) {
    return Make("FT_SetEventNotification", {{"h", handle}, {"mask", Number(mask)}});
}

Call GetModemStatus(const std::string& handle) {
    return Make("FT_GetModemStatus", {{"h", handle}});
}

// Number widens the character arguments to integers, so an XON character of 0x11 is recorded as
// 17, not as a raw control byte.
Call SetFlowControl(const std::string& handle, FT_USHORT flowControl, FT_UCHAR xonChar,
                    FT_UCHAR xoffChar) {
    return Make("FT_SetFlowControl", {{"h", handle},
                                      {"flow", Number(flowControl)},
                                      {"xon", Number(xonChar)},
                                      {"xoff", Number(xoffChar)}});
}

Call SetChars(const std::string& handle, FT_UCHAR eventChar, FT_UCHAR eventCharEnabled,
              FT_UCHAR errorChar, FT_UCHAR errorCharEnabled) {
    return Make("FT_SetChars", {{"h", handle},
                                {"event", Number(eventChar)},
                                {"event_on", Number(eventCharEnabled)},
                                {"error", Number(errorChar)},
                                {"error_on", Number(errorCharEnabled)}});
}

} // namespace request

// Appends six fields in the order that DeviceEntries expects; changing the order or a key here
// means changing its key table too.
void AppendDeviceEntry(std::vector<Field>& reply, const FT_DEVICE_LIST_INFO_NODE& node) {
    // The texts are bounded by their arrays even when the library left no NUL in them.
    const std::string serial(node.SerialNumber,
                             strnlen(node.SerialNumber, sizeof node.SerialNumber));
    const std::string description(node.Description,
                                  strnlen(node.Description, sizeof node.Description));
    reply.push_back({"flags", Number(node.Flags)});
    reply.push_back({"type", Number(node.Type)});
    reply.push_back({"id", HexNumber(node.ID)});
    reply.push_back({"loc", HexNumber(node.LocId)});
    reply.push_back({"serial", Text(serial.c_str())});
    reply.push_back({"desc", Text(description.c_str())});
}

// Rebuilds the device list from groups of six fields. A reply without any "flags" field counts as
// an empty list and succeeds. On failure the entries finished so far stay in the output.
bool DeviceEntries(const Call& call, std::vector<FT_DEVICE_LIST_INFO_NODE>& entries) {
    static constexpr const char* kKeys[] = {"flags", "type", "id", "loc", "serial", "desc"};
    static constexpr std::size_t kPerEntry = sizeof kKeys / sizeof kKeys[0];
    entries.clear();
    std::size_t first = 0;
    // Skips fields that come before the first device, such as a count.
    while (first < call.reply.size() && call.reply[first].key != kKeys[0]) {
        ++first;
    }
    for (std::size_t i = first; i < call.reply.size(); i += kPerEntry) {
        // Fewer than six fields remain, so the last device is incomplete.
        if (i + kPerEntry > call.reply.size()) {
            return false;
        }
        std::uint64_t numbers[4] = {};
        std::string serial;
        std::string description;
        for (std::size_t k = 0; k < kPerEntry; ++k) {
            const Field& field = call.reply[i + k];
            if (field.key != kKeys[k]) {
                return false;
            }
            // The first four keys are numbers, limited to 32 bits before the casts below; index 4
            // is the serial number and index 5 the description.
            const bool ok = k < 4 ? ToNumber(field.value, numbers[k]) && numbers[k] <= 0xFFFFFFFFU
                                  : ToText(field.value, k == 4 ? serial : description);
            if (!ok) {
                return false;
            }
        }
        FT_DEVICE_LIST_INFO_NODE node{};
        node.Flags = static_cast<FT_ULONG>(numbers[0]);
        node.Type = static_cast<FT_ULONG>(numbers[1]);
        node.ID = static_cast<FT_ULONG>(numbers[2]);
        node.LocId = static_cast<FT_DWORD>(numbers[3]);
        // Cuts a text that is too long for its array and still ends it with a NUL.
        std::snprintf(node.SerialNumber, sizeof node.SerialNumber, "%s", serial.c_str());
        std::snprintf(node.Description, sizeof node.Description, "%s", description.c_str());
        entries.push_back(node);
    }
    return true;
}

} // namespace qxrecording
