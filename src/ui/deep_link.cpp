/*
 * Splits a link from its outer parts inwards: prefix, fragment, query, then authority and path.
 * Each piece is percent-decoded only after the cuts, so an escaped delimiter stays plain text.
 * DeepLinks::parse() hands the result to QML as a map.
 */
#include "ui/deep_link.h"

#include "api/models/phone_number.h"

#include <QUrl>

namespace velmora::ui {

namespace {

QString decoded(QStringView text)
{
    // Only percent escapes are decoded; a "+" stays a plus, so "number=+351" keeps its prefix.
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// The query's items in order: name and, when it has "=", its value.
QList<std::pair<QString, std::optional<QString>>> queryItems(QStringView query)
{
    QList<std::pair<QString, std::optional<QString>>> items;
    for (QStringView item : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        // "number" without "=" has no value, while "number=" has an empty one; firstValue() treats
        // them differently.
        if (equals < 0)
            items.append({decoded(item), std::nullopt});
        else
            items.append({decoded(item.left(equals)), decoded(item.mid(equals + 1))});
    }
    return items;
}

std::optional<QString> firstValue(const QList<std::pair<QString, std::optional<QString>>> &items, const QString &name)
{
    // Passes over items without a value: "number&number=5" gives "5", but "number=&number=5" gives
    // the empty first value.
    for (const auto &[itemName, value] : items) {
        if (itemName == name && value)
            return value;
    }
    return std::nullopt;
}

}  // namespace

std::optional<DeepLink> DeepLink::parse(const QString &text)
{
    static const QString prefix = QStringLiteral("velmora-mac://");
    if (!text.startsWith(prefix))
        return std::nullopt;
    QStringView rest = QStringView(text).mid(prefix.size());
    // The fragment goes first because a "?" behind "#" belongs to it: "/dial#a?number=5" has no
    // query.
    const qsizetype fragmentAt = rest.indexOf(QLatin1Char('#'));
    if (fragmentAt >= 0)
        rest = rest.left(fragmentAt);
    std::optional<QStringView> query;
    if (const qsizetype queryAt = rest.indexOf(QLatin1Char('?')); queryAt >= 0) {
        query = rest.mid(queryAt + 1);
        rest = rest.left(queryAt);
    }
    const qsizetype pathAt = rest.indexOf(QLatin1Char('/'));
    QStringView authority = pathAt >= 0 ? rest.left(pathAt) : rest;
    const QString path = decoded(pathAt >= 0 ? rest.mid(pathAt) : QStringView());
    // User info and port are dropped before the host is compared: "me@app:80" becomes "app:80",
    // then "app".
    if (const qsizetype at = authority.lastIndexOf(QLatin1Char('@')); at >= 0)
        authority = authority.mid(at + 1);
    if (const qsizetype colon = authority.indexOf(QLatin1Char(':')); colon >= 0)
        authority = authority.left(colon);
    if (decoded(authority) != QLatin1String("app"))
        return std::nullopt;

    DeepLink link;
    if (path == QLatin1String("/chamadas"))
        link.tab = 1;
    else if (path == QLatin1String("/pessoas"))
        link.tab = 2;
    else if (path == QLatin1String("/perfil"))
        link.tab = 3;
    else if (path == QLatin1String("/dial"))
        link.tab = 0;
    else
        return std::nullopt;
    // The other tabs ignore their query, so number and callId stay unset there.
    if (link.tab == 0 && query) {
        const auto items = queryItems(*query);
        if (const std::optional<QString> number = firstValue(items, QStringLiteral("number")))
            link.number = api::sanitizedDialString(*number);
        link.callId = firstValue(items, QStringLiteral("callId"));
    }
    return link;
}

QVariant DeepLinks::parse(const QString &url)
{
    const std::optional<DeepLink> link = DeepLink::parse(url);
    if (!link)
        return QVariantMap();
    // "tab" is present for every accepted link, which tells even tab 0 apart from the empty map of
    // a rejected one.
    QVariantMap map{{QStringLiteral("tab"), link->tab}};
    if (link->number)
        map.insert(QStringLiteral("number"), *link->number);
    if (link->callId)
        map.insert(QStringLiteral("callId"), *link->callId);
    return map;
}

}  // namespace velmora::ui
