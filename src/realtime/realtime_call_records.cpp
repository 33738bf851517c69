// IncomingRealtime: the ended calls that telephony messages carry, and the end records built
// from them.
#include "realtime/realtime_call_records.h"

#include "api/models/json.h"
#include "api/models/server_date.h"
#include "realtime/incoming_realtime.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBoundaryFinder>

namespace velmora::realtime {

namespace {

constexpr qsizetype maxIdentifierLength = 200;
// How far an end may lie from the current time, in milliseconds.
constexpr qint64 oldestEndMs = 180000;
constexpr qint64 furthestAheadMs = 30000;

const QLatin1String kSnapshot("telephony.snapshot");
const QLatin1String kUpsert("telephony.call.upsert");
const QLatin1String kRemove("telephony.call.remove");
const QLatin1String kHidden("technical_leg_hidden");

bool isText(const QJsonObject &object, QLatin1String name, const QString &expected)
{
    const QJsonValue value = object.value(name);
    return value.isString() && value.toString() == expected;
}

// Whether "extensionIds" is a list of texts naming the scope's extension (bare or as
// tenant-extension).
bool audienceHolds(const QJsonObject &call, const IncomingRealtimeScope &scope)
{
    const QJsonValue audience = call.value(QLatin1String("audience"));
    if (!audience.isObject())
        return false;
    const QJsonValue ids = audience.toObject().value(QLatin1String("extensionIds"));
    if (!ids.isArray())
        return false;
    const QString qualified = scope.tenant() + QLatin1Char('-') + scope.extensionNumber();
    bool found = false;
    for (const QJsonValue &id : ids.toArray()) {
        if (!id.isString())
            return false;
        const QString text = id.toString();
        found = found || text == scope.extensionNumber() || text == qualified;
    }
    return found;
}

std::optional<QString> endedAt(const QJsonObject &call)
{
    const QJsonValue timestamps = call.value(QLatin1String("timestamps"));
    if (!timestamps.isObject())
        return std::nullopt;
    return textMember(timestamps.toObject(), QLatin1String("endedAt"));
}

// The message's "eventId", or the snapshot form built from its cursor and the call.
QString sourceEventId(const QJsonObject &call, const QJsonObject &message, const QString &canonicalCallId)
{
    if (std::optional<QString> eventId = textMember(message, QLatin1String("eventId")))
        return *eventId;
    return QStringLiteral("snapshot:") + textForm(message.value(QLatin1String("epoch"))) + QLatin1Char(':') +
           textForm(message.value(QLatin1String("sequence"))) + QLatin1Char(':') + canonicalCallId +
           QLatin1Char(':') + textForm(call.value(QLatin1String("version")));
}

}  // namespace

std::optional<QString> textMember(const QJsonObject &object, QLatin1String name)
{
    const QJsonValue value = object.value(name);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

qsizetype characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

bool hasCharacters(const QString &text, qsizetype most)
{
    if (text.isEmpty())
        return false;
    // A character takes at least one UTF-16 unit: short texts need no counting.
    return text.size() <= most || characterCount(text) <= most;
}

QString textForm(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Undefined:
        return QString();
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        if (const std::optional<qint64> integer = json::integerValue(value))
            return QString::number(*integer);
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    return QString();
}

std::vector<IncomingRealtimeEnd> IncomingRealtime::terminalEnds(const QJsonObject &message,
                                                                const IncomingRealtimeScope &scope,
                                                                const QDateTime &now)
{
    std::vector<IncomingRealtimeEnd> ends;
    const std::optional<QString> type = textMember(message, QLatin1String("type"));
    if (!type || !isText(message, QLatin1String("tenantId"), scope.tenant()))
        return ends;
    if (*type == kSnapshot) {
        for (const QJsonObject &call : callObjects(message)) {
            if (std::optional<IncomingRealtimeEnd> end = terminalEnd(call, scope, message, *type, now))
                ends.push_back(std::move(*end));
        }
        return ends;
    }
    const QJsonValue call = message.value(QLatin1String("call"));
    if ((*type != kUpsert && *type != kRemove) || !call.isObject())
        return ends;
    if (std::optional<IncomingRealtimeEnd> end = terminalEnd(call.toObject(), scope, message, *type, now))
        ends.push_back(std::move(*end));
    return ends;
}

std::optional<IncomingRealtimeEnd> IncomingRealtime::terminalEnd(const QJsonObject &call,
                                                                 const IncomingRealtimeScope &scope,
                                                                 const QJsonObject &message, const QString &type,
                                                                 const QDateTime &now)
{
    if (!isText(call, QLatin1String("tenantId"), scope.tenant()))
        return std::nullopt;
    if (!isText(call, QLatin1String("phase"), QStringLiteral("ended")))
        return std::nullopt;
    if (isText(call, QLatin1String("reason"), kHidden) || isText(message, QLatin1String("reason"), kHidden))
        return std::nullopt;
    const std::optional<QString> canonical = textMember(call, QLatin1String("canonicalCallId"));
    if (!canonical || !hasCharacters(*canonical, maxIdentifierLength))
        return std::nullopt;
    if (!isText(call, QLatin1String("id"), *canonical))
        return std::nullopt;
    if (type != kSnapshot && !isText(message, QLatin1String("callId"), *canonical))
        return std::nullopt;
    const std::optional<QString> linked = textMember(call, QLatin1String("linkedId"));
    if (!linked || !hasCharacters(*linked, maxIdentifierLength))
        return std::nullopt;
    if (!audienceHolds(call, scope))
        return std::nullopt;
    const std::optional<QString> ended = endedAt(call);
    if (!ended)
        return std::nullopt;
    const std::optional<QDateTime> at = api::parseServerDate(*ended);
    if (!at)
        return std::nullopt;
    const qint64 ageMs = at->msecsTo(now);
    if (ageMs < -furthestAheadMs || ageMs > oldestEndMs)
        return std::nullopt;

    IncomingRealtimeEnd end;
    end.key = digestKey({scope.tenant(), *canonical, *canonical, scope.extensionNumber()});
    end.eventId = QStringLiteral("realtime-end:") + digestKey({sourceEventId(call, message, *canonical)});
    end.occurredAt = *ended;
    end.linkedKey = digestKey({scope.tenant(), *canonical, *linked, scope.extensionNumber()});
    return end;
}

std::vector<QJsonObject> IncomingRealtime::terminalCandidates(const std::vector<QJsonObject> &calls)
{
    std::vector<QJsonObject> candidates;
    for (const QJsonObject &call : calls) {
        if (isText(call, QLatin1String("phase"), QStringLiteral("ended")))
            candidates.push_back(call);
    }
    return candidates;
}

std::vector<QJsonObject> IncomingRealtime::callObjects(const QJsonObject &message)
{
    std::vector<QJsonObject> calls;
    if (!isText(message, QLatin1String("type"), kSnapshot)) {
        calls.push_back(message.value(QLatin1String("call")).toObject());
        return calls;
    }
    const QJsonValue list = message.value(QLatin1String("calls"));
    if (!list.isArray())
        return calls;
    const QJsonArray array = list.toArray();
    calls.reserve(static_cast<std::size_t>(array.size()));
    for (const QJsonValue &call : array) {
        // One element of another type makes the list unreadable.
        if (!call.isObject())
            return {};
        calls.push_back(call.toObject());
    }
    return calls;
}

}  // namespace velmora::realtime
