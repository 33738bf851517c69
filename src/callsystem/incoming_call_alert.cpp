#include "callsystem/incoming_call_alert.h"

#include "callsystem/incoming_call_notifier.h"
#include "callsystem/ringtone.h"
#include "callsystem/sleep_inhibitor.h"

namespace velmora::callsystem {

IncomingCallAlert::IncomingCallAlert(const ProviderConfiguration &configuration, Invoked invoked)
{
    if (configuration.showsIncomingCallNotification)
        notifier_ = std::make_unique<IncomingCallNotifier>(std::move(invoked));
    if (configuration.playsRingtone)
        ringtone_ = std::make_unique<Ringtone>();
    if (configuration.inhibitsSleep)
        inhibitor_ = std::make_unique<SleepInhibitor>();
}

IncomingCallAlert::~IncomingCallAlert() = default;

void IncomingCallAlert::start(const QUuid &callUUID, const QString &summary, const QString &body)
{
    ringing_.insert(callUUID);
    if (notifier_)
        notifier_->show(callUUID, summary, body);
    if (ringtone_)
        ringtone_->start();
}

void IncomingCallAlert::stop(const QUuid &callUUID)
{
    if (!ringing_.erase(callUUID))
        return;
    if (notifier_)
        notifier_->close(callUUID);
    if (ringtone_ && ringing_.empty())
        ringtone_->stop();
}

void IncomingCallAlert::stopAll()
{
    while (!ringing_.empty())
        stop(*ringing_.begin());
}

void IncomingCallAlert::setCallsPresent(bool calls)
{
    if (inhibitor_)
        inhibitor_->setWanted(calls);
}

}  // namespace velmora::callsystem
