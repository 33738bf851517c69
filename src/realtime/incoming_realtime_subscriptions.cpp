// IncomingRealtime: the subscription set sent on a connection, and the feed's key function.
#include "realtime/incoming_realtime.h"

#include <QCryptographicHash>
#include <QJsonArray>

#include <algorithm>

namespace velmora::realtime {

QString IncomingRealtime::digestKey(const QStringList &parts)
{
    QByteArray joined;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QByteArray part = parts.at(i).toUtf8();
        if (i > 0)
            joined += '|';
        joined += QByteArray::number(part.size());
        joined += ':';
        joined += part;
    }
    return QString::fromLatin1(QCryptographicHash::hash(joined, QCryptographicHash::Sha256).toHex());
}

QJsonObject IncomingRealtime::subscriptionItem(const IncomingRealtimeScope &scope, const Feed &feed)
{
    subscriptionReceipts_.push_back(SubscriptionReceipt{feed.key, scope, subscriptionGeneration_, std::nullopt});
    QJsonObject item;
    item.insert(QStringLiteral("key"), feed.key);
    item.insert(QStringLiteral("tenantId"), scope.tenant());
    item.insert(QStringLiteral("topics"), QJsonArray{QLatin1String(topic)});
    item.insert(QStringLiteral("extensionIds"), QJsonArray{scope.extensionNumber()});
    if (feed.requestCursor) {
        QJsonObject resumeAfter;
        resumeAfter.insert(QStringLiteral("epoch"), feed.requestCursor->epoch);
        resumeAfter.insert(QStringLiteral("sequence"), feed.requestCursor->sequence);
        item.insert(QStringLiteral("resumeAfter"), resumeAfter);
    }
    return item;
}

QCoro::Task<void> IncomingRealtime::replaceSubscriptions(std::shared_ptr<IncomingRealtimeSocket> socket)
{
    subscriptionGeneration_ += 1;
    std::vector<std::pair<QString, IncomingRealtimeScope>> ordered;
    ordered.reserve(feeds_.size());
    for (const auto &[scope, feed] : feeds_) {
        const QStringList parts{scope.tenant(), scope.extensionNumber()};
        ordered.emplace_back(digestKey(parts), scope);
    }
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QJsonArray items;
    for (const auto &[key, scope] : ordered)
        items.append(subscriptionItem(scope, feeds_.at(scope)));
    if (subscriptionReceipts_.size() > maxReceipts)
        subscriptionReceipts_.erase(subscriptionReceipts_.begin(),
                                    subscriptionReceipts_.end() - static_cast<std::ptrdiff_t>(maxReceipts));

    QJsonObject message;
    message.insert(QStringLiteral("type"), QStringLiteral("subscriptions.replace"));
    message.insert(QStringLiteral("generation"), subscriptionGeneration_);
    message.insert(QStringLiteral("items"), items);
    co_await socket->send(message);
}

}  // namespace velmora::realtime
