// The entries through which pushes and notifications reach the push service: a VoIP push
// registry's delegate entries and the notification centre's. Nothing on this system calls them
// yet; a local push source or the notification layer would.
#pragma once

#include "push/push_platform.h"

#include <QByteArray>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace velmora::push {

// Presentation options for a notification shown in the foreground: banner, list and sound.
inline constexpr int presentationBannerListSound = 26;
// Background fetch results of a remote notification.
inline constexpr int fetchResultNewData = 0;
inline constexpr int fetchResultNoData = 1;

class PushIntake {
public:
    virtual ~PushIntake() = default;

    // New VoIP credentials of `registry` (token bytes) for a push type.
    virtual void updateVoipCredentials(const std::shared_ptr<PushRegistry> &registry, const QByteArray &token,
                                       const QString &type) = 0;
    // The VoIP token of the push type was invalidated.
    virtual void invalidateVoipToken(const QString &type) = 0;
    // An incoming push of a type (the older entry): VoIP pushes must be reported; any other
    // type completes at once.
    virtual void didReceiveIncomingPush(const QVariantMap &payload, const QString &type,
                                        std::function<void()> completion) = 0;
    // An incoming VoIP push; `completion` is called once when it has been dealt with.
    virtual void handleVoipPush(const QVariantMap &payload, bool mustReport, std::function<void()> completion) = 0;
    // A notification about to be shown while the application is in front; the completion gets
    // the presentation options.
    virtual void willPresent(const QVariantMap &userInfo, std::function<void(int options)> completion) = 0;
    // The user acted on a notification.
    virtual void didReceive(const QVariantMap &userInfo, std::function<void()> completion) = 0;
    // A remote notification delivered in the background; the completion gets a fetch result.
    virtual void didReceiveRemoteNotification(const QVariantMap &userInfo,
                                              std::function<void(int fetchResult)> completion) = 0;
};

}  // namespace velmora::push
