// qxflash --list: the FTDI devices that the driver sees, which of them are units this tool
// updates, and (with --versions) each unit's firmware version, read without changing anything.
#pragma once

#include "Cuqxport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qxcli {

struct DeviceInfo {
    std::string description;
    std::string serial;
    std::uint32_t location = 0;
    std::string node;    // tty node when the backend can name it, else empty
    bool opened = false; // held open (by this or another program)
    bool isUnit = false; // its description is one that the tool opens
    bool picked = false; // the unit that a run without --serial opens (UnitAnOpenPicks)
    // Whether the tool can set the bridge's event character (kernel backend: access to the USB
    // device node; without it replies wait for the latency timer).
    d2xx::EventChar eventChar = d2xx::EventChar::Unknown;
    std::string version; // with --versions: "1.10", as the unit's version record says; empty
                         // when not read
    std::string versionError;
    Failure versionFailure = Failure::None; // why the version could not be read
};

// Enumerates through `port`'s driver (loading it if needed). False on a driver failure, with
// the port's message in `error`; no device is not a failure.
bool ListDevices(CUQXport& port, std::vector<DeviceInfo>& devices, std::string& error);

// Reads the unit's version record through the core (ReadUnitVersion): fills version, or
// versionError and versionFailure.
void ReadVersion(CUQXport& port, DeviceInfo& device);

// A table for people: one row per device; the node column only when some device has a node, the
// event-character column only when the tool can't set it on some device. A version is marked as
// the record's ("v1.20 (record)"): only --check proves the image; a unit that another program
// holds shows "in use".
std::string FormatDeviceTable(const std::vector<DeviceInfo>& devices, bool withVersions);
// The same as one JSON document.
std::string DevicesToJson(const std::vector<DeviceInfo>& devices, bool withVersions);

} // namespace qxcli
