// Declarations shared between the portable and the platform-specific parts of the layer.
#pragma once

#include "platform.h"

#include <cstdint>

namespace plat {
// The operating system's own millisecond tick count.
std::uint32_t SystemTickCount();

// The operating system's own library loading, beneath the recorder (library.cpp).
LibraryHandle SystemLoadLibrary(const char* fileName);
Procedure SystemGetProcAddress(LibraryHandle library, const char* name);
void SystemFreeLibrary(LibraryHandle library);
} // namespace plat
