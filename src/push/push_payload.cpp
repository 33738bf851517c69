/*
 * Turns a push's user info into a checked telephony event and back into plain maps. decode() runs
 * the fields through readField() and gives up when a required one fails, so the texts it takes
 * from the push are trimmed and bounded. notificationUserInfo() supplies the fields for the
 * announcement and for toJson(); fromJson() reverses toJson() but checks just that values are
 * texts. Both keys go through compositeKey(), which keeps different parts from producing the same
 * text.
 */
#include "push/push_payload.h"

#include <QJsonValue>
#include <QTextBoundaryFinder>

namespace velmora::push {

namespace {

const QStringList kTypes = {"incoming", "answered", "cancelled", "ended"};

// User-perceived characters (extended grapheme clusters) of a text.
qsizetype graphemeCount(const QString &text)
{
    // toNextBoundary() answers -1 past the end, which stops the loop: "ab" gives 1, 2, -1 and a
    // count of 2. A letter followed by a combining accent counts once.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// One field: a text value, trimmed, non-empty and at most `limit` characters; else none.
std::optional<QString> readField(const QVariantMap &source, const char *key, qsizetype limit)
{
    // The exact type is checked because toString() would also convert numbers; a schemaVersion
    // sent as the number 1 counts as absent.
    const QVariant value = source.value(QString::fromLatin1(key));
    if (value.metaType().id() != QMetaType::QString)
        return std::nullopt;
    QString text = value.toString().trimmed();
    // Too long means rejected, not cut: with a limit of 8, a ninth character makes the field
    // absent.
    if (text.isEmpty() || graphemeCount(text) > limit)
        return std::nullopt;
    return text;
}

// An absent or null member gives none and leaves ok alone. A member of another type sets ok to
// false, and nothing here sets it back to true, so one flag can serve several calls.
std::optional<QString> optionalText(const QJsonObject &object, const char *key, bool *ok)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        *ok = false;
    return value.toString();
}

}  // namespace

std::optional<VelmoraPushPayload> VelmoraPushPayload::decode(const QVariantMap &userInfo)
{
    QVariantMap source = userInfo;
    const QVariant data = userInfo.value(QStringLiteral("data"));
    // A map under "data" replaces the top level outright; fields are not merged from both. With
    // neither a map nor a hash there, the top level is read.
    if (data.metaType().id() == QMetaType::QVariantMap) {
        source = data.toMap();
    } else if (data.metaType().id() == QMetaType::QVariantHash) {
        source.clear();
        const QVariantHash hash = data.toHash();
        for (auto it = hash.begin(); it != hash.end(); ++it)
            source.insert(it.key(), it.value());
    }

    const std::optional<QString> schemaVersion = readField(source, "schemaVersion", 8);
    if (schemaVersion != QStringLiteral("1"))
        return std::nullopt;
    const std::optional<QString> eventId = readField(source, "eventId", 256);
    if (!eventId)
        return std::nullopt;
    const std::optional<QString> type = readField(source, "type", 32);
    if (!type || !kTypes.contains(*type))
        return std::nullopt;
    const std::optional<QString> callId = readField(source, "callId", 256);
    const std::optional<QString> tenantId = readField(source, "tenantId", 256);
    const std::optional<QString> occurredAt = readField(source, "occurredAt", 128);
    if (!callId || !tenantId || !occurredAt)
        return std::nullopt;
    const QString extension = readField(source, "extension", 128).value_or(QString());
    const std::optional<QString> queue = readField(source, "queue", 160);
    const QString callerNumber = readField(source, "callerNumber", 256).value_or(privateNumberText());
    // The event needs an extension or a queue. An overlong extension has already become empty
    // above, so it counts as missing here.
    if (extension.isEmpty() && !queue)
        return std::nullopt;

    VelmoraPushPayload payload;
    payload.schemaVersion = QStringLiteral("1");
    payload.eventId = *eventId;
    payload.type = *type;
    payload.callId = *callId;
    payload.linkedId = readField(source, "linkedId", 256);
    payload.tenantId = *tenantId;
    payload.extension = extension;
    payload.queue = queue;
    payload.callerNumber = callerNumber;
    payload.displayName = readField(source, "displayName", 256);
    payload.occurredAt = *occurredAt;
    return payload;
}

// The length prefix keeps separators inside a part from making two lists look alike: {"a|b", "c"}
// gives 3:a|b|1:c, while {"a", "b|c"} gives 1:a|3:b|c. Lengths are in bytes, so a single
// precomposed é counts 2.
QString VelmoraPushPayload::compositeKey(const QStringList &parts)
{
    QStringList pieces;
    pieces.reserve(parts.size());
    for (const QString &part : parts)
        pieces.append(QString::number(part.toUtf8().size()) + QLatin1Char(':') + part);
    return pieces.join(QLatin1Char('|'));
}

// Calls that differ in callId but share tenant and linkedId get the same key.
QString VelmoraPushPayload::callKey() const
{
    return compositeKey({tenantId, correlation()});
}

// For a queue event without an extension the last piece is "0:", so the key still has three
// pieces.
QString VelmoraPushPayload::forkKey() const
{
    return compositeKey({tenantId, correlation(), extension});
}

QVariantMap VelmoraPushPayload::notificationUserInfo() const
{
    QVariantMap info{
        {QStringLiteral("schemaVersion"), schemaVersion}, {QStringLiteral("eventId"), eventId},
        {QStringLiteral("type"), type},                   {QStringLiteral("callId"), callId},
        {QStringLiteral("tenantId"), tenantId},           {QStringLiteral("extension"), extension},
        {QStringLiteral("callerNumber"), callerNumber},   {QStringLiteral("occurredAt"), occurredAt},
    };
    if (linkedId)
        info.insert(QStringLiteral("linkedId"), *linkedId);
    if (queue)
        info.insert(QStringLiteral("queue"), *queue);
    if (displayName)
        info.insert(QStringLiteral("displayName"), *displayName);
    return info;
}

QJsonObject VelmoraPushPayload::toJson() const
{
    // Same members as the announced user info, every value a text.
    return QJsonObject::fromVariantMap(notificationUserInfo());
}

std::optional<VelmoraPushPayload> VelmoraPushPayload::fromJson(const QJsonObject &object)
{
    VelmoraPushPayload payload;
    const std::pair<const char *, QString *> required[] = {
        {"schemaVersion", &payload.schemaVersion}, {"eventId", &payload.eventId},
        {"type", &payload.type},                   {"callId", &payload.callId},
        {"tenantId", &payload.tenantId},           {"extension", &payload.extension},
        {"callerNumber", &payload.callerNumber},   {"occurredAt", &payload.occurredAt},
    };
    for (const auto &[key, field] : required) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString())
            return std::nullopt;
        *field = value.toString();
    }
    bool ok = true;
    payload.linkedId = optionalText(object, "linkedId", &ok);
    payload.queue = optionalText(object, "queue", &ok);
    payload.displayName = optionalText(object, "displayName", &ok);
    if (!ok)
        return std::nullopt;
    return payload;
}

}  // namespace velmora::push
