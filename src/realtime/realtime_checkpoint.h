// What the realtime feed keeps across restarts for one signed-in session: the newest cursor of
// every scope and a short cache of ended calls, and the store it is kept in.
#pragma once

#include <QCoro/QCoroTask>
#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <exception>
#include <map>
#include <optional>
#include <vector>

namespace velmora::realtime {

// A position in the service's event stream; sequences compare only within one epoch.
struct IncomingRealtimeCursor {
    QString epoch;
    qint64 sequence = 0;

    // {"epoch": text, "sequence": integer}, both required.
    static IncomingRealtimeCursor fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    bool operator==(const IncomingRealtimeCursor &) const = default;
};

// One call that ended elsewhere, as the feed learnt it.
struct IncomingRealtimeEnd {
    QString key;
    QString eventId;
    QString occurredAt;
    std::optional<QString> linkedKey;

    // "key", "eventId", "occurredAt" required; "linkedKey" left out when absent (null reads as
    // absent).
    static IncomingRealtimeEnd fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    bool operator==(const IncomingRealtimeEnd &) const = default;
};

struct IncomingRealtimeCheckpoint {
    QString sessionId;
    // Keyed by the digest key of [tenant, extensionNumber].
    std::map<QString, IncomingRealtimeCursor> cursors;
    // Oldest first.
    std::vector<IncomingRealtimeEnd> ends;

    // The stored form: {"sessionId", "cursors": {digest: cursor}, "ends": [end]}, every member
    // required, unknown members ignored. Throws json::DecodeError.
    static IncomingRealtimeCheckpoint fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    // Compact JSON of toJson(), and its reverse over the strict reader.
    QByteArray encoded() const;
    static IncomingRealtimeCheckpoint decoded(const QByteArray &bytes);

    bool operator==(const IncomingRealtimeCheckpoint &) const = default;
};

// The persistent copy of the checkpoint. Called on the main thread; none of these blocks it.
class IncomingRealtimeCheckpointStorage {
public:
    virtual ~IncomingRealtimeCheckpointStorage() = default;

    // The stored checkpoint, or nothing when none is stored; throws when it cannot be read.
    virtual QCoro::Task<std::optional<IncomingRealtimeCheckpoint>> load() = 0;
    // Queues the writing of the whole checkpoint; a failure is dropped.
    virtual void save(const IncomingRealtimeCheckpoint &checkpoint) = 0;
    // Queues the deletion of the stored checkpoint (nothing stored is no failure); a failure
    // is dropped.
    virtual void remove() = 0;
};

// Keeps the checkpoint in memory (and counts what it was asked to do).
class MemoryIncomingRealtimeCheckpointStorage final : public IncomingRealtimeCheckpointStorage {
public:
    QCoro::Task<std::optional<IncomingRealtimeCheckpoint>> load() override;
    void save(const IncomingRealtimeCheckpoint &checkpoint) override;
    void remove() override;

    std::optional<IncomingRealtimeCheckpoint> stored;
    // When set, load() throws it instead of reading.
    std::exception_ptr loadFailure;
    int loads = 0;
    int saves = 0;
    int removals = 0;
};

}  // namespace velmora::realtime
