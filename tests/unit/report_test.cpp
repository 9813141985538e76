// CReport over the string memo and over a memo that records the operations it receives: the
// three write modes and their positions, the edge cases of empty texts and an emptied memo, and
// indifference to where the user left the caret.
#include "CUSB_Flash.h"
#include "Creport.h"
#include "text_memo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Records each operation as text and keeps the length and caret a real memo would have.
class RecordingMemo final : public TMemo {
  public:
    void Clear() override {
        ops.push_back("Clear");
        length_ = caret_ = sel_ = 0;
    }
    void AddLine(const char* text) override {
        ops.push_back(std::string("AddLine(") + text + ")");
        length_ += static_cast<std::int32_t>(std::strlen(text)) + 2;
        caret_ = length_;
        sel_ = 0;
    }
    void SetCaret(std::int32_t position) override {
        ops.push_back("SetCaret(" + std::to_string(position) + ")");
        caret_ = position;
        sel_ = 0;
    }
    void SetSelLength(std::int32_t length) override {
        ops.push_back("SetSelLength(" + std::to_string(length) + ")");
        sel_ = length;
    }
    void ReplaceSel(const char* text) override {
        ops.push_back(std::string("ReplaceSel(") + text + ")");
        const auto n = static_cast<std::int32_t>(std::strlen(text));
        length_ += n - sel_;
        caret_ += n;
        sel_ = 0;
    }
    std::int32_t CaretPos() const override {
        ops.push_back("CaretPos");
        return caret_;
    }

    mutable std::vector<std::string> ops;

  private:
    std::int32_t length_ = 0;
    std::int32_t caret_ = 0;
    std::int32_t sel_ = 0;
};

struct Step {
    const char* text;
    std::uint16_t mode;
    std::int32_t pos;
    std::int32_t tail;
    const char* memoText;
    std::vector<std::string> ops;
};

// The worked example: a line, two appends, a replace of both, and the next line.
const std::vector<Step> kWorkedExample = {
    {"0123456789", rmLine, 12, 0, "0123456789\r\n", {"AddLine(0123456789)", "CaretPos"}},
    {". ", rmAppend, 14, 2, "0123456789. \r\n", {"SetCaret(10)", "ReplaceSel(. )", "SetCaret(14)"}},
    {"OK    ",
     rmAppend,
     20,
     8,
     "0123456789. OK    \r\n",
     {"SetCaret(12)", "ReplaceSel(OK    )", "SetCaret(20)"}},
    {"ERROR ",
     rmReplace,
     18,
     6,
     "0123456789ERROR \r\n",
     {"SetCaret(10)", "SetSelLength(8)", "ReplaceSel(ERROR )", "SetCaret(18)"}},
    {"abcde", rmLine, 25, 0, "0123456789ERROR \r\nabcde\r\n", {"AddLine(abcde)", "CaretPos"}},
};

class ReportTest : public ::testing::Test {
  protected:
    // The position and tail are shared by every CReport: start each test from program start.
    void SetUp() override { ResetProgramState(); }

    plat::TextMemo memo_;
    CReport report_{&memo_};
};

TEST_F(ReportTest, WorkedExampleOnTheTextMemo) {
    for (const Step& step : kWorkedExample) {
        SCOPED_TRACE(step.text);
        report_.Report(step.text, step.mode);
        EXPECT_EQ(ReportPos, step.pos);
        EXPECT_EQ(ReportTail, step.tail);
        EXPECT_EQ(memo_.Text(), step.memoText);
        EXPECT_EQ(memo_.CaretPos(), step.pos);
    }
}

TEST_F(ReportTest, WorkedExampleOperationsPlaceTheCaretBeforeEveryInsertion) {
    RecordingMemo memo;
    CReport report(&memo);
    for (const Step& step : kWorkedExample) {
        SCOPED_TRACE(step.text);
        memo.ops.clear();
        report.Report(step.text, step.mode);
        EXPECT_EQ(memo.ops, step.ops);
        EXPECT_EQ(ReportPos, step.pos);
        EXPECT_EQ(ReportTail, step.tail);
    }
}

// One write and what it must leave: the memo's text, ReportPos and ReportTail (nullptr and -1:
// not looked at after this write).
struct Write {
    const char* text;
    std::uint16_t mode;
    const char* memoText;
    std::int32_t pos;
    std::int32_t tail;
};

