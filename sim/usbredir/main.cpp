// qxsim-usbredir: the simulated unit behind an emulated FTDI bridge at the USB level, for a
// virtual machine's kernel driver. It listens on a unix socket for QEMU's usb-redir device
// (`-chardev socket,path=...` with `-device usb-redir,chardev=...`) and is the USB device at the
// other end. The unit is set up by the same QXSIM_* variables as the simulator library (flash,
// flash file, stuck cells, faults, timing; timing is real unless QXSIM_TIMING says otherwise).
//
//   qxsim-usbredir --socket PATH [--serial SN] [--product TEXT] [--dual]
//
// --dual presents the two-port chip: ports A and B, each with its own unit (flash files get
// "-A" and "-B" before the extension). It prints "ready" once it listens. SIGUSR2 unplugs the
// bridge, SIGUSR1 plugs it in again (units reset, faults cleared), as does SIGUSR1 after a
// `vanish` fault. SIGTERM or SIGINT ends it; the flash files are written at every unplug, when
// the peer goes and at the end.
#include "config.h"
#include "redir_bridge.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: qxsim-usbredir --socket PATH [--serial SN] [--product TEXT] [--dual]";

int Listen(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::unlink(path.c_str());
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 1) != 0) {
        return -1;
    }
    return fd;
}

struct Options {
    std::string socket;
    qxsim::BridgeIdentity identity;
    bool productGiven = false;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--dual") {
            options.identity.chip = qxsim::BridgePorts::Dual;
            continue;
        }
        if (i + 1 >= argc) {
            return false;
        }
        const std::string value = argv[++i];
        if (option == "--socket") {
            options.socket = value;
        } else if (option == "--serial") {
            options.identity.serial = value;
        } else if (option == "--product") {
            options.identity.product = value;
            options.productGiven = true;
        } else {
            return false;
        }
    }
    return !options.socket.empty();
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 64;
    }
    qxsim::Config config;
    config.timing = qxsim::Timing::Real;
    std::string error;
    if (!qxsim::ApplyEnvironment(config, qxsim::ProcessEnvironment, &error)) {
        std::fprintf(stderr, "qxsim-usbredir: %s\n", error.c_str());
        return 64;
    }
    if (!options.productGiven && !config.devices.empty()) {
        options.identity.product = config.devices.front();
    }
    qxsim::UnitConfig unit = qxsim::ResolveUnits(config).front();
    unit.serial = options.identity.serial;
    std::vector<qxsim::UnitConfig> units;
    if (options.identity.chip == qxsim::BridgePorts::Dual) {
        for (const char* letter : {"A", "B"}) {
            qxsim::UnitConfig port = unit;
            port.flashFile = qxsim::PerUnitPath(unit.flashFile, letter);
            units.push_back(port);
        }
    } else {
        units.push_back(unit);
    }

    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) {
        sigaddset(&signals, signal);
    }
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    const int listenFd = Listen(options.socket);
    if (signalFd < 0 || listenFd < 0) {
        std::perror("qxsim-usbredir: socket");
        return 1;
    }
    // Packets leave when the chip would send them, not up to 50 us later.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    qxsim::RedirBridge bridge(options.identity, units, config.timing);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        const std::uint64_t next = bridge.Service();
        timespec wait{};
        timespec* timeout = nullptr;
        if (next != 0) {
            const std::uint64_t now = qxsim::RedirBridge::NowNs();
            const std::uint64_t left = next > now ? next - now : 0;
            wait.tv_sec = static_cast<time_t>(left / 1'000'000'000U);
            wait.tv_nsec = static_cast<long>(left % 1'000'000'000U);
            timeout = &wait;
        }
        pollfd watched[3] = {
            {signalFd, POLLIN, 0},
            {bridge.Attached() ? -1 : listenFd, POLLIN, 0},
            {bridge.Fd(), static_cast<short>(POLLIN | (bridge.WantsWrite() ? POLLOUT : 0)), 0},
        };
        if (::ppoll(watched, 3, timeout, nullptr) < 0 && errno != EINTR) {
            std::perror("qxsim-usbredir: poll");
            break;
        }
        if ((watched[0].revents & POLLIN) != 0) {
            signalfd_siginfo info{};
            if (::read(signalFd, &info, sizeof info) == sizeof info) {
                if (info.ssi_signo == SIGUSR1) {
                    bridge.Replug();
                } else if (info.ssi_signo == SIGUSR2) {
                    bridge.Unplug();
                } else {
                    break;
                }
            }
        }
        if ((watched[1].revents & POLLIN) != 0) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0 && !bridge.Attach(fd)) {
                ::close(fd);
            }
        }
        if ((watched[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !bridge.OnReadable()) {
            bridge.Detach();
            continue;
        }
        if (bridge.WantsWrite() && !bridge.OnWritable()) {
            bridge.Detach();
        }
    }
    ::close(listenFd);
    ::unlink(options.socket.c_str());
    return 0;
}
