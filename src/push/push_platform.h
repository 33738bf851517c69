// What the push service uses of the application object and of a VoIP push registry. Nothing on
// this system delivers VoIP pushes or remote notifications; the application delegate attaches
// an application object, and a registry is attached only by whoever adds a VoIP push source.
#pragma once

#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>

namespace velmora::push {

// The push type of VoIP pushes, compared as text.
inline const QString pushTypeVoIP = QStringLiteral("PKPushTypeVoIP");

using BackgroundTaskIdentifier = std::int64_t;
inline constexpr BackgroundTaskIdentifier invalidBackgroundTask = 0;

class PushApplication {
public:
    virtual ~PushApplication() = default;

    // Asks for a remote-notification device token; it arrives through
    // VelmoraPushService::didRegisterForRemoteNotifications().
    virtual void registerForRemoteNotifications() = 0;
    virtual void unregisterForRemoteNotifications() = 0;
    // Keeps the process running for the named work; `expiration` runs on the main thread when
    // the time granted is over. Answers invalidBackgroundTask when refused.
    virtual BackgroundTaskIdentifier beginBackgroundTask(const QString &name, std::function<void()> expiration) = 0;
    virtual void endBackgroundTask(BackgroundTaskIdentifier identifier) = 0;
};

class PushRegistry {
public:
    virtual ~PushRegistry() = default;

    // The push types the registry receives (pushTypeVoIP or none).
    virtual void setDesiredPushTypes(const QSet<QString> &types) = 0;
};

}  // namespace velmora::push
