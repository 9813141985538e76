// The emulated bridge of qxsim-usbredir without a usbredir peer: the descriptors that ftdi_sio
// binds to, the baud divisors it sends, and the bulk path (OUT bytes to the unit at the wire's
// pace, IN packets from the chip model with their status bytes).
#include "bridge_port.h"
#include "frame.h"
#include "unit.h"
#include "usb_descriptors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

using qxsim::BridgePort;

constexpr std::uint64_t kMs = 1'000'000;

TEST(UsbredirDescriptors, SingleAndDualPortChips) {
    const struct {
        qxsim::BridgePorts chip;
        std::uint16_t product;
        std::uint16_t bcd;
        std::vector<std::uint8_t> endpoints; // in the order the configuration lists them
    } cases[] = {
        {qxsim::BridgePorts::Single, 0x6001, 0x0600, {0x81, 0x02}},
        {qxsim::BridgePorts::Dual, 0x6010, 0x0500, {0x81, 0x02, 0x83, 0x04}},
    };
    for (const auto& c : cases) {
        qxsim::BridgeIdentity identity;
        identity.chip = c.chip;
        identity.product = "KVR Vantor Voro";
        identity.serial = "QX1";
        const qxsim::UsbDescriptors d = qxsim::MakeDescriptors(identity);
        ASSERT_EQ(d.device.size(), 18U);
        EXPECT_EQ(d.device[8] | d.device[9] << 8, 0x0403);
        EXPECT_EQ(d.device[10] | d.device[11] << 8, c.product);
        EXPECT_EQ(d.device[12] | d.device[13] << 8, c.bcd);
        // wTotalLength covers the interfaces and their endpoints, each 64-byte bulk.
        ASSERT_EQ(static_cast<std::size_t>(d.configuration[2] | d.configuration[3] << 8),
                  d.configuration.size());
        std::vector<std::uint8_t> endpoints;
        for (std::size_t at = 0; at < d.configuration.size(); at += d.configuration[at]) {
            if (d.configuration[at + 1] == 0x05) {
                endpoints.push_back(d.configuration[at + 2]);
                EXPECT_EQ(d.configuration[at + 3], 0x02);
                EXPECT_EQ(d.configuration[at + 4], 64);
            }
        }
        EXPECT_EQ(endpoints, c.endpoints);
        EXPECT_EQ(static_cast<std::size_t>(d.configuration[4]), c.endpoints.size() / 2);
        // The product string as UTF-16LE.
        const std::vector<std::uint8_t>& product = d.strings.at(2);
        ASSERT_EQ(product.size(), 2 + 2 * identity.product.size());
        EXPECT_EQ(product[2], 'K');
        EXPECT_EQ(product[3], 0);
    }
}

