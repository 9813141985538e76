// QXFLASH_BACKEND: the variable that picks the Linux driver backend, its values, and the check that
// both front ends (qxflash and qxflash-gui) make at start-up, before any device access. A value
// that picks none is a usage error instead of a silent fall-back to the automatic choice.
// Elsewhere the programs always use FTDI's library and never read the variable, so it is not
// checked there.
#pragma once

#include <string>

namespace plat {

inline constexpr const char* kBackendVariable = "QXFLASH_BACKEND";
// The values that pick a backend: FTDI's library alone, the kernel's serial driver alone. Unset
// or empty, the variable leaves the choice to the program.
inline constexpr const char* kBackendLibrary = "d2xx";
inline constexpr const char* kBackendKernel = "kernel";
inline constexpr const char* kBackendValues[] = {kBackendLibrary, kBackendKernel};

#ifdef __linux__
inline constexpr bool kBackendVariableChecked = true;
#else
inline constexpr bool kBackendVariableChecked = false;
#endif

// Whether QXFLASH_BACKEND's value (nullptr when unset) is accepted; when not, `error` receives the
// usage error that names the valid values.
inline bool BackendVariableAccepted(const char* value, std::string& error) {
    if (!kBackendVariableChecked || value == nullptr || *value == '\0') {
        return true;
    }
    std::string valid;
    for (const char* name : kBackendValues) {
        if (name == std::string(value)) {
            return true;
        }
        valid += (valid.empty() ? "" : " or ") + std::string(name);
    }
    error = std::string(kBackendVariable) + "=" + value + " is not a backend: use " + valid +
            ", or leave it unset";
    return false;
}

} // namespace plat
