// The shape of a well-formed log: every line is one of the procedure's texts (a step line or a
// detail line with its progress dots and result, a notice, an empty line, or one of the messages
// of the port, the frames and the controller), every "ERROR " is followed by its reason, and the
// closing line, if present, is the last line.
#pragma once

#include <string>
#include <vector>

namespace qxfuzz {

// Empty when the log is well formed, else what is wrong with which line.
std::string CheckLog(const std::vector<std::string>& lines);

// True for the message lines that a failing port, frame or controller operation writes.
bool IsMessage(const std::string& line);

} // namespace qxfuzz
