// The desktop side of a ringing call: a notification with "Atender"/"Recusar", the ringtone and
// the sleep inhibitor. Internal to the provider.
#pragma once

#include "callsystem/provider_configuration.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <set>

namespace velmora::callsystem {

class IncomingCallNotifier;
class Ringtone;
class SleepInhibitor;

class IncomingCallAlert {
public:
    // Receives the notification's "answer" (true) or "decline" (false) for a call.
    using Invoked = std::function<void(const QUuid &callUUID, bool answer)>;

    IncomingCallAlert(const ProviderConfiguration &configuration, Invoked invoked);
    ~IncomingCallAlert();

    // Shows the notification and starts the ringtone for a ringing call.
    void start(const QUuid &callUUID, const QString &summary, const QString &body);
    // Closes the call's notification and stops the ringtone when no other call rings.
    void stop(const QUuid &callUUID);
    // Stops everything.
    void stopAll();
    // Holds the sleep inhibitor while `calls` is true.
    void setCallsPresent(bool calls);

private:
    std::unique_ptr<IncomingCallNotifier> notifier_;
    std::unique_ptr<Ringtone> ringtone_;
    std::unique_ptr<SleepInhibitor> inhibitor_;
    std::set<QUuid> ringing_;
};

}  // namespace velmora::callsystem
