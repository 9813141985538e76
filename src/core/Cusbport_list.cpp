// Listing the FTDI devices that the driver sees, for service benches: the driver's records and,
// where a built-in backend can name them, each record's device node and whether the event
// character can be set on it. It loads the driver as Open
// does, but opens nothing.
#include "Cusbport.h"

#include "d2xx_extension.h"
#include "platform.h"

#include <algorithm>
#include <cstring>

int CUSBFport::ListDevices(std::vector<ListedDevice>& devices) {
    devices.clear();
    if (LibHandle == nullptr && LoadDriver(plat::DriverFileName()) == 0) {
        return 0;
    }
    FT_DWORD count = 0;
    const FT_STATUS status = FT_CreateDeviceInfoList(&count);
    if (status != FT_OK) {
        return FailStatus(status);
    }
    if (count == 0) {
        return 1;
    }
    if (count > kMaxListedDevices) {
        return Fail(Failure::TooManyDevices, usbmsg::kTooManyDevices,
                    static_cast<unsigned long>(count));
    }
    std::vector<FT_DEVICE_LIST_INFO_NODE> records(count);
    FT_DWORD filled = count;
    if (FT_GetDeviceInfoList(records.data(), &filled) != FT_OK) {
        filled = 0;
    }
    filled = std::min(filled, count);
    d2xx::Extension* extension = plat::DriverExtension(LibHandle);
    for (FT_DWORD i = 0; i < filled; ++i) {
        ListedDevice device{records[i], {}, {}, d2xx::EventChar::Unknown};
        const FT_DEVICE_LIST_INFO_NODE& record = records[i];
        device.serial.assign(record.SerialNumber,
                             strnlen(record.SerialNumber, sizeof record.SerialNumber));
        char serial[kMaxSerialBytes + 1] = {};
        if (extension != nullptr && extension->SerialNumber(i, serial, sizeof serial) == FT_OK) {
            device.serial.assign(serial, strnlen(serial, sizeof serial));
        }
        char node[256] = {};
        if (extension != nullptr && extension->DeviceNode(i, node, sizeof node) == FT_OK) {
            device.node.assign(node, strnlen(node, sizeof node));
        }
        if (extension != nullptr) {
            device.eventChar = extension->EventCharAccess(i);
        }
        devices.push_back(std::move(device));
    }
    return 1;
}
