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
#include "ftdi_testbed.h"
#include "pty_server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: qxsim-pty [--low-latency] [--testbed [--no-ioctl] [--browser] -- COMMAND [ARGS...]]";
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

int RunInTestbed(const qxsim::Config& config, bool forwardIoctls, bool lowLatency,
                 bool browserVisible, char** command) {
    qxsim::FtdiTestbed testbed;
    const std::vector<std::string>& devices = config.devices;
    int bridge = -1;
    if (!devices.empty()) {
        qxsim::BridgeSetup setup;
        setup.description = devices.front();
        setup.browserVisible = browserVisible;
        bridge = testbed.AddBridge(setup, forwardIoctls);
        if (bridge < 0) {
            std::fprintf(stderr, "qxsim-pty: could not set up the test bed\n");
            return 1;
        }
    }
    std::unique_ptr<qxsim::PtyServer> server;
    if (bridge >= 0) {
        server = std::make_unique<qxsim::PtyServer>(testbed.MasterFd(bridge), config);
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
            return 1;
        }
    }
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
    int status = 0;
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (server) {
        server->Stop();
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
    if (at >= argc || std::strcmp(argv[at], "--") != 0 || at + 1 >= argc) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 64;
    }
    return RunInTestbed(config, forwardIoctls, lowLatency, browserVisible, argv + at + 1);
}
