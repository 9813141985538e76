// The checks of the Windows black-box tests, on top of GoogleTest: each failed check is a test
// failure that says what was seen; each returns whether it held, so that a test can skip what
// depends on it.
#pragma once

#include <string>
#include <vector>

namespace wt {

using Lines = std::vector<std::string>;

// `detail` says what was seen when it failed.
bool Expect(bool ok, const std::string& name, const std::string& detail = {});
bool ExpectEqual(const std::string& actual, const std::string& expected, const std::string& name);
bool ExpectEqual(long long actual, long long expected, const std::string& name);
// Compares line lists and names the first line that differs.
bool ExpectLines(const std::vector<std::string>& actual, const std::vector<std::string>& expected,
                 const std::string& name);

// Splits at '\n' (a preceding '\r' belongs to the break); a final break ends the last line.
std::vector<std::string> SplitLines(const std::string& text);

} // namespace wt
