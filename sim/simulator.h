// The simulated bus behind the exported D2XX functions: the device list, open handles, the
// recorded link settings (simulator_link.cpp), real-time waits, and the units behind the devices:
// one unit that every listed device leads to, or with QXSIM_UNITS one unit per device, each with
// its own flash, flash file, faults and statistics. A unit with a flash file is locked to the
// process that opens it. The control API (QxSim_*) addresses the first unit. All members lock one
// mutex; waits in real timing mode happen with it released.
#pragma once

#include "config.h"
#include "d2xx.h"
#include "qxsim.h"
#include "unit.h"
#include "unit_lock.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qxsim {

class Simulator {
  public:
    // Configured from the environment; a malformed environment leaves no device connected.
    Simulator();
    // Saves the flash file and the statistics.
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    bool Reset(const char* settings);
    bool SetFaults(const char* faults);
    const char* LastError();
    std::uint32_t RequestCount();
    bool PeekFlash(std::uint32_t address, std::uint32_t count, std::uint8_t* out);
    bool PokeFlash(std::uint32_t address, std::uint32_t count, const std::uint8_t* data);
    void GetLink(QxSimLink* out);
    std::uint32_t PurgeCount();
    std::uint32_t PurgedBytes();

    FT_STATUS CreateDeviceInfoList(FT_DWORD* numDevs);
    FT_STATUS GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, FT_DWORD* numDevs);
    FT_STATUS Open(int deviceNumber, FT_HANDLE* handle);
    FT_STATUS OpenEx(void* arg1, FT_DWORD flags, FT_HANDLE* handle);
    FT_STATUS Close(FT_HANDLE handle);
    FT_STATUS Read(FT_HANDLE handle, void* buffer, FT_DWORD bytesToRead, FT_DWORD* bytesReturned);
    FT_STATUS Write(FT_HANDLE handle, void* buffer, FT_DWORD bytesToWrite, FT_DWORD* bytesWritten);
    FT_STATUS SetBaudRate(FT_HANDLE handle, FT_ULONG baudRate);
    FT_STATUS SetDataCharacteristics(FT_HANDLE handle, FT_UCHAR wordLength, FT_UCHAR stopBits,
                                     FT_UCHAR parity);
    FT_STATUS SetTimeouts(FT_HANDLE handle, FT_ULONG readTimeout, FT_ULONG writeTimeout);
    FT_STATUS GetStatus(FT_HANDLE handle, FT_DWORD* rxBytes, FT_DWORD* txBytes,
                        FT_DWORD* eventStatus);
    FT_STATUS Purge(FT_HANDLE handle, FT_ULONG mask);
    FT_STATUS GetLatencyTimer(FT_HANDLE handle, FT_UCHAR* timer);
    FT_STATUS SetLatencyTimer(FT_HANDLE handle, FT_UCHAR timer);
    FT_STATUS SetUSBParameters(FT_HANDLE handle, FT_ULONG inTransferSize, FT_ULONG outTransferSize);
    FT_STATUS SetEventNotification(FT_HANDLE handle, FT_DWORD mask, void* param);
    FT_STATUS GetModemStatus(FT_HANDLE handle, FT_ULONG* modemStatus);
    FT_STATUS SetFlowControl(FT_HANDLE handle, FT_USHORT flowControl, FT_UCHAR xonChar,
                             FT_UCHAR xoffChar);
    // Optional in D2XX; the event character also sets up the bridge.
    FT_STATUS SetChars(FT_HANDLE handle, FT_UCHAR eventChar, FT_UCHAR eventCharEnabled,
                       FT_UCHAR errorChar, FT_UCHAR errorCharEnabled);

  private:
    struct Device {
        std::string description;
        std::string serial;
        FT_DWORD location = 0;
        FT_HANDLE handle = nullptr; // nullptr while closed
        QxSimLink link{};
        std::size_t unit = 0; // index into units_
    };

    struct UnitSlot {
        UnitConfig config;
        Unit unit;
        // The flash as last loaded from or saved to its file: only a changed flash is saved, so
        // a process never writes back a unit that another process has changed meanwhile.
        std::vector<std::uint8_t> saved;
        UnitLock lock;
        int openHandles = 0;
    };

    using Lock = std::unique_lock<std::mutex>;

    void Configure(const Config& config);
    // The bridge as the chip starts (and as an open leaves it): latency 16 ms, D2XX's transfer
    // size, no event character; the model on or off as QXSIM_BRIDGE says.
    void PowerOnBridge(Unit& unit);
    void SaveFiles();
    std::uint64_t NowNs() const;
    FT_STATUS OpenDevice(std::size_t index, FT_HANDLE* handle);
    // The open device behind `handle`, or nullptr.
    Device* Find(FT_HANDLE handle);
    // Checks the handle and the unit's presence for a call on an open device.
    FT_STATUS Check(FT_HANDLE handle, Device*& device);
    void RecordCall(Device& device, char call);
    Unit& UnitOf(const Device& device) { return units_[device.unit]->unit; }
    Unit& FirstUnit() { return units_.front()->unit; }
    // Devices whose unit has not vanished, in list order.
    std::vector<std::size_t> Visible() const;
    void SaveUnit(UnitSlot& slot);
    // Takes the unit's lock and, unless this process has changed it, reloads its flash file.
    bool Claim(UnitSlot& slot);

    std::mutex mutex_;
    Config config_;
    std::vector<std::unique_ptr<UnitSlot>> units_;
    std::vector<Device> devices_;
    std::size_t lastOpened_ = SIZE_MAX;
    std::size_t listed_ = 0;
    std::uintptr_t nextHandle_ = 1;
    std::uint32_t purgeCount_ = 0;
    std::uint32_t purgedBytes_ = 0;
    std::string lastError_;
    const std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();
};

} // namespace qxsim
