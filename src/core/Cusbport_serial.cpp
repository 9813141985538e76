// Opening the device by its USB serial number, for service benches with several units on one
// host. It follows Open step by step (same driver loading, device list, link settings and pause),
// but asks FT_OpenEx for the serial number and, when that fails, looks at the list to say whether
// no such unit is attached or another program holds it.
#include "Cusbport.h"

#include <cstring>

int CUSBFport::OpenBySerial(const char* serialNumber) {
    DeviceList list;
    FT_DWORD listed = 0;
    if (PrepareOpen(list, listed) == 0) {
        return 0;
    }
    Trace("[usb]  Opening USB device with serial number '%s' ", serialNumber);
    if (FT_OpenEx(const_cast<char*>(serialNumber), FT_OPEN_BY_SERIAL_NUMBER, &DevHandle) != FT_OK) {
        for (FT_DWORD i = 0; i < listed; ++i) {
            const FT_DEVICE_LIST_INFO_NODE& node = list[i];
            if (std::strncmp(node.SerialNumber, serialNumber, sizeof node.SerialNumber) == 0 &&
                (node.Flags & FT_FLAGS_OPENED) != 0) {
                return FailOpen(usbmsg::kSerialInUse, serialNumber);
            }
        }
        return FailOpen(usbmsg::kNoSuchSerial, serialNumber);
    }
    ConfigureLink();
    return 1;
}
