// The bridge on a usbredir connection: usbredirparser callbacks, control requests, bulk traffic.
#include "redir_bridge.h"

#include "files.h"

#include <usbredirparser.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace qxsim {

namespace {

constexpr const char* kVersion = "qxsim-usbredir 1";

// FTDI vendor requests.
enum : std::uint8_t {
    kReset = 0x00,
    kModemCtrl = 0x01,
    kFlowCtrl = 0x02,
    kSetBaud = 0x03,
    kSetData = 0x04,
    kGetModemStatus = 0x05,
    kSetEventChar = 0x06,
    kSetErrorChar = 0x07,
    kSetLatency = 0x09,
    kGetLatency = 0x0A,
    kSetBitMode = 0x0B,
    kReadEeprom = 0x90,
};

// Standard requests.
enum : std::uint8_t {
    // Some values here equal vendor ones (0x00, 0x01, 0x03 and 0x06 occur in both tables), so the
    // type bits of the request must pick the table before its number is read.
    kGetStatus = 0x00,
    kClearFeature = 0x01,
    kSetFeature = 0x03,
    kGetDescriptor = 0x06,
};

constexpr std::uint8_t kTypeMask = 0x60;
constexpr std::uint8_t kTypeStandard = 0x00;
constexpr std::uint8_t kTypeVendor = 0x40;
// The same bit marks IN both in an endpoint address and in the endpoint field of a control packet,
// so both reply functions test it.
constexpr std::uint8_t kDirectionIn = 0x80;

// Index of an endpoint in usbredir's ep_info tables.
int EndpointSlot(std::uint8_t endpoint) {
    // Moves the direction bit from 0x80 down to 0x10, so OUT endpoints take slots 0 to 15 and IN
    // endpoints 16 to 31: 0x02 gives 2, 0x81 gives 17.
    return ((endpoint & 0x80) >> 3) | (endpoint & 0x0F);
}

} // namespace

// Plain static functions that fit the parser's C function pointers. Each one that needs the bridge
// gets it back from priv, which Attach sets; being a friend, the struct can then work on the
// private state.
struct RedirCallbacks {
    static RedirBridge& Of(void* priv) { return *static_cast<RedirBridge*>(priv); }

