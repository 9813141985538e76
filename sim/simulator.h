// The simulated bus behind the exported D2XX functions: the device list, open handles, the
// recorded link settings (simulator_link.cpp), real-time waits, and the units behind the devices:
// one unit that every listed device leads to, or with QXSIM_UNITS one unit per device, each with
// its own flash, flash file, faults and statistics. A unit with a flash file is locked to the
// process that opens it. The control API (QxSim_*) addresses the first unit. All members lock one
// mutex; waits in real timing mode happen with it released.
#pragma once

#include "config.h"
#include "d2xx.h"
#include "plug_bus.h"
#include "qxsim.h"
#include "unit.h"
#include "unit_lock.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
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
    void SetPlugTime(std::int64_t ms);
    std::uint32_t PurgeCount();
    std::uint32_t PurgedBytes();

    // The D2XX calls, one per entry of the driver's table: Read for FT_Read.
#define QXSIM_CALL_DECLARATION(name, need, params, args) FT_STATUS name params;
    QX_D2XX_ENTRIES(QXSIM_CALL_DECLARATION)
#undef QXSIM_CALL_DECLARATION

  private:
    struct Device {
        std::string description;
        std::string serial;       // the unit's name: its plug script events and settings
        std::string listedSerial; // what the device list shows and an open by serial matches
        FT_DWORD location = 0;
        FT_HANDLE handle = nullptr; // nullptr while closed
        QxSimLink link{};
        std::size_t unit = 0; // index into units_
        // With a plug script: the connection seen last, the one the handle was opened on, and
        // the unit's request count when it was plugged in.
        std::uint32_t plugIns = 0;
        std::uint32_t openPlugIns = 0;
        std::uint32_t requestsAtPlug = 0;
    };

    struct UnitSlot {
        UnitConfig config;
        // Made at the unit's first use (Materialize): a process that only lists a bus of many
        // units holds no flash of theirs, so each of a station's workers stays small.
        std::unique_ptr<Unit> unit;
        // The flash as last loaded from or saved to its file: only a changed flash is saved, so
        // a process never writes back a unit that another process has changed meanwhile.
        std::vector<std::uint8_t> saved;
        UnitLock lock;
        int openHandles = 0;
    };

    using Lock = std::unique_lock<std::mutex>;

    void Configure(const Config& config);
    // Loads the plug script that `config` names (none: every device stays plugged in).
    static bool LoadPlug(const Config& config, std::unique_ptr<PlugBus>& plug, std::string& error);
    // Where the plug script has the device now; notes a new connection.
    PlugState PlugStateOf(Device& device);
    bool Unplugged(Device& device);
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
    // The common start of every call on an open device: runs `body(device)` with the mutex held
    // (`body(device, lock)` for a call that lets it go while it waits), or answers Check's status
    // instead.
    template <typename Body> FT_STATUS OnDevice(FT_HANDLE handle, Body&& body) {
        Lock lock(mutex_);
        Device* device = nullptr;
        const FT_STATUS status = Check(handle, device);
        if (status != FT_OK) {
            return status;
        }
        if constexpr (std::is_invocable_v<Body, Device&, Lock&>) {
            return body(*device, lock);
        } else {
            return body(*device);
        }
    }
    void RecordCall(Device& device, char call);
    // The slot's unit, made from its flash file (or its preset) at the first use.
    Unit& Materialize(UnitSlot& slot);
    Unit& UnitOf(const Device& device) {
        return Materialize(*units_[device.unit]);
    }
    Unit& FirstUnit() {
        return Materialize(*units_.front());
    }
    // Devices whose unit has not vanished, in list order.
    std::vector<std::size_t> Visible();
    void SaveUnit(UnitSlot& slot);
    // Takes the unit's lock and, unless this process has changed it, reloads its flash file.
    bool Claim(UnitSlot& slot);

    std::mutex mutex_;
    Config config_;
    std::vector<std::unique_ptr<UnitSlot>> units_;
    std::vector<Device> devices_;
    std::unique_ptr<PlugBus> plug_;
    std::size_t lastOpened_ = SIZE_MAX;
    std::size_t listed_ = 0;
    std::uintptr_t nextHandle_ = 1;
    std::uint32_t purgeCount_ = 0;
    std::uint32_t purgedBytes_ = 0;
    std::string lastError_;
    const std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();
};

} // namespace qxsim
