/*
 * Turns the bytes of an update feed into a typed release, or into nothing. Shape and types are all
 * checked before a Feed is built, so a caller never gets a half-filled one; whether the schema or
 * the version is acceptable is left to the caller.
 */
#include "desktop/mac_release.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace velmora::desktop {

namespace {

// A JSON number that is a whole number within 64 bits.
std::optional<qint64> wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // 9.0e15 lies just under 2^53, so each whole double let through is exact and the cast cannot
    // overflow; 1.5 and 1e16 are refused.
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9.0e15)
        return std::nullopt;
    return static_cast<qint64>(number);
}

}  // namespace

std::optional<MacRelease::Feed> MacRelease::Feed::decode(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    const std::optional<qint64> schema = wholeNumber(root.value(QStringLiteral("schema")));
    const QJsonValue member = root.value(QStringLiteral("linux"));
    if (!schema || !member.isObject())
        return std::nullopt;
    const QJsonObject release = member.toObject();
    const QJsonValue version = release.value(QStringLiteral("version"));
    const QJsonValue download = release.value(QStringLiteral("downloadUrl"));
    if (!version.isString() || !download.isString())
        return std::nullopt;
    Feed feed;
    feed.schema = *schema;
    feed.release.version = version.toString();
    feed.downloadText = download.toString();
    // StrictMode leaves the URL invalid on malformed text, and decode() still succeeds.
    feed.release.downloadUrl = QUrl(feed.downloadText, QUrl::StrictMode);
    return feed;
}

}  // namespace velmora::desktop
