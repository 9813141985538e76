// The link settings of an open device: the configuration calls that the library records for
// QxSim_GetLink, and those that also set up the bridge's receive side (latency timer, transfer
// size, event character), plus the status calls.
#include "simulator.h"

namespace qxsim {

namespace {

// CTS and DSR asserted.
constexpr FT_ULONG kModemStatus = 0x30;
constexpr FT_ULONG kMinBaud = 183;
constexpr FT_ULONG kMaxBaud = 3000000;
constexpr std::uint64_t kNsPerMs = 1'000'000;

} // namespace

FT_STATUS Simulator::SetBaudRate(FT_HANDLE handle, FT_ULONG baudRate) {
    return OnDevice(handle, [&](Device& device) -> FT_STATUS {
        RecordCall(device, QXSIM_CALL_BAUD_RATE);
        if (baudRate < kMinBaud || baudRate > kMaxBaud) {
            return FT_INVALID_BAUD_RATE;
        }
        device.link.baudRate = baudRate;
        return FT_OK;
    });
}

FT_STATUS Simulator::SetDataCharacteristics(FT_HANDLE handle, FT_UCHAR wordLength,
                                            FT_UCHAR stopBits, FT_UCHAR parity) {
    return OnDevice(handle, [&](Device& device) -> FT_STATUS {
        RecordCall(device, QXSIM_CALL_DATA_CHARACTERISTICS);
        // Parity 3 and 4 are mark and space.
        if ((wordLength != FT_BITS_7 && wordLength != FT_BITS_8) ||
            (stopBits != FT_STOP_BITS_1 && stopBits != FT_STOP_BITS_2) || parity > 4) {
            return FT_INVALID_PARAMETER;
        }
        device.link.wordLength = wordLength;
        device.link.stopBits = stopBits;
        device.link.parity = parity;
        return FT_OK;
    });
}

FT_STATUS Simulator::SetTimeouts(FT_HANDLE handle, FT_ULONG readTimeout, FT_ULONG writeTimeout) {
    return OnDevice(handle, [&](Device& device) -> FT_STATUS {
        RecordCall(device, QXSIM_CALL_TIMEOUTS);
        device.link.readTimeout = readTimeout;
        device.link.writeTimeout = writeTimeout;
        return FT_OK;
    });
}

FT_STATUS Simulator::GetStatus(FT_HANDLE handle, FT_DWORD* rxBytes, FT_DWORD* txBytes,
                               FT_DWORD* eventStatus) {
    return OnDevice(handle, [&](Device& device) -> FT_STATUS {
        if (rxBytes == nullptr || txBytes == nullptr || eventStatus == nullptr) {
            return FT_INVALID_PARAMETER;
        }
        *rxBytes = static_cast<FT_DWORD>(UnitOf(device).Ready(NowNs()));
        *txBytes = 0;
        *eventStatus = 0;
        return FT_OK;
    });
}

FT_STATUS Simulator::Purge(FT_HANDLE handle, FT_ULONG mask) {
    return OnDevice(handle, [&](Device& device) -> FT_STATUS {
        if ((mask & ~(FT_PURGE_RX | FT_PURGE_TX)) != 0) {
            return FT_INVALID_PARAMETER;
        }
        ++purgeCount_;
        if ((mask & FT_PURGE_RX) != 0) {
            purgedBytes_ += static_cast<std::uint32_t>(UnitOf(device).PurgeReceive(NowNs()));
        }
        return FT_OK;
    });
}

FT_STATUS Simulator::GetLatencyTimer(FT_HANDLE handle, FT_UCHAR* timer) {
    return OnDevice(handle, [&](Device& device) -> FT_STATUS {
        if (timer == nullptr) {
            return FT_INVALID_PARAMETER;
        }
        *timer = device.link.latencyTimer;
        return FT_OK;
    });
}

FT_STATUS Simulator::SetLatencyTimer(FT_HANDLE handle, FT_UCHAR timer) {
    return OnDevice(handle, [&](Device& device) -> FT_STATUS {
        RecordCall(device, QXSIM_CALL_LATENCY_TIMER);
        if (timer < 1) {
            return FT_INVALID_PARAMETER;
        }
        device.link.latencyTimer = timer;
        UnitOf(device).Bridge().SetLatency(timer * kNsPerMs, NowNs());
        return FT_OK;
    });
}

FT_STATUS Simulator::SetUSBParameters(FT_HANDLE handle, FT_ULONG inTransferSize,
                                      FT_ULONG outTransferSize) {
    return OnDevice(handle, [&](Device& device) -> FT_STATUS {
        RecordCall(device, QXSIM_CALL_USB_PARAMETERS);
        device.link.inTransferSize = inTransferSize;
        device.link.outTransferSize = outTransferSize;
        UnitOf(device).Bridge().SetTransferSize(inTransferSize, NowNs());
        return FT_OK;
    });
}

FT_STATUS Simulator::SetEventNotification(FT_HANDLE handle, FT_DWORD /*mask*/, void* /*param*/) {
    return OnDevice(handle, [&](Device& device) -> FT_STATUS {
        RecordCall(device, QXSIM_CALL_EVENT_NOTIFICATION);
        return FT_OK;
    });
}

FT_STATUS Simulator::GetModemStatus(FT_HANDLE handle, FT_ULONG* modemStatus) {
    return OnDevice(handle, [&](Device& /*device*/) -> FT_STATUS {
        if (modemStatus == nullptr) {
            return FT_INVALID_PARAMETER;
        }
        *modemStatus = kModemStatus;
        return FT_OK;
    });
}

FT_STATUS Simulator::SetFlowControl(FT_HANDLE handle, FT_USHORT flowControl, FT_UCHAR /*xonChar*/,
                                    FT_UCHAR /*xoffChar*/) {
    return OnDevice(handle, [&](Device& device) -> FT_STATUS {
        RecordCall(device, QXSIM_CALL_FLOW_CONTROL);
        device.link.flowControl = flowControl;
        return FT_OK;
    });
}

FT_STATUS Simulator::SetChars(FT_HANDLE handle, FT_UCHAR eventChar, FT_UCHAR eventCharEnabled,
                              FT_UCHAR errorChar, FT_UCHAR errorCharEnabled) {
    return OnDevice(handle, [&](Device& device) -> FT_STATUS {
        RecordCall(device, QXSIM_CALL_CHARS);
        device.link.eventChar = eventChar;
        device.link.eventCharEnabled = eventCharEnabled;
        device.link.errorChar = errorChar;
        device.link.errorCharEnabled = errorCharEnabled;
        const bool enabled = eventCharEnabled != 0 && config_.bridge != BridgeMode::NoEventChar;
        UnitOf(device).Bridge().SetEventChar(eventChar, enabled, NowNs());
        return FT_OK;
    });
}

} // namespace qxsim
