// Opening the device by its USB serial number, for service benches with several units on one
// host. It follows Open step by step (same driver loading, device list, link settings and pause),
// but asks FT_OpenEx for the serial number and, when that fails, looks at the list to say whether
// no such unit is attached or another program holds it.
#include "Cusbport.h"

#include "platform.h"

#include <cstring>
#include <memory>
#include <new>

namespace {
constexpr FT_ULONG kFlagOpened = 1;
using PQX_GetOpenError = const char* (*)();
} // namespace

int CUSBFport::OpenBySerial(const char* serialNumber) {
    if (DevHandle != kNoDevice) {
        return Fail("%s", usbmsg::kAlreadyOpen);
    }
    if (LibHandle == nullptr && LoadDriver(plat::DriverFileName()) == 0) {
        return 0;
    }
    FT_DWORD count = 0;
    const FT_STATUS listStatus = FT_CreateDeviceInfoList(&count);
    if (listStatus != FT_OK) {
        return FailStatus(listStatus);
    }
    Trace("[usb]  Nmb of FTDI USB devices is %d", count);
    if (count == 0) {
        return Fail("%s", usbmsg::kNoDevices);
    }

    std::unique_ptr<FT_DEVICE_LIST_INFO_NODE[]> list;
    try {
        list.reset(new (std::nothrow) FT_DEVICE_LIST_INFO_NODE[count]);
    } catch (const std::bad_alloc&) {
        list.reset();
    }
    if (!list) {
        return Fail("%s", usbmsg::kNoMemory);
    }
    FT_DWORD listed = count;
    if (FT_GetDeviceInfoList(list.get(), &listed) != FT_OK || listed > count) {
        listed = 0;
    }

    Trace("[usb]  Opening USB device with serial number '%s' ", serialNumber);
    if (FT_OpenEx(const_cast<char*>(serialNumber), FT_OPEN_BY_SERIAL_NUMBER, &DevHandle) != FT_OK) {
        DevHandle = kNoDevice;
        // A backend that can name the cause (permissions, a program holding the node) says so.
        const auto openError =
            reinterpret_cast<PQX_GetOpenError>(plat::GetProcAddress(LibHandle, "QX_GetOpenError"));
        const char* cause = openError != nullptr ? openError() : nullptr;
        if (cause != nullptr && cause[0] != '\0') {
            return Fail("%s", cause);
        }
        for (FT_DWORD i = 0; i < listed; ++i) {
            const FT_DEVICE_LIST_INFO_NODE& node = list[i];
            if (std::strncmp(node.SerialNumber, serialNumber, sizeof node.SerialNumber) == 0 &&
                (node.Flags & kFlagOpened) != 0) {
                return Fail(usbmsg::kSerialInUse, serialNumber);
            }
        }
        return Fail(usbmsg::kNoSuchSerial, serialNumber);
    }
    FT_SetUSBParameters(DevHandle, 64, 512);
    FT_SetTimeouts(DevHandle, 6000, 2000);
    FT_SetLatencyTimer(DevHandle, 2);
    FT_SetBaudRate(DevHandle, 460800);
    FT_SetDataCharacteristics(DevHandle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE);

    CTickTimer timer;
    timer.Wait(10);
    return 1;
}
