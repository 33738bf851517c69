// The diagnostics journal: pending events, the signed-in scope that owns them, the adopted
// policy, calls seen but not ended, crash-report signatures, loss counters and the last run.
// A value owned by the diagnostics queue; its JSON form is the file "journal-v1.json".
#pragma once

#include "diagnostics/cpu_exception_report.h"
#include "diagnostics/diagnostic_event.h"
#include "diagnostics/diagnostics_policy.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <map>
#include <optional>
#include <set>
#include <vector>

namespace velmora {

struct MobileDiagnosticsBinding {
    qint64 user = 0;
    qint64 tenant = 0;
    QString device;
    QString session;

    bool operator==(const MobileDiagnosticsBinding &) const = default;
    // Same user, tenant and device; the session may differ.
    bool sameScope(const MobileDiagnosticsBinding &other) const;

    static MobileDiagnosticsBinding fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

struct MobileDiagnosticsJournal {
    struct PendingCall {
        QString callID;
        std::optional<QString> centralCallID;
        QString runID;          // the run that last saw the call
        QDateTime observedAt;   // when it was last seen in a non-terminal state

        bool operator==(const PendingCall &) const = default;
        static PendingCall fromJson(const QJsonObject &object);
        QJsonObject toJson() const;
    };

    bool blockedUntilBind = false;
    qint64 droppedEvents = 0;
    bool persistenceFailed = false;
    std::optional<MobileDiagnosticsBinding> binding;
    std::optional<MobileDiagnosticsPolicy> policy;
    std::vector<MobileDiagnosticEvent> events;
    std::map<QString, PendingCall> calls;
    std::vector<QString> metricSignatures;
    std::optional<QDateTime> scopeStartedAt;
    std::optional<QString> lastRunID;
    std::optional<QDateTime> lastActivityAt;
    bool cleanTermination = true;

    bool operator==(const MobileDiagnosticsJournal &) const = default;

    static constexpr qint64 maxDropped = 1'000'000'000;
    static constexpr std::size_t maxEvents = 1000;
    static constexpr qsizetype maxEncodedEventBytes = 524'288;
    static constexpr std::size_t sizeTrimStep = 50;
    static constexpr qint64 pendingCallLifetimeSeconds = 86'400;
    static constexpr std::size_t maxSignatures = 100;
    static constexpr qint64 minorInfoMaxAgeSeconds = 604'800;
    static constexpr qint64 maxAgeSeconds = 2'592'000;
    static constexpr qint64 maxFutureSeconds = 300;

    // The journal every replacement starts from.
    static MobileDiagnosticsJournal empty(bool blockedUntilBind = false);

    // Admits one event by the stored policy (or the default rule), appends it and trims.
    void append(const MobileDiagnosticEvent &event, const QDateTime &now);

    // Applies every retention rule: policy and age, count cap, size cap, stale calls, signatures.
    void trim(const QDateTime &now);

    // Whether trim removes the event under the given effective mode (none without a policy).
    static bool shouldDiscard(const MobileDiagnosticEvent &event, const std::optional<QString> &mode,
                              const QDateTime &now);

    // Stores a valid policy; an "off" policy also empties events and calls and clears the counters.
    // Returns false and changes nothing for an invalid policy.
    bool adoptPolicy(const MobileDiagnosticsPolicy &policy, const QDateTime &now);

    // The next upload: the oldest events the held policy admits at `now`, at most its batch
    // limit; empty without a valid policy.
    std::vector<MobileDiagnosticEvent> uploadBatch(const QDateTime &now) const;

    // Removes the events whose id was both sent and accepted; the others keep their order.
    void removeAccepted(const std::vector<QString> &accepted, const std::set<QString> &sent);

    // Records a CPU exception once: inside the scope, with a sound window, not under an "off"
    // policy and not seen before. The signature is kept even when the journal's own filters then
    // drop the event built from `templateEvent`.
    void recordCPUException(const MobileCPUExceptionReport &report, const MobileDiagnosticEvent &templateEvent,
                            const QDateTime &now);

    // Capture and intake run only while this holds: no policy yet, or one not in effect "off".
    bool policyAllowsCapture(const QDateTime &now) const;

    // Adds to droppedEvents, never beyond maxDropped.
    void addDropped(qint64 count);

    // Throws json::DecodeError when a required key is missing or any key has the wrong type.
    static MobileDiagnosticsJournal fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    // The compact encoding of the events array alone, as the size cap measures it.
    static QByteArray encodeEvents(const std::vector<MobileDiagnosticEvent> &events);
};

namespace diagnostics {
// Dates in the journal: seconds (with fraction) since 2001-01-01T00:00:00Z.
double referenceSeconds(const QDateTime &date);
QDateTime dateFromReferenceSeconds(double seconds);
}  // namespace diagnostics

}  // namespace velmora
