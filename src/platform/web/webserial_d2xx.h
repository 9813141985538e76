// The D2XX entry points over Web Serial, as the browser's one built-in driver module.
//
// What a browser gives differs from FTDI's driver: the device list holds the ports the page has
// been granted whose USB vendor is FTDI's, with no product string and no serial number. An open
// by description therefore opens the port that the user picked; the link check that follows still
// refuses a device that is not a unit. An open sets the line up as the port needs it (460,800
// baud, 8N1, no flow control) and the setters of rate and framing check their values; the
// latency timer, the event character and the USB transfer sizes cannot be set from a browser and
// succeed without effect. A port that is pulled out answers every call with FT_IO_ERROR.
#pragma once

namespace plat::web {

// The file name that the registry serves with this module.
inline constexpr const char* kDriverName = "webserial";

} // namespace plat::web