TEST(UsbredirBaud, DivisorsAsTheChipDecodesThem) {
    const struct {
        std::uint32_t divisor;
        std::uint32_t baud;
    } cases[] = {
        {0x0000, 3'000'000}, // special: 3 MBd
        {0x0001, 2'000'000}, // special: 2 MBd
        {0x4006, 461'538},   // 6.5: what ftdi_sio sends for 460800
        {0x0138, 9'615},     // 312: 9600
        {0x804E, 38'338},    // 78.25 (code 2: a quarter)
        {0xC04E, 38'400},    // 78.125 (code 3: an eighth)
        {0x1001A, 113'744},  // 26.375 (code 4, bit 16 set: three eighths)
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BridgePort::BaudOf(c.divisor), c.baud) << std::hex << c.divisor;
    }
}

// A port in front of a unit in real timing, set as ftdi_sio sets it for the tool.
struct UsbredirPort : ::testing::Test {
    UsbredirPort() {
        unit.SetTiming(qxsim::Timing::Real);
        port.SetBaudDivisor(0x4006);
        port.SetLatency(1, 0);
    }
    std::vector<std::uint8_t> LinkRequest() const {
        return qxsim::EncodeFrame(qxsim::kCmdLink, {});
    }
    // Every packet a host polling each millisecond gets up to `untilNs`.
    std::vector<std::vector<std::uint8_t>> Poll(std::uint64_t fromNs, std::uint64_t untilNs) {
        std::vector<std::vector<std::uint8_t>> packets;
        for (std::uint64_t t = fromNs; t <= untilNs; t += kMs / 4) {
            while (std::optional<std::vector<std::uint8_t>> p = port.NextPacket(t)) {
                packets.push_back(*p);
            }
        }
        return packets;
    }
    qxsim::Unit unit;
    BridgePort port{unit};
};

TEST_F(UsbredirPort, ReplyComesInStatusPrefixedPacketsAtTheWirePace) {
    const std::vector<std::uint8_t> request = LinkRequest();
    const BridgePort::OutResult out = port.HostOut(request.data(), request.size(), 10 * kMs);
    EXPECT_FALSE(out.vanished);
    EXPECT_EQ(out.doneNs, 10 * kMs); // fits the chip's transmit buffer
    std::vector<std::uint8_t> data;
    std::size_t statusOnly = 0;
    for (const std::vector<std::uint8_t>& packet : Poll(10 * kMs, 20 * kMs)) {
        ASSERT_GE(packet.size(), 2U);
        ASSERT_LE(packet.size(), 64U);
        EXPECT_EQ(packet[0], qxsim::kModemStatusByte);
        EXPECT_EQ(packet[1], qxsim::kLineStatusByte);
        statusOnly += packet.size() == 2 ? 1 : 0;
        data.insert(data.end(), packet.begin() + 2, packet.end());
    }
    const std::vector<std::uint8_t> reply = qxsim::EncodeFrame(
        qxsim::kAck, {std::begin(qxsim::kLinkReply), std::end(qxsim::kLinkReply)});
    EXPECT_EQ(data, reply);
    EXPECT_GT(statusOnly, 5U); // the latency timer keeps sending status while nothing waits
}

TEST_F(UsbredirPort, ABridgeSetToAnotherBaudGarblesTheRequest) {
    port.SetBaudDivisor(0x0138); // 9600: the unit listens at 460800
    const std::vector<std::uint8_t> request = LinkRequest();
    const BridgePort::OutResult out = port.HostOut(request.data(), request.size(), 0);
    EXPECT_FALSE(out.vanished);
    EXPECT_EQ(unit.RequestCount(), 0U);
    for (const std::vector<std::uint8_t>& packet : Poll(0, 30 * kMs)) {
        EXPECT_EQ(packet.size(), 2U);
    }
}

TEST_F(UsbredirPort, OutPacketsWaitForTheTransmitBuffer) {
    const std::vector<std::uint8_t> bytes(64, 0x00); // no frame: the unit ignores them
    const BridgePort::OutResult first = port.HostOut(bytes.data(), bytes.size(), 0);
    const BridgePort::OutResult second = port.HostOut(bytes.data(), bytes.size(), 0);
    const BridgePort::OutResult third = port.HostOut(bytes.data(), bytes.size(), 0);
    EXPECT_EQ(first.doneNs, 0U);
    EXPECT_EQ(second.doneNs, 0U);
    // 192 bytes queued, 128 fit: the third completes once 64 have left at the set baud, 8N1.
    EXPECT_EQ(third.doneNs, 64 * 10 * 1'000'000'000ULL / BridgePort::BaudOf(0x4006));
}

TEST_F(UsbredirPort, VanishFaultIsReported) {
    qxsim::FaultPlan plan;
    std::string error;
    ASSERT_TRUE(plan.Parse("vanish@1", error)) << error;
    unit.SetFaults(plan);
    const std::vector<std::uint8_t> request = LinkRequest();
    EXPECT_TRUE(port.HostOut(request.data(), request.size(), 0).vanished);
}

} // namespace
