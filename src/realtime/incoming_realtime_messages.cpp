// IncomingRealtime: the server messages after the handshake. Each is tied to the subscription
// it answers, checked for tenant, epoch and sequence, and moves its feed through accepted,
// ready and bootstrapped; telephony data gives ended calls to the checkpoint.
#include "realtime/incoming_realtime.h"

#include "api/models/api_error.h"
#include "api/models/json.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "realtime/realtime_call_records.h"

#include <cmath>

namespace velmora::realtime {

namespace {

constexpr qsizetype maxEpochLength = 200;
constexpr qint64 maxSequence = 9007199254740991;  // 2^53 - 1

const QLatin1String kSnapshot("telephony.snapshot");
const QLatin1String kUpsert("telephony.call.upsert");
const QLatin1String kRemove("telephony.call.remove");

// A JSON number (never a Boolean) without fraction from 0 to 2^53 - 1.
std::optional<qint64> sequenceValue(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    std::optional<qint64> integer = json::integerValue(value);
    if (!integer) {
        // An integral number the reader keeps as a double (12.0) still counts.
        const double number = value.toDouble();
        if (std::isfinite(number) && std::trunc(number) == number && number >= 0 &&
            number <= static_cast<double>(maxSequence))
            integer = static_cast<qint64>(number);
    }
    if (!integer || *integer < 0 || *integer > maxSequence)
        return std::nullopt;
    return integer;
}

// The reason of a snapshot answer as the response line shows it.
QLatin1String reasonShown(const std::optional<QString> &reason)
{
    static const QLatin1String known[] = {QLatin1String("no_cursor"), QLatin1String("epoch_mismatch"),
                                          QLatin1String("cursor_expired"), QLatin1String("cursor_ahead")};
    if (reason) {
        for (QLatin1String k : known) {
            if (*reason == k)
                return k;
        }
    }
    return QLatin1String("none-or-other");
}

bool isTelephonyData(const QString &type)
{
    return type == kSnapshot || type == kUpsert || type == kRemove;
}

[[noreturn]] void fail()
{
    throw api::APIError::invalidResponse();
}

}  // namespace

std::optional<IncomingRealtimeCursor> IncomingRealtime::readCursor(const std::optional<QJsonObject> &object)
{
    if (!object)
        return std::nullopt;
    const QJsonValue epoch = object->value(QLatin1String("epoch"));
    if (!epoch.isString() || !hasCharacters(epoch.toString(), maxEpochLength))
        return std::nullopt;
    const std::optional<qint64> sequence = sequenceValue(object->value(QLatin1String("sequence")));
    if (!sequence)
        return std::nullopt;
    return IncomingRealtimeCursor{epoch.toString(), *sequence};
}

QCoro::Task<void> IncomingRealtime::handleMessage(QJsonObject message, std::shared_ptr<IncomingRealtimeSocket> socket)
{
    const bool probe = applyMessage(message);
    // A replay probe re-sends the subscriptions; the run checks its generation afterwards.
    if (probe)
        co_await replaceSubscriptions(std::move(socket));
}

bool IncomingRealtime::allFeedsBootstrapped() const
{
    return std::all_of(feeds_.begin(), feeds_.end(), [](const auto &entry) { return entry.second.bootstrapped; });
}

void IncomingRealtime::startProbe(Feed &feed, const IncomingRealtimeCursor &probe)
{
    feed.key = uuid::upperString(uuid::generate());
    feed.cursor = probe;
    feed.requestCursor = probe;
    log::write(logCategory, QStringLiteral("incoming.realtime.replay-search sequence=%1").arg(probe.sequence));
}

bool IncomingRealtime::applyMessage(const QJsonObject &message)
{
    const QString type = message.value(QLatin1String("type")).toString();
    if (type == QLatin1String("session.revoked") || type == QLatin1String("authentication.failed") ||
        type == QLatin1String("error"))
        fail();

    const std::optional<QString> subscriptionKey = textMember(message, QLatin1String("subscriptionKey"));
    if (!subscriptionKey)
        return false;
    const std::optional<std::size_t> index = receiptIndex(*subscriptionKey, message);
    if (!index)
        return false;
    const IncomingRealtimeScope scope = subscriptionReceipts_.at(*index).scope;
    const auto found = feeds_.find(scope);
    if (found == feeds_.end())
        return false;
    const std::optional<QString> tenant = textMember(message, QLatin1String("tenantId"));
    if (tenant && *tenant != scope.tenant())
        fail();
    const bool current = found->second.key == *subscriptionKey &&
                         subscriptionReceipts_.at(*index).generation == subscriptionGeneration_;

    if (type == QLatin1String("subscription.ready"))
        return applyReady(message, *index, scope, current);
    if (isTelephonyData(type)) {
        applyData(message, type, *index, scope, current);
        return false;
    }
    if (!current)
        return false;
    if (type == QLatin1String("subscription.resync-required"))
        fail();
    if (type == QLatin1String("subscription.replay.complete"))
        return applyReplayComplete(message, scope);
    // "telephony.source.status" and every type not known here.
    return false;
}

bool IncomingRealtime::applyReady(const QJsonObject &message, std::size_t receipt, const IncomingRealtimeScope &scope,
                                  bool current)
{
    const std::optional<QString> mode = textMember(message, QLatin1String("mode"));
    const QJsonValue cursorMember = message.value(QLatin1String("cursor"));
    const std::optional<IncomingRealtimeCursor> cursor =
        cursorMember.isObject() ? readCursor(cursorMember.toObject()) : std::nullopt;
    const bool snapshot = mode == QStringLiteral("snapshot");
    if ((!snapshot && mode != QStringLiteral("replay")) || !cursor)
        fail();
    subscriptionReceipts_.at(receipt).acceptedEpoch = cursor->epoch;
    if (!current)
        return false;

    Feed &feed = feeds_.at(scope);
    feed.accepted = true;
    const std::optional<QString> reason = textMember(message, QLatin1String("reason"));
    log::write(logCategory, QStringLiteral("incoming.realtime.subscription-response mode=%1 reason=%2 sequence=%3")
                                .arg(*mode, reasonShown(reason))
                                .arg(cursor->sequence));
    if (snapshot && cursor->sequence >= 1) {
        if (const std::optional<IncomingRealtimeCursor> probe = expiredCursorProbe(scope, *cursor, reason)) {
            startProbe(feeds_.at(scope), *probe);
            return true;
        }
    }
    if (snapshot)
        feed.replaySearchHigh.reset();
    feed.ready = true;
    log::write(logCategory, QStringLiteral("incoming.realtime.subscription-ready mode=%1").arg(*mode));
    return false;
}

void IncomingRealtime::applyData(const QJsonObject &message, const QString &type, std::size_t receipt,
                                 const IncomingRealtimeScope &scope, bool current)
{
    const std::optional<QString> acceptedEpoch = subscriptionReceipts_.at(receipt).acceptedEpoch;
    if (!acceptedEpoch || !message.value(QLatin1String("tenantId")).isString())
        return;
    const std::optional<IncomingRealtimeCursor> cursor = readCursor(message);
    if (!cursor || cursor->epoch != *acceptedEpoch)
        return;
    const bool snapshot = type == kSnapshot;
    Feed &feed = feeds_.at(scope);

    if (!current || !feed.ready) {
        // Bootstrap path: the ends count, the cursor stays.
        const std::vector<IncomingRealtimeEnd> ends = terminalEnds(message, scope, now_());
        if (rememberEnds(ends)) {
            log::write(logCategory, QStringLiteral("incoming.realtime.bootstrap-terminal sequence=%1 proofs=%2")
                                        .arg(cursor->sequence)
                                        .arg(ends.size()));
            publish_(scope);
        }
        return;
    }

    if (feed.cursor) {
        if (feed.cursor->epoch != cursor->epoch) {
            if (!snapshot)
                fail();
        } else if (cursor->sequence <= feed.cursor->sequence && !snapshot) {
            return;
        }
    }
    const std::vector<IncomingRealtimeEnd> ends = terminalEnds(message, scope, now_());
    const std::vector<QJsonObject> calls = callObjects(message);
    log::write(logCategory,
               QStringLiteral("incoming.realtime.data type=%1 sequence=%2 calls=%3 terminalCandidates=%4 proofs=%5")
                   .arg(type)
                   .arg(cursor->sequence)
                   .arg(calls.size())
                   .arg(terminalCandidates(calls).size())
                   .arg(ends.size()));
    const bool added = rememberEnds(ends);
    advanceCursor(*cursor, scope);
    Feed &advanced = feeds_.at(scope);
    const QJsonValue replay = message.value(QLatin1String("replay"));
    if (snapshot && !(replay.isBool() && replay.toBool()) && !advanced.replaySearchHigh) {
        advanced.bootstrapped = true;
        log::write(logCategory, "incoming.realtime.bootstrap-complete mode=snapshot");
    }
    if (allFeedsBootstrapped())
        cancelBootstrapWatchdog();
    if (added)
        publish_(scope);
}

bool IncomingRealtime::applyReplayComplete(const QJsonObject &message, const IncomingRealtimeScope &scope)
{
    const QJsonValue cursorMember = message.value(QLatin1String("cursor"));
    const std::optional<IncomingRealtimeCursor> cursor =
        cursorMember.isObject() ? readCursor(cursorMember.toObject()) : std::nullopt;
    if (!cursor)
        fail();
    if (const std::optional<IncomingRealtimeCursor> probe = replayCompletedProbe(scope)) {
        Feed &feed = feeds_.at(scope);
        feed.ready = false;
        startProbe(feed, *probe);
        return true;
    }
    feeds_.at(scope).replaySearchHigh.reset();
    advanceCursor(*cursor, scope);
    feeds_.at(scope).bootstrapped = true;
    log::write(logCategory, "incoming.realtime.bootstrap-complete mode=replay");
    if (allFeedsBootstrapped())
        cancelBootstrapWatchdog();
    return false;
}

}  // namespace velmora::realtime
