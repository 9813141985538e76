// The device model served on a pseudo-terminal's master side.
#include "pty_server.h"

#include "files.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace qxsim {

namespace {

std::uint64_t SteadyNs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// The last stretch before a reply arrives is waited out awake: a thread that sleeps up to the
// moment is woken late by an idle CPU, a delay that a real bridge does not add to the line.
constexpr std::uint64_t kSpinNs = 300'000;

constexpr std::uint32_t kFtdiSioTransferSize = 512;

} // namespace

bool ConfigFromEnvironment(Config& config, std::string* error) {
    return ApplyEnvironment(config, ProcessEnvironment, error);
}

PtyServer::PtyServer(int masterFd, const Config& config) : master_(masterFd), config_(config) {
    const bool loaded = !config_.flashFile.empty() &&
                        LoadFlashFile(config_.flashFile, unit_.GetFlash()) == FlashFileLoad::Loaded;
    if (!loaded) {
        LoadPreset(config_, unit_.GetFlash());
    }
    unit_.GetFlash().SetStuck(config_.stuck);
    if (!loaded && !config_.flashFile.empty()) {
        SaveFlashFile(config_.flashFile, unit_.GetFlash());
    }
    unit_.SetTiming(config_.timing);
    unit_.SetFaults(config_.faults);
    BridgeSettings bridge;
    bridge.model = config_.bridge != BridgeMode::Off;
    latencyNs_ = bridge.latencyNs;
    // ftdi_sio's bulk-in URBs hold 512 bytes: one ends on a short packet or after 8 full ones.
    bridge.transferSize = kFtdiSioTransferSize;
    unit_.Bridge().Configure(bridge, NowNs());
}

void PtyServer::SetEventChar(std::uint8_t eventChar, bool enabled) {
    const std::lock_guard<std::mutex> lock(mutex_);
    unit_.Bridge().SetEventChar(eventChar, enabled && config_.bridge != BridgeMode::NoEventChar,
                                NowNs());
}

PtyServer::~PtyServer() {
    Stop();
    const std::lock_guard<std::mutex> lock(mutex_);
    SaveFiles();
}

std::uint64_t PtyServer::NowNs() const {
    return SteadyNs();
}

void PtyServer::SaveFiles() {
    if (!config_.flashFile.empty()) {
        SaveFlashFile(config_.flashFile, unit_.GetFlash());
    }
    if (!config_.statsFile.empty()) {
        SaveStats(config_.statsFile, unit_.Stats(), config_.timing);
    }
}

bool PtyServer::Start() {
    if (running_) {
        return true;
    }
    // The line is raw from the start: no echo, no translation, whoever opens the other side.
    termios settings{};
    if (::tcgetattr(master_, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::tcsetattr(master_, TCSANOW, &settings);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
        return false;
    }
    running_ = true;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void PtyServer::Stop() {
    if (!running_) {
        return;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
    thread_.join();
    ::close(wake_);
    wake_ = -1;
    running_ = false;
}

void PtyServer::Run() {
    // Replies leave when the timing model says they arrive, not up to 50 us later.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // Keeping the other side open too spares the master the hang-up of a line nobody holds.
    int slave = -1;
    if (const char* name = ::ptsname(master_); name != nullptr) {
        slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    std::vector<std::uint8_t> due; // reply bytes that have arrived and wait for the line
    std::uint8_t buffer[4096];
    for (;;) {
        timespec wait{};
        timespec* timeout = nullptr;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            const std::uint64_t now = NowNs();
            if (const std::size_t ready = unit_.Ready(now); ready > 0) {
                const std::size_t old = due.size();
                due.resize(old + ready);
                due.resize(old + unit_.Take(due.data() + old, ready, now));
            }
            if (const std::optional<std::uint64_t> next = unit_.ArrivalOf(1); next) {
                const std::uint64_t until = *next > now ? *next - now : 0;
                const std::uint64_t left = until > kSpinNs ? until - kSpinNs : 0;
                wait.tv_sec = static_cast<time_t>(left / 1'000'000'000U);
                wait.tv_nsec = static_cast<long>(left % 1'000'000'000U);
                timeout = &wait;
            }
        }
        pollfd watched[2] = {
            {closedMaster_ ? -1 : master_, static_cast<short>(POLLIN | (due.empty() ? 0 : POLLOUT)),
             0},
            {wake_, POLLIN, 0},
        };
        if (::ppoll(watched, 2, timeout, nullptr) < 0 && errno != EINTR) {
            break;
        }
        if ((watched[1].revents & POLLIN) != 0) {
            break;
        }
        if ((watched[0].revents & POLLOUT) != 0 && !due.empty()) {
            const ssize_t n = ::write(master_, due.data(), due.size());
            if (n > 0) {
                due.erase(due.begin(), due.begin() + n);
            }
        }
        if ((watched[0].revents & POLLIN) == 0) {
            continue;
        }
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) {
            continue;
        }
        bool vanished = false;
        const std::uint64_t latency = latencySource_ ? latencySource_() : latencyNs_;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (latency != latencyNs_ && latency > 0) {
                latencyNs_ = latency;
                unit_.Bridge().SetLatency(latency, NowNs());
            }
            vanished = unit_.HostWrite(buffer, static_cast<std::size_t>(n), NowNs()).vanished;
            if (vanished) {
                SaveFiles();
            }
        }
        if (!vanished) {
            continue;
        }
        due.clear();
        if (onVanish_) {
            onVanish_();
            // Wakes a reader that waits for the reply, which then meets the unplugged line.
            const std::uint8_t noise = 0;
            [[maybe_unused]] const ssize_t written = ::write(master_, &noise, 1);
        } else {
            ::close(master_); // the line hangs up
            closedMaster_ = true;
            if (slave >= 0) {
                ::close(slave);
                slave = -1;
            }
        }
    }
    if (slave >= 0) {
        ::close(slave);
    }
}

std::uint32_t PtyServer::RequestCount() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return unit_.RequestCount();
}

bool PtyServer::PeekFlash(std::uint32_t address, std::uint32_t count, std::uint8_t* out) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return unit_.GetFlash().Read(address, count, out);
}

bool PtyServer::Vanished() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return unit_.Vanished();
}

bool PtyServer::SetFaults(const std::string& faults, std::string& error) {
    FaultPlan plan;
    if (!plan.Parse(faults, error)) {
        return false;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    unit_.SetFaults(std::move(plan));
    return true;
}

} // namespace qxsim
