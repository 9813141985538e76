// The memo adapter over QPlainTextEdit against the string-backed reference memo: the same
// operations must give the same text and the same positions, with a line break counting twice.
#include "CUSB_Flash.h"
#include "Creport.h"
#include "loop_helpers.h"
#include "text_memo.h"
#include "vcl/MemoAdapter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

std::string LogText(const QPlainTextEdit& edit) {
    std::string text = edit.toPlainText().toStdString();
    std::string log;
    for (const char c : text) {
        if (c == '\n') {
            log += "\r\n";
        } else {
            log += c;
        }
    }
    return log;
}

// One memo operation; `expectCaret` asks to compare CaretPos after it.
struct Op {
    enum Kind { kClear, kAddLine, kSetCaret, kSetSelLength, kReplaceSel } kind;
    std::int32_t value = 0;
    const char* text = "";
};

void Apply(TMemo& memo, const Op& op) {
    switch (op.kind) {
    case Op::kClear:
        memo.Clear();
        break;
    case Op::kAddLine:
        memo.AddLine(op.text);
        break;
    case Op::kSetCaret:
        memo.SetCaret(op.value);
        break;
    case Op::kSetSelLength:
        memo.SetSelLength(op.value);
        break;
    case Op::kReplaceSel:
        memo.ReplaceSel(op.text);
        break;
    }
}

Op Clear() {
    return {Op::kClear};
}
Op Add(const char* text) {
    return {Op::kAddLine, 0, text};
}
Op Caret(std::int32_t position) {
    return {Op::kSetCaret, position};
}
Op Select(std::int32_t length) {
    return {Op::kSetSelLength, length};
}
Op Replace(const char* text) {
    return {Op::kReplaceSel, 0, text};
}

struct SequenceCase {
    const char* name;
    std::vector<Op> ops;
};

void PrintTo(const SequenceCase& c, std::ostream* out) {
    *out << c.name;
}

