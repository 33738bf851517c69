// The waits of the state store's timed work (reconnect back-off): a cancellable timer by
// default, virtual time in tests.
#pragma once

#include "platform/cancellation.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

namespace velmora::store {

// Ends after `duration`, or soon after `cancel` is cancelled; never throws.
using StoreSleep = std::function<QCoro::Task<void>(std::chrono::milliseconds duration, CancellationToken cancel)>;

// Waits on the event loop of the calling (main) thread; a cancellation ends the wait within
// about 20 ms, the end of the application's event loop at once.
QCoro::Task<void> timerSleep(std::chrono::milliseconds duration, CancellationToken cancel);

}  // namespace velmora::store
