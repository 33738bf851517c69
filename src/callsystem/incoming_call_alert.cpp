#include "callsystem/incoming_call_alert.h"

namespace velmora::callsystem {

class IncomingCallNotifier {};
class Ringtone {};
class SleepInhibitor {};

IncomingCallAlert::IncomingCallAlert(const ProviderConfiguration &, Invoked) {}

IncomingCallAlert::~IncomingCallAlert() = default;

void IncomingCallAlert::start(const QUuid &callUUID, const QString &, const QString &)
{
    ringing_.insert(callUUID);
}

void IncomingCallAlert::update(const QUuid &, const QString &, const QString &) {}

void IncomingCallAlert::stop(const QUuid &callUUID)
{
    ringing_.erase(callUUID);
}

void IncomingCallAlert::stopAll()
{
    ringing_.clear();
}

void IncomingCallAlert::setCallsPresent(bool) {}

}  // namespace velmora::callsystem