struct WriteSequence {
    const char* name;
    std::vector<Write> writes;
};

std::ostream& operator<<(std::ostream& out, const WriteSequence& s) {
    return out << s.name;
}

class ReportSequenceTest : public ReportTest,
                           public ::testing::WithParamInterface<WriteSequence> {};

TEST_P(ReportSequenceTest, LeavesTheTextAndPositions) {
    for (const Write& write : GetParam().writes) {
        SCOPED_TRACE(std::string(write.text) + " mode " + std::to_string(write.mode));
        report_.Report(write.text, write.mode);
        if (write.memoText != nullptr) {
            EXPECT_EQ(memo_.Text(), write.memoText);
        }
        if (write.pos >= 0) {
            EXPECT_EQ(ReportPos, write.pos);
        }
        if (write.tail >= 0) {
            EXPECT_EQ(ReportTail, write.tail);
        }
    }
}

// A mode other than the three writes a new line.
WriteSequence OtherMode(const char* name, std::uint16_t mode) {
    return {name,
            {{"abc", rmLine, nullptr, -1, -1},
             {"de", rmAppend, nullptr, -1, -1},
             {"next", mode, "abcde\r\nnext\r\n", 13, 0}}};
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReportSequenceTest,
    ::testing::Values(
        WriteSequence{
            "ProgressOnSeveralLines",
            {{"Checking link", rmLine, nullptr, -1, -1},
             {" ... ", rmAppend, nullptr, -1, -1},
             {"OK", rmAppend, nullptr, -1, -1},
             {"Erasing sector 1", rmLine, nullptr, -1, -1},
             {" 10%", rmReplace, nullptr, -1, -1},
             {" 50%", rmReplace, nullptr, -1, -1},
             {" done", rmReplace, nullptr, -1, -1},
             {"Writing", rmLine, nullptr, -1, -1},
             {" 7 of 661", rmAppend, nullptr, -1, -1},
             {" failed", rmReplace,
              "Checking link ... OK\r\nErasing sector 1 done\r\nWriting failed\r\n", 61, 7}}},
        OtherMode("Mode3ActsAsNewLine", 3), OtherMode("Mode4ActsAsNewLine", 4),
        OtherMode("ModeFFFFActsAsNewLine", 0xFFFF),
        WriteSequence{"EmptyLineAddsABareLineBreak",
                      {{"a", rmLine, nullptr, -1, -1},
                       {"", rmLine, "a\r\n\r\n", 5, 0},
                       {"b", rmAppend, "a\r\nb\r\n", -1, -1}}},
        WriteSequence{"EmptyAppendInsertsNothing",
                      {{"abc", rmLine, nullptr, -1, -1},
                       {"de", rmAppend, nullptr, -1, -1},
                       {"", rmAppend, "abcde\r\n", 7, 2},
                       {"X", rmReplace, "abcX\r\n", -1, -1}}},
        WriteSequence{"ReplaceRightAfterLineActsAsAppend",
                      {{"Erasing", rmLine, nullptr, -1, -1},
                       {" done", rmReplace, "Erasing done\r\n", 14, 5},
                       {" failed", rmReplace, "Erasing failed\r\n", -1, -1}}},
        WriteSequence{"EmptyReplaceRemovesTheTail",
                      {{"abc", rmLine, nullptr, -1, -1},
                       {"123", rmAppend, nullptr, -1, -1},
                       {"45", rmAppend, nullptr, -1, -1},
                       {"", rmReplace, "abc\r\n", 5, 0},
                       {"x", rmAppend, "abcx\r\n", -1, -1}}}),
    [](const ::testing::TestParamInfo<WriteSequence>& info) { return info.param.name; });

// A log without a memo writes nothing and leaves the shared position and tail alone, whatever
// the mode and the text: the next write on a memo goes on where the log stood.
TEST_F(ReportTest, NoMemoChangesNothingInAnyMode) {
    report_.Report("abc", rmLine);
    report_.Report("de", rmAppend);
    CReport report(nullptr);
    for (const std::uint16_t mode : {rmLine, rmAppend, rmReplace, std::uint16_t{3}}) {
        for (const char* text : {"", "text"}) {
            report.Report(text, mode);
            EXPECT_EQ(ReportPos, 7) << "mode " << mode;
            EXPECT_EQ(ReportTail, 2) << "mode " << mode;
        }
    }
    report_.Report("!", rmReplace);
    EXPECT_EQ(memo_.Text(), "abc!\r\n");
}