    static void LogMessage(void* /*priv*/, int level, const char* message) {
        // Levels grow with verbosity, so this keeps errors and warnings and drops the
        // informational and debug output.
        if (level <= usbredirparser_warning) {
            RedirBridge::Log(std::string("usbredir: ") + message);
        }
    }
    static int Read(void* priv, std::uint8_t* data, int count) {
        const ssize_t n = ::read(Of(priv).fd_, data, static_cast<std::size_t>(count));
        if (n > 0) {
            return static_cast<int>(n);
        }
        // Zero tells the parser that nothing is there for now and to try again later. A read of 0
        // bytes is the peer closing the stream, so it must not be passed on as 0 but falls through
        // to -1.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return 0;
        }
        return -1; // end of the connection or an error
    }
    static int Write(void* priv, std::uint8_t* data, int count) {
        const ssize_t n = ::write(Of(priv).fd_, data, static_cast<std::size_t>(count));
        if (n >= 0) {
            return static_cast<int>(n);
        }
        // Returning 0 for a full socket keeps the data in the parser's queue for the next
        // OnWritable; -1 would be taken as a broken connection.
        return errno == EAGAIN || errno == EINTR ? 0 : -1;
    }
    static void Hello(void* priv, usb_redir_hello_header* /*hello*/) {
        RedirBridge& bridge = Of(priv);
        bridge.helloSeen_ = true;
        // The device is announced only after the peer's hello. While it is unplugged just the flag
        // is kept, and Replug uses it to send the connect later.
        if (bridge.plugged_) {
            bridge.SendConnect();
        }
    }
    static void Reset(void* priv) {
        // A bus reset reaches the bridge ports only. Unlike Replug, it does not clear the fault
        // plan or call ResetLink on the units.
        for (RedirBridge::Port& port : Of(priv).ports_) {
            port.bridge->Reset(RedirBridge::NowNs());
        }
    }
    static void SetConfiguration(void* priv, std::uint64_t id,
                                 usb_redir_set_configuration_header* header) {
        // Any configuration is acknowledged by echoing its number and nothing is stored;
        // GetConfiguration answers 1, the value given in the configuration descriptor.
        usb_redir_configuration_status_header status{usb_redir_success, header->configuration};
        usbredirparser_send_configuration_status(Of(priv).parser_, id, &status);
    }
    static void GetConfiguration(void* priv, std::uint64_t id) {
        usb_redir_configuration_status_header status{usb_redir_success, 1};
        usbredirparser_send_configuration_status(Of(priv).parser_, id, &status);
    }
    static void SetAltSetting(void* priv, std::uint64_t id,
                              usb_redir_set_alt_setting_header* header) {
        usb_redir_alt_setting_status_header status{usb_redir_success, header->interface,
                                                   header->alt};
        usbredirparser_send_alt_setting_status(Of(priv).parser_, id, &status);
    }
    static void GetAltSetting(void* priv, std::uint64_t id,
                              usb_redir_get_alt_setting_header* header) {
        // The descriptors offer only alternate setting 0 for an interface, so that is reported
        // without keeping any state.
        usb_redir_alt_setting_status_header status{usb_redir_success, header->interface, 0};
        usbredirparser_send_alt_setting_status(Of(priv).parser_, id, &status);
    }
    static void CancelData(void* priv, std::uint64_t id) { Of(priv).Cancel(id); }
    // The parser calls every handler without checking it: the peer acknowledges each
    // device_disconnect (a capability this side announces), and nothing else needs doing then.
    static void DisconnectAck(void* /*priv*/) {}
    static void ControlPacket(void* priv, std::uint64_t id, usb_redir_control_packet_header* header,
                              std::uint8_t* data, int length) {
        RedirBridge& bridge = Of(priv);
        bridge.Control(id, *header, data, length);
        // The parser hands the buffer over to the callback, which has to free it through the
        // parser. Control only borrows it for the length of the call.
        if (data != nullptr) {
            usbredirparser_free_packet_data(bridge.parser_, data);
        }
    }
    static void BulkPacket(void* priv, std::uint64_t id, usb_redir_bulk_packet_header* header,
                           std::uint8_t* data, int length) {
        RedirBridge& bridge = Of(priv);
        bridge.Bulk(id, *header, data, length);
        // Freed as soon as Bulk returns, so nothing called from there may keep the data pointer,
        // even though the packet's completion is sent later by Service.
        if (data != nullptr) {
            usbredirparser_free_packet_data(bridge.parser_, data);
        }
    }
};

RedirBridge::RedirBridge(const BridgeIdentity& identity, const std::vector<UnitConfig>& units,
                         Timing timing)
    : identity_(identity), descriptors_(MakeDescriptors(identity)) {
    for (const UnitConfig& config : units) {
        Port port;
        port.config = config;
        port.unit = std::make_unique<Unit>();
        Flash& flash = port.unit->GetFlash();
        // The preset is used both when no file is configured and when loading gives anything other
        // than Loaded.
        const bool loaded = !config.flashFile.empty() &&
                            LoadFlashFile(config.flashFile, flash) == FlashFileLoad::Loaded;
        if (!loaded) {
            LoadPreset(config, flash);
        }
        flash.SetStuck(config.stuck);
        port.unit->SetTiming(timing);
        port.unit->SetFaults(config.faults);
        // The port refers to the unit by address. The unit lives on the heap, so moving the Port
        // into ports_ below does not change that address.
        port.bridge = std::make_unique<BridgePort>(*port.unit);
        ports_.push_back(std::move(port));
    }
    // Writes the starting contents at once, so a unit filled from its preset has its configured
    // file from the start.
    SaveFlash();
}

