// Serial I/O of the kernel backend over a tty node: open, termios, the read loop, writes, purge
// and the latency setting.
#include "tty_port.h"

#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace plat::tty {

namespace {

// The longest single sleep in poll: the deadline is checked on the tick count in between.
constexpr int kPollSliceMs = 50;
// A purge waits until the line has been quiet this much longer than the latency timer, so that
// bytes still in flight from the bridge are discarded too.
constexpr std::uint32_t kQuietMarginMs = 3;
// A line that never goes quiet ends the purge after this long.
constexpr std::uint32_t kPurgeLimitMs = 500;

struct BaudRate {
    std::uint32_t baud;
    speed_t speed;
};

constexpr BaudRate kBaudRates[] = {
    {300, B300},         {600, B600},         {1200, B1200},       {2400, B2400},
    {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},
    {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000},
    {1500000, B1500000}, {2000000, B2000000}, {3000000, B3000000},
};

// D2XX flow-control modes.
constexpr std::uint16_t kFlowNone = 0x0000;
constexpr std::uint16_t kFlowRtsCts = 0x0100;
constexpr std::uint16_t kFlowXonXoff = 0x0400;

// D2XX modem-status bits.
constexpr std::uint32_t kModemCts = 0x10;
constexpr std::uint32_t kModemDsr = 0x20;
constexpr std::uint32_t kModemRi = 0x40;
constexpr std::uint32_t kModemDcd = 0x80;

} // namespace

FT_STATUS StatusFromErrno(int error) {
    switch (error) {
    case 0:
        return FT_OK;
    case EIO:
    case ENXIO:
    case ENODEV:
    case EPIPE:
    case ECONNRESET:
        return FT_IO_ERROR;
    case EBADF:
        return FT_INVALID_HANDLE;
    case ENOENT:
        return FT_DEVICE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EBUSY:
        return FT_DEVICE_NOT_OPENED;
    case ENOMEM:
    case EMFILE:
    case ENFILE:
        return FT_INSUFFICIENT_RESOURCES;
    case EINVAL:
        return FT_INVALID_PARAMETER;
    case ENOTTY:
    case ENOSYS:
    case EOPNOTSUPP:
        return FT_NOT_SUPPORTED;
    default:
        return FT_OTHER_ERROR;
    }
}

TtyPort::~TtyPort() {
    Close();
}

FT_STATUS TtyPort::Open(const std::string& node, const std::string& latencyFile,
                        OpenFailure& failure) {
    Close();
    const int fd = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        failure.error = errno;
        failure.held = errno == EBUSY; // another program set TIOCEXCL
        return StatusFromErrno(failure.error);
    }
    // The lock first: TIOCEXCL belongs to the tty, not to this descriptor, so it is set only once
    // the port is known to be ours.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        failure.error = errno;
        failure.held = errno == EWOULDBLOCK;
        ::close(fd);
        return FT_DEVICE_NOT_OPENED;
    }
    // Not every tty knows TIOCEXCL, and root passes it anyway: the lock still keeps out every
    // program that locks the port too.
    ::ioctl(fd, TIOCEXCL);

    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        failure.error = errno;
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        return FT_DEVICE_NOT_OPENED;
    }
    ::cfmakeraw(&settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With VMIN 0 an empty read would return 0 like a hang-up; with 1 it fails with EAGAIN
    // (the descriptor does not block), so 0 only ever means that the line is gone.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    ::cfsetispeed(&settings, B9600);
    ::cfsetospeed(&settings, B9600);
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
        failure.error = errno;
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        return FT_DEVICE_NOT_OPENED;
    }
    fd_ = fd;
    node_ = node;
    latencyFile_ = latencyFile;
    return FT_OK;
}

void TtyPort::Close() {
    if (fd_ >= 0) {
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_); // also releases the lock
        fd_ = -1;
    }
}

