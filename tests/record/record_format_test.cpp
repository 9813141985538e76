// The recording format: values, call lines and whole files, written and read back, and the
// reasons that a malformed file is refused with.
#include "record_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qxrecording::Call;

TEST(RecordValues, TextsSurviveTheRoundTrip) {
    const std::string texts[] = {"", "KVR Vantor Voro", "quote \" and backslash \\",
                                 "tab\tnewline\ncr\r del\x7f high\xc3\xa9", "-> arrow = equals"};
    for (const std::string& text : texts) {
        const std::string encoded = qxrecording::Text(text.c_str());
        EXPECT_EQ(encoded.find_first_of(std::string("\n\r\t", 3)), std::string::npos) << encoded;
        std::string decoded;
        ASSERT_TRUE(qxrecording::ToText(encoded, decoded)) << encoded;
        EXPECT_EQ(decoded, text);
    }
    EXPECT_EQ(qxrecording::Text("a\"b\\c\x01"), "\"a\\\"b\\\\c\\x01\"");
}

TEST(RecordValues, NumbersAndBytes) {
    std::uint64_t number = 0;
    EXPECT_TRUE(qxrecording::ToNumber(qxrecording::Number(460800), number));
    EXPECT_EQ(number, 460800U);
    EXPECT_EQ(qxrecording::HexNumber(0x4036001), "0x4036001");
    EXPECT_TRUE(qxrecording::ToNumber("0x4036001", number));
    EXPECT_EQ(number, 0x4036001U);
    EXPECT_EQ(qxrecording::Bytes("\x02\x0e\xff", 3), "020eff");
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(qxrecording::ToBytes("020eFF", bytes));
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x02, 0x0E, 0xFF}));
    EXPECT_TRUE(qxrecording::ToBytes("", bytes));
    EXPECT_TRUE(bytes.empty());

    for (const char* bad : {"", "12a", "0x", "-1", "99999999999999999999999"}) {
        EXPECT_FALSE(qxrecording::ToNumber(bad, number)) << bad;
    }
    for (const char* bad : {"0", "0g", "02 0e"}) {
        EXPECT_FALSE(qxrecording::ToBytes(bad, bytes)) << bad;
    }
    std::string text;
    for (const char* bad : {"", "\"", "abc", "\"a\"b\"", "\"\\\"", "\"\\x4\"", "\"\\q\""}) {
        EXPECT_FALSE(qxrecording::ToText(bad, text)) << bad;
    }
}

TEST(RecordLines, CallLinesReadBackAsWritten) {
    const char* lines[] = {
        "1 0 11 FT_CreateDeviceInfoList -> 0 n=1",
        "2 11 0 FT_GetDeviceInfoList n=1 -> 0 n=1 flags=0 type=5 id=0x4036001 loc=0x1011 "
        "serial=\"QXS00001\" desc=\"KVR Vantor Voro\"",
        "3 11 0 FT_OpenEx arg=\"KVR Vantor Voro\" flags=2 -> 0 h=1",
        "9 426 0 FT_Write h=1 n=5 data=0202100003 -> 0 written=5",
        "10 426 6000 FT_Read h=1 n=4 -> 0 got=0 data=",
        "11 426 0 FT_Read h=? n=4 -> 1",
    };
    for (const char* line : lines) {
        Call call;
        std::string error;
        ASSERT_TRUE(qxrecording::ParseCall(line, call, error)) << line << ": " << error;
        EXPECT_EQ(qxrecording::FormatCall(call), line);
    }

    Call call;
    std::string error;
    ASSERT_TRUE(qxrecording::ParseCall(lines[1], call, error)) << error;
    EXPECT_EQ(call.seq, 2U);
    EXPECT_EQ(call.timeMs, 11U);
    EXPECT_EQ(call.function, "FT_GetDeviceInfoList");
    ASSERT_EQ(call.request.size(), 1U);
    EXPECT_EQ(call.request[0], (qxrecording::Field{"n", "1"}));
    std::vector<FT_DEVICE_LIST_INFO_NODE> entries;
    ASSERT_TRUE(qxrecording::DeviceEntries(call, entries));
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].ID, 0x4036001U);
    EXPECT_EQ(entries[0].LocId, 0x1011U);
    EXPECT_STREQ(entries[0].SerialNumber, "QXS00001");
    EXPECT_STREQ(entries[0].Description, "KVR Vantor Voro");
}

