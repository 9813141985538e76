// EDIT-control memo.
#include "wf_memo.h"

#include <commctrl.h>

#include <algorithm>
#include <string>

namespace wf {

namespace {
constexpr UINT_PTR kSubclassId = 1;
} // namespace

EditMemo::EditMemo(HWND edit) : edit_(edit) {
    // 0 lifts the control's text limit to the largest the system allows.
    ::SendMessageA(edit_, EM_SETLIMITTEXT, 0, 0);
    ::SetWindowSubclass(edit_, &EditMemo::Subclass, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
}

EditMemo::~EditMemo() {
    if (::IsWindow(edit_)) {
        ::RemoveWindowSubclass(edit_, &EditMemo::Subclass, kSubclassId);
    }
}

LRESULT CALLBACK EditMemo::Subclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                    UINT_PTR, DWORD_PTR self) {
    auto* memo = reinterpret_cast<EditMemo*>(self);
    if (message == WM_CONTEXTMENU && memo->OnContextMenu) {
        const POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        memo->OnContextMenu(at);
        return 0;
    }
    return ::DefSubclassProc(window, message, wParam, lParam);
}

std::string EditMemo::Text() const {
    std::string text(static_cast<std::size_t>(::GetWindowTextLengthA(edit_)) + 1, '\0');
    const int copied = ::GetWindowTextA(edit_, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(std::max(copied, 0)));
    return text;
}

void EditMemo::Clear() {
    ::SetWindowTextA(edit_, "");
    Written();
}

void EditMemo::AddLine(const char* text) {
    const int end = ::GetWindowTextLengthA(edit_);
    ::SendMessageA(edit_, EM_SETSEL, static_cast<WPARAM>(end), static_cast<LPARAM>(end));
    const std::string line = std::string(text) + "\r\n";
    ::SendMessageA(edit_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line.c_str()));
    Written();
}

void EditMemo::SetCaret(std::int32_t position) {
    // -1 would mean "drop the selection" to the control; the log's positions start at 0.
    position = std::max<std::int32_t>(position, 0);
    ::SendMessageA(edit_, EM_SETSEL, static_cast<WPARAM>(position), static_cast<LPARAM>(position));
}

void EditMemo::SetSelLength(std::int32_t length) {
    const std::int32_t start = CaretPos();
    length = std::max<std::int32_t>(length, 0);
    ::SendMessageA(edit_, EM_SETSEL, static_cast<WPARAM>(start),
                   static_cast<LPARAM>(start + length));
}

void EditMemo::ReplaceSel(const char* text) {
    ::SendMessageA(edit_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
    Written();
}

std::int32_t EditMemo::CaretPos() const {
    DWORD start = 0;
    DWORD end = 0;
    ::SendMessageA(edit_, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                   reinterpret_cast<LPARAM>(&end));
    return static_cast<std::int32_t>(start);
}

void EditMemo::Written() const {
    ::UpdateWindow(edit_);
    MSG message{};
    ::PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
}

} // namespace wf
