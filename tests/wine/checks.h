// The check table of the Windows black-box tests: one output line per check ("ok" or "FAIL"
// with what was seen), and a closing line "N passed, N failed".
#pragma once

#include <string>
#include <vector>

namespace wt {

using Lines = std::vector<std::string>;

class Checks {
  public:
    // Records one check; `detail` says what was seen when it failed.
    bool Expect(bool ok, const std::string& name, const std::string& detail = {});
    bool ExpectEqual(const std::string& actual, const std::string& expected,
                     const std::string& name);
    bool ExpectEqual(long long actual, long long expected, const std::string& name);
    // Compares line lists and names the first line that differs.
    bool ExpectLines(const std::vector<std::string>& actual,
                     const std::vector<std::string>& expected, const std::string& name);
    // Prints the closing line; the process exit status (0 only when nothing failed).
    int Finish() const;

  private:
    int passed_ = 0;
    int failed_ = 0;
};

// Splits at '\n' (a preceding '\r' belongs to the break); a final break ends the last line.
std::vector<std::string> SplitLines(const std::string& text);

} // namespace wt
