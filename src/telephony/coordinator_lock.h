// The call coordinator's lock and the proof that it is held. The lock is not recursive; in
// checking builds (debug and test builds) a thread that takes it again while holding it stops
// the process with a message instead of deadlocking.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace velmora::telephony {

class VelmoraCoordinatorLock {
public:
    VelmoraCoordinatorLock() = default;
    VelmoraCoordinatorLock(const VelmoraCoordinatorLock &) = delete;
    VelmoraCoordinatorLock &operator=(const VelmoraCoordinatorLock &) = delete;

    void lock();
    bool try_lock();
    void unlock();

    // Whether this build checks re-locking by the holder.
    static bool isChecking();

private:
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
};

class VelmoraCoordinatorLockGuard;

// Handed to functions that must run with the coordinator's lock held; only a guard makes one.
class VelmoraLockHeld {
public:
    VelmoraLockHeld(const VelmoraLockHeld &) = delete;
    VelmoraLockHeld &operator=(const VelmoraLockHeld &) = delete;

private:
    friend class VelmoraCoordinatorLockGuard;
    VelmoraLockHeld() = default;
};

// Holds the coordinator's lock for its scope.
class VelmoraCoordinatorLockGuard {
public:
    explicit VelmoraCoordinatorLockGuard(VelmoraCoordinatorLock &lock) : lock_(lock) { lock_.lock(); }
    ~VelmoraCoordinatorLockGuard() { lock_.unlock(); }
    VelmoraCoordinatorLockGuard(const VelmoraCoordinatorLockGuard &) = delete;
    VelmoraCoordinatorLockGuard &operator=(const VelmoraCoordinatorLockGuard &) = delete;

    // The proof for "under the lock" functions, valid while the guard lives.
    const VelmoraLockHeld &held() const { return held_; }

private:
    VelmoraCoordinatorLock &lock_;
    VelmoraLockHeld held_;
};

}  // namespace velmora::telephony
