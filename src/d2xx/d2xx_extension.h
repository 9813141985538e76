// What a built-in driver module offers beyond the D2XX entry points, as one typed interface: the
// platform layer hands it out for a loaded module that has it (plat::DriverExtension), and nullptr
// for a library from the system's loader, which has none. FTDI's library knows nothing of it.
//
// Calls come from the thread that uses the module; an implementation that other threads also
// reach guards its own state. Further abilities of the backends are added here as methods.
#pragma once

#include "d2xx.h"

#include <string>

namespace d2xx {

class Extension {
  public:
    // Why the module's last failed open failed, as one message line that fits the port's
    // 120-byte error text, when a user can act on it (permissions, a program holding the unit);
    // "" otherwise.
    virtual std::string OpenError() = 0;

    // The device node (the tty) of record `index` of the last FT_GetDeviceInfoList, into `node`
    // of `size` bytes: FT_OK; FT_DEVICE_NOT_FOUND when that record has no node;
    // FT_INSUFFICIENT_RESOURCES when the node does not fit; FT_INVALID_PARAMETER for no room.
    virtual FT_STATUS DeviceNode(FT_DWORD index, char* node, FT_DWORD size) = 0;

    // Whether FT_SetChars can set the event character of record `index` of the last
    // FT_GetDeviceInfoList: 1 when it can, 0 when this process lacks the access (the port then
    // stays on its latency timer), -1 for a record the module does not serve.
    virtual int EventCharAccess(FT_DWORD index) = 0;

    virtual ~Extension() = default;

  protected:
    Extension() = default;
    Extension(const Extension&) = default;
    Extension& operator=(const Extension&) = default;
};

} // namespace d2xx