RedirBridge::~RedirBridge() {
    Detach();
    SaveFlash();
}

// The steady clock never steps back, so times taken here can be compared with the due times in
// outDone and with what Service returns.
std::uint64_t RedirBridge::NowNs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

void RedirBridge::Log(const std::string& line) {
    std::fprintf(stderr, "qxsim-usbredir: %s\n", line.c_str());
    std::fflush(stderr);
}

void RedirBridge::SaveFlash() {
    for (const Port& port : ports_) {
        if (!port.config.flashFile.empty()) {
            SaveFlashFile(port.config.flashFile, port.unit->GetFlash());
        }
    }
}

// Takes over fd only on success: when the parser can't be made, fd_ stays -1 and closing the
// socket is still up to the caller. An earlier connection is dropped first, with its socket
// closed.
bool RedirBridge::Attach(int fd) {
    Detach();
    parser_ = usbredirparser_create();
    if (parser_ == nullptr) {
        return false;
    }
    fd_ = fd;
    // The callbacks get this raw pointer, so the bridge must stay at its address while the parser
    // exists; copying is deleted in the class for the same object.
    parser_->priv = this;
    parser_->log_func = &RedirCallbacks::LogMessage;
    parser_->read_func = &RedirCallbacks::Read;
    parser_->write_func = &RedirCallbacks::Write;
    parser_->hello_func = &RedirCallbacks::Hello;
    parser_->reset_func = &RedirCallbacks::Reset;
    parser_->set_configuration_func = &RedirCallbacks::SetConfiguration;
    parser_->get_configuration_func = &RedirCallbacks::GetConfiguration;
    parser_->set_alt_setting_func = &RedirCallbacks::SetAltSetting;
    parser_->get_alt_setting_func = &RedirCallbacks::GetAltSetting;
    parser_->cancel_data_packet_func = &RedirCallbacks::CancelData;
    parser_->device_disconnect_ack_func = &RedirCallbacks::DisconnectAck;
    parser_->control_packet_func = &RedirCallbacks::ControlPacket;
    parser_->bulk_packet_func = &RedirCallbacks::BulkPacket;
    std::uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
    // A capability takes effect only if both sides announce it. The endpoint packet sizes filled
    // in by SendConnect, for example, reach the peer only when it knows that capability too.
    for (const int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_device_disconnect_ack,
                          usb_redir_cap_ep_info_max_packet_size, usb_redir_cap_64bits_ids,
                          usb_redir_cap_32bits_bulk_length}) {
        usbredirparser_caps_set_cap(caps, cap);
    }
    // Comes after the callbacks are set and queues this side's hello, which goes out with the next
    // OnWritable. The usb_host flag makes this the side that owns the device, which decides the
    // packets the parser accepts.
    usbredirparser_init(parser_, kVersion, caps, USB_REDIR_CAPS_SIZE, usbredirparser_fl_usb_host);
    helloSeen_ = false;
    connected_ = false;
    Log("peer attached");
    return true;
}

// Can be called in any state, since the parser and the socket are each checked first; Attach and
// the destructor rely on that. plugged_ is left alone, so a device that was unplugged stays absent
// for the next peer until Replug.
void RedirBridge::Detach() {
    if (parser_ != nullptr) {
        usbredirparser_destroy(parser_);
        parser_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        Log("peer detached");
    }
    // The queued ids belong to the connection that just ended and would mean nothing to a new
    // peer.
    DropPending();
    helloSeen_ = false;
    connected_ = false;
    SaveFlash();
}

bool RedirBridge::OnReadable() {
    // The parser runs the callbacks inside this call, so Control, Bulk, Cancel and even Unplug can
    // happen before it returns. Their replies are only queued; WantsWrite then turns true and
    // OnWritable sends them.
    return parser_ != nullptr && usbredirparser_do_read(parser_) == 0;
}

