// An umockdev test bed that shows FTDI bridges to the kernel backend as ftdi_sio shows them: the
// USB device (with its usbdevfs node), its interface, the usb-serial port (with its latency_timer
// file) and the tty node, which umockdev backs with a pseudo-terminal. An ioctl handler forwards
// the line's ioctls to that pseudo-terminal and can make the line fail as an unplugged bridge
// does. Another takes the control requests that reach the chip through the USB device node
// (USBDEVFS_CONTROL; a vendor request needs no claimed interface, so it reaches the chip while
// ftdi_sio holds the port): SET_EVENT_CHAR is passed on to whoever serves the port.
//
// The process that uses it, and every program it starts against it, run with umockdev's preload
// library (LD_PRELOAD, see MockEnvironment).
#pragma once

#include "ftdi_link.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

namespace qxsim {

struct BridgeSetup {
    std::string description = "KVR Vantor Voro"; // the USB product string
    std::string serial = "QXS00001";
    std::string vendor = d2xx::kFtdiVendorHex;
    std::string product = "6001";
    std::string bcdDevice = "0600"; // FT232R
    int ports = 1;                  // serial ports (USB interfaces) of the chip, each with a tty
    // The ttys as a browser's serial enumerator must see them: the device numbers of a driver
    // that /proc/tty/drivers lists as serial (4, from minor 64), and the USB identity properties
    // that udev's usb_id gives a real bridge's tty. Otherwise ftdi_sio's numbers (188) alone.
    bool browserVisible = false;
};

class FtdiTestbed {
  public:
    FtdiTestbed();
    ~FtdiTestbed();
    FtdiTestbed(const FtdiTestbed&) = delete;
    FtdiTestbed& operator=(const FtdiTestbed&) = delete;

    // Adds a bridge on the next USB port with a tty per serial port (/dev/ttyUSB0, 1, ...);
    // returns the index of its first tty, -1 on failure. With `forwardIoctls`, the ttys' ioctls
    // (TIOCEXCL, ...) reach the pseudo-terminal and the tty can be unplugged; without, umockdev
    // refuses them with ENOTTY. Indices below count ttys.
    int AddBridge(const BridgeSetup& setup, bool forwardIoctls = true);

    std::string Node(int index) const;
    // The master side of the bridge's pseudo-terminal (owned by the test bed).
    int MasterFd(int index) const;
    // The sysfs latency_timer file of the bridge's port, as the test bed's files hold it.
    std::string LatencyFile(int index) const;
    // From now on the bridge's tty is hung up: a read finds the end of the file, a write fails
    // with EIO.
    void Unplug(int index);
    // When a program first used the bridge's tty (its first ioctl, read or write: a program's
    // open is followed by its ioctls at once), on CLOCK_MONOTONIC in ns; 0 while none has.
    // Only for a bridge added with `forwardIoctls`.
    std::int64_t FirstUseNs(int index) const;
    // Tells udev's monitors that the bridge's tty came ("add") or went ("remove"), as the
    // kernel does at a plug-in and an unplug.
    void Announce(int index, const char* action);
    // Pulls the bridge out: its tty fails (Unplug), leaves sysfs, and udev hears of it.
    void Disconnect(int index);
    // Tells udev's monitors that the bridge's chip, its USB device, came ("add") or went.
    void AnnounceChip(int index, const char* action);
    // The USB device node of the bridge's chip (/dev/bus/usb/001/003; one for all its ttys).
    std::string UsbNode(int index) const;
    // The file that stands for that node in the test bed's own folder.
    std::string UsbNodeFile(int index) const;
    // Called on umockdev's thread for every SET_EVENT_CHAR that reaches this tty's port, with the
    // character and whether it is enabled. Set it before the port is used.
    void OnEventChar(int index, std::function<void(std::uint8_t, bool)> handler);
    // The SET_EVENT_CHAR requests that reached this tty's port so far.
    int EventCharRequests(int index) const;
    // The latency that ftdi_sio would use for the port without its low-latency flag: the
    // latency_timer file (ms), in ns. The file is read again only when it has changed.
    std::uint64_t LatencyNs(int index);

    UMockdevTestbed* Get() const { return testbed_; }

  private:
    // One serial port of a chip, as the chip's control requests reach it.
    struct Port {
        std::function<void(std::uint8_t, bool)> onEventChar;
        std::atomic<int> eventCharRequests{0};
    };
    // A chip's USB device node and the ports that its requests' wIndex names (0 for a one-port
    // chip, else the port's number + 1).
    struct UsbDevice {
        std::string node;
        std::string sysPath; // the chip's USB device in sysfs
        UMockdevIoctlBase* handler = nullptr;
        std::vector<Port*> ports;
    };
    // What the tty's handlers share with the test bed (on umockdev's thread).
    struct Line {
        std::atomic<bool> unplugged{false};
        std::atomic<std::int64_t> firstUseNs{0};
    };
    struct Bridge {
        std::string node;
        std::string portPath; // sysfs path of the usb-serial port
        UMockdevIoctlBase* handler = nullptr;
        std::unique_ptr<Line> line;
        std::unique_ptr<Port> port;
        std::size_t usb = 0; // index into usbDevices_
        std::string latencyPath;
        std::int64_t latencyStamp = -1; // the latency file's change time when last read (ns)
        std::uint64_t latencyNs = 16'000'000;
    };

    // The sysfs path of the bridge's tty device.
    static std::string TtyPath(const Bridge& bridge);
    static int UsbIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* data);
    static int ForwardIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* data);
    static int Read(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* data);
    static int Write(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* data);

    UMockdevTestbed* testbed_;
    std::vector<Bridge> bridges_;
    std::vector<std::unique_ptr<UsbDevice>> usbDevices_;
};

// The LD_PRELOAD value that puts a program into umockdev's mock environment: the sanitizer
// runtime first when this build has one, then umockdev's preload library.
std::string MockPreload();

// Starts this program again (argv as main got it) under umockdev's preload library, unless it
// already runs under it: the test bed's own calls see its devices only there. Returns when it
// does; false (with the reason on standard error) when it could not start again.
bool RunUnderMockPreload(char** argv);

} // namespace qxsim
