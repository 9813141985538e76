// An umockdev test bed that shows FTDI bridges to the kernel backend as ftdi_sio shows them: the
// USB device, its interface, the usb-serial port (with its latency_timer file) and the tty node,
// which umockdev backs with a pseudo-terminal. An ioctl handler forwards the line's ioctls to
// that pseudo-terminal and can make the line fail as an unplugged bridge does.
//
// The process that uses it, and every program it starts against it, run with umockdev's preload
// library (LD_PRELOAD, see MockEnvironment).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

namespace qxsim {

struct BridgeSetup {
    std::string description = "KVR Vantor Voro"; // the USB product string
    std::string serial = "QXS00001";
    std::string vendor = "0403";
    std::string product = "6001";
    std::string bcdDevice = "0600"; // FT232R
    int ports = 1;                  // serial ports (USB interfaces) of the chip, each with a tty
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
    // From now on every read and write on the bridge's tty fails with EIO.
    void Unplug(int index);
    // Tells udev's monitors that the bridge's tty came ("add") or went ("remove"), as the
    // kernel does at a plug-in and an unplug.
    void Announce(int index, const char* action);
    // Pulls the bridge out: its tty fails (Unplug), leaves sysfs, and udev hears of it.
    void Disconnect(int index);

    UMockdevTestbed* Get() const { return testbed_; }

  private:
    struct Bridge {
        std::string node;
        std::string portPath; // sysfs path of the usb-serial port
        UMockdevIoctlBase* handler = nullptr;
        std::unique_ptr<std::atomic<bool>> unplugged;
    };

    // The sysfs path of the bridge's tty device.
    static std::string TtyPath(const Bridge& bridge);

    UMockdevTestbed* testbed_;
    std::vector<Bridge> bridges_;
    int usbDevices_ = 0;
};

// The LD_PRELOAD value that puts a program into umockdev's mock environment: the sanitizer
// runtime first when this build has one, then umockdev's preload library.
std::string MockPreload();

} // namespace qxsim
