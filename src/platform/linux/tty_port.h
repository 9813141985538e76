// One open serial port of the kernel backend: a tty node of the kernel's USB serial driver
// (ftdi_sio, /dev/ttyUSBn) driven with the D2XX library's semantics. All serial I/O of the
// backend lives here, with one mapping from errno to D2XX status and one read loop.
//
// Time-outs are kept on the platform tick count, like every other wait of the tool, and poll
// sleeps at most a short slice at a time, so a replaced tick source (tests) is honoured.
#pragma once

#include "d2xx.h"

#include <cstdint>
#include <string>

namespace plat::tty {

// The D2XX status that an errno value stands for.
FT_STATUS StatusFromErrno(int error);

// Why an open failed, for the user: the errno, and whether another program holds the port.
struct OpenFailure {
    int error = 0;
    bool held = false;
};

class TtyPort {
  public:
    TtyPort() = default;
    ~TtyPort();
    TtyPort(const TtyPort&) = delete;
    TtyPort& operator=(const TtyPort&) = delete;

    // Opens `node` exclusively (TIOCEXCL and flock) in raw 8N1 at 9600 baud without flow control.
    // `latencyFile` is the sysfs latency_timer of the port ("" if none).
    FT_STATUS Open(const std::string& node, const std::string& latencyFile, OpenFailure& failure);
    void Close();

    // Returns when `count` bytes have arrived or the read time-out has passed, with what came.
    FT_STATUS Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& got);
    // Returns when every byte is handed to the driver or the write time-out has passed.
    FT_STATUS Write(const std::uint8_t* buffer, std::uint32_t count, std::uint32_t& written);
    FT_STATUS Purge(std::uint32_t mask);

    FT_STATUS SetBaudRate(std::uint32_t baud);
    FT_STATUS SetDataCharacteristics(std::uint8_t bits, std::uint8_t stopBits, std::uint8_t parity);
    FT_STATUS SetFlowControl(std::uint16_t mode);
    void SetTimeouts(std::uint32_t readMs, std::uint32_t writeMs);
    // Low latency through TIOCSSERIAL, else through the sysfs file; never fails.
    void SetLatencyTimer(std::uint8_t ms);
    std::uint8_t LatencyTimer() const { return latency_; }
    FT_STATUS GetStatus(std::uint32_t& rxBytes, std::uint32_t& txBytes);
    FT_STATUS GetModemStatus(std::uint32_t& status);

    const std::string& Node() const { return node_; }

  private:
    // Waits for `events` until `timeout` ms after `start` (tick count). False when the time-out
    // passed (status FT_OK) or the line failed (a hang-up gives FT_IO_ERROR).
    bool WaitFor(short events, std::uint32_t start, std::uint32_t timeout, FT_STATUS& status);

    int fd_ = -1;
    std::string node_;
    std::string latencyFile_;
    std::uint32_t readTimeout_ = 0;
    std::uint32_t writeTimeout_ = 0;
    std::uint8_t latency_ = 16; // the bridge's power-on latency timer
};

} // namespace plat::tty
