// AppStore: the back-off reconnect loop of an unregistered phone and the user's reconnect.
#include "store/app_store.h"

#include "phone/native_phone.h"
#include "platform/shared_task.h"
#include "platform/uuid.h"

#include <algorithm>

namespace velmora::store {

namespace {

// A phone that lost its registration is brought back in single cycles: wait, check that
// reconnecting still makes sense, prepare the phone, let it settle, then either reset the attempt
// count or schedule the next cycle with a longer wait. The stored id tells the current cycle from
// one that was replaced, and the stored token cancels it. The user's reconnect prepares the phone
// without a wait and then hands over to the same cycle.
bool registeredOrRegistering(const phone::NativePhone &phone)
{
    return phone.registration() == QLatin1String("registered") || phone.registration() == QLatin1String("registering");
}

}  // namespace

// Attempts outside the table are clamped: 0 waits 1 second, 2 waits 5, and 4 or more waits 30.
std::chrono::milliseconds AppStore::reconnectDelay(int attempt)
{
    static constexpr std::chrono::milliseconds delays[] = {std::chrono::seconds(1), std::chrono::seconds(2),
                                                           std::chrono::seconds(5), std::chrono::seconds(10),
                                                           std::chrono::seconds(30)};
    return delays[std::clamp(attempt, 0, 4)];
}

void AppStore::scheduleReconnect(bool immediate, bool networkChanged)
{
    // No cycle while the service has no account for this device: the coordinator's sign-out
    // reports "disconnected" before the phone is stopped.
    if (phase_ != Phase::signedIn || locallyOffline_ || working_ || !foreground_ || !online_ ||
        !phone_.calls().isEmpty() || phone_.origin().isEmpty() || phone_.tenant().isEmpty() ||
        desktopExtensionUnavailable_)
        return;
    // After a network change an existing registration does not count, because it was made over the
    // former network.
    if (!networkChanged && registeredOrRegistering(phone_))
        return;
    if (reconnectTask_) {
        // A waiting cycle keeps its delay unless the new request is immediate, which replaces it.
        if (!immediate)
            return;
        cancelReconnectTask();
    }
    const QUuid id = uuid::generate();
    const CancellationToken cancel;
    reconnectTaskID_ = id;
    reconnectTask_ = cancel;
    const QPointer<AppStore> self(this);
    startSoon(this, [self, id, attempt = reconnectAttempt_, immediate, generation = generation_, networkChanged, cancel]() {
        return runReconnect(self, id, attempt, immediate, generation, networkChanged, cancel);
    });
}

// The id is compared so that a replaced cycle, ending late, cannot clear the task of its
// successor.
void AppStore::clearReconnectTask(const QUuid &id)
{
    if (reconnectTaskID_ != id)
        return;
    reconnectTask_.reset();
    reconnectTaskID_.reset();
}

// The parameters are taken by value because they must outlive the caller across the waits.
QCoro::Task<void> AppStore::runReconnect(QPointer<AppStore> store, QUuid id, int attempt, bool immediate,
                                         qint64 generation, bool networkChanged, CancellationToken cancel)
{
    if (!store)
        co_return;
    // The loop's own copy: the store may go while a wait runs.
    const StoreSleep sleep = store->options_.sleep ? store->options_.sleep : StoreSleep(timerSleep);

    if (!immediate) {
        co_await sleep(reconnectDelay(attempt), cancel);
        if (!store)
            co_return;
    }
    if (cancel.isCancelled()) {
        store->clearReconnectTask(id);
        co_return;
    }

    phone::NativePhone &phone = store->phone_;
    // The state is read afresh, since a call, a sign-out or a lost network may have come during
    // the wait.
    phone.refresh();
    if (store->reconnectTaskID_ != id || store->generation_ != generation || store->phase_ != Phase::signedIn ||
        store->locallyOffline_ || !store->foreground_ || !store->online_ || !phone.calls().isEmpty() ||
        store->desktopExtensionUnavailable_) {
        store->clearReconnectTask(id);
        co_return;
    }
    Reason reason = Reason::nativeFailure;
    if (networkChanged) {
        reason = Reason::networkChanged;
    } else if (registeredOrRegistering(phone)) {
        store->clearReconnectTask(id);
        co_return;
    }

    co_await store->prepareNativePhone(true, reason);
    if (!store)
        co_return;
    // Gives the registration time to reach a result before it is judged.
    co_await sleep(reconnectSettleDelay, cancel);
    if (!store)
        co_return;
    if (cancel.isCancelled()) {
        store->clearReconnectTask(id);
        co_return;
    }

    phone.refresh();
    if (store->reconnectTaskID_ == id && store->generation_ == generation) {
        // Both are cleared before scheduleReconnect(), which would otherwise see a cycle still
        // pending and return.
        store->reconnectTask_.reset();
        store->reconnectTaskID_.reset();
        if (phone.registration() == QLatin1String("registered")) {
            store->reconnectAttempt_ = 0;
        } else {
            // A first failure raises 0 to 1, so the next wait is 2 seconds. The limit of 4 is the
            // last entry of the delay table.
            store->reconnectAttempt_ = std::min(store->reconnectAttempt_ + 1, 4);
            store->scheduleReconnect(false, false);
        }
    }
    // Does nothing when a new cycle was scheduled above, because that one has its own id.
    store->clearReconnectTask(id);
}

QCoro::Task<void> AppStore::reconnectPhone()
{
    const QPointer<AppStore> guard(this);
    cancelReconnectTask();
    reconnectAttempt_ = 0;
    co_await prepareNativePhone(true, Reason::manual);
    if (!guard)
        co_return;
    phone_.refresh();
    // Starts a cycle with the 1 second delay only if the phone is neither registered nor
    // registering by now.
    scheduleReconnect(false, false);
}

}  // namespace velmora::store
