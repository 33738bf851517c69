#include "api/models/json.h"

#include "platform/uuid.h"

#include <QCborValue>
#include <QJsonDocument>
#include <QJsonParseError>

#include <string.h>

namespace velmora::json {

DecodeError::DecodeError(const QString &path, const QString &problem)
    : std::runtime_error(((path.isEmpty() ? QStringLiteral("body") : path) + ": " + problem).toStdString()),
      path_(path),
      problem_(problem)
{
}

Reader::Reader(const QJsonObject &object, QString path) : object_(object), path_(std::move(path)) {}

QString Reader::pathOf(const char *key) const
{
    return path_.isEmpty() ? QString::fromLatin1(key) : path_ + "." + QString::fromLatin1(key);
}

std::optional<qint64> integerValue(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // Qt's parser keeps every integral number (7, 7.0, 1e2) as a 64-bit integer; others are doubles.
    QCborValue cbor = QCborValue::fromJsonValue(value);
    if (cbor.isInteger())
        return cbor.toInteger();
    return std::nullopt;
}

std::optional<QUuid> uuidValue(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return uuid::parseStrict(value.toString());
}

QString Writer::upperUuidText(const QUuid &id)
{
    return uuid::upperString(id);
}

QJsonValue parse(const QByteArray &body)
{
    // QJsonDocument takes only objects and arrays at the top; wrapping the body in a list
    // lets bare values through, and the single-element check refuses "1,2" and the like.
    QByteArray wrapped;
    wrapped.reserve(body.size() + 2);
    wrapped.append('[').append(body).append(']');
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(wrapped, &error);
    // bodies can carry tokens: the copy made here is ours to wipe
    explicit_bzero(wrapped.data(), static_cast<size_t>(wrapped.size()));
    if (error.error != QJsonParseError::NoError)
        throw DecodeError(QString(), QStringLiteral("invalid JSON (%1)").arg(error.errorString()));
    const QJsonArray values = doc.array();
    if (values.size() != 1)
        throw DecodeError(QString(), QStringLiteral("invalid JSON (not exactly one value)"));
    return values.at(0);
}

}  // namespace velmora::json