TEST(RecordLines, RequestsOfTheEntryPoints) {
    const std::uint8_t frame[] = {0x02, 0x02, 0x10, 0x00, 0x03};
    FT_DWORD room = 3;
    const std::pair<Call, const char*> cases[] = {
        {qxrecording::request::GetDeviceInfoList(&room), "FT_GetDeviceInfoList n=3"},
        {qxrecording::request::GetDeviceInfoList(nullptr), "FT_GetDeviceInfoList"},
        {qxrecording::request::OpenEx("QXS00001", FT_OPEN_BY_SERIAL_NUMBER),
         "FT_OpenEx arg=\"QXS00001\" flags=1"},
        {qxrecording::request::OpenEx(reinterpret_cast<void*>(std::uintptr_t{0x1011}),
                                      FT_OPEN_BY_LOCATION),
         "FT_OpenEx arg=0x1011 flags=4"},
        {qxrecording::request::Write("1", frame, sizeof frame), "FT_Write h=1 n=5 data=0202100003"},
        {qxrecording::request::SetDataCharacteristics("2", 8, 0, 0),
         "FT_SetDataCharacteristics h=2 bits=8 stop=0 parity=0"},
        {qxrecording::request::SetFlowControl("1", 0x100, 0x11, 0x13),
         "FT_SetFlowControl h=1 flow=256 xon=17 xoff=19"},
    };
    for (const auto& [call, expected] : cases) {
        const std::string line = qxrecording::FormatCall(call);
        EXPECT_EQ(line.substr(6, line.find(" ->") - 6), expected);
    }
}

struct MalformedCase {
    const char* text;
    const char* error;
};

TEST(RecordFiles, MalformedFilesAreRefusedWithTheLine) {
    const std::string header = "# qxflash-record 1 qxflash 1.0.0\n";
    const MalformedCase cases[] = {
        {"", "line 1: the file is empty"},
        {"1 0 0 FT_Close h=1 -> 0\n",
         "line 1: not a qxflash recording (no '# qxflash-record' header)"},
        {"# qxflash-record 2 qxflash 9.0.0\n", "line 1: format version '2' is not 1"},
        {"+1 0 0 FT_Close h=1\n",
         "line 2: a call line is: seq time duration function fields -> status fields"},
        {"+1 0 0 FT_Close h=1 -> ok\n", "line 2: status 'ok' is not a number"},
        {"+1 0 x FT_Close h=1 -> 0\n",
         "line 2: sequence number, time and duration must be numbers"},
        {"+# note\n\n2 0 0 FT_Close h=1 -> 0\n", "line 4: call 2 out of order, expected 1"},
        {"+1 0 0 FT_OpenEx arg=\"KVR -> 0\n", "line 2: unterminated text"},
        {"+1 0 0 FT_Close h1 -> 0\n", "line 2: 'h1' is not key=value"},
    };
    for (const MalformedCase& c : cases) {
        std::string text = c.text;
        if (!text.empty() && text[0] == '+') {
            text = header + text.substr(1);
        }
        std::vector<Call> calls;
        std::string error;
        EXPECT_FALSE(qxrecording::ParseRecording(text, calls, error)) << text;
        EXPECT_EQ(error, c.error) << text;
    }
}

TEST(RecordFiles, NotesBlankLinesAndCrLfAreSkipped) {
    const std::string text = "# qxflash-record 1 qxflash 1.0.0\r\n"
                             "# load \"libftd2xx.so\" ok\r\n"
                             "\r\n"
                             "1 0 0 FT_CreateDeviceInfoList -> 0 n=1\r\n"
                             "2 0 0 FT_Close h=1 -> 0";
    std::vector<Call> calls;
    std::string error;
    ASSERT_TRUE(qxrecording::ParseRecording(text, calls, error)) << error;
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(qxrecording::FormatCall(calls[0]), "1 0 0 FT_CreateDeviceInfoList -> 0 n=1");
    EXPECT_EQ(qxrecording::FormatCall(calls[1]), "2 0 0 FT_Close h=1 -> 0");
}

} // namespace
