// FTDI bridges in an umockdev test bed, with the tty's ioctls forwarded to its pseudo-terminal
// and the chip's vendor requests taken on its USB device node.
#include "ftdi_testbed.h"

#include <umockdev.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace qxsim {

namespace {

constexpr const char* kUsbRoot = "/devices/pci0000:00/0000:00:14.0/usb1";
// The first bridge sits on port 2 of bus 1, the next on port 3, ...
constexpr int kFirstPort = 2;

// FTDI's vendor request that sets the event character: wValue is the character, bit 8 enables it.
constexpr std::uint8_t kVendorOut = 0x40;
constexpr std::uint8_t kSetEventChar = 6;

std::int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

template <typename Line> void NoteUse(Line& line) {
    std::int64_t none = 0;
    line.firstUseNs.compare_exchange_strong(none, MonotonicNs());
}

} // namespace

// Every ioctl runs on the client's own descriptor of the pseudo-terminal.
int FtdiTestbed::ForwardIoctl(UMockdevIoctlBase* /*handler*/, UMockdevIoctlClient* client,
                              gpointer data) {
    NoteUse(*static_cast<Line*>(data));
    int error = 0;
    const int result = umockdev_ioctl_client_execute(client, &error, nullptr);
    umockdev_ioctl_client_complete(client, result, error);
    return TRUE;
}

// Reads and writes reach the pseudo-terminal unless the bridge is unplugged. Then the line is
// hung up as the kernel hangs up a tty whose device has gone: a read finds the end of the file,
// a write fails with EIO.
int FtdiTestbed::Read(UMockdevIoctlBase* /*handler*/, UMockdevIoctlClient* client, gpointer data) {
    Line& line = *static_cast<Line*>(data);
    NoteUse(line);
    if (!line.unplugged.load()) {
        return FALSE;
    }
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
}

int FtdiTestbed::Write(UMockdevIoctlBase* /*handler*/, UMockdevIoctlClient* client, gpointer data) {
    Line& line = *static_cast<Line*>(data);
    NoteUse(line);
    if (!line.unplugged.load()) {
        return FALSE;
    }
    umockdev_ioctl_client_complete(client, -1, EIO);
    return TRUE;
}

std::string FtdiTestbed::TtyPath(const Bridge& bridge) {
    return "/sys" + bridge.portPath + "/tty" + bridge.node.substr(bridge.node.rfind('/'));
}

// Control requests on the USB device node: SET_EVENT_CHAR goes to the port that wIndex names,
// other vendor requests are taken and ignored, anything else stalls as on the chip.
int FtdiTestbed::UsbIoctl(UMockdevIoctlBase* /*handler*/, UMockdevIoctlClient* client, void* data) {
    const UsbDevice& usb = *static_cast<const UsbDevice*>(data);
    if (umockdev_ioctl_client_get_request(client) != USBDEVFS_CONTROL) {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return TRUE;
    }
    UMockdevIoctlData* transfer = umockdev_ioctl_data_resolve(
        umockdev_ioctl_client_get_arg(client), 0, sizeof(usbdevfs_ctrltransfer), nullptr);
    if (transfer == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
    }
    usbdevfs_ctrltransfer request{};
    std::memcpy(&request, transfer->data, sizeof request);
    g_object_unref(transfer);
    if (request.bRequestType != kVendorOut) {
        umockdev_ioctl_client_complete(client, -1, EPIPE);
        return TRUE;
    }
    if (request.bRequest == kSetEventChar && request.wIndex < usb.ports.size()) {
        Port& port = *usb.ports[request.wIndex];
        ++port.eventCharRequests;
        if (port.onEventChar) {
            port.onEventChar(static_cast<std::uint8_t>(request.wValue & 0xFF),
                             (request.wValue & 0x100) != 0);
        }
    }
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
}

FtdiTestbed::FtdiTestbed() : testbed_(umockdev_testbed_new()) {}

FtdiTestbed::~FtdiTestbed() {
    for (Bridge& bridge : bridges_) {
        if (bridge.handler != nullptr) {
            umockdev_testbed_detach_ioctl(testbed_, bridge.node.c_str(), nullptr);
            g_object_unref(bridge.handler);
        }
    }
    for (const auto& usb : usbDevices_) {
        if (usb->handler != nullptr) {
            umockdev_testbed_detach_ioctl(testbed_, usb->node.c_str(), nullptr);
            g_object_unref(usb->handler);
        }
    }
    g_object_unref(testbed_);
}