class MemoAgainstReference : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(MemoAgainstReference, SameTextAndCaretAfterEveryOperation) {
    plat::TextMemo reference;
    QPlainTextEdit edit;
    vcl::TMemoAdapter adapter(edit);
    int step = 0;
    for (const Op& op : GetParam().ops) {
        Apply(reference, op);
        Apply(adapter, op);
        ++step;
        ASSERT_EQ(LogText(edit), reference.Text()) << "after operation " << step;
        ASSERT_EQ(adapter.CaretPos(), reference.CaretPos()) << "after operation " << step;
        ASSERT_EQ(vcl::LogLength(*edit.document()),
                  static_cast<std::int32_t>(reference.Text().size()))
            << "after operation " << step;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, MemoAgainstReference,
    ::testing::Values(
        SequenceCase{"LinesPutTheCaretAfterTheirBreak", {Add("alpha"), Add(""), Add("gamma")}},
        SequenceCase{"CaretOnEveryPositionOfThreeLines",
                     {Add("ab"), Add("cde"), Add("f"), Caret(0), Caret(1), Caret(2), Caret(4),
                      Caret(5), Caret(7), Caret(9), Caret(10), Caret(12), Caret(13)}},
        SequenceCase{"CaretOutsideTheTextIsClamped",
                     {Add("ab"), Add("cd"), Caret(-5), Caret(9), Caret(1000), Caret(INT32_MAX)}},
        SequenceCase{"InsertAtTheEndOfALaterLine",
                     {Add("one"), Add("two"), Caret(8), Replace(". "), Caret(10), Replace("OK")}},
        SequenceCase{"ReplaceASelectionWithinALine",
                     {Add("one"), Add("two . . "), Caret(5), Select(6), Replace("done"), Caret(6),
                      Select(3), Replace("")}},
        SequenceCase{"SelectionAcrossALineBreakJoinsTheLines",
                     {Add("ab"), Add("cd"), Add("ef"), Caret(1), Select(5), Replace("X")}},
        SequenceCase{"SelectionLengthIsClampedToTheText",
                     {Add("ab"), Add("cd"), Caret(5), Select(100), Replace("Z"), Caret(2),
                      Select(-3), Replace("-")}},
        SequenceCase{
            "InsertedTextMayCarryLineBreaks",
            {Add("ab"), Caret(1), Replace("x\r\ny"), Add("last"), Caret(9), Replace("\r\n")}},
        SequenceCase{"ClearStartsOver",
                     {Add("ab"), Add("cd"), Caret(4), Clear(), Add("new"), Caret(2)}},
        SequenceCase{"TextWithoutFinalBreakThenANewLine",
                     {Add("ab"), Caret(4), Replace("tail"), Add("next"), Caret(8)}}),
    [](const auto& info) { return std::string(info.param.name); });

// The log itself, written through CReport: appended dots and replaced tails land at the same
// positions on both memos.
TEST(MemoAdapterLog, ReportWritesMatchTheReferenceMemo) {
    const auto write = [](TMemo& memo) {
        ResetProgramState();
        CReport log(&memo);
        log.Report("--STEP1--: first ", rmLine);
        for (int dot = 0; dot < 5; ++dot) {
            log.Report(". ", rmAppend);
        }
        log.Report("OK    ", rmAppend);
        log.Report("", rmLine);
        log.Report("           > Programming image ", rmLine);
        log.Report("10%", rmAppend);
        log.Report("20%", rmReplace);
        log.Report("done", rmReplace);
        log.Report("--STEP2--: second", rmLine);
        log.Report("ERROR ", rmAppend);
    };
    plat::TextMemo reference;
    write(reference);
    const std::int32_t referencePos = ReportPos;

    QPlainTextEdit edit;
    vcl::TMemoAdapter adapter(edit);
    write(adapter);
    EXPECT_EQ(LogText(edit), reference.Text());
    EXPECT_EQ(ReportPos, referencePos);
    EXPECT_EQ(adapter.CaretPos(), reference.CaretPos());
}

// The conversion itself on "ab|cd|" (two lines, each with its break), where the log counts
// a b CR LF c d CR LF and the document a b SEP c d SEP.
struct PositionCase {
    std::int32_t log;
    int document;
};

void PrintTo(const PositionCase& c, std::ostream* out) {
    *out << c.log << " -> " << c.document;
}

class LogToDocument : public ::testing::TestWithParam<PositionCase> {};

TEST_P(LogToDocument, MapsPositionsAndClampsOutsideTheText) {
    QTextDocument document;
    document.setPlainText("ab\ncd\n");
    EXPECT_EQ(vcl::ToDocumentPosition(document, GetParam().log), GetParam().document);
}

INSTANTIATE_TEST_SUITE_P(Table, LogToDocument,
                         ::testing::Values(PositionCase{-1, 0}, PositionCase{0, 0},
                                           PositionCase{2, 2},
                                           // between CR and LF: before the break
                                           PositionCase{3, 2}, PositionCase{4, 3},
                                           PositionCase{6, 5}, PositionCase{7, 5},
                                           PositionCase{8, 6}, PositionCase{9, 6},
                                           PositionCase{INT32_MAX, 6}));

TEST(DocumentToLog, EveryBreakBeforeAPositionCountsTwice) {
    QTextDocument document;
    document.setPlainText("ab\ncd\n");
    const std::vector<std::int32_t> expected = {0, 1, 2, 4, 5, 6, 8};
    for (int position = 0; position < static_cast<int>(expected.size()); ++position) {
        EXPECT_EQ(vcl::ToLogPosition(document, position), expected[position]) << position;
    }
    EXPECT_EQ(vcl::ToLogPosition(document, 99), 8);
    EXPECT_EQ(vcl::LogLength(document), 8);
}

// Counts paint events that reach a widget.
class PaintCounter : public QObject {
  public:
    explicit PaintCounter(QWidget& widget) { widget.installEventFilter(this); }
    int paints = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
};

// Each write paints the log at once, and only paints: a click that arrives during the write
// waits in the queue until the write has returned.
TEST(MemoAdapterRepaint, EveryWritePaintsWithoutHandlingInput) {
    QWidget window;
    window.resize(400, 300);
    QPlainTextEdit edit(&window);
    edit.setGeometry(0, 0, 400, 250);
    QPushButton button("Start", &window);
    button.setGeometry(0, 260, 80, 25);
    window.show();
    QCoreApplication::processEvents();

    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&clicks] { ++clicks; });
    PaintCounter counter(*edit.viewport());
    vcl::TMemoAdapter adapter(edit);

    bool posted = false;
    QObject::connect(edit.document(), &QTextDocument::contentsChanged, [&] {
        if (!posted) {
            posted = true;
            qttest::PostClick(button);
        }
    });

    const std::vector<std::function<void()>> writes = {
        [&] { adapter.AddLine("--STEP1--: Looking "); },
        [&] {
            adapter.SetCaret(19);
            adapter.ReplaceSel(". ");
        },
        [&] { adapter.Clear(); },
    };
    for (const auto& write : writes) {
        const int before = counter.paints;
        write();
        EXPECT_GT(counter.paints, before);
        EXPECT_EQ(clicks, 0);
    }
    EXPECT_TRUE(posted);
    QCoreApplication::processEvents();
    EXPECT_EQ(clicks, 1);
}

} // namespace
