#include "api/models/call_tasks.h"

#include "api/models/json.h"

namespace velmora::api {

MacDeskItem::Actor MacDeskItem::Actor::fromJson(const QJsonObject &object)
{
    Actor a;
    a.id = json::Reader(object).required<qint64>("id");
    return a;
}

MacDeskItem::Queue MacDeskItem::Queue::fromJson(const QJsonObject &object)
{
    Queue q;
    q.name = json::Reader(object).required<QString>("name");
    return q;
}

MacDeskItem::Agent MacDeskItem::Agent::fromJson(const QJsonObject &object)
{
    Agent a;
    a.summary = json::Reader(object).optional<QString>("summary");
    return a;
}

MacDeskItem::Activity MacDeskItem::Activity::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    Activity a;
    a.direction = r.required<QString>("direction");
    a.outcome = r.optional<QString>("outcome");
    a.startedAt = r.optional<QString>("startedAt");
    a.userName = r.optional<QString>("userName");
    return a;
}

MacDeskItem MacDeskItem::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    MacDeskItem t;
    t.id = r.required<qint64>("id");
    t.type = r.required<QString>("type");
    t.status = r.required<QString>("status");
    t.title = r.optional<QString>("title");
    t.description = r.optional<QString>("description");
    t.phoneNumber = r.optional<QString>("phoneNumber");
    t.startedAt = r.optional<QString>("startedAt");
    t.createdAt = r.optional<QString>("createdAt");
    t.canClaim = r.required<bool>("canClaim");
    t.canComplete = r.required<bool>("canComplete");
    t.canArchive = r.required<bool>("canArchive");
    t.callbackNumberVerified = r.optional<bool>("callbackNumberVerified");
    t.claimedBy = r.optional<Actor>("claimedBy");
    t.responsibleQueue = r.optional<Queue>("responsibleQueue");
    t.agentContext = r.optional<Agent>("agentContext");
    t.subsequentCalls = r.optional<std::vector<Activity>>("subsequentCalls");
    return t;
}

MacDeskResponse::Counts MacDeskResponse::Counts::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    Counts c;
    c.mine = r.required<qint64>("mine");
    c.available = r.required<qint64>("available");
    return c;
}

MacDeskResponse::Meta MacDeskResponse::Meta::fromJson(const QJsonObject &object)
{
    Meta m;
    m.counts = json::Reader(object).optional<Counts>("counts");
    return m;
}

MacDeskResponse MacDeskResponse::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    MacDeskResponse d;
    d.tasks = r.required<std::vector<MacDeskItem>>("tasks");
    d.meta = r.required<Meta>("meta");
    return d;
}

CallTaskCreated CallTaskCreated::fromJson(const QJsonObject &object)
{
    CallTaskCreated c;
    c.id = json::Reader(object).required<qint64>("id");
    return c;
}

CallTaskResult CallTaskResult::fromJson(const QJsonObject &object)
{
    CallTaskResult c;
    c.task = json::Reader(object).required<MacDeskItem>("task");
    return c;
}

}  // namespace velmora::api
