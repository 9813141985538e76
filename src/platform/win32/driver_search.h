// Where the Windows programs look for FTDI's driver library. Each program links exactly one of
// the two definitions: driver_search_system.cpp (the programs that are shipped: the system folder
// only) or driver_search_beside.cpp (the Wine tests' copies, which load the simulated driver
// from their own folder).
#pragma once

#include <cstdint>

namespace plat {
// The LOAD_LIBRARY_SEARCH_* flags for LoadLibraryEx.
std::uint32_t DriverSearchFlags();
} // namespace plat
