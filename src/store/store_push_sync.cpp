// AppStore: push-token sync. Server registrations of invalidated purposes are deleted, push
// registration is turned on, each token record not yet uploaded in this session is uploaded,
// and problems end in the "push" section error. Also the push service's registration-changed
// handler and the notification permission.
#include "store/app_store.h"

#include "api/client/mobile_api.h"
#include "api/models/api_error.h"
#include "platform/shared_task.h"
#include "platform/uuid.h"
#include "push/push_invalidation_store.h"
#include "push/push_managing.h"
#include "push/push_registration_error.h"
#include "store/failure_text.h"

#include <QPointer>

namespace velmora::store {

namespace {

// One pass runs at a time: a call that arrives meanwhile only leaves a request, and
// finishPushSync() starts another pass when the current one ends. The session generation taken at
// the start is compared again around the uploads, so a pass begun under an earlier session stops
// before recording anything for the present one. syncedPush_ remembers what was uploaded, and
// serverPushTokenIdsByPurpose_ keeps the ids the server answered with, which a later deletion
// needs. A registration change adds to pendingPushInvalidations_ and then goes through syncPush()
// like any other caller.
const QString pushKey = QStringLiteral("push");
constexpr const char *syncFailurePrefix = "As chamadas em segundo plano ainda não estão prontas. ";
constexpr const char *offlineFailurePrefix =
    "O Mac está offline. Não foi possível confirmar a desativação de push no servidor: ";
constexpr const char *voipInvalidatedText = "As chamadas em segundo plano não estão prontas: o token VoIP foi invalidado.";

// "purpose:environment:value".
QString fingerprint(const QString &purpose, const QString &environment, const QString &value)
{
    // The purpose comes first so that syncPush() can drop all entries of one purpose by prefix, as
    // "voip:" does for "voip:production:abc".
    return purpose + QLatin1Char(':') + environment + QLatin1Char(':') + value;
}

// The entry as a text, or none when absent or of another type.
std::optional<QString> recordText(const push::VelmoraPushTokenRecord &record, const char *key)
{
    const QVariant value = record.value(QString::fromLatin1(key));
    // The exact type is required because toString() would also turn a number into text.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// userInfo "invalidatedPurposes" as a set of texts; anything but a list of texts reads as empty.
QSet<QString> invalidatedPurposesOf(const Notification &notification)
{
    // An absent key gives an invalid QVariant, which passes neither type test below and so reads
    // as the empty set.
    const QVariant value = notification.userInfo.value(QStringLiteral("invalidatedPurposes"));
    if (value.typeId() == QMetaType::QStringList) {
        const QStringList list = value.toStringList();
        return QSet<QString>(list.begin(), list.end());
    }
    if (value.typeId() != QMetaType::QVariantList)
        return {};
    QSet<QString> purposes;
    for (const QVariant &item : value.toList()) {
        // One item of another type rejects the whole list, even the items already gathered:
        // ["voip", 3] gives the empty set.
        if (item.typeId() != QMetaType::QString)
            return {};
        purposes.insert(item.toString());
    }
    return purposes;
}

QSet<QString> knownOnly(QSet<QString> purposes)
{
    purposes.intersect(AppStore::knownPushPurposes());
    return purposes;
}

}  // namespace

// Every pass that set pushSyncing_ must end here while the store lives, or later calls would only
// queue a request that no one picks up.
void AppStore::finishPushSync()
{
    // Lowered before anything else, so that a sync started from here on is not turned away as a
    // second one.
    pushSyncing_ = false;
    // The list is emptied before the first waiter resumes, so a waiter added during the loop lands
    // in the new list and cannot disturb the iteration.
    std::vector<StoreWaiter> waiters = std::exchange(pushSyncWaiters_, {});
    for (const StoreWaiter &waiter : waiters)
        waiter.resume();
    if (pushResyncRequested_) {
        // Cleared before the start, so any number of calls during one pass leads to a single
        // further pass.
        pushResyncRequested_ = false;
        startPushSync();
    }
}

// Failures do not reach the caller; they are turned into the section error. A call made during a
// running pass returns at once and does not wait for it.
QCoro::Task<void> AppStore::syncPush()
{
    if (!pushSyncEnabled_ || phase_ != Phase::signedIn)
        co_return;
    // Becomes null when the store is destroyed during a wait, so it is tested before members are
    // touched again.
    const QPointer<AppStore> guard(this);
    // Offline, the sync withdraws the device instead of registering it. This branch returns before
    // pushSyncing_ is set and therefore needs no finishPushSync().
    if (locallyOffline_) {
        try {
            co_await stopPhoneForOffline();
        } catch (...) {
            if (guard)
                setSectionError(QString::fromUtf8(offlineFailurePrefix) + failureText(std::current_exception()), pushKey);
        }
        co_return;
    }
    if (pushSyncing_) {
        pushResyncRequested_ = true;
        co_return;
    }
    pushSyncing_ = true;
    // applySession() raises generation_, so a different value later means that another session has
    // begun.
    const qint64 generation = generation_;

    std::exception_ptr failure;
    try {
        // Invalidated purposes: the stored ones and those reported since, ascending.
        push::VelmoraPushInvalidationStore invalidations(defaults());
        const QStringList stored = invalidations.purposes();
        QSet<QString> handled = knownOnly(QSet<QString>(stored.begin(), stored.end()));
        handled = knownOnly(handled.unite(pendingPushInvalidations_));
        QStringList ordered(handled.begin(), handled.end());
        // A QSet has no stable order; sorting makes the order of the deletions repeatable.
        ordered.sort();
        for (const QString &purpose : ordered) {
            const auto it = serverPushTokenIdsByPurpose_.find(purpose);
            // A copy, because the map may change while the deletion is awaited. A purpose without
            // an entry gives an empty set.
            const std::set<QString> ids = it == serverPushTokenIdsByPurpose_.end() ? std::set<QString>() : it->second;
            const bool same = co_await deletePushTokens(ids, generation);
            if (!guard)
                co_return;
            if (!same) {
                finishPushSync();
                co_return;
            }
            // Reached only after the deletion has come back, so a thrown error leaves the ids in
            // place for the next pass.
            serverPushTokenIdsByPurpose_[purpose] = {};
            const QString prefix = purpose + QLatin1Char(':');
            // Forgetting the fingerprints lets the records of this purpose be uploaded again
            // below. The colon in the prefix keeps "voip:" from matching a longer purpose name.
            syncedPush_.removeIf([&prefix](const QString &entry) { return entry.startsWith(prefix); });
        }
        // Cleared only once all purposes are through; an error at the second of two leaves both
        // listed, and the next pass takes both again.
        invalidations.clear(handled);
        // Only the handled purposes are removed, so another purpose reported during the deletions
        // stays pending.
        pendingPushInvalidations_.subtract(handled);

        // Registration on, then the records not yet uploaded.
        Completion<std::pair<QList<push::VelmoraPushTokenRecord>, std::exception_ptr>> enabled;
        auto resolve = enabled.resolver();
        // The callback holds the resolver and not the store, so it may still be called after the
        // store is gone.
        push_->enableRegistration([resolve](QList<push::VelmoraPushTokenRecord> records, std::exception_ptr error) {
            resolve({std::move(records), std::move(error)});
        });
        auto [records, error] = co_await enabled.wait();
        if (!guard)
            co_return;
        if (error)
            std::rethrow_exception(error);
        const QStringList missing = push_->missingPurposes(records);
        // Checked before the first upload, so an incomplete set of records uploads nothing.
        if (!missing.isEmpty())
            throw push::VelmoraPushRegistrationError::missingPurposes(missing);

        for (const push::VelmoraPushTokenRecord &record : records) {
            if (generation_ != generation) {
                finishPushSync();
                co_return;
            }
            const std::optional<QString> value = recordText(record, "value");
            const std::optional<QString> purpose = recordText(record, "purpose");
            const std::optional<QString> environment = recordText(record, "environment");
            // A record that lacks one of the texts is skipped and does not fail the pass.
            if (!value || !purpose || !environment)
                continue;
            const QString print = fingerprint(*purpose, *environment, *value);
            if (syncedPush_.contains(print))
                continue;
            const std::optional<QJsonObject> body = QJsonObject{{QStringLiteral("provider"), QStringLiteral("apns")},
                                                                {QStringLiteral("purpose"), *purpose},
                                                                {QStringLiteral("environment"), *environment},
                                                                {QStringLiteral("token"), *value}};
            const QString path = QStringLiteral("/api/mobile/v1/push-tokens");
            const QString method = QStringLiteral("PUT");
            api::PushTokenResponse response = co_await api_.request<api::PushTokenResponse>(path, method, body);
            if (!guard)
                co_return;
            if (generation_ != generation) {
                finishPushSync();
                co_return;
            }
            const api::MobilePushTokenMetadata &token = response.push_token;
            // The answer must repeat what was sent and carry a strict UUID. A mismatch throws
            // before anything is recorded, so the record counts as not uploaded.
            if (token.provider != QStringLiteral("apns") || token.purpose != *purpose ||
                token.environment != *environment || !uuid::isStrict(token.id))
                throw api::APIError::invalidResponse();
            serverPushTokenIdsByPurpose_[*purpose].insert(token.id);
            syncedPush_.insert(print);
        }
        // Reached only when each record was uploaded or skipped, so an error of an earlier pass no
        // longer applies.
        setSectionError(std::nullopt, pushKey);
        finishPushSync();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    const QString message = QString::fromUtf8(syncFailurePrefix) + failureText(failure);
    // A failure of an earlier session is not shown in the present one, and an unchanged text is
    // not set a second time.
    if (generation_ == generation && sectionErrors_.value(pushKey) != message)
        setSectionError(message, pushKey);
    finishPushSync();
}

void AppStore::handlePushRegistrationChanged(const Notification &notification)
{
    const QSet<QString> received = invalidatedPurposesOf(notification);
    const QPointer<AppStore> self(this);
    // Not a coroutine itself: its captures end with the call, the sync's task goes on.
    startSoon(this, [self, received]() -> QCoro::Task<void> {
        if (!self)
            return []() -> QCoro::Task<void> { co_return; }();
        // Added before syncPush() is called: a new pass reads the set at its start, and if one is
        // already running the requested next pass finds it.
        self->pendingPushInvalidations_.unite(knownOnly(received));
        // This tests the whole pending set, so a "voip" still waiting from an earlier notification
        // shows the text again.
        if (self->pendingPushInvalidations_.contains(QStringLiteral("voip")))
            self->setSectionError(QString::fromUtf8(voipInvalidatedText), pushKey);
        return self->syncPush();
    });
}

// The service answers through a callback, which Completion makes awaitable. UI tests get a fixed
// "denied" without the service being asked.
QCoro::Task<void> AppStore::permissions()
{
    if (isUITesting_) {
        setNotificationStatus(QStringLiteral("denied"));
        co_return;
    }
    const QPointer<AppStore> guard(this);
    Completion<QString> answered;
    push_->notificationPermission(answered.resolver());
    QString status = co_await answered.wait();
    if (guard)
        setNotificationStatus(std::move(status));
}

}  // namespace velmora::store