// What the log wrote before the memo was emptied behind its back.
struct History {
    const char* name;
    std::vector<std::pair<const char*, std::uint16_t>> writes;
};

std::ostream& operator<<(std::ostream& out, const History& h) {
    return out << h.name;
}

class ReportAfterClearTest : public ReportTest, public ::testing::WithParamInterface<History> {};

// The rmLine that must follow an emptied memo puts the position right, whatever was left.
TEST_P(ReportAfterClearTest, FirstLineSetsThePosition) {
    for (const auto& [text, mode] : GetParam().writes) {
        report_.Report(text, mode);
    }
    memo_.Clear();

    report_.Report("Hello", rmLine);
    EXPECT_EQ(ReportPos, 7);
    EXPECT_EQ(ReportTail, 0);
    report_.Report(" world", rmAppend);
    report_.Report("!", rmAppend);
    report_.Report(" again", rmReplace);
    EXPECT_EQ(memo_.Text(), "Hello again\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Histories, ReportAfterClearTest,
    ::testing::Values(
        History{"Nothing", {}},
        History{"LineAndAppend", {{"earlier output", rmLine}, {" and more", rmAppend}}},
        History{"LongLogWithTail",
                {{"--STEP1--: Looking for 'Orvo REDU2-QX2' USB device ", rmLine},
                 {". . . OK    ", rmAppend},
                 {"--STEP2--: Checking USB data communication . . . . . . . ", rmLine},
                 {"OK    ", rmAppend},
                 {"           > Programming image ", rmLine},
                 {". . . . . . . . . . . . . . . . . . . . . . . . . ", rmAppend}}},
        History{"TailLongerThanTheNewLine",
                {{"x", rmLine}, {"a tail of more than seven characters", rmAppend}}},
        History{"ReplacedTail", {{"abc", rmLine}, {" 10%", rmAppend}, {" done", rmReplace}}},
        History{"EmptyLines", {{"", rmLine}, {"", rmLine}, {"", rmLine}}}),
    [](const ::testing::TestParamInfo<History>& info) { return info.param.name; });

TEST_F(ReportTest, AppendIntoAnEmptyMemoAtProgramStart) {
    RecordingMemo memo;
    CReport report(&memo);
    report.Report("abc", rmAppend);
    EXPECT_EQ(memo.ops,
              (std::vector<std::string>{"SetCaret(0)", "ReplaceSel(abc)", "SetCaret(5)"}));
    EXPECT_EQ(ReportPos, 5);
    EXPECT_EQ(ReportTail, 3);

    ResetProgramState();
    report_.Report("abc", rmAppend);
    EXPECT_EQ(memo_.Text(), "abc");
    EXPECT_EQ(ReportPos, 5);
}

// What the user does to the caret or the selection between two writes.
struct UserAction {
    const char* label;
    std::function<void(plat::TextMemo&)> act;
};

std::ostream& operator<<(std::ostream& out, const UserAction& a) {
    return out << a.label;
}

class ReportUserCaretTest : public ReportTest, public ::testing::WithParamInterface<UserAction> {};

TEST_P(ReportUserCaretTest, ChangesNothing) {
    for (const Step& step : kWorkedExample) {
        SCOPED_TRACE(step.text);
        GetParam().act(memo_);
        report_.Report(step.text, step.mode);
        EXPECT_EQ(memo_.Text(), step.memoText);
        EXPECT_EQ(ReportPos, step.pos);
        EXPECT_EQ(ReportTail, step.tail);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Actions, ReportUserCaretTest,
    ::testing::Values(UserAction{"CaretAtStart", [](plat::TextMemo& m) { m.SetCaret(0); }},
                      UserAction{"CaretInside", [](plat::TextMemo& m) { m.SetCaret(4); }},
                      UserAction{"SelectFromStart",
                                 [](plat::TextMemo& m) {
                                     m.SetCaret(0);
                                     m.SetSelLength(6);
                                 }},
                      UserAction{"SelectAcrossLineBreak",
                                 [](plat::TextMemo& m) {
                                     m.SetCaret(8);
                                     m.SetSelLength(100);
                                 }},
                      UserAction{"CaretPastEnd", [](plat::TextMemo& m) { m.SetCaret(1000); }}),
    [](const ::testing::TestParamInfo<UserAction>& info) { return info.param.label; });

} // namespace
