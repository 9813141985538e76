// The log memo on a multi-line EDIT control. The control's own positions, in which a CR LF line
// break counts two, are the log's positions, so every memo operation maps onto one selection
// message of the control.
//
// A step of the update runs for seconds inside one idle call and writes the log as it goes.
// After each write the memo repaints itself and peeks at the message queue without removing
// anything: the dots show while the step runs, and Windows sees the program alive and never
// marks the window "Not Responding", while input still waits until the step is over.
//
// The memo also gives its whole text for saving, and hands the control's context-menu request
// (the right button, Shift+F10, the menu key) to its owner instead of the control's own menu.
#pragma once

#include "memo.h"

#include <windows.h>

#include <functional>
#include <string>

namespace wf {

class EditMemo final : public TMemo {
  public:
    // `edit` is a multi-line EDIT control that outlives the memo.
    explicit EditMemo(HWND edit);
    ~EditMemo() override;
    EditMemo(const EditMemo&) = delete;
    EditMemo& operator=(const EditMemo&) = delete;

    void Clear() override;
    void AddLine(const char* text) override;
    void SetCaret(std::int32_t position) override;
    void SetSelLength(std::int32_t length) override;
    void ReplaceSel(const char* text) override;
    std::int32_t CaretPos() const override;

    // The log as the control holds it, lines ending in CR LF.
    std::string Text() const;

    // Receives the context-menu request with its screen point; (-1, -1) when it came from the
    // keyboard. Without a handler the control shows its own menu.
    std::function<void(POINT)> OnContextMenu;

  private:
    void Written() const;
    static LRESULT CALLBACK Subclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR id, DWORD_PTR self);

    HWND edit_;
};

} // namespace wf
