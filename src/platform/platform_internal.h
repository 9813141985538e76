// Declarations shared between the portable and the platform-specific parts of the layer.
#pragma once

#include "platform.h"

#include <cstdint>

namespace plat {
// The operating system's own millisecond tick count.
std::uint32_t SystemTickCount();
} // namespace plat