bool TtyPort::WaitFor(short events, std::uint32_t start, std::uint32_t timeout, FT_STATUS& status) {
    status = FT_OK;
    for (;;) {
        const std::uint32_t elapsed = plat::GetTickCount() - start;
        if (elapsed >= timeout) {
            return false;
        }
        pollfd watched{fd_, events, 0};
        const int slice =
            static_cast<int>(std::min<std::uint32_t>(timeout - elapsed, kPollSliceMs));
        const int ready = ::poll(&watched, 1, slice);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            status = StatusFromErrno(errno);
            return false;
        }
        if (ready == 0) {
            continue;
        }
        if ((watched.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            status = FT_IO_ERROR; // the device is gone
            return false;
        }
        return true;
    }
}

FT_STATUS TtyPort::Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& got) {
    got = 0;
    const std::uint32_t start = plat::GetTickCount();
    while (got < count) {
        const ssize_t n = ::read(fd_, buffer + got, count - got);
        if (n > 0) {
            got += static_cast<std::uint32_t>(n);
            continue;
        }
        if (n == 0) {
            return FT_IO_ERROR; // end of file on a tty: hung up
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            return StatusFromErrno(errno);
        }
        FT_STATUS status = FT_OK;
        if (!WaitFor(POLLIN, start, readTimeout_, status)) {
            return status; // FT_OK with the bytes so far when the time-out passed
        }
    }
    return FT_OK;
}

FT_STATUS TtyPort::Write(const std::uint8_t* buffer, std::uint32_t count, std::uint32_t& written) {
    written = 0;
    const std::uint32_t start = plat::GetTickCount();
    while (written < count) {
        const ssize_t n = ::write(fd_, buffer + written, count - written);
        if (n > 0) {
            written += static_cast<std::uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            return StatusFromErrno(errno);
        }
        FT_STATUS status = FT_OK;
        if (!WaitFor(POLLOUT, start, writeTimeout_, status)) {
            return status;
        }
    }
    return FT_OK;
}

FT_STATUS TtyPort::Purge(std::uint32_t mask) {
    if ((mask & FT_PURGE_TX) != 0 && ::tcflush(fd_, TCOFLUSH) != 0) {
        return StatusFromErrno(errno);
    }
    if ((mask & FT_PURGE_RX) == 0) {
        return FT_OK;
    }
    if (::tcflush(fd_, TCIFLUSH) != 0) {
        return StatusFromErrno(errno);
    }
    // tcflush drops only what the kernel holds; what the bridge still sends is drained here.
    const int quiet = static_cast<int>(latency_ + kQuietMarginMs);
    const std::uint32_t start = plat::GetTickCount();
    std::uint8_t sink[256];
    while (plat::GetTickCount() - start < kPurgeLimitMs) {
        pollfd watched{fd_, POLLIN, 0};
        const int ready = ::poll(&watched, 1, quiet);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || (watched.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            break;
        }
        if (::read(fd_, sink, sizeof sink) <= 0 && errno != EAGAIN && errno != EINTR) {
            break;
        }
    }
    return FT_OK;
}

FT_STATUS TtyPort::SetBaudRate(std::uint32_t baud) {
    const BaudRate* rate = std::find_if(std::begin(kBaudRates), std::end(kBaudRates),
                                        [baud](const BaudRate& r) { return r.baud == baud; });
    if (rate == std::end(kBaudRates)) {
        return FT_INVALID_BAUD_RATE;
    }
    termios settings{};
    if (::tcgetattr(fd_, &settings) != 0) {
        return StatusFromErrno(errno);
    }
    ::cfsetispeed(&settings, rate->speed);
    ::cfsetospeed(&settings, rate->speed);
    return ::tcsetattr(fd_, TCSANOW, &settings) == 0 ? FT_OK : StatusFromErrno(errno);
}

