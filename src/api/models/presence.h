// The signed-in agent's presence as the presence endpoints answer it.
#pragma once

#include <QJsonObject>
#include <QString>

namespace velmora::api {

// The state the agent chose and the one the service derives from it.
struct AgentPresence {
    QString manualState;
    QString effectiveState;

    static AgentPresence fromJson(const QJsonObject &object);
    bool operator==(const AgentPresence &) const = default;
};

// The body of GET "/api/presence/me", POST "/api/presence/me/heartbeat" and "/me/state".
struct PresenceResponse {
    AgentPresence presence;

    static PresenceResponse fromJson(const QJsonObject &object);
    bool operator==(const PresenceResponse &) const = default;
};

}  // namespace velmora::api
