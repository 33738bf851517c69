/*
 * Decodes a policy, judges it and turns it into recording and upload decisions. Decoding does not
 * judge contents, so isValid is a separate step the caller takes. The event filter asks for the
 * mode in effect at the caller's time, so an expiry takes hold without the stored policy being
 * changed.
 */
#include "diagnostics/diagnostics_policy.h"

#include "api/models/json.h"
#include "api/models/server_date.h"

#include <algorithm>

namespace velmora {

MobileDiagnosticsPolicy MobileDiagnosticsPolicy::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    MobileDiagnosticsPolicy p;
    p.mode = r.required<QString>("mode");
    p.revision = r.required<QString>("revision");
    p.expires_at = r.optional<QString>("expires_at");
    p.poll_after_seconds = r.required<qint64>("poll_after_seconds");
    p.max_events = r.required<qint64>("max_events");
    return p;
}

QJsonObject MobileDiagnosticsPolicy::toJson() const
{
    return json::Writer()
        .put("mode", mode)
        .put("revision", revision)
        .put("expires_at", expires_at)
        .put("poll_after_seconds", poll_after_seconds)
        .put("max_events", max_events)
        .object();
}

bool MobileDiagnosticsPolicy::isValid() const
{
    if (mode != QLatin1String("off") && mode != QLatin1String("errors") && mode != QLatin1String("detailed"))
        return false;
    // Counted in UTF-8 bytes, not characters: 200 letters "é" take 400 bytes and fail.
    const qsizetype bytes = revision.toUtf8().size();
    if (bytes == 0 || bytes > 256)
        return false;
    if (mode == QLatin1String("detailed"))
        return expires_at && api::parseServerDate(*expires_at).has_value();
    return true;
}

QString MobileDiagnosticsPolicy::effectiveMode(const QDateTime &at) const
{
    if (mode != QLatin1String("detailed"))
        return mode;
    // A missing or unreadable expiry ends "detailed" at once, so a policy that never passed
    // isValid cannot keep it on without limit.
    std::optional<QDateTime> expiry = expires_at ? api::parseServerDate(*expires_at) : std::nullopt;
    if (!expiry || *expiry <= at)
        return QStringLiteral("errors");
    return mode;
}

bool MobileDiagnosticsPolicy::admits(const MobileDiagnosticEvent &event, const QDateTime &at) const
{
    const QString effective = effectiveMode(at);
    if (effective == QLatin1String("off"))
        return false;
    if (effective == QLatin1String("detailed"))
        return true;
    // Any other mode string lands here too and filters like "errors".
    return !event.isMinorInfo();
}

std::optional<QString> MobileDiagnosticsPolicy::revisionScope(const QString &revision)
{
    // Returns on the first pass; only an empty or all-dots revision leaves nothing to loop over.
    for (const QString &run : revision.split(QLatin1Char('.'), Qt::SkipEmptyParts))
        return run;
    return std::nullopt;
}

bool MobileDiagnosticsPolicy::revisionScopeDiffers(const MobileDiagnosticsPolicy &held,
                                                   const MobileDiagnosticsPolicy &received)
{
    // Two revisions without a scope compare equal; "12.4" and "12.9" share "12" and do not differ.
    return revisionScope(held.revision) != revisionScope(received.revision);
}

qint64 MobileDiagnosticsPolicy::pollDelaySeconds() const
{
    return std::clamp<qint64>(poll_after_seconds, 30, 300);
}

qint64 MobileDiagnosticsPolicy::batchLimit() const
{
    // A max_events of 0 or below still yields 1, so a batch can always carry something; 200 yields
    // 50.
    return std::clamp<qint64>(max_events, 1, 50);
}

}  // namespace velmora
