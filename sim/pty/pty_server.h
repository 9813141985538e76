// The simulated unit on a serial line: serves the device model (flash, frames, faults, timing)
// on the master side of a pseudo-terminal, so that a program opening the other side talks to it
// as to the real unit behind its bridge. A thread reads the requests and writes the replies when
// the timing model says they arrive: with the bridge model on (QXSIM_BRIDGE), as ftdi_sio would
// receive them from the bridge's packets (in 512-byte transfers).
#pragma once

#include "config.h"
#include "unit.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace qxsim {

class PtyServer {
  public:
    // Serves on `masterFd`, which the caller keeps open until Stop (the server does not close
    // it). The unit starts as `config` says (flash file, preset, stuck cells, faults, timing).
    PtyServer(int masterFd, const Config& config);
    // Stops and saves the flash file and the statistics.
    ~PtyServer();
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    // Called on the server's thread when a `vanish` fault takes the unit away; the server then
    // writes one noise byte so that a waiting reader wakes. Without one, the server closes the
    // master, which hangs the line up (see HungUp). Set it before Start.
    void OnVanish(std::function<void()> vanish) { onVanish_ = std::move(vanish); }

    // Where the bridge's latency timer comes from: called (on the server's thread) whenever
    // requests arrive, it returns the latency in nanoseconds that the tty is set to (the driver's
    // low-latency flag, or its latency_timer file). Without one the chip keeps its 16 ms. Set it
    // before Start.
    void LatencySource(std::function<std::uint64_t()> source) {
        latencySource_ = std::move(source);
    }
    // The chip's event character, as a vendor request on the USB device sets it (any thread).
    // Ignored with QXSIM_BRIDGE=no-event-char.
    void SetEventChar(std::uint8_t eventChar, bool enabled);

    bool Start();
    void Stop();

    std::uint32_t RequestCount();
    bool PeekFlash(std::uint32_t address, std::uint32_t count, std::uint8_t* out);
    bool Vanished();
    // True once the server closed the master after a vanish (valid after Stop).
    bool HungUp() const { return closedMaster_; }
    bool SetFaults(const std::string& faults, std::string& error);

  private:
    void Run();
    void SaveFiles();
    std::uint64_t NowNs() const;

    int master_;
    int wake_ = -1; // eventfd that ends the thread's wait
    Config config_;
    std::mutex mutex_;
    Unit unit_;
    std::function<void()> onVanish_;
    std::function<std::uint64_t()> latencySource_;
    std::uint64_t latencyNs_ = 0;
    std::thread thread_;
    bool running_ = false;
    bool closedMaster_ = false;
};

// The settings from the QXSIM_* environment; false (with `error`) on a malformed one.
bool ConfigFromEnvironment(Config& config, std::string* error);

} // namespace qxsim
