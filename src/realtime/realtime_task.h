// The handle of one of the feed's background routines (the connection run, a watchdog): the
// owner cancels it, the routine checks at each resumption and its pauses end early.
#pragma once

#include "platform/cancellation.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>

namespace velmora::realtime {

class RealtimeTask final : public QObject {
    Q_OBJECT

public:
    // Marks the routine cancelled and ends its current pause (on a later turn of the event loop).
    void cancel();
    bool isCancelled() const { return token_.isCancelled(); }
    // Shared with the work the routine awaits (the ticket request).
    const CancellationToken &token() const { return token_; }

Q_SIGNALS:
    void cancelled();

private:
    CancellationToken token_;
};

// Waits `delay` on the main thread; false when `task` was or got cancelled first.
QCoro::Task<bool> pause(std::shared_ptr<RealtimeTask> task, std::chrono::nanoseconds delay);

}  // namespace velmora::realtime
