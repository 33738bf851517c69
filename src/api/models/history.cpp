/*
 * Decodes the call history and derives what a row shows: a date, an outcome label and whether the
 * call was missed. The label and the missed test read different fields, so they are decided
 * independently.
 */
#include "api/models/history.h"

#include "api/models/json.h"
#include "api/models/server_date.h"

namespace velmora::api {

namespace {

struct OutcomeLabel {
    const char *outcome;
    const char *label;
};

// Several service values share one label, including both spellings of "cancelled". Labels hold
// accented UTF-8 text, so they are read with fromUtf8, while the ASCII keys are compared as
// Latin-1.
const OutcomeLabel kOutcomeLabels[] = {
    {"answered", "Atendida"},
    {"completed_in_ivr", "Concluída no IVR"},
    {"ended_in_ivr", "Terminada no IVR"},
    {"missed", "Não atendida"},
    {"no_answer", "Não atendida"},
    {"unanswered", "Não atendida"},
    {"busy", "Ocupado"},
    {"failed", "Falhou"},
    {"cancelled", "Cancelada"},
    {"canceled", "Cancelada"},
    {"rejected", "Rejeitada"},
    {"abandoned", "Abandonada"},
    {"other", "Outro resultado"},
};

}  // namespace

QDateTime CallHistoryItem::distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

CallHistoryItem CallHistoryItem::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    CallHistoryItem c;
    c.id = r.required<QString>("id");
    c.canonicalCallId = r.optional<QString>("canonicalCallId");
    c.whenIso = r.required<QString>("whenIso");
    // A timestamp that does not parse leaves the item in the list with the fallback date, whereas
    // a missing whenIso throws and fails the whole response.
    c.date = parseServerDate(c.whenIso).value_or(distantPast());
    c.direction = r.required<QString>("direction");
    c.number = r.required<QString>("number");
    c.globalOutcome = r.optional<QString>("globalOutcome");
    c.outcome = r.optional<QString>("outcome");
    c.localOutcome = r.optional<QString>("localOutcome");
    c.statusLabel = r.optional<QString>("statusLabel");
    c.from = r.optional<QString>("from");
    c.to = r.optional<QString>("to");
    c.fromExtensionUserName = r.optional<QString>("fromExtensionUserName");
    c.toExtensionUserName = r.optional<QString>("toExtensionUserName");
    c.durationSec = r.optional<double>("durationSec");
    c.billableSec = r.optional<double>("billableSec");
    return c;
}

QString CallHistoryItem::outcomeLabel() const
{
    // A present globalOutcome is chosen even if the table does not know it. With an unlisted
    // globalOutcome and outcome "busy", the result is statusLabel or the default text, not
    // "Ocupado".
    const std::optional<QString> &key = globalOutcome ? globalOutcome : outcome;
    if (key) {
        for (const OutcomeLabel &entry : kOutcomeLabels) {
            if (*key == QLatin1String(entry.outcome))
                return QString::fromUtf8(entry.label);
        }
    }
    return statusLabel ? *statusLabel : QStringLiteral("Sem resultado disponível");
}

bool CallHistoryItem::isMissed() const
{
    // Reads neither globalOutcome nor outcome, so a globalOutcome of "missed" does not by itself
    // make this true.
    return direction == QLatin1String("missed") || (localOutcome && *localOutcome == QLatin1String("no_answer"));
}

HistoryResponse HistoryResponse::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    HistoryResponse h;
    h.recents = r.required<std::vector<CallHistoryItem>>("recents");
    return h;
}

}  // namespace velmora::api