bool RedirBridge::WantsWrite() const {
    return parser_ != nullptr && usbredirparser_has_data_to_write(parser_) != 0;
}

bool RedirBridge::OnWritable() {
    return parser_ != nullptr && usbredirparser_do_write(parser_) >= 0;
}

void RedirBridge::SendConnect() {
    usb_redir_interface_info_header interfaces{};
    interfaces.interface_count = static_cast<std::uint32_t>(descriptors_.interfaces);
    usb_redir_ep_info_header endpoints{};
    // Zero is the value for a control endpoint, so a zeroed table would announce every unused slot
    // as one.
    std::fill(std::begin(endpoints.type), std::end(endpoints.type), usb_redir_type_invalid);
    endpoints.type[EndpointSlot(0x00)] = usb_redir_type_control;
    endpoints.type[EndpointSlot(0x80)] = usb_redir_type_control;
    // Byte 7 of the device descriptor is the packet size of endpoint 0: 8 on the single-port chip,
    // 64 on the two-port chip.
    endpoints.max_packet_size[EndpointSlot(0x00)] = descriptors_.device[7];
    endpoints.max_packet_size[EndpointSlot(0x80)] = descriptors_.device[7];
    for (int i = 0; i < descriptors_.interfaces; ++i) {
        interfaces.interface[i] = static_cast<std::uint8_t>(i);
        // Class 0xFF is vendor specific and has to match the bytes in the interface descriptors.
        interfaces.interface_class[i] = 0xFF;
        interfaces.interface_subclass[i] = 0xFF;
        interfaces.interface_protocol[i] = 0xFF;
        for (const std::uint8_t endpoint : {InEndpoint(i), OutEndpoint(i)}) {
            // For interface 1 the endpoints 0x83 and 0x04 land in slots 19 and 4.
            const int slot = EndpointSlot(endpoint);
            endpoints.type[slot] = usb_redir_type_bulk;
            endpoints.interface[slot] = static_cast<std::uint8_t>(i);
            endpoints.max_packet_size[slot] = kUsbPacketSize;
        }
    }
    usb_redir_device_connect_header device{};
    device.speed = usb_redir_speed_full;
    device.vendor_id = kFtdiVendorId;
    device.product_id = descriptors_.productId;
    device.device_version_bcd = descriptors_.deviceBcd;
    // The protocol wants the interface and endpoint tables before device_connect, because the peer
    // sets up the device from them when the connect arrives.
    usbredirparser_send_interface_info(parser_, &interfaces);
    usbredirparser_send_ep_info(parser_, &endpoints);
    usbredirparser_send_device_connect(parser_, &device);
    connected_ = true;
    Log("device_connect " + identity_.serial);
}

// Also reached from Bulk when a unit vanishes during a write. Afterwards control requests stall,
// bulk packets get an I/O error and Service has nothing to do until a new connect.
void RedirBridge::Unplug() {
    plugged_ = false;
    SaveFlash();
    // The state change and the save above also count without a peer: a hello that comes later then
    // does not announce the device.
    if (parser_ == nullptr || !connected_) {
        return;
    }
    DropPending();
    usbredirparser_send_device_disconnect(parser_);
    connected_ = false;
    Log("device_disconnect " + identity_.serial);
}

void RedirBridge::Replug() {
    // A device that is still plugged in is left as it is, so its units are not reset and keep
    // their fault plan.
    if (plugged_) {
        return;
    }
    plugged_ = true;
    Log("plugged in again " + identity_.serial);
    for (Port& port : ports_) {
        port.unit->SetFaults(FaultPlan{});
        port.unit->ResetLink();
        port.bridge->Reset(NowNs());
    }
    // Without a hello yet, nothing is sent here; the Hello callback will announce the device,
    // since plugged_ is true again.
    if (parser_ != nullptr && helloSeen_) {
        SendConnect();
    }
}

