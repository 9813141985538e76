// Device listing through the port, and the list as a table and as JSON.
#include "list.h"

#include "CUSB_Flash.h"
#include "report.h"
#include "table.h"
#include "visible_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qxcli {

namespace {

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
    std::vector<CUSBFport::ListedDevice> listed;
    if (port.ListDevices(listed) == 0) {
        error = port.ErrorText();
        return false;
    }
    for (const CUSBFport::ListedDevice& entry : listed) {
        const FT_DEVICE_LIST_INFO_NODE& node = entry.record;
        DeviceInfo device;
        device.description = FieldText(node.Description, sizeof node.Description);
        device.serial = entry.serial;
        device.location = node.LocId;
        device.opened = (node.Flags & FT_FLAGS_OPENED) != 0;
        for (const char* known : kDeviceDescriptions) {
            device.isUnit = device.isUnit || device.description == known;
        }
        device.node = entry.node;
        device.eventChar = entry.eventChar;
        devices.push_back(std::move(device));
    }
    return true;
}

void ReadVersion(CUQXport& port, DeviceInfo& device) {
    const UnitVersion read = ReadUnitVersion(port, device.serial.c_str());
    if (read.version) {
        device.version = VersionText(*read.version);
    } else {
        device.versionError = read.errorText;
        device.versionFailure = read.failure;
    }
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
        std::vector<std::string> row{VisibleText(d.description), VisibleText(d.serial),
                                     Location(d.location)};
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
            row.push_back(!d.isUnit                       ? "-"
                          : !d.version.empty()            ? "v" + d.version + " (record)"
                          : IsUnitInUse(d.versionFailure) ? "in use"
                                                          : d.versionError);
        }
        rows.push_back(std::move(row));
    }
    return FormatTable(rows);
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
    return EscapeJsonControls(
               document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)) +
           "\n";
}

} // namespace qxcli
