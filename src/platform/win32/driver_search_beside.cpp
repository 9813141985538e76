// The Wine tests' search for the driver library: the program's own folder first (where the test
// stage puts the simulated FTD2XX.DLL), then the system folder; the current directory never.
// Only the test copies of the programs link this.
#include "driver_search.h"

#include <windows.h>

namespace plat {

std::uint32_t DriverSearchFlags() {
    return LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
}

} // namespace plat
