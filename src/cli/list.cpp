// Device listing through the port, and the list as a table and as JSON.
#include "list.h"

#include "CUSB_Flash.h"
#include "report.h"
#include "shown_figures.h"
#include "table.h"
#include "visible_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qxcli {

bool ListDevices(CUQXport& port, std::vector<DeviceInfo>& devices, std::string& error) {
    devices.clear();
    std::vector<CUSBFport::ListedDevice> listed;
    if (port.ListDevices(listed) == 0) {
        error = port.ErrorText();
        return false;
    }
    std::vector<FT_DEVICE_LIST_INFO_NODE> records;
    records.reserve(listed.size());
    for (const CUSBFport::ListedDevice& entry : listed) {
        records.push_back(entry.info);
    }
    const std::optional<std::size_t> picked = UnitAnOpenPicks(records);
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const CUSBFport::ListedDevice& entry = listed[i];
        const FT_DEVICE_LIST_INFO_NODE& node = entry.info;
        DeviceInfo device;
        const DeviceEntry named = EntryOf(node);
        device.description = named.description;
        device.serial =
            entry.serial; // whole, where the driver gives more than the list field holds
        device.location = named.location;
        device.opened = (node.Flags & FT_FLAGS_OPENED) != 0;
        device.isUnit = IsUnitDescription(device.description);
        device.picked = picked == i;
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
    const bool withEventChar = std::any_of(devices.begin(), devices.end(), [](const DeviceInfo& d) {
        return d.eventChar == d2xx::EventChar::NoAccess;
    });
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
                                     LocationText(d.location)};
        if (withNodes) {
            row.push_back(d.node.empty() ? "-" : d.node);
        }
        if (withEventChar) {
            row.push_back(d.eventChar == d2xx::EventChar::Settable   ? "yes"
                          : d.eventChar == d2xx::EventChar::NoAccess ? "no access: low latency"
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
        item["event_char"] = d.eventChar == d2xx::EventChar::Unknown
                                 ? nlohmann::ordered_json(nullptr)
                                 : nlohmann::ordered_json(d.eventChar == d2xx::EventChar::Settable);
        item["unit"] = d.isUnit;
        item["in_use"] = d.opened;
        item["picked"] = d.picked;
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
