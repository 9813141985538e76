// FTDI bridges in an umockdev test bed, with the tty's ioctls forwarded to its pseudo-terminal.
#include "ftdi_testbed.h"

#include <umockdev.h>

#include <cerrno>
#include <cstdio>

namespace qxsim {

namespace {

constexpr const char* kUsbRoot = "/devices/pci0000:00/0000:00:14.0/usb1";
// The first bridge sits on port 2 of bus 1, the next on port 3, ...
constexpr int kFirstPort = 2;

// Every ioctl runs on the client's own descriptor of the pseudo-terminal.
gboolean ForwardIoctl(UMockdevIoctlBase* /*handler*/, UMockdevIoctlClient* client,
                      gpointer /*data*/) {
    int error = 0;
    const int result = umockdev_ioctl_client_execute(client, &error, nullptr);
    umockdev_ioctl_client_complete(client, result, error);
    return TRUE;
}

// Reads and writes reach the pseudo-terminal unless the bridge is unplugged.
gboolean ReadOrWrite(UMockdevIoctlBase* /*handler*/, UMockdevIoctlClient* client, gpointer data) {
    if (!static_cast<std::atomic<bool>*>(data)->load()) {
        return FALSE;
    }
    umockdev_ioctl_client_complete(client, -1, EIO);
    return TRUE;
}

} // namespace

std::string FtdiTestbed::TtyPath(const Bridge& bridge) {
    return "/sys" + bridge.portPath + "/tty" + bridge.node.substr(bridge.node.rfind('/'));
}

FtdiTestbed::FtdiTestbed() : testbed_(umockdev_testbed_new()) {}

FtdiTestbed::~FtdiTestbed() {
    for (Bridge& bridge : bridges_) {
        if (bridge.handler != nullptr) {
            umockdev_testbed_detach_ioctl(testbed_, bridge.node.c_str(), nullptr);
            g_object_unref(bridge.handler);
        }
    }
    g_object_unref(testbed_);
}

int FtdiTestbed::AddBridge(const BridgeSetup& setup, bool forwardIoctls) {
    const int first = static_cast<int>(bridges_.size());
    const int port = kFirstPort + usbDevices_++;
    char usb[128];
    std::snprintf(usb, sizeof usb, "%s/1-%d", kUsbRoot, port);
    std::string description =
        "P: " + std::string(usb) +
        "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n"
        "A: idVendor=" +
        setup.vendor + "\nA: idProduct=" + setup.product + "\nA: bcdDevice=" + setup.bcdDevice +
        "\nA: product=" + setup.description + "\nA: serial=" + setup.serial +
        "\nA: manufacturer=FTDI\nA: busnum=1\nA: devnum=" + std::to_string(port + 1) +
        "\nA: devpath=" + std::to_string(port) +
        "\nA: bNumInterfaces= " + std::to_string(setup.ports) + "\n\n";
    std::vector<Bridge> added;
    for (int serialPort = 0; serialPort < setup.ports; ++serialPort) {
        const int index = first + serialPort;
        char usbInterface[160];
        std::snprintf(usbInterface, sizeof usbInterface, "%s/1-%d:1.%d", usb, port, serialPort);
        Bridge bridge;
        bridge.node = "/dev/ttyUSB" + std::to_string(index);
        bridge.portPath = std::string(usbInterface) + "/ttyUSB" + std::to_string(index);
        char interfaceNumber[12];
        std::snprintf(interfaceNumber, sizeof interfaceNumber, "%02x", serialPort);
        description += "P: " + std::string(usbInterface) +
                       "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=ftdi_sio\n"
                       "A: bInterfaceNumber=" +
                       interfaceNumber + "\n\nP: " + bridge.portPath +
                       "\nE: SUBSYSTEM=usb-serial\nE: DRIVER=ftdi_sio\nA: latency_timer=16\n"
                       "A: port_number=0\n\nP: " +
                       bridge.portPath + "/tty/ttyUSB" + std::to_string(index) + "\nN: ttyUSB" +
                       std::to_string(index) + "\nE: SUBSYSTEM=tty\nE: DEVNAME=" + bridge.node +
                       "\nE: MAJOR=188\nE: MINOR=" + std::to_string(index) + "\n\n";
        added.push_back(std::move(bridge));
    }
    if (!umockdev_testbed_add_from_string(testbed_, description.c_str(), nullptr)) {
        return -1;
    }
    for (Bridge& bridge : added) {
        bridge.unplugged = std::make_unique<std::atomic<bool>>(false);
        if (forwardIoctls) {
            bridge.handler = umockdev_ioctl_base_new();
            g_signal_connect(bridge.handler, "handle-ioctl", G_CALLBACK(ForwardIoctl), nullptr);
            g_signal_connect(bridge.handler, "handle-read", G_CALLBACK(ReadOrWrite),
                             bridge.unplugged.get());
            g_signal_connect(bridge.handler, "handle-write", G_CALLBACK(ReadOrWrite),
                             bridge.unplugged.get());
            umockdev_testbed_attach_ioctl(testbed_, bridge.node.c_str(), bridge.handler, nullptr);
        }
        bridges_.push_back(std::move(bridge));
    }
    return first;
}

std::string FtdiTestbed::Node(int index) const {
    return bridges_.at(static_cast<std::size_t>(index)).node;
}

int FtdiTestbed::MasterFd(int index) const {
    return umockdev_testbed_get_dev_fd(testbed_, Node(index).c_str());
}

std::string FtdiTestbed::LatencyFile(int index) const {
    gchar* sys = umockdev_testbed_get_sys_dir(testbed_);
    std::string path =
        std::string(sys) + bridges_.at(static_cast<std::size_t>(index)).portPath + "/latency_timer";
    g_free(sys);
    return path;
}

void FtdiTestbed::Unplug(int index) {
    bridges_.at(static_cast<std::size_t>(index)).unplugged->store(true);
}

void FtdiTestbed::Announce(int index, const char* action) {
    const Bridge& bridge = bridges_.at(static_cast<std::size_t>(index));
    umockdev_testbed_uevent(testbed_, TtyPath(bridge).c_str(), action);
}

void FtdiTestbed::Disconnect(int index) {
    Unplug(index);
    const Bridge& bridge = bridges_.at(static_cast<std::size_t>(index));
    umockdev_testbed_uevent(testbed_, TtyPath(bridge).c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, TtyPath(bridge).c_str());
}

std::string MockPreload() {
    std::string preload;
#if defined(QXSIM_SANITIZER_RUNTIME)
    preload = QXSIM_SANITIZER_RUNTIME ":";
#endif
    return preload + "libumockdev-preload.so.0";
}

} // namespace qxsim
