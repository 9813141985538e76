// The log memo as the report log sees it: five operations on a read-only multi-line text, plus
// emptying it. Each front end adapts its own text control to this interface.
//
// Positions count characters from the start of the whole text, and a line break counts as two
// positions (carriage return and line feed), whatever the control stores internally.
#pragma once

#include <cstdint>

class TMemo {
  public:
    virtual ~TMemo() = default;

    // Empties the whole text.
    virtual void Clear() = 0;
    // Appends `text` as a new last line followed by a line break; the caret ends after it.
    virtual void AddLine(const char* text) = 0;
    // Puts the caret at `position` with nothing selected.
    virtual void SetCaret(std::int32_t position) = 0;
    // Selects `length` characters from the caret onward.
    virtual void SetSelLength(std::int32_t length) = 0;
    // Replaces the selection (or inserts at the caret) with `text`; the caret ends after it.
    virtual void ReplaceSel(const char* text) = 0;
    // The start of the current selection.
    virtual std::int32_t CaretPos() const = 0;

  protected:
    TMemo() = default;
    TMemo(const TMemo&) = default;
    TMemo& operator=(const TMemo&) = default;
    TMemo(TMemo&&) = default;
    TMemo& operator=(TMemo&&) = default;
};
