// The service's diagnostics policy: how much the application records and uploads.
#pragma once

#include "diagnostics/diagnostic_event.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace velmora {

struct MobileDiagnosticsPolicy {
    QString mode;                        // "off", "errors" or "detailed"
    QString revision;                    // opaque, 1 to 256 UTF-8 bytes
    std::optional<QString> expires_at;   // server timestamp; "detailed" counts as "errors" from then on
    qint64 poll_after_seconds = 0;
    qint64 max_events = 0;

    bool operator==(const MobileDiagnosticsPolicy &) const = default;

    static MobileDiagnosticsPolicy fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    // A known mode (exact case), a revision of 1 to 256 bytes, and for "detailed" a readable expiry.
    bool isValid() const;

    // "detailed" whose expiry is at or before `at` (or unreadable) becomes "errors"; other modes unchanged.
    QString effectiveMode(const QDateTime &at) const;

    // "off": nothing; "detailed": everything; otherwise all but minor "info" events.
    bool admits(const MobileDiagnosticEvent &event, const QDateTime &at) const;

    // The scope of a revision: its first non-empty run without "." ("12" for "12.4", "7" for
    // ".7.1"); none for a revision made only of dots.
    static std::optional<QString> revisionScope(const QString &revision);
    // True when exactly one side has a scope, or both have one and they differ.
    static bool revisionScopeDiffers(const MobileDiagnosticsPolicy &held, const MobileDiagnosticsPolicy &received);

    // The delay before the next poll that the policy asks for, bounded to 30 ... 300 seconds.
    qint64 pollDelaySeconds() const;
    // The number of events one upload may carry: max_events, at least 1 and at most 50.
    qint64 batchLimit() const;
};

}  // namespace velmora
