// Helpers for the simulator's tests: environment cleaning and small frame builders (the scratch
// folder comes from the shared test support).
#pragma once

#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qxtest {

// Request frames as the tool builds them.
inline std::vector<std::uint8_t> RequestFrame(std::uint8_t code,
                                              const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> frame = {0x02, code,
                                       static_cast<std::uint8_t>(0x10 | (payload.size() >> 8)),
                                       static_cast<std::uint8_t>(payload.size() & 0xFF)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.push_back(0x03);
    return frame;
}
inline std::vector<std::uint8_t> LinkRequest() {
    return RequestFrame(2, {});
}
inline std::vector<std::uint8_t> ReadRequest(std::uint32_t address, std::uint32_t count) {
    return RequestFrame(
        4, {static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(count - 1)});
}
inline std::vector<std::uint8_t> WriteRequest(std::uint32_t address,
                                              const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> payload = {
        static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
        static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(data.size() - 1)};
    payload.insert(payload.end(), data.begin(), data.end());
    return RequestFrame(3, payload);
}
inline std::vector<std::uint8_t> EraseRequest(std::uint32_t address) {
    return RequestFrame(5, {static_cast<std::uint8_t>(address >> 16),
                            static_cast<std::uint8_t>(address >> 8),
                            static_cast<std::uint8_t>(address)});
}

// Removes every QXSIM_* variable, so a developer's shell cannot change what a test sees.
inline void ClearSimEnvironment() {
    for (const char* name :
         {"QXSIM_DEVICES", "QXSIM_FLASH", "QXSIM_FLASH_FILE", "QXSIM_FAULTS", "QXSIM_TIMING",
          "QXSIM_BRIDGE", "QXSIM_STATS", "QXSIM_UNITS", "QXSIM_PLUG", "QXSIM_PLUG_ORIGIN"}) {
#if defined(_WIN32)
        _putenv_s(name, "");
#else
        unsetenv(name);
#endif
    }
}

} // namespace qxtest
