// The emulated FTDI bridge as the device side of a usbredir connection: it presents the
// bridge's descriptors, answers the standard and FTDI vendor control requests, and serves each
// port's bulk endpoints through its BridgePort, in front of one simulated unit per port. It can
// leave the bus (device_disconnect) and come back (a new device_connect).
#pragma once

#include "bridge_port.h"
#include "config.h"
#include "unit.h"
#include "usb_descriptors.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

struct usbredirparser;
struct usb_redir_control_packet_header;
struct usb_redir_bulk_packet_header;

namespace qxsim {

class RedirBridge {
  public:
    // One unit per port; `units` must have one entry per interface of the chip.
    RedirBridge(const BridgeIdentity& identity, const std::vector<UnitConfig>& units,
                Timing timing);
    ~RedirBridge();
    RedirBridge(const RedirBridge&) = delete;
    RedirBridge& operator=(const RedirBridge&) = delete;

    // Takes a connected stream socket (non-blocking) to the usbredir peer; false if the parser
    // could not be made.
    bool Attach(int fd);
    // Drops the connection (the peer went away); the units keep their state.
    void Detach();
    bool Attached() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

    // Reads what the peer sent and handles it; false when the connection ended.
    bool OnReadable();
    bool WantsWrite() const;
    bool OnWritable();
    // Sends the IN packets and OUT completions that are due; returns when the next one is (ns on
    // the steady clock), or 0 when nothing waits on time.
    std::uint64_t Service();

    // Leaves the bus (as an unplug does) and comes back with the units reset and without faults.
    void Unplug();
    void Replug();
    bool Connected() const { return connected_; }

    // Writes every unit's flash file.
    void SaveFlash();

    static std::uint64_t NowNs();

  private:
    struct Port {
        UnitConfig config;
        std::unique_ptr<Unit> unit;
        std::unique_ptr<BridgePort> bridge;
        std::deque<std::uint64_t> inPolls; // ids of bulk IN requests waiting for a packet
        struct Done {
            std::uint64_t id = 0;
            std::uint64_t atNs = 0;
            std::uint16_t length = 0;
        };
        std::deque<Done> outDone; // bulk OUT packets to complete when the chip has taken them
    };

    void SendConnect();
    void Control(std::uint64_t id, const usb_redir_control_packet_header& request,
                 const std::uint8_t* data, int length);
    void Bulk(std::uint64_t id, const usb_redir_bulk_packet_header& packet,
              const std::uint8_t* data, int length);
    void Cancel(std::uint64_t id);
    void ReplyControl(std::uint64_t id, usb_redir_control_packet_header reply, std::uint8_t status,
                      const std::vector<std::uint8_t>& data);
    void ReplyBulk(std::uint64_t id, std::uint8_t endpoint, std::uint8_t status,
                   std::uint16_t length, const std::vector<std::uint8_t>& data);
    bool Standard(const usb_redir_control_packet_header& request, std::vector<std::uint8_t>& in);
    bool Vendor(const usb_redir_control_packet_header& request, std::vector<std::uint8_t>& in);
    Port* PortOfIndex(std::uint16_t index);
    void DropPending();
    static void Log(const std::string& line);

    friend struct RedirCallbacks;

    BridgeIdentity identity_;
    UsbDescriptors descriptors_;
    std::vector<Port> ports_;
    usbredirparser* parser_ = nullptr;
    int fd_ = -1;
    bool helloSeen_ = false;
    bool connected_ = false;
    bool plugged_ = true;
};

} // namespace qxsim