FT_STATUS TtyPort::SetDataCharacteristics(std::uint8_t bits, std::uint8_t stopBits,
                                          std::uint8_t parity) {
    if ((bits != FT_BITS_7 && bits != FT_BITS_8) ||
        (stopBits != FT_STOP_BITS_1 && stopBits != FT_STOP_BITS_2) || parity > 4) {
        return FT_INVALID_PARAMETER;
    }
    termios settings{};
    if (::tcgetattr(fd_, &settings) != 0) {
        return StatusFromErrno(errno);
    }
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
    settings.c_cflag |= bits == FT_BITS_8 ? CS8 : CS7;
    if (stopBits == FT_STOP_BITS_2) {
        settings.c_cflag |= CSTOPB;
    }
    // D2XX parity: 1 odd, 2 even, 3 mark, 4 space.
    switch (parity) {
    case 1:
        settings.c_cflag |= PARENB | PARODD;
        break;
    case 2:
        settings.c_cflag |= PARENB;
        break;
    case 3:
        settings.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case 4:
        settings.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    return ::tcsetattr(fd_, TCSANOW, &settings) == 0 ? FT_OK : StatusFromErrno(errno);
}

FT_STATUS TtyPort::SetFlowControl(std::uint16_t mode) {
    if (mode != kFlowNone && mode != kFlowRtsCts && mode != kFlowXonXoff) {
        return FT_INVALID_PARAMETER;
    }
    termios settings{};
    if (::tcgetattr(fd_, &settings) != 0) {
        return StatusFromErrno(errno);
    }
    settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    if (mode == kFlowRtsCts) {
        settings.c_cflag |= CRTSCTS;
    } else if (mode == kFlowXonXoff) {
        settings.c_iflag |= IXON | IXOFF;
    }
    return ::tcsetattr(fd_, TCSANOW, &settings) == 0 ? FT_OK : StatusFromErrno(errno);
}

void TtyPort::SetTimeouts(std::uint32_t readMs, std::uint32_t writeMs) {
    readTimeout_ = readMs;
    writeTimeout_ = writeMs;
}

void TtyPort::SetLatencyTimer(std::uint8_t ms) {
    serial_struct serial{};
    if (::ioctl(fd_, TIOCGSERIAL, &serial) == 0) {
        serial.flags |= ASYNC_LOW_LATENCY;
        if (::ioctl(fd_, TIOCSSERIAL, &serial) == 0) {
            latency_ = 1; // what the kernel driver sets for low latency
            return;
        }
    }
    if (latencyFile_.empty()) {
        return;
    }
    FILE* file = std::fopen(latencyFile_.c_str(), "w");
    if (file == nullptr) {
        return; // not writable without the udev rule: the port works, only slower
    }
    const bool written = std::fprintf(file, "%u", static_cast<unsigned>(ms)) > 0;
    if (std::fclose(file) == 0 && written) {
        latency_ = ms;
    }
}

FT_STATUS TtyPort::GetStatus(std::uint32_t& rxBytes, std::uint32_t& txBytes) {
    int rx = 0;
    int tx = 0;
    if (::ioctl(fd_, FIONREAD, &rx) != 0 || ::ioctl(fd_, TIOCOUTQ, &tx) != 0) {
        return StatusFromErrno(errno);
    }
    rxBytes = static_cast<std::uint32_t>(rx);
    txBytes = static_cast<std::uint32_t>(tx);
    return FT_OK;
}

FT_STATUS TtyPort::GetModemStatus(std::uint32_t& status) {
    int lines = 0;
    if (::ioctl(fd_, TIOCMGET, &lines) != 0) {
        return StatusFromErrno(errno);
    }
    status = ((lines & TIOCM_CTS) != 0 ? kModemCts : 0) |
             ((lines & TIOCM_DSR) != 0 ? kModemDsr : 0) | ((lines & TIOCM_RI) != 0 ? kModemRi : 0) |
             ((lines & TIOCM_CD) != 0 ? kModemDcd : 0);
    return FT_OK;
}

} // namespace plat::tty
