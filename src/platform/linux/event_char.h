// The bridge's event character through the kernel backend. ftdi_sio has no ioctl for it, but
// the chip takes FTDI's SET_EVENT_CHAR vendor request on its USB device node (usbdevfs): a vendor
// request needs no claimed interface, so ftdi_sio keeps the port and its own settings. The node
// needs write access, which the packaged udev rule grants to the user at the seat.
#pragma once

#include "d2xx.h"

#include <cstdint>
#include <string>

namespace plat::tty {

// Sends SET_EVENT_CHAR (request 6, value 0x100 | character when enabled) to the port that
// `channel` names (0 for a one-port chip, else the port's number + 1). FT_OK when the chip took
// it; FT_DEVICE_NOT_FOUND without a node, FT_INSUFFICIENT_RESOURCES without the access,
// FT_IO_ERROR when the request failed.
FT_STATUS SetEventChar(const std::string& usbNode, std::uint16_t channel, std::uint8_t character,
                       bool enabled);

// Whether this process may send the request: the node is there and writable.
bool CanSetEventChar(const std::string& usbNode);

} // namespace plat::tty
