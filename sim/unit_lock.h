// The lock that makes a unit with a flash file belong to one process at a time, as a real
// device belongs to the program that opened it: an exclusive lock on "<flash file>.lock"
// (flock on POSIX, a file opened without sharing on Windows), held from the open to the close.
#pragma once

#include <string>

namespace qxsim {

class UnitLock {
  public:
    UnitLock() = default;
    ~UnitLock() { Release(); }
    UnitLock(const UnitLock&) = delete;
    UnitLock& operator=(const UnitLock&) = delete;
    UnitLock(UnitLock&& other) noexcept;
    UnitLock& operator=(UnitLock&& other) noexcept;

    // Takes the lock on `path` without waiting; false when another holder has it. Where the
    // lock file cannot be created at all, it succeeds without holding anything.
    bool TryAcquire(const std::string& path);
    void Release();
    bool Held() const;

    // TryAcquire for an open: another process's HeldElsewhere holds the lock for a moment only,
    // so a first refusal is tried again a few times, a millisecond apart, before it counts.
    bool Acquire(const std::string& path);

    // True when someone else (another process) holds the lock on `path` now. It takes the lock
    // for a moment to find out.
    static bool HeldElsewhere(const std::string& path);

  private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

} // namespace qxsim
