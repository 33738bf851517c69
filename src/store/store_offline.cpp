// AppStore: going offline on this device. The reconnect loop and the realtime feed stop, push
// registration is turned off once per offline period, and with push sync on the service's push
// tokens of this device are deleted. Marking the device offline is the callers' part.
#include "store/app_store.h"

#include "api/client/mobile_api.h"
#include "api/models/api_error.h"
#include "phone/native_phone.h"
#include "platform/uuid.h"
#include "push/push_managing.h"
#include "realtime/incoming_realtime.h"

#include <QPointer>

namespace velmora::store {

namespace {

// Runs the offline cleanup as one sequence in stopPhoneForOffline, with later callers waiting for
// the run under way instead of starting another. Every way out that still has a store goes through
// finishOfflineCleanup, which is what wakes those callers. The token ids to delete come from a
// fresh reply of the service, not from what the store remembered.
const QString pushTokensPath = QStringLiteral("/api/mobile/v1/push-tokens/");

}  // namespace

// The flag is cleared and the list emptied before anyone is resumed, so a resumed caller that
// starts a new cleanup or queues again does not disturb the loop.
void AppStore::finishOfflineCleanup()
{
    offlineCleanupInProgress_ = false;
    std::vector<StoreWaiter> waiters = std::exchange(offlineCleanupWaiters_, {});
    for (const StoreWaiter &waiter : waiters)
        waiter.resume();
}

// False means it stopped early because the store is gone or the generation moved; without a
// generation only the store is checked. A failed request throws and leaves the remaining ids
// undeleted.
QCoro::Task<bool> AppStore::deletePushTokens(std::set<QString> ids, std::optional<qint64> generation)
{
    const QPointer<AppStore> guard(this);
    for (const QString &id : ids) {
        // The id becomes part of the request path, so anything but a strict UUID ends the run
        // before a request is built from it.
        if (!uuid::isStrict(id))
            throw api::APIError::invalidResponse();
        const QString path = pushTokensPath + id;
        const QString method = QStringLiteral("DELETE");
        co_await api_.request<api::EmptyResponse>(path, method);
        if (!guard || (generation && generation_ != *generation))
            co_return false;
    }
    co_return true;
}

QCoro::Task<void> AppStore::stopPhoneForOffline()
{
    if (offlineCleanupInProgress_) {
        StoreWaiter waiter;
        offlineCleanupWaiters_.push_back(waiter);
        co_await waiter.wait();
        co_return;
    }
    const QPointer<AppStore> guard(this);
    offlineCleanupInProgress_ = true;
    cancelReconnectTask();
    pendingRenewalReason_.reset();
    if (!isUITesting_)
        realtimeFeed().reset();

    if (!offlineServicesStopped_) {
        if (isUITesting_ && !pushSyncEnabled_) {
            offlineServicesStopped_ = true;
        } else {
            Completion<std::exception_ptr> done;
            push_->disableRegistration(done.resolver());
            std::exception_ptr error = co_await done.wait();
            if (!guard)
                co_return;
            if (error) {
                finishOfflineCleanup();
                std::rethrow_exception(error);
            }
            // Set only after success, so a failed attempt is repeated on the next call.
            // changePresence clears it when the device comes back online.
            offlineServicesStopped_ = true;
        }
    }

    phone_.refresh();
    // A push sync under way is waited for before its record is cleared.
    if (pushSyncing_) {
        StoreWaiter waiter;
        pushSyncWaiters_.push_back(waiter);
        co_await waiter.wait();
        if (!guard)
            co_return;
    }
    syncedPush_.clear();

    if (pushSyncEnabled_ && context_) {
        const QString deviceId = context_->device.id;
        std::exception_ptr failure;
        try {
            const QString path = QStringLiteral("/api/mobile/v1/auth/me");
            const QString method = QStringLiteral("GET");
            api::MobileContext fresh = co_await api_.request<api::MobileContext>(path, method);
            if (!guard)
                co_return;
            // The user may have come back online during the request, and then the tokens must
            // stay. The device id must also be the one read before the wait.
            if (fresh.device.id == deviceId && locallyOffline_) {
                serverPushTokenIdsByPurpose_ = pushTokenIdsByPurpose(
                    fresh.device.push_tokens.value_or(std::vector<api::MobilePushTokenMetadata>()));
                // Loops over a copy because the member may change while a deletion is awaited.
                const std::map<QString, std::set<QString>> byPurpose = serverPushTokenIdsByPurpose_;
                for (const auto &[purpose, ids] : byPurpose) {
                    co_await deletePushTokens(ids, std::nullopt);
                    if (!guard)
                        co_return;
                }
                serverPushTokenIdsByPurpose_.clear();
                setSectionError(std::nullopt, QStringLiteral("push"));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!guard)
            co_return;
        // Waiters are released before the error goes to the caller; otherwise they would stay
        // suspended.
        if (failure) {
            finishOfflineCleanup();
            std::rethrow_exception(failure);
        }
    }
    finishOfflineCleanup();
}

}  // namespace velmora::store
