// A time limit for blocking GLib calls: a GCancellable that one watcher thread cancels when the
// limit passes, so a Secret Service that does not answer ends the call instead of hanging it.
// Internal to the storage library; include <libsecret/secret.h> (or glib) before this header.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace velmora::storage {

class CallDeadline {
public:
    explicit CallDeadline(std::chrono::milliseconds limit);
    ~CallDeadline();
    CallDeadline(const CallDeadline &) = delete;
    CallDeadline &operator=(const CallDeadline &) = delete;

    // Pass to every blocking call made within the limit.
    GCancellable *cancellable() const { return cancellable_; }
    // True once the limit has passed and the calls were cancelled.
    bool expired() const { return expired_.load(); }
    std::chrono::milliseconds limit() const { return limit_; }

private:
    std::chrono::milliseconds limit_;
    GCancellable *cancellable_;
    std::atomic<bool> expired_{false};
    std::uint64_t id_;
};

}  // namespace velmora::storage
