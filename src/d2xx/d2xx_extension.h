// What a built-in driver module offers beyond the D2XX entry points, as one typed interface: the
// platform layer hands it out for a loaded module that has it (plat::DriverExtension), and nullptr
// for a library from the system's loader, which has none. FTDI's library knows nothing of it.
//
// Calls come from the thread that uses the module; an implementation that other threads also
// reach guards its own state. Further abilities of the backends are added here as methods.
#pragma once

#include "d2xx.h"

#include <cstdint>
#include <string>

namespace d2xx {

// Why an open failed, where a user can act on it.
enum class OpenErrorKind : std::uint8_t {
    None,             // no such reason: the open's status says all there is
    PermissionDenied, // this process may not open the device node
    Held,             // another program holds the device node
};

// Whether FT_SetChars can set a listed device's event character.
enum class EventChar : std::uint8_t {
    Unknown,  // no built-in backend serves the device
    Settable, // it can
    NoAccess, // this process lacks the access: the port stays on its latency timer
};

// A failed open's reason as values; the port words it.
struct OpenError {
    OpenErrorKind kind = OpenErrorKind::None;
    std::string node; // the device node that could not be opened
    int error = 0;    // the system's error number of the failed open, where there was one
};

class Extension {
  public:
    // Why the module's last failed open failed, when a user can act on it (permissions, a
    // program holding the unit); kind None otherwise.
    virtual OpenError LastOpenError() = 0;

    // The device node (the tty) of record `index` of the last FT_GetDeviceInfoList, into `node`
    // of `size` bytes: FT_OK; FT_DEVICE_NOT_FOUND when that record has no node;
    // FT_INSUFFICIENT_RESOURCES when the node does not fit; FT_INVALID_PARAMETER for no room.
    virtual FT_STATUS DeviceNode(FT_DWORD index, char* node, FT_DWORD size) = 0;

    // Whether FT_SetChars can set the event character of record `index` of the last
    // FT_GetDeviceInfoList (Unknown for a record the module does not serve).
    virtual EventChar EventCharAccess(FT_DWORD index) = 0;

    // The whole serial number of record `index` of the last FT_GetDeviceInfoList, into `serial`
    // of `size` bytes: the record's 16-byte field holds only the first 15 bytes of a longer one.
    // FT_OK; FT_DEVICE_NOT_FOUND for a record the module does not serve;
    // FT_INSUFFICIENT_RESOURCES when it does not fit; FT_NOT_SUPPORTED where the module's records
    // are whole.
    virtual FT_STATUS SerialNumber(FT_DWORD /*index*/, char* /*serial*/, FT_DWORD /*size*/) {
        return FT_NOT_SUPPORTED;
    }

    virtual ~Extension() = default;

  protected:
    Extension() = default;
    Extension(const Extension&) = default;
    Extension& operator=(const Extension&) = default;
};

} // namespace d2xx
