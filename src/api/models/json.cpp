#include "api/models/json.h"

#include <QCborValue>
#include <QJsonDocument>
#include <QJsonParseError>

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
    // Qt keeps integer literals as 64-bit integers; anything else arrives as a double.
    QCborValue cbor = QCborValue::fromJsonValue(value);
    if (cbor.isInteger())
        return cbor.toInteger();
    return std::nullopt;
}

QJsonValue parse(const QByteArray &body)
{
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodeError(QString(), QStringLiteral("invalid JSON (%1)").arg(error.errorString()));
    if (doc.isArray())
        return doc.array();
    return doc.object();
}

}  // namespace velmora::json
