/*
 * Reads the presence answer from JSON in two levels: PresenceResponse takes the object under
 * "presence", and AgentPresence takes its two states as plain text, without checking their values.
 */
#include "api/models/presence.h"

#include "api/models/json.h"

namespace velmora::api {

AgentPresence AgentPresence::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    AgentPresence p;
    p.manualState = r.required<QString>("manualState");
    p.effectiveState = r.required<QString>("effectiveState");
    return p;
}

PresenceResponse PresenceResponse::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    PresenceResponse p;
    p.presence = r.required<AgentPresence>("presence");
    return p;
}

}  // namespace velmora::api