void RedirBridge::DropPending() {
    // Left unanswered: the peer cancels what a disconnected device had outstanding, and answers
    // now could complete an endpoint's packets out of their order.
    for (Port& port : ports_) {
        port.inPolls.clear();
        port.outDone.clear();
    }
}

RedirBridge::Port* RedirBridge::PortOfIndex(std::uint16_t index) {
    // The index does not select a port on this chip, and its lowest bit carries part of the baud
    // divisor, so it must not be checked as a port number.
    if (identity_.chip == BridgePorts::Single) {
        return &ports_.front();
    }
    // The two-port chip takes the port in the index's low byte: 1 for A, 2 for B.
    const int number = index & 0xFF;
    // On the two-port chip 0 and anything above 2 name no port; Vendor then fails and the request
    // is stalled.
    if (number < 1 || number > static_cast<int>(ports_.size())) {
        return nullptr;
    }
    return &ports_[static_cast<std::size_t>(number - 1)];
}

void RedirBridge::ReplyControl(std::uint64_t id, usb_redir_control_packet_header reply,
                               std::uint8_t status, const std::vector<std::uint8_t>& data) {
    // The reply is a by-value copy of the request header, so the request, value and index fields
    // go back unchanged.
    reply.status = status;
    const bool in = (reply.endpoint & kDirectionIn) != 0;
    if (in) {
        // Sends no more than was asked for and no more than there is. A request for 255 bytes of
        // the 18-byte device descriptor returns 18; one for the first 9 bytes of a longer
        // configuration returns 9. A stalled IN request has no data and so gets length 0.
        reply.length = static_cast<std::uint16_t>(std::min<std::size_t>(reply.length, data.size()));
    }
    usbredirparser_send_control_packet(parser_, id, &reply,
                                       in ? const_cast<std::uint8_t*>(data.data()) : nullptr,
                                       in ? reply.length : 0);
}

void RedirBridge::ReplyBulk(std::uint64_t id, std::uint8_t endpoint, std::uint8_t status,
                            std::uint16_t length, const std::vector<std::uint8_t>& data) {
    usb_redir_bulk_packet_header reply{};
    reply.endpoint = endpoint;
    reply.status = status;
    reply.length = length;
    // An OUT completion carries only the byte count in its header; the payload is passed for IN
    // endpoints alone. The cast is needed because the parser's function takes a non-const pointer.
    const bool in = (endpoint & kDirectionIn) != 0;
    usbredirparser_send_bulk_packet(parser_, id, &reply,
                                    in ? const_cast<std::uint8_t*>(data.data()) : nullptr,
                                    in ? static_cast<int>(data.size()) : 0);
}

bool RedirBridge::Standard(const usb_redir_control_packet_header& request,
                           std::vector<std::uint8_t>& in) {
    switch (request.request) {
    case kGetDescriptor: {
        // The value holds the type in its high byte and the index in its low byte: 0x0302 asks for
        // string 2, the product name.
        const int type = request.value >> 8;
        const std::size_t index = request.value & 0xFF;
        if (type == 1) {
            in = descriptors_.device;
        } else if (type == 2) {
            in = descriptors_.configuration;
        } else if (type == 3 && index < descriptors_.strings.size()) {
            in = descriptors_.strings[index];
        } else {
            // Unknown types and string indexes past the table end in a stall, the usual USB answer
            // for a descriptor the device does not have, such as type 6, the device qualifier.
            return false;
        }
        return true;
    }
    // Two zero bytes read as bus-powered with remote wakeup off for the device, and as not halted
    // for an endpoint.
    case kGetStatus:
        in = {0, 0};
        return true;
    // Acknowledged without any effect on the ports or their queues.
    case kClearFeature:
    case kSetFeature:
        return true;
    default:
        return false;
    }
}

