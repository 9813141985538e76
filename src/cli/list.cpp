// Device listing over the port's bound driver functions.
#include "list.h"

#include "CUSB_Flash.h"
#include "platform.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qxcli {

namespace {

constexpr FT_ULONG kFlagOpened = 1;
// Optional export of a backend that knows the device nodes (absent from FTDI's library).
using PQX_GetDeviceNode = FT_STATUS (*)(FT_DWORD index, char* node, FT_DWORD size);
using PQX_GetEventCharAccess = int (*)(FT_DWORD index);

std::string FieldText(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

std::string Location(std::uint32_t location) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(location));
    return text;
}

} // namespace

bool ListDevices(CUQXport& port, std::vector<DeviceInfo>& devices, std::string& error) {
    devices.clear();
    if (port.LibHandle == nullptr && port.LoadDriver(plat::DriverFileName()) == 0) {
        error = port.ErrorText();
        return false;
    }
    FT_DWORD count = 0;
    const FT_STATUS status = port.FT_CreateDeviceInfoList(&count);
    if (status != FT_OK) {
        char text[CUSBFport::kErrorBufSize];
        std::snprintf(text, sizeof text, CUSBFport::StatusText(status), "(unknown)");
        error = text;
        return false;
    }
    if (count == 0) {
        return true;
    }
    std::vector<FT_DEVICE_LIST_INFO_NODE> nodes(count);
    FT_DWORD filled = count;
    if (port.FT_GetDeviceInfoList(nodes.data(), &filled) != FT_OK) {
        filled = 0;
    }
    filled = std::min(filled, count);
    const auto getNode = reinterpret_cast<PQX_GetDeviceNode>(
        plat::GetProcAddress(port.LibHandle, "QX_GetDeviceNode"));
    const auto getEventChar = reinterpret_cast<PQX_GetEventCharAccess>(
        plat::GetProcAddress(port.LibHandle, "QX_GetEventCharAccess"));
    for (FT_DWORD i = 0; i < filled; ++i) {
        const FT_DEVICE_LIST_INFO_NODE& node = nodes[i];
        DeviceInfo device;
        device.description = FieldText(node.Description, sizeof node.Description);
        device.serial = FieldText(node.SerialNumber, sizeof node.SerialNumber);
        device.location = node.LocId;
        device.opened = (node.Flags & kFlagOpened) != 0;
        for (const char* known : kDeviceDescriptions) {
            device.isUnit = device.isUnit || device.description == known;
        }
        if (getNode != nullptr) {
            char path[256] = {};
            if (getNode(i, path, sizeof path) == FT_OK) {
                device.node = FieldText(path, sizeof path);
            }
        }
        if (getEventChar != nullptr) {
            device.eventChar = getEventChar(i);
        }
        devices.push_back(std::move(device));
    }
    return true;
}

void ReadVersion(CUQXport& port, DeviceInfo& device) {
    if (port.OpenBySerial(device.serial.c_str()) == 0) {
        device.versionError = port.ErrorText();
        return;
    }
    std::uint8_t link[3] = {};
    std::uint8_t record[4] = {};
    if (port.CheckLink(link[0], link[1], link[2]) == 0 ||
        port.ReadFlash(FW_VERSION_ADDR, 4, record) == 0) {
        device.versionError = port.ErrorText();
    } else {
        char text[16];
        std::snprintf(text, sizeof text, "%u.%02X", static_cast<unsigned>(record[2]),
                      static_cast<unsigned>(record[3]));
        device.version = text;
    }
    port.Close();
}

std::string FormatDeviceTable(const std::vector<DeviceInfo>& devices, bool withVersions) {
    if (devices.empty()) {
        return "No FTDI device found.\n";
    }
    const bool withNodes = std::any_of(devices.begin(), devices.end(),
                                       [](const DeviceInfo& d) { return !d.node.empty(); });
    const bool withEventChar = std::any_of(devices.begin(), devices.end(),
                                           [](const DeviceInfo& d) { return d.eventChar == 0; });
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> header{"DESCRIPTION", "SERIAL", "LOCATION"};
    if (withNodes) {
        header.push_back("TTY");
    }
    if (withEventChar) {
        header.push_back("EVENT CHAR");
    }
    header.push_back("UNIT");
    if (withVersions) {
        header.push_back("VERSION");
    }
    rows.push_back(header);
    for (const DeviceInfo& d : devices) {
        std::vector<std::string> row{d.description, d.serial, Location(d.location)};
        if (withNodes) {
            row.push_back(d.node.empty() ? "-" : d.node);
        }
        if (withEventChar) {
            row.push_back(d.eventChar == 1   ? "yes"
                          : d.eventChar == 0 ? "no access: low latency"
                                             : "-");
        }
        row.push_back(d.isUnit ? (d.opened ? "yes (in use)" : "yes") : "no");
        if (withVersions) {
            row.push_back(!d.isUnit ? "-" : !d.version.empty() ? "v" + d.version : d.versionError);
        }
        rows.push_back(std::move(row));
    }
    std::vector<std::size_t> widths(header.size(), 0);
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], row[c].size());
        }
    }
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) {
                line += std::string(widths[c] - row[c].size() + 2, ' ');
            }
        }
        text += line + "\n";
    }
    return text;
}

std::string DevicesToJson(const std::vector<DeviceInfo>& devices, bool withVersions) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const DeviceInfo& d : devices) {
        nlohmann::ordered_json item;
        item["description"] = d.description;
        item["serial"] = d.serial;
        item["location"] = d.location;
        item["tty"] =
            d.node.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(d.node);
        item["event_char"] = d.eventChar < 0 ? nlohmann::ordered_json(nullptr)
                                             : nlohmann::ordered_json(d.eventChar == 1);
        item["unit"] = d.isUnit;
        item["in_use"] = d.opened;
        if (withVersions && d.isUnit) {
            item["version"] = d.version.empty() ? nlohmann::ordered_json(nullptr)
                                                : nlohmann::ordered_json(d.version);
            item["error"] = d.versionError;
        }
        list.push_back(std::move(item));
    }
    nlohmann::ordered_json document;
    document["devices"] = std::move(list);
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

} // namespace qxcli
