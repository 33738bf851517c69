#include "realtime/realtime_checkpoint.h"

#include "api/models/json.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace velmora::realtime {

IncomingRealtimeCursor IncomingRealtimeCursor::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    IncomingRealtimeCursor c;
    c.epoch = r.required<QString>("epoch");
    c.sequence = r.required<qint64>("sequence");
    return c;
}

QJsonObject IncomingRealtimeCursor::toJson() const
{
    return json::Writer().put("epoch", epoch).put("sequence", sequence).object();
}

IncomingRealtimeEnd IncomingRealtimeEnd::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    IncomingRealtimeEnd e;
    e.key = r.required<QString>("key");
    e.eventId = r.required<QString>("eventId");
    e.occurredAt = r.required<QString>("occurredAt");
    e.linkedKey = r.optional<QString>("linkedKey");
    return e;
}

QJsonObject IncomingRealtimeEnd::toJson() const
{
    return json::Writer()
        .put("key", key)
        .put("eventId", eventId)
        .put("occurredAt", occurredAt)
        .put("linkedKey", linkedKey)
        .object();
}

IncomingRealtimeCheckpoint IncomingRealtimeCheckpoint::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    IncomingRealtimeCheckpoint c;
    c.sessionId = r.required<QString>("sessionId");
    const QJsonObject cursors = r.required<QJsonObject>("cursors");
    for (auto it = cursors.begin(); it != cursors.end(); ++it)
        c.cursors.emplace(it.key(), json::convert<IncomingRealtimeCursor>(it.value(), QStringLiteral("cursors.") + it.key()));
    c.ends = r.required<std::vector<IncomingRealtimeEnd>>("ends");
    return c;
}

QJsonObject IncomingRealtimeCheckpoint::toJson() const
{
    QJsonObject stored;
    for (const auto &[key, cursor] : cursors)
        stored.insert(key, cursor.toJson());
    return json::Writer().put("sessionId", sessionId).put("cursors", stored).put("ends", ends).object();
}

QByteArray IncomingRealtimeCheckpoint::encoded() const
{
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

IncomingRealtimeCheckpoint IncomingRealtimeCheckpoint::decoded(const QByteArray &bytes)
{
    return json::decode<IncomingRealtimeCheckpoint>(bytes);
}

QCoro::Task<std::optional<IncomingRealtimeCheckpoint>> MemoryIncomingRealtimeCheckpointStorage::load()
{
    ++loads;
    if (loadFailure)
        std::rethrow_exception(loadFailure);
    // A copy: QCoro 0.8 moves from an lvalue given to co_return.
    std::optional<IncomingRealtimeCheckpoint> copy = stored;
    co_return copy;
}

void MemoryIncomingRealtimeCheckpointStorage::save(const IncomingRealtimeCheckpoint &checkpoint)
{
    ++saves;
    stored = checkpoint;
}

void MemoryIncomingRealtimeCheckpointStorage::remove()
{
    ++removals;
    stored.reset();
}

}  // namespace velmora::realtime
