// IncomingRealtime: matching answers to subscriptions, cursors and the replay search.
#include "realtime/incoming_realtime.h"

#include "api/models/json.h"

namespace velmora::realtime {

namespace {

QString scopeKey(const IncomingRealtimeScope &scope)
{
    const QStringList parts{scope.tenant(), scope.extensionNumber()};
    return IncomingRealtime::digestKey(parts);
}

}  // namespace

std::optional<std::size_t> IncomingRealtime::receiptIndex(const QString &subscriptionKey,
                                                          const QJsonObject &message) const
{
    const QJsonValue generation = message.value(QLatin1String("generation"));
    std::optional<qint64> wanted;
    if (!generation.isUndefined()) {
        wanted = generation.isDouble() ? json::integerValue(generation) : std::nullopt;
        if (!wanted)
            return std::nullopt;
    }
    for (std::size_t i = subscriptionReceipts_.size(); i-- > 0;) {
        const SubscriptionReceipt &receipt = subscriptionReceipts_.at(i);
        if (receipt.key == subscriptionKey && (!wanted || *wanted == receipt.generation))
            return i;
    }
    return std::nullopt;
}

void IncomingRealtime::advanceCursor(const IncomingRealtimeCursor &cursor, const IncomingRealtimeScope &scope)
{
    auto feed = feeds_.find(scope);
    if (feed != feeds_.end() && feed->second.cursor && feed->second.cursor->epoch == cursor.epoch &&
        feed->second.cursor->sequence > cursor.sequence)
        return;
    if (feed != feeds_.end())
        feed->second.cursor = cursor;
    const bool searching = feed != feeds_.end() && feed->second.replaySearchHigh;
    if (!searching && checkpoint_)
        checkpoint_->cursors[scopeKey(scope)] = cursor;
    pruneTerminalCache();
    if (checkpoint_)
        storage_->save(*checkpoint_);
}

std::optional<IncomingRealtimeCursor> IncomingRealtime::expiredCursorProbe(const IncomingRealtimeScope &scope,
                                                                         const IncomingRealtimeCursor &cursor,
                                                                         const std::optional<QString> &reason)
{
    auto found = feeds_.find(scope);
    if (found == feeds_.end())
        return std::nullopt;
    Feed &feed = found->second;
    const qint64 s = cursor.sequence;
    if (!feed.replaySearchHigh || !feed.requestCursor || feed.requestCursor->epoch != cursor.epoch) {
        feed.replaySearchLow = 0;
        feed.replaySearchHigh = s;
        feed.replaySearchWatermark = s;
        return IncomingRealtimeCursor{cursor.epoch, 0};
    }
    if (reason != QStringLiteral("cursor_expired"))
        return std::nullopt;
    const qint64 low = feed.requestCursor->sequence + 1;
    qint64 high = *feed.replaySearchHigh;
    if (feed.replaySearchWatermark && *feed.replaySearchWatermark < s)
        high = std::max(high, s);
    if (high < low)
        return std::nullopt;
    feed.replaySearchLow = low;
    feed.replaySearchHigh = high;
    feed.replaySearchWatermark = s;
    return IncomingRealtimeCursor{cursor.epoch, low + (high - low) / 2};
}

std::optional<IncomingRealtimeCursor> IncomingRealtime::replayCompletedProbe(const IncomingRealtimeScope &scope)
{
    auto found = feeds_.find(scope);
    if (found == feeds_.end())
        return std::nullopt;
    Feed &feed = found->second;
    if (!feed.replaySearchHigh || !feed.requestCursor)
        return std::nullopt;
    const qint64 high = std::min(feed.requestCursor->sequence, *feed.replaySearchHigh);
    feed.replaySearchHigh = high;
    if (feed.replaySearchLow < high)
        return IncomingRealtimeCursor{feed.requestCursor->epoch, feed.replaySearchLow + (high - feed.replaySearchLow) / 2};
    return std::nullopt;
}

bool IncomingRealtime::rememberEnds(const std::vector<IncomingRealtimeEnd> &ends)
{
    if (!checkpoint_)
        return false;
    std::vector<IncomingRealtimeEnd> &stored = checkpoint_->ends;
    bool added = false;
    for (const IncomingRealtimeEnd &end : ends) {
        const bool known = std::any_of(stored.begin(), stored.end(), [&end](const IncomingRealtimeEnd &e) {
            return e.key == end.key && e.eventId == end.eventId;
        });
        if (known)
            continue;
        stored.erase(std::remove_if(stored.begin(), stored.end(),
                                    [&end](const IncomingRealtimeEnd &e) { return e.key == end.key; }),
                     stored.end());
        stored.push_back(end);
        added = true;
    }
    if (!added)
        return false;
    pruneTerminalCache();
    storage_->save(*checkpoint_);
    return true;
}

}  // namespace velmora::realtime
