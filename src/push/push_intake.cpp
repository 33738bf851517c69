// The push registry's and the notification centre's entries of the push service.
#include "push/push_service.h"

#include "push/voip_push_execution_lease.h"

namespace velmora::push {

// Credentials of any other push type are dropped. While registration is off the token is dropped
// too, and the registry, if there is one, is told to want no push types.
void VelmoraPushService::updateVoipCredentials(const std::shared_ptr<PushRegistry> &registry, const QByteArray &token,
                                               const QString &type)
{
    if (type != pushTypeVoIP)
        return;
    if (!registrationEnabled_) {
        if (registry)
            registry->setDesiredPushTypes({});
        return;
    }
    storeVoipToken(token);
}

void VelmoraPushService::storeVoipToken(const QByteArray &token)
{
    if (!registrationEnabled_)
        return;
    const QString text = hexToken(token);
    // Only a changed token is announced; a registry handing over the same bytes again leaves the
    // state as it is.
    if (voipToken_ != text) {
        voipToken_ = text;
        postRegistrationChanged({});
    }
    // Outside the comparison, so waiters are tried even when the token repeats.
    resolveRegistrationWaiters();
}

void VelmoraPushService::invalidateVoipToken(const QString &type)
{
    if (type != pushTypeVoIP)
        return;
    // The reset comes before the announcement, whose token list is built from the tokens still
    // held. The purpose is stored even while registration is off, when the announcement itself is
    // skipped.
    voipToken_.reset();
    invalidationStore_.insert(QStringLiteral("voip"));
    postRegistrationChanged({QStringLiteral("voip")});
}

void VelmoraPushService::didReceiveIncomingPush(const QVariantMap &payload, const QString &type,
                                                std::function<void()> completion)
{
    if (type != pushTypeVoIP) {
        if (completion)
            completion();
        return;
    }
    handleVoipPush(payload, true, std::move(completion));
}

void VelmoraPushService::handleVoipPush(const QVariantMap &payload, bool mustReport, std::function<void()> completion)
{
    // The completion moves into the lease, and the callback's shared pointer keeps the lease alive
    // for as long as the callback exists. begin() precedes handlePush() so that finish() cannot
    // run first if the callback is called before handlePush() returns.
    std::shared_ptr<VelmoraVoipPushExecutionLease> lease =
        VelmoraVoipPushExecutionLease::make(application, std::move(completion));
    lease->begin();
    handlePush(payload, VelmoraPushSource{true, mustReport}, [lease](bool) { lease->finish(); });
}

void VelmoraPushService::willPresent(const QVariantMap &userInfo, std::function<void(int options)> completion)
{
    handlePush(userInfo, VelmoraPushSource{false, true}, [completion = std::move(completion)](bool) {
        if (completion)
            completion(presentationBannerListSound);
    });
}

void VelmoraPushService::didReceive(const QVariantMap &userInfo, std::function<void()> completion)
{
    handlePush(userInfo, VelmoraPushSource{false, true}, [completion = std::move(completion)](bool) {
        if (completion)
            completion();
    });
}

void VelmoraPushService::didReceiveRemoteNotification(const QVariantMap &userInfo,
                                                      std::function<void(int fetchResult)> completion)
{
    // The callback's flag picks the result: true gives 0 (new data), false gives 1 (no data).
    handlePush(userInfo, VelmoraPushSource{false, true}, [completion = std::move(completion)](bool handled) {
        if (completion)
            completion(handled ? fetchResultNewData : fetchResultNoData);
    });
}

}  // namespace velmora::push