bool RedirBridge::Vendor(const usb_redir_control_packet_header& request,
                         std::vector<std::uint8_t>& in) {
    Port* port = PortOfIndex(request.index);
    if (port == nullptr) {
        return false;
    }
    BridgePort& bridge = *port->bridge;
    // The distance from the start of ports_ gives the letter, so serial QXR00001 is logged as
    // QXR00001A for the first port and QXR00001B for the second.
    const std::string name =
        descriptors_.interfaces > 1
            ? identity_.serial + static_cast<char>('A' + (port - ports_.data()))
            : identity_.serial;
    switch (request.request) {
    case kReset:
        // The value picks a full reset (0), a purge of the receive side (1) or of the transmit
        // side (2). Other values succeed without doing anything.
        if (request.value == 0) {
            bridge.Reset(NowNs());
        } else if (request.value == 1) {
            bridge.PurgeReceive(NowNs());
        } else if (request.value == 2) {
            bridge.PurgeTransmit();
        }
        return true;
    // These succeed so that a driver's set-up sequence goes through, but they change nothing in
    // the port.
    case kModemCtrl:
    case kFlowCtrl:
    case kSetErrorChar:
    case kSetBitMode:
        return true;
    case kSetBaud: {
        // Bit 16 of the divisor: the index's low byte on the single-port chip, its high byte on
        // the two-port chip (whose low byte names the port).
        const std::uint16_t high = descriptors_.interfaces > 1 ? request.index >> 8 : request.index;
        // Puts the extra bit above the 16 bits of the value. Value 0x4138 with index 0x0001 on the
        // single-port chip gives 0x14138; the two-port chip needs index 0x0101 for the same
        // divisor on port A.
        bridge.SetBaudDivisor(request.value | static_cast<std::uint32_t>(high & 1U) << 16);
        Log(name + " baud " + std::to_string(bridge.Baud()));
        return true;
    }
    case kSetData:
        bridge.SetData(request.value);
        return true;
    case kGetModemStatus:
        in = {kModemStatusByte, kLineStatusByte};
        return true;
    case kSetEventChar:
        // The whole value is passed on: the low byte is the character and bit 8 switches it on, so
        // 0x010A is logged as character 10, on.
        bridge.SetEventChar(request.value, NowNs());
        Log(name + " event char " + std::to_string(request.value & 0xFF) +
            ((request.value & 0x100) != 0 ? " on" : " off"));
        return true;
    case kSetLatency:
        bridge.SetLatency(static_cast<std::uint8_t>(request.value & 0xFF), NowNs());
        Log(name + " latency " + std::to_string(bridge.Latency()));
        return true;
    case kGetLatency:
        in = {bridge.Latency()};
        return true;
    case kReadEeprom:
        in = {0xFF, 0xFF}; // an erased EEPROM word: no CBUS functions to offer
        return true;
    default:
        return false;
    }
}

void RedirBridge::Control(std::uint64_t id, const usb_redir_control_packet_header& request,
                          const std::uint8_t* /*data*/, int /*length*/) {
    std::vector<std::uint8_t> in;
    bool ok = false;
    // Without a connected device, and for class requests, ok stays false. The request is still
    // answered, with a stall, so the peer is not left waiting for its id.
    if (connected_) {
        const std::uint8_t type = request.requesttype & kTypeMask;
        if (type == kTypeStandard) {
            ok = Standard(request, in);
        } else if (type == kTypeVendor) {
            ok = Vendor(request, in);
        }
    }
    ReplyControl(id, request, ok ? usb_redir_success : usb_redir_stall, in);
}

