// Background tasks for short pieces of telephony work. The desktop never suspends a running
// program, so a task only needs a valid identifier that stays reserved until it is ended.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

namespace velmora::telephony {

using VelmoraBackgroundTaskId = std::uint64_t;

// The identifier of no task.
inline constexpr VelmoraBackgroundTaskId invalidBackgroundTask = 0;

namespace background_task {

// Begins a task named `name`; returns a fresh non-zero identifier. `expirationHandler` would
// run if the system took the time back, which the desktop never does.
VelmoraBackgroundTaskId begin(const QString &name, std::function<void()> expirationHandler);
// Ends a task; an unknown or invalid identifier is ignored.
void end(VelmoraBackgroundTaskId task);
// Number of tasks begun and not yet ended.
int activeCount();

}  // namespace background_task

}  // namespace velmora::telephony
