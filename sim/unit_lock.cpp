// Unit locks on POSIX and Windows.
#include "unit_lock.h"

#include <chrono>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace qxsim {

// Wraps one OS handle or descriptor whose lifetime is the lock's, with null or -1 meaning nothing
// is held. Each platform branch supplies its own move assignment, TryAcquire, Release and Held;
// Acquire and HeldElsewhere are shared and build on TryAcquire. Moving starts from the empty
// member defaults, so the Release inside assignment finds nothing to close.
UnitLock::UnitLock(UnitLock&& other) noexcept {
    *this = std::move(other);
}

#ifdef _WIN32

UnitLock& UnitLock::operator=(UnitLock&& other) noexcept {
    if (this != &other) {
        Release();
        // Emptying the source keeps its destructor from closing the handle now owned here.
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

bool UnitLock::TryAcquire(const std::string& path) {
    Release();
    // Share mode 0 makes other opens fail while this handle lives; OPEN_ALWAYS accepts a file left
    // from earlier, since Release never deletes it.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Only another holder refuses; a folder that cannot take the lock file locks nothing.
        return GetLastError() != ERROR_SHARING_VIOLATION;
    }
    handle_ = file;
    return true;
}

void UnitLock::Release() {
    if (handle_ != nullptr) {
        CloseHandle(handle_);
        handle_ = nullptr;
    }
}

bool UnitLock::Held() const {
    return handle_ != nullptr;
}

#else

UnitLock& UnitLock::operator=(UnitLock&& other) noexcept {
    if (this != &other) {
        Release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool UnitLock::TryAcquire(const std::string& path) {
    // Drops the old lock first, even if the new attempt then fails; flock would otherwise refuse a
    // second descriptor on the same path.
    Release();
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return true; // a folder that cannot take the lock file locks nothing
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void UnitLock::Release() {
    if (fd_ >= 0) {
        close(fd_); // closing the descriptor releases the lock
        fd_ = -1;
    }
}

bool UnitLock::Held() const {
    return fd_ >= 0;
}

#endif

bool UnitLock::Acquire(const std::string& path) {
    constexpr int kAttempts = 5;
    for (int attempt = 1;; ++attempt) {
        if (TryAcquire(path)) {
            return true;
        }
        // Checked before sleeping, so five refusals cost four sleeps.
        if (attempt == kAttempts) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The probe's destructor frees a lock it gained. A path locked by another UnitLock in this same
// process also reports true.
bool UnitLock::HeldElsewhere(const std::string& path) {
    UnitLock probe;
    return !probe.TryAcquire(path);
}

} // namespace qxsim
