// The page's side of the Web Serial backend, as the WebAssembly module imports it: the functions
// that webserial_library.js defines over the page's serial binding (serial.js). Those marked
// "awaits" suspend the module (Asyncify) until the browser answers; the others return at once.
//
// Ports are named by their position in the last refreshed list, open ports by a handle above 0.
// Statuses are D2XX statuses (FT_OK, FT_IO_ERROR, ...).
#pragma once

#include <cstdint>

extern "C" {
// The page's millisecond clock. Awaits a turn of the page's event loop when the module has held
// the page for a while, so that a busy wait of the core does not freeze it.
std::uint32_t qxweb_tick();
// Awaits: refreshes the list of granted ports of the bridge's vendor; returns how many there are.
std::int32_t qxws_refresh();
// The USB vendor and product of listed port `index` as vendor << 16 | product; 0 if unknown.
std::uint32_t qxws_port_id(std::int32_t index);
// The listed port that the user picked (or the only granted one), or -1 for none.
std::int32_t qxws_picked();
// Awaits: opens listed port `index` at 460,800 baud, 8N1, no flow control; the handle, or the
// negated status on failure.
std::int32_t qxws_open(std::int32_t index);
// Awaits: closes the handle.
std::uint32_t qxws_close(std::int32_t handle);
// Read and write time-outs of the handle in ms (0: a read returns what has arrived).
std::uint32_t qxws_set_timeouts(std::int32_t handle, std::uint32_t readMs, std::uint32_t writeMs);
// Awaits: up to `count` bytes into `buffer`, until all have arrived or the read time-out passed.
std::uint32_t qxws_read(std::int32_t handle, void* buffer, std::uint32_t count, std::uint32_t* got);
// Awaits: writes `count` bytes; `written` says how many the port took.
std::uint32_t qxws_write(std::int32_t handle, const void* buffer, std::uint32_t count,
                         std::uint32_t* written);
// Discards what has arrived and not been read (mask FT_PURGE_RX); the transmit side has no queue
// of its own.
std::uint32_t qxws_purge(std::int32_t handle, std::uint32_t mask);
// The bytes that have arrived and not been read.
std::uint32_t qxws_queued(std::int32_t handle, std::uint32_t* rxBytes);
// Why the last failed open failed, when a user can act on it, into `text` of `size` bytes;
// empty otherwise.
void qxws_open_error(char* text, std::uint32_t size);
}
