// The check of QXFLASH_BACKEND that the Linux programs (qxflash and qxflash-gui) make at start-up,
// before any device access. The variable picks the driver backend; a value that picks none is a
// usage error instead of a silent fall-back to the automatic choice. Elsewhere the programs always
// use FTDI's library and never read the variable, so it is not checked there.
#pragma once

#include <string>

namespace qxcli {

// The values that pick a backend: FTDI's library alone, the kernel's serial driver alone. Unset
// or empty, the variable leaves the choice to the program.
inline constexpr const char* kBackendValues[] = {"d2xx", "kernel"};

#ifdef __linux__
inline constexpr bool kBackendVariableChecked = true;
#else
inline constexpr bool kBackendVariableChecked = false;
#endif

// The usage error for QXFLASH_BACKEND's value (nullptr when unset), or "" when it is accepted.
inline std::string BackendVariableError(const char* value) {
    if (!kBackendVariableChecked || value == nullptr || *value == '\0') {
        return "";
    }
    std::string valid;
    for (const char* name : kBackendValues) {
        if (name == std::string(value)) {
            return "";
        }
        valid += (valid.empty() ? "" : " or ") + std::string(name);
    }
    return "QXFLASH_BACKEND=" + std::string(value) + " is not a backend: use " + valid +
           ", or leave it unset";
}

} // namespace qxcli
