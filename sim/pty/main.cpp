// qxsim-pty: the simulated unit on a serial line, for trying the kernel backend without
// hardware. It serves the same device model as the simulator library, set up by the same
// QXSIM_* variables (flash, flash file, stuck cells, faults, timing, bridge, statistics).
//
//   qxsim-pty                     serves on a new pseudo-terminal and prints its path
//   qxsim-pty --testbed -- CMD    shows the unit as an FTDI bridge (/dev/ttyUSB0) in an umockdev
//                                 test bed, runs CMD in it and exits with CMD's status
//   --low-latency                 the bridge's latency timer is ftdi_sio's low-latency 1 ms, as
//                                 on a real ttyUSB that the tool set to low latency (a
//                                 pseudo-terminal can't carry the flag); otherwise the test bed's
//                                 latency_timer file sets it (16 ms on a bare pseudo-terminal)
//   --browser                     (with --testbed) the tty as a browser's serial enumerator
//                                 lists it: a serial driver's device numbers and udev's USB
//                                 identity properties
//   --plug N:MS:FILE              (with --testbed) a station's units instead of the one: N
//                                 bridges (serial numbers QXP00001, ...) plugged in MS apart from
//                                 a second after CMD started, each announced to udev's monitors
//                                 as the kernel does; FILE gets "plug SN T", "open SN T" (the
//                                 first use of its tty) and "first SN T" (its first request) per
//                                 unit, T in ns on CLOCK_MONOTONIC
#include "ftdi_testbed.h"
#include "pty_server.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kUsage = "usage: qxsim-pty [--low-latency] [--testbed [--no-ioctl] "
                               "[--browser] [--plug N:MS:FILE] -- COMMAND [ARGS...]]";
constexpr std::uint64_t kLowLatencyNs = 1'000'000;

volatile std::sig_atomic_t gStop = 0;

void OnSignal(int /*signal*/) {
    gStop = 1;
}

int ServeOnNewPty(const qxsim::Config& config, bool lowLatency) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::perror("qxsim-pty: pseudo-terminal");
        return 1;
    }
    qxsim::PtyServer server(master, config);
    if (lowLatency) {
        server.LatencySource([] { return kLowLatencyNs; });
    }
    if (!server.Start()) {
        std::perror("qxsim-pty: server");
        return 1;
    }
    std::printf("%s\n", ::ptsname(master));
    std::fflush(stdout);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    while (gStop == 0 && !server.Vanished()) {
        ::usleep(100000);
    }
    server.Stop();
    if (!server.HungUp()) {
        ::close(master);
    }
    return 0;
}

// A station's units for --plug.
struct PlugPlan {
    int units = 0;
    int spacingMs = 0;
    std::string events;
};

std::int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Serves the bridge's tty with the unit that `config` sets up; nullptr when it can't start.
std::unique_ptr<qxsim::PtyServer> Serve(qxsim::FtdiTestbed& testbed, int bridge,
                                        const qxsim::Config& config, bool lowLatency) {
    auto server = std::make_unique<qxsim::PtyServer>(testbed.MasterFd(bridge), config);
    server->OnVanish([&testbed, bridge] { testbed.Unplug(bridge); });
    if (lowLatency) {
        server->LatencySource([] { return kLowLatencyNs; });
    } else {
        server->LatencySource([&testbed, bridge] { return testbed.LatencyNs(bridge); });
    }
    qxsim::PtyServer* served = server.get();
    testbed.OnEventChar(bridge, [served](std::uint8_t eventChar, bool enabled) {
        served->SetEventChar(eventChar, enabled);
    });
    if (!server->Start()) {
        std::perror("qxsim-pty: server");
        return nullptr;
    }
    return server;
}

// Starts the command in the test bed's mock environment; -1 (said on standard error) when it
// can't.
pid_t StartCommand(char** command) {
    // The command's environment is made before the fork: the server's thread is running, and
    // the child keeps to what is safe after a fork in a process with threads.
    std::vector<std::string> variables{"LD_PRELOAD=" + qxsim::MockPreload()};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "LD_PRELOAD=", 11) != 0) {
            variables.emplace_back(*entry);
        }
    }
    std::vector<char*> envp;
    envp.reserve(variables.size() + 1);
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execvpe(command[0], command, envp.data());
        std::perror("qxsim-pty: exec");
        ::_exit(127);
    }
    if (child < 0) {
        std::perror("qxsim-pty: fork");
    }
    return child;
}

int ExitStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Plugs the plan's units in while the command runs, and notes when each was plugged in, first
// used and first asked. The moments are looked at every half millisecond.
int RunStation(const qxsim::Config& config, bool lowLatency, bool browserVisible,
               const PlugPlan& plan, char** command) {
    std::FILE* events = std::fopen(plan.events.c_str(), "w");
    if (events == nullptr) {
        std::perror("qxsim-pty: events file");
        return 1;
    }
    struct Plugged {
        std::string serial;
        int bridge = -1;
        std::unique_ptr<qxsim::PtyServer> server;
        bool opened = false;
        bool asked = false;
    };
    qxsim::FtdiTestbed testbed;
    std::vector<Plugged> units;
    const pid_t child = StartCommand(command);
    if (child < 0) {
        std::fclose(events);
        return 1;
    }
    const std::int64_t begin = MonotonicNs() + 1'000'000'000;
    int status = 0;
    bool failed = false;
    for (;;) {
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child || (ended < 0 && errno != EINTR)) {
            break;
        }
        const std::int64_t now = MonotonicNs();
        const std::size_t next = units.size();
        if (next < static_cast<std::size_t>(plan.units) &&
            now >= begin + static_cast<std::int64_t>(next) * plan.spacingMs * 1'000'000) {
            char serial[32];
            std::snprintf(serial, sizeof serial, "QXP%05zu", next + 1);
            qxsim::BridgeSetup setup;
            if (!config.devices.empty()) {
                setup.description = config.devices.front();
            }
            setup.serial = serial;
            setup.browserVisible = browserVisible;
            Plugged unit;
            unit.serial = serial;
            unit.bridge = testbed.AddBridge(setup);
            unit.server =
                unit.bridge >= 0 ? Serve(testbed, unit.bridge, config, lowLatency) : nullptr;
            if (!unit.server) {
                std::fprintf(stderr, "qxsim-pty: could not plug %s in\n", serial);
                ::kill(child, SIGTERM);
                while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
                }
                failed = true;
                break;
            }
            std::fprintf(events, "plug %s %lld\n", serial, static_cast<long long>(now));
            testbed.Announce(unit.bridge, "add");
            units.push_back(std::move(unit));
        }
        for (Plugged& unit : units) {
            const std::int64_t used = testbed.FirstUseNs(unit.bridge);
            if (!unit.opened && used != 0) {
                unit.opened = true;
                std::fprintf(events, "open %s %lld\n", unit.serial.c_str(),
                             static_cast<long long>(used));
            }
            if (!unit.asked && unit.server->RequestCount() > 0) {
                unit.asked = true;
                std::fprintf(events, "first %s %lld\n", unit.serial.c_str(),
                             static_cast<long long>(MonotonicNs()));
            }
        }
        std::fflush(events);
        ::usleep(500);
    }
    for (Plugged& unit : units) {
        unit.server->Stop();
    }
    std::fclose(events);
    return failed ? 1 : ExitStatus(status);
}

int RunInTestbed(const qxsim::Config& config, bool forwardIoctls, bool lowLatency,
                 bool browserVisible, char** command) {
    qxsim::FtdiTestbed testbed;
    const std::vector<std::string>& devices = config.devices;
    std::unique_ptr<qxsim::PtyServer> server;
    if (!devices.empty()) {
        qxsim::BridgeSetup setup;
        setup.description = devices.front();
        setup.browserVisible = browserVisible;
        const int bridge = testbed.AddBridge(setup, forwardIoctls);
        if (bridge < 0) {
            std::fprintf(stderr, "qxsim-pty: could not set up the test bed\n");
            return 1;
        }
        server = Serve(testbed, bridge, config, lowLatency);
        if (!server) {
            return 1;
        }
    }
    const pid_t child = StartCommand(command);
    int status = 0;
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (server) {
        server->Stop();
    }
    return child < 0 ? 1 : ExitStatus(status);
}

// "N:MS:FILE" for --plug.
bool ParsePlugPlan(const char* text, PlugPlan& plan) {
    char* end = nullptr;
    const long units = std::strtol(text, &end, 10);
    if (*end != ':' || units < 1 || units > static_cast<long>(qxsim::kMaxDevices)) {
        return false;
    }
    const long spacing = std::strtol(end + 1, &end, 10);
    if (*end != ':' || spacing < 0 || spacing > 600000 || end[1] == '\0') {
        return false;
    }
    plan.units = static_cast<int>(units);
    plan.spacingMs = static_cast<int>(spacing);
    plan.events = end + 1;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    qxsim::Config config;
    std::string error;
    if (!qxsim::ConfigFromEnvironment(config, &error)) {
        std::fprintf(stderr, "qxsim-pty: %s\n", error.c_str());
        return 64;
    }
    int at = 1;
    bool lowLatency = false;
    if (at < argc && std::strcmp(argv[at], "--low-latency") == 0) {
        lowLatency = true;
        ++at;
    }
    if (at == argc) {
        return ServeOnNewPty(config, lowLatency);
    }
    bool forwardIoctls = true;
    if (std::strcmp(argv[at], "--testbed") != 0) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 64;
    }
    ++at;
    if (at < argc && std::strcmp(argv[at], "--no-ioctl") == 0) {
        forwardIoctls = false;
        ++at;
    }
    bool browserVisible = false;
    if (at < argc && std::strcmp(argv[at], "--browser") == 0) {
        browserVisible = true;
        ++at;
    }
    PlugPlan plan;
    if (at < argc && std::strcmp(argv[at], "--plug") == 0) {
        if (at + 1 >= argc || !forwardIoctls || !ParsePlugPlan(argv[at + 1], plan)) {
            std::fprintf(stderr, "%s\n", kUsage);
            return 64;
        }
        at += 2;
    }
    if (at >= argc || std::strcmp(argv[at], "--") != 0 || at + 1 >= argc) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 64;
    }
    if (plan.units > 0) {
        // Its uevents are sent from this process.
        if (!qxsim::RunUnderMockPreload(argv)) {
            return 1;
        }
        return RunStation(config, lowLatency, browserVisible, plan, argv + at + 1);
    }
    return RunInTestbed(config, forwardIoctls, lowLatency, browserVisible, argv + at + 1);
}
