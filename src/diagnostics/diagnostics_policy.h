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
};

}  // namespace velmora
