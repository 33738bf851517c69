/*
 * Converts a diagnostic event to and from its JSON object, tells low-value events apart, and holds
 * the word lists and the date format for events. fromJson() and toJson() name the same keys, so a
 * new field has to be added to both or it is lost between writing and reading.
 */
#include "diagnostics/diagnostic_event.h"

#include "api/models/json.h"

namespace velmora {

MobileDiagnosticEvent MobileDiagnosticEvent::fromJson(const QJsonObject &object)
{
    // Presence and type are what is checked here: a category outside categories() decodes like any
    // other text.
    json::Reader r(object);
    MobileDiagnosticEvent e;
    e.id = r.required<QString>("id");
    e.occurred_at = r.required<QString>("occurred_at");
    e.category = r.required<QString>("category");
    e.code = r.required<QString>("code");
    e.severity = r.required<QString>("severity");
    e.run_id = r.optional<QString>("run_id");
    e.call_id = r.optional<QString>("call_id");
    e.central_call_id = r.optional<QString>("central_call_id");
    e.app_version = r.optional<QString>("app_version");
    e.app_build = r.optional<QString>("app_build");
    e.os_version = r.optional<QString>("os_version");
    e.device_model = r.optional<QString>("device_model");
    e.network = r.optional<QString>("network");
    e.state = r.optional<QString>("state");
    e.previous_state = r.optional<QString>("previous_state");
    e.error_type = r.optional<QString>("error_type");
    e.sip_status = r.optional<qint64>("sip_status");
    e.duration_ms = r.optional<qint64>("duration_ms");
    e.signal = r.optional<qint64>("signal");
    e.exception_code = r.optional<QString>("exception_code");
    e.crash_signature = r.optional<QString>("crash_signature");
    e.dropped_count = r.optional<qint64>("dropped_count");
    return e;
}

QJsonObject MobileDiagnosticEvent::toJson() const
{
    return json::Writer()
        .put("id", id)
        .put("occurred_at", occurred_at)
        .put("category", category)
        .put("code", code)
        .put("severity", severity)
        .put("run_id", run_id)
        .put("call_id", call_id)
        .put("central_call_id", central_call_id)
        .put("app_version", app_version)
        .put("app_build", app_build)
        .put("os_version", os_version)
        .put("device_model", device_model)
        .put("network", network)
        .put("state", state)
        .put("previous_state", previous_state)
        .put("error_type", error_type)
        .put("sip_status", sip_status)
        .put("duration_ms", duration_ms)
        .put("signal", signal)
        .put("exception_code", exception_code)
        .put("crash_signature", crash_signature)
        .put("dropped_count", dropped_count)
        .object();
}

bool MobileDiagnosticEvent::isMinorInfo() const
{
    // An "info" event in "network" is minor; a "warning" there, or an "info" in "call", is not.
    // The match is exact, so "Info" would not count.
    return severity == QLatin1String("info") && category != QLatin1String("call") &&
           category != QLatin1String("app");
}

namespace diagnostics {

const QStringList &categories()
{
    // Built on the first call and shared afterwards, as in the three functions below; callers get
    // a reference that stays valid until exit.
    static const QStringList list{"app", "call", "sip", "push", "network", "api", "audio", "realtime", "storage"};
    return list;
}

const QStringList &severities()
{
    static const QStringList list{"info", "warning", "error", "critical"};
    return list;
}

const QStringList &callStates()
{
    static const QStringList list{"incoming", "dialing", "ringing", "active", "held", "ended", "failed"};
    return list;
}

const QStringList &networkKinds()
{
    static const QStringList list{"wifi", "cellular", "ethernet", "offline", "unknown"};
    return list;
}

bool isTerminalCallState(const QString &state)
{
    // The other five of callStates(), "held" included, and unknown text give false.
    return state == QLatin1String("ended") || state == QLatin1String("failed");
}

QString formatEventDate(const QDateTime &date)
{
    // The "Z" is literal text, so the conversion to UTC has to come first: 10:05:09 at +02:00
    // becomes 08:05:09Z. Fractions of a second are cut off, not rounded: 08:05:09.900 gives the
    // same text.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"));
}

}  // namespace diagnostics

}  // namespace velmora
