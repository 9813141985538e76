// Saving a text to a file the user picks: the system's Save As dialog and the write itself.
#pragma once

#include <windows.h>

#include <string>

namespace wf {

// Asks for a file to save in, starting at `defaultName`; "" when the user cancels.
std::string AskSaveFile(HWND owner, const char* title, const char* defaultName);

// Writes `text` into `path` as it is, replacing the file; false with `error` when it can't.
bool WriteTextFile(const std::string& path, const std::string& text, std::string& error);

} // namespace wf
