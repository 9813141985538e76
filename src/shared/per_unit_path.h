// Small helpers that the simulator and the front ends share, header-only and free of any layer.
#pragma once

#include <string>

namespace qxshared {

// The file of one unit among several: `path` with "-" and the unit's name before the file
// name's extension ("flash.bin" and "QA" give "flash-QA.bin"), or at the end when the name has
// none (a leading dot starts no extension). An empty path stays empty: no file.
inline std::string PerUnitPath(const std::string& path, const std::string& unit) {
    if (path.empty()) {
        return path;
    }
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= nameStart) {
        return path + "-" + unit;
    }
    return path.substr(0, dot) + "-" + unit + path.substr(dot);
}

} // namespace qxshared
