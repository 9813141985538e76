// The shipped programs' search for FTDI's library: the system folder alone, where FTDI's driver
// installs FTD2XX.DLL. Neither the program's folder nor the current directory is searched, so a
// DLL that someone planted beside a portable copy is never loaded.
#include "driver_search.h"

#include <windows.h>

namespace plat {

std::uint32_t DriverSearchFlags() {
    return LOAD_LIBRARY_SEARCH_SYSTEM32;
}

} // namespace plat
