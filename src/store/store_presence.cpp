// AppStore: changing the agent's presence. "offline" stays on this device: the device is marked
// offline and stops receiving calls until another state is chosen; every other state goes to
// the service, and leaving offline prepares the phone again.
#include "store/app_store.h"

#include "api/client/mobile_api.h"
#include "platform/user_defaults.h"
#include "push/device_availability.h"
#include "store/failure_text.h"

#include <QPointer>

namespace velmora::store {

namespace {

// Applies an offline choice locally before its first wait, whereas any other state is applied only
// after the service has accepted it. choosePresence runs changePresence inside runScreenAction,
// which admits one action at a time and turns an exception into error text. presenceRevision_ and
// changingPresence_ tell the heartbeat that a change overlapped its request.
const QString offlineState = QStringLiteral("offline");

}  // namespace

QCoro::Task<void> AppStore::changePresence(QString state)
{
    const std::optional<QString> tenant = tenantSlug();
    const QPointer<AppStore> guard(this);
    if (state == offlineState) {
        if (!tenant || !context_)
            co_return;
        // Moving the generation makes requests already under way discard their replies instead of
        // undoing the offline state.
        ++generation_;
        ++presenceRevision_;
        // Must come before stopPhoneForOffline, which deletes push tokens only while this flag is
        // set.
        setLocallyOffline(true);
        setDesiredPresence(offlineState);
        availability_->setOffline(true, context_->device.id);
        if (!isUITesting_)
            defaults().setValue(desiredPresenceKey(), offlineState);
        co_await stopPhoneForOffline();
        co_return;
    }

    if (!tenant)
        co_return;
    const qint64 generation = generation_;
    ++presenceRevision_;
    changingPresence_ = true;
    // Every way out of the change moves the revision once more and ends it.
    const auto endChange = [this] {
        // If a change moves the revision from 6 to 7, a heartbeat sent meanwhile remembers 7,
        // finds 8 after the end and leaves its older presence unapplied.
        ++presenceRevision_;
        changingPresence_ = false;
    };

    const std::optional<QJsonObject> body =
        QJsonObject{{QStringLiteral("tenant"), *tenant}, {QStringLiteral("state"), state}};
    const QString path = QStringLiteral("/api/presence/me/state");
    const QString method = QStringLiteral("POST");
    std::optional<api::PresenceResponse> response;
    std::exception_ptr failure;
    try {
        response = co_await api_.request<api::PresenceResponse>(path, method, body);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    if (failure) {
        endChange();
        std::rethrow_exception(failure);
    }
    if (generation_ != generation) {
        endChange();
        co_return;
    }
    // A cleanup still running has to end first, or it would stop the services this change is about
    // to bring back. The generation is tested again after that wait.
    if (offlineCleanupInProgress_) {
        StoreWaiter waiter;
        offlineCleanupWaiters_.push_back(waiter);
        co_await waiter.wait();
        if (!guard)
            co_return;
        if (generation_ != generation) {
            endChange();
            co_return;
        }
    }

    const bool wasOffline = locallyOffline_;
    // Cleared before the phone is prepared, because prepareNativePhone returns at once while it is
    // set.
    setLocallyOffline(false);
    // Opens a new offline period, so the next cleanup turns push registration off again.
    offlineServicesStopped_ = false;
    if (context_)
        availability_->setOffline(false, context_->device.id);
    applyPresence(response->presence);
    if (wasOffline) {
        co_await prepareNativePhone(false, Reason::manual);
        if (!guard)
            co_return;
        co_await syncPush();
        if (!guard)
            co_return;
    }
    endChange();
}

QCoro::Task<bool> AppStore::choosePresence(QString state)
{
    // The offline change starts a session generation of its own before its first wait.
    const int ownBumps = state == offlineState && tenantSlug() && context_ ? 1 : 0;
    std::function<QCoro::Task<void>()> operation = [this, state]() { return changePresence(state); };
    const bool done = co_await runScreenAction(std::move(operation), ownBumps);
    co_return done;
}

QCoro::Task<bool> AppStore::runScreenAction(std::function<QCoro::Task<void>()> operation, int ownBumps)
{
    if (working_)
        co_return false;
    const QPointer<AppStore> guard(this);
    setWorking(true);
    setError(std::nullopt);
    // The operation's own increment is expected in advance: from generation 5 with one bump the
    // end must find 6. Any other value means something else intervened, so no error is shown and
    // the result is false.
    const qint64 generation = generation_ + ownBumps;
    std::exception_ptr failure;
    try {
        co_await operation();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return false;
    if (failure && generation_ == generation)
        setError(failureText(failure));
    setWorking(false);
    co_return !failure && generation_ == generation;
}

}  // namespace velmora::store
