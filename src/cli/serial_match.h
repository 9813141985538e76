// What to tell the user when --serial named no connected unit: the units that are connected and,
// when one of them differs only in letter case or in one character, that one. Serial numbers
// still match exactly; this only words the failure.
#pragma once

#include <string>
#include <vector>

namespace qxcli {

// The connected unit whose serial number is closest to `wanted`: the same letters in another
// case first, then one character added, dropped or changed. "" when none is that close; never
// `wanted` itself.
std::string CloseSerial(const std::string& wanted, const std::vector<std::string>& connected);

// "no unit with serial number 'qc'; connected units: QA, QC; did you mean 'QC'? (serial numbers
// match exactly)"; "" when no unit is connected. A unit that is listed with the very serial number
// asked for and still could not be opened is named as such, with no hint.
std::string SerialNotFoundAdvice(const std::string& wanted,
                                 const std::vector<std::string>& connected);

} // namespace qxcli
