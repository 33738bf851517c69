// The call coordinator's record of one call, keyed by its call id.
#pragma once

#include "telephony/call_update.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace velmora::telephony {

// A value record; copies are handed around freely and a copy is current only while the
// coordinator still stores a record with the same call id, uuid and lifecycle generation.
struct VelmoraCallRecord {
    double signallingDeadline = 0;       // system uptime in seconds, fixed when the record is made
    QString callId;                      // the id used with the SIP engine and the phone controller
    QUuid uuid;                          // the call system's id of the call
    QUuid lifecycleGeneration;           // this incarnation of the record
    std::optional<QString> centralCallId;  // the service's call id, when known
    QString state;                       // "ended" and "failed" are final
    QString direction;                   // "incoming" or "outgoing"
    QString from;                        // calling party
    QString to;                          // called party; for an incoming call the extension called
    std::optional<QString> displayName;  // name shown for the far end
    std::optional<QString> tenantId;
    QString startedAtISO;                // ISO 8601 start time; snapshots are ordered by it
    bool isVisibleToApp = false;         // false: never shown to the phone controller
    bool muted = false;
    bool speaker = false;
    bool answerRequested = false;
    bool locallyHeld = false;
    bool remotelyHeld = false;
    bool holdMediaReady = false;

    // The call system's update for this call: the far end as a phone number when `from` is
    // one ("+", digits, "*" and "#" only), else generic; the display name; audio only, with
    // DTMF and holding, without grouping.
    CallUpdate callUpdate() const;

    bool operator==(const VelmoraCallRecord &) const = default;
};

}  // namespace velmora::telephony
