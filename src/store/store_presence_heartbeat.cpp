// AppStore: the presence heartbeat, which tells the service that this device is online for the
// user's tenant (and preferred extension) and brings back the current presence.
#include "store/app_store.h"

#include "api/client/mobile_api.h"
#include "store/failure_text.h"

#include <QPointer>

namespace velmora::store {

// Sends one heartbeat for a signed-in device in the foreground and applies the presence that comes
// back. The generation and the presence revision are copied before the request: a changed
// generation discards the reply and any error, a changed revision only the presence in it.
QCoro::Task<void> AppStore::sendPresenceHeartbeat()
{
    const std::optional<QString> tenant = tenantSlug();
    if (phase_ != Phase::signedIn || locallyOffline_ || !tenant || !foreground_)
        co_return;
    const QPointer<AppStore> guard(this);
    const qint64 generation = generation_;
    const int revision = presenceRevision_;

    QJsonObject fields{{QStringLiteral("tenant"), *tenant}};
    if (const std::optional<api::MobileDevice::PreferredExtension> &preferred = context_->device.preferred_extension)
        fields.insert(QStringLiteral("extensionId"), QString::number(preferred->id));
    const std::optional<QJsonObject> body = fields;
    const QString path = QStringLiteral("/api/presence/me/heartbeat");
    const QString method = QStringLiteral("POST");
    std::exception_ptr failure;
    try {
        api::PresenceResponse response = co_await api_.request<api::PresenceResponse>(path, method, body);
        if (!guard || generation_ != generation)
            co_return;
        // A presence change that is running, or that began or ended since the request was sent, is
        // newer than this reply, so the reply must not overwrite it. The request did succeed, so
        // the section error is cleared all the same.
        if (presenceRevision_ == revision && !changingPresence_)
            applyPresence(response.presence);
        setSectionError(std::nullopt, QStringLiteral("presence"));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (guard && generation_ == generation)
        setSectionError(failureText(failure), QStringLiteral("presence"));
}

}  // namespace velmora::store