int FtdiTestbed::AddBridge(const BridgeSetup& setup, bool forwardIoctls) {
    const int first = static_cast<int>(bridges_.size());
    const int port = kFirstPort + static_cast<int>(usbDevices_.size());
    char usb[128];
    std::snprintf(usb, sizeof usb, "%s/1-%d", kUsbRoot, port);
    char usbNode[32];
    std::snprintf(usbNode, sizeof usbNode, "bus/usb/001/%03d", port + 1);
    std::string description =
        "P: " + std::string(usb) + "\nN: " + usbNode + "\nE: DEVNAME=/dev/" + usbNode +
        "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: BUSNUM=001\nE: DEVNUM=" +
        std::to_string(port + 1) +
        "\n"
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
        description +=
            "P: " + std::string(usbInterface) +
            "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=ftdi_sio\n"
            "A: bInterfaceNumber=" +
            interfaceNumber + "\n\nP: " + bridge.portPath +
            "\nE: SUBSYSTEM=usb-serial\nE: DRIVER=ftdi_sio\nA: latency_timer=16\n"
            "A: port_number=0\n\nP: " +
            bridge.portPath + "/tty/ttyUSB" + std::to_string(index) + "\nN: ttyUSB" +
            std::to_string(index) + "\nE: SUBSYSTEM=tty\nE: DEVNAME=" + bridge.node +
            (setup.browserVisible
                 ? "\nE: MAJOR=4\nE: MINOR=" + std::to_string(64 + index) +
                       "\nE: ID_BUS=usb\nE: ID_VENDOR_ID=" + setup.vendor +
                       "\nE: ID_MODEL_ID=" + setup.product + "\nE: ID_SERIAL_SHORT=" + setup.serial
                 : "\nE: MAJOR=188\nE: MINOR=" + std::to_string(index)) +
            "\n\n";
        added.push_back(std::move(bridge));
    }
    if (!umockdev_testbed_add_from_string(testbed_, description.c_str(), nullptr)) {
        return -1;
    }
    auto device = std::make_unique<UsbDevice>();
    device->node = std::string("/dev/") + usbNode;
    device->sysPath = std::string("/sys") + usb;
    if (setup.ports > 1) {
        device->ports.push_back(nullptr); // wIndex 0 names no port of a multi-port chip
    }
    for (Bridge& bridge : added) {
        bridge.port = std::make_unique<Port>();
        bridge.usb = usbDevices_.size();
        device->ports.push_back(bridge.port.get());
    }
    device->handler = umockdev_ioctl_base_new();
    g_signal_connect(device->handler, "handle-ioctl", G_CALLBACK(&FtdiTestbed::UsbIoctl),
                     device.get());
    umockdev_testbed_attach_ioctl(testbed_, device->node.c_str(), device->handler, nullptr);
    usbDevices_.push_back(std::move(device));
    for (Bridge& bridge : added) {
        bridge.line = std::make_unique<Line>();
        if (forwardIoctls) {
            bridge.handler = umockdev_ioctl_base_new();
            g_signal_connect(bridge.handler, "handle-ioctl", G_CALLBACK(ForwardIoctl),
                             bridge.line.get());
            g_signal_connect(bridge.handler, "handle-read", G_CALLBACK(Read), bridge.line.get());
            g_signal_connect(bridge.handler, "handle-write", G_CALLBACK(Write), bridge.line.get());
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
    bridges_.at(static_cast<std::size_t>(index)).line->unplugged.store(true);
}

std::int64_t FtdiTestbed::FirstUseNs(int index) const {
    return bridges_.at(static_cast<std::size_t>(index)).line->firstUseNs.load();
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

void FtdiTestbed::AnnounceChip(int index, const char* action) {
    const UsbDevice& usb = *usbDevices_.at(bridges_.at(static_cast<std::size_t>(index)).usb);
    umockdev_testbed_uevent(testbed_, usb.sysPath.c_str(), action);
}

std::string FtdiTestbed::UsbNode(int index) const {
    return usbDevices_.at(bridges_.at(static_cast<std::size_t>(index)).usb)->node;
}

std::string FtdiTestbed::UsbNodeFile(int index) const {
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    std::string path = std::string(root) + UsbNode(index);
    g_free(root);
    return path;
}

void FtdiTestbed::OnEventChar(int index, std::function<void(std::uint8_t, bool)> handler) {
    bridges_.at(static_cast<std::size_t>(index)).port->onEventChar = std::move(handler);
}

int FtdiTestbed::EventCharRequests(int index) const {
    return bridges_.at(static_cast<std::size_t>(index)).port->eventCharRequests.load();
}

std::uint64_t FtdiTestbed::LatencyNs(int index) {
    Bridge& bridge = bridges_.at(static_cast<std::size_t>(index));
    if (bridge.latencyPath.empty()) {
        bridge.latencyPath = LatencyFile(index);
    }
    const std::string& path = bridge.latencyPath;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return bridge.latencyNs;
    }
    const std::int64_t stamp =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    if (stamp != bridge.latencyStamp) {
        bridge.latencyStamp = stamp;
        unsigned ms = 0;
        if (std::ifstream(path) >> ms && ms > 0) {
            bridge.latencyNs = ms * std::uint64_t{1'000'000};
        }
    }
    return bridge.latencyNs;
}

std::string MockPreload() {
    std::string preload;
#if defined(QXSIM_SANITIZER_RUNTIME)
    preload = QXSIM_SANITIZER_RUNTIME ":";
#endif
    return preload + "libumockdev-preload.so.0";
}

bool RunUnderMockPreload(char** argv) {
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr) {
        return true;
    }
    ::setenv("LD_PRELOAD", MockPreload().c_str(), 1);
    ::execv("/proc/self/exe", argv);
    std::perror("exec under umockdev");
    return false;
}

} // namespace qxsim