void RedirBridge::Bulk(std::uint64_t id, const usb_redir_bulk_packet_header& packet,
                       const std::uint8_t* data, int length) {
    // Reverses InEndpoint and OutEndpoint: 0x81 and 0x02 give port 0, 0x83 and 0x04 give port 1.
    // Endpoint 0x05 gives 2, which is past the last port and is refused below.
    const auto portIndex = static_cast<std::size_t>(((packet.endpoint & 0x0F) - 1) / 2);
    if (!connected_ || portIndex >= ports_.size()) {
        ReplyBulk(id, packet.endpoint, usb_redir_ioerror, 0, {});
        return;
    }
    Port& port = ports_[portIndex];
    if ((packet.endpoint & kDirectionIn) != 0) {
        // An IN request is not answered here, even if data is ready; its id waits until Service
        // gets a packet from the port.
        port.inPolls.push_back(id);
        return;
    }
    const std::uint64_t now = NowNs();
    const BridgePort::OutResult result =
        port.bridge->HostOut(data, static_cast<std::size_t>(std::max(length, 0)), now);
    // Unplug clears the queues and sends the disconnect, so this packet gets no completion of its
    // own. Queuing one after it would leave a stale id behind for the next connect.
    if (result.vanished) {
        Unplug();
        return;
    }
    // The port has the data already, but the completion is held until doneNs, which makes the peer
    // see the pace of the chip instead of an instant write.
    port.outDone.push_back({id, result.doneNs, static_cast<std::uint16_t>(length)});
}

// Looks for the id among the waiting IN requests and the unfinished OUT packets of each port, and
// confirms it as cancelled with length 0. An id found in neither has no reply due, so nothing is
// sent. Data of a cancelled OUT packet was already given to the port in Bulk and is not taken
// back.
void RedirBridge::Cancel(std::uint64_t id) {
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        Port& port = ports_[i];
        const auto poll = std::find(port.inPolls.begin(), port.inPolls.end(), id);
        if (poll != port.inPolls.end()) {
            port.inPolls.erase(poll);
            ReplyBulk(id, InEndpoint(static_cast<int>(i)), usb_redir_cancelled, 0, {});
            return;
        }
        const auto out = std::find_if(port.outDone.begin(), port.outDone.end(),
                                      [id](const Port::Done& done) { return done.id == id; });
        if (out != port.outDone.end()) {
            port.outDone.erase(out);
            ReplyBulk(id, OutEndpoint(static_cast<int>(i)), usb_redir_cancelled, 0, {});
            return;
        }
    }
}

std::uint64_t RedirBridge::Service() {
    if (parser_ == nullptr || !connected_) {
        return 0;
    }
    // One time is used for the whole pass. A completion falling due during the pass stays queued,
    // and its time goes into the returned deadline.
    const std::uint64_t now = NowNs();
    std::uint64_t next = 0;
    // Zero stands for no deadline yet, so it must not take part in the minimum: 500 replaces 0,
    // then 300 replaces 500, and 700 changes nothing.
    const auto consider = [&next](std::uint64_t at) { next = next == 0 ? at : std::min(next, at); };
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        Port& port = ports_[i];
        // Stops at the first entry that is not due, even if a later one were, so an endpoint's
        // packets complete in the order they were sent.
        while (!port.outDone.empty() && port.outDone.front().atNs <= now) {
            const Port::Done done = port.outDone.front();
            port.outDone.pop_front();
            ReplyBulk(done.id, OutEndpoint(static_cast<int>(i)), usb_redir_success, done.length,
                      {});
        }
        if (!port.outDone.empty()) {
            consider(port.outDone.front().atNs);
        }
        // Each packet uses up one waiting request. With no request queued the port is not asked at
        // all, so its data stays there until the peer polls.
        while (!port.inPolls.empty()) {
            std::optional<std::vector<std::uint8_t>> packet = port.bridge->NextPacket(now);
            if (!packet) {
                // The request stays at the front of the queue, and the port's own time for its
                // next packet joins the deadline.
                consider(port.bridge->NextPacketNs());
                break;
            }
            const std::uint64_t id = port.inPolls.front();
            port.inPolls.pop_front();
            ReplyBulk(id, InEndpoint(static_cast<int>(i)), usb_redir_success,
                      static_cast<std::uint16_t>(packet->size()), *packet);
        }
    }
    return next;
}

} // namespace qxsim
