// The Save As dialog and the file write.
#include "wf_files.h"

#include <commdlg.h>

#include <cstdio>
#include <memory>

namespace wf {

namespace {

std::string SystemMessage(DWORD code) {
    char text[256] = {};
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                         0, text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    if (message.empty()) {
        message = "error " + std::to_string(code);
    }
    return message;
}

struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};

} // namespace

std::string AskSaveFile(HWND owner, const char* title, const char* defaultName) {
    char path[MAX_PATH] = {};
    std::snprintf(path, sizeof path, "%s", defaultName);
    OPENFILENAMEA dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = "Log files (*.log;*.txt)\0*.log;*.txt\0All files (*.*)\0*.*\0";
    dialog.lpstrFile = path;
    dialog.nMaxFile = sizeof path;
    dialog.lpstrTitle = title;
    dialog.lpstrDefExt = "log";
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    return ::GetSaveFileNameA(&dialog) ? std::string(path) : std::string();
}

bool WriteTextFile(const std::string& path, const std::string& text, std::string& error) {
    const HANDLE raw = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE) {
        error = SystemMessage(::GetLastError());
        return false;
    }
    const std::unique_ptr<void, HandleCloser> file(raw);
    DWORD written = 0;
    if (!::WriteFile(raw, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written != text.size()) {
        error = SystemMessage(::GetLastError());
        return false;
    }
    return true;
}

} // namespace wf
