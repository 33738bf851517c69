/*
 * Reads the call-task desk from JSON and works out what it shows: titles, status lines, the number
 * to call back and the order of tasks. Reading keeps types, statuses and times as the service's
 * text; the display methods interpret them at each call. isAvailable is shared by the ordering,
 * the status line and the callback rule, so changing it alters all three. Lines built from several
 * parts go through joined(), and their times through displayDate().
 */
#include "api/models/call_tasks.h"

#include "api/models/display_dates.h"
#include "api/models/json.h"
#include "api/models/server_date.h"

#include <QRegularExpression>
#include <QStringList>

namespace velmora::api {

namespace {

// Built once on first use and kept until the program ends, so returning a reference is sound.
const QString &separator()
{
    static const QString s = QStringLiteral(" · ");
    return s;
}

// An optional plus sign and 1 to 31 ASCII digits, nothing after them (not even a newline).
const QRegularExpression &callbackNumberPattern()
{
    // For example "+351912345678" matches, while "912 345 678" and a lone "+" do not.
    static const QRegularExpression pattern(QStringLiteral("\\A\\+?[0-9]{1,31}\\z"));
    return pattern;
}

// The service time in the compact style, or nothing when the text does not parse.
std::optional<QString> displayDate(const QString &serverTime)
{
    // A time that does not parse becomes an absent part, which joined() drops, so the raw text is
    // not shown.
    const std::optional<QDateTime> instant = parseServerDate(serverTime);
    if (!instant)
        return std::nullopt;
    return compactDateTimeStyle().format(*instant);
}

// Open, held by nobody and claimable by the user.
bool isAvailable(const MacDeskItem &task)
{
    return task.status == QLatin1String("open") && !task.claimedBy && task.canClaim;
}

bool isHeldBy(const MacDeskItem &task, qint64 userId)
{
    // The status is tested too, so a task that still names its claimant under any other status
    // does not count as held.
    return task.status == QLatin1String("claimed") && task.claimedBy && task.claimedBy->id == userId;
}

QString joined(std::initializer_list<std::optional<QString>> parts)
{
    QStringList present;
    for (const std::optional<QString> &part : parts) {
        // Only absent parts are dropped; a part that is present but empty keeps its place between
        // separators.
        if (part)
            present.append(*part);
    }
    return present.join(separator());
}

}  // namespace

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

QString MacDeskItem::Activity::summary() const
{
    // Every direction other than "outbound" reads as incoming.
    const QString way = direction == QLatin1String("outbound") ? QStringLiteral("Saída") : QStringLiteral("Entrada");
    QString result;
    // No outcome means the call is still running, and any outcome except "answered" counts as not
    // answered. An outbound, answered call by Ana whose start does not parse gives "Saída ·
    // Atendida · Ana".
    if (!outcome)
        result = QStringLiteral("Em curso");
    else if (*outcome == QLatin1String("answered"))
        result = QStringLiteral("Atendida");
    else
        result = QStringLiteral("Sem atendimento");
    return joined({way, result, userName, startedAt ? displayDate(*startedAt) : std::nullopt});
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
    // Optional, unlike the three permissions above; callbackNumber() treats an absent value as not
    // verified.
    t.callbackNumberVerified = r.optional<bool>("callbackNumberVerified");
    t.claimedBy = r.optional<Actor>("claimedBy");
    t.responsibleQueue = r.optional<Queue>("responsibleQueue");
    t.agentContext = r.optional<Agent>("agentContext");
    t.subsequentCalls = r.optional<std::vector<Activity>>("subsequentCalls");
    return t;
}

QString MacDeskItem::displayTitle() const
{
    // Returns before the number is considered, so a general task never shows one.
    if (type == QLatin1String("general"))
        return title.value_or(QStringLiteral("Tarefa"));
    QString label;
    // Types not named here fall through to the missed-call label. A "callback_request" without a
    // number gives "Pedido de retorno · Número reservado".
    if (type == QLatin1String("agent_callback"))
        label = QStringLiteral("Pedido ao agente");
    else if (type == QLatin1String("callback_request"))
        label = QStringLiteral("Pedido de retorno");
    else
        label = QStringLiteral("Chamada não atendida");
    return label + separator() + phoneNumber.value_or(QStringLiteral("Número reservado"));
}

QString MacDeskItem::statusLine() const
{
    // Everything not available is labelled as the user's own, with no user id checked. That holds
    // for the tasks deskOrdered() returns, because it drops those held by others.
    const QString holder = isAvailable(*this) ? QStringLiteral("Disponível") : QStringLiteral("Minha");
    std::optional<QString> queue;
    if (responsibleQueue)
        queue = responsibleQueue->name;
    // The creation time stands in only for a missing start, not for one that does not parse.
    const std::optional<QString> &when = startedAt ? startedAt : createdAt;
    return joined({holder, queue, when ? displayDate(*when) : std::nullopt});
}

std::optional<QString> MacDeskItem::callbackNumber() const
{
    if (type == QLatin1String("general") || !callbackNumberVerified.value_or(false))
        return std::nullopt;
    // The holder's id is not compared here; for a claimed task the decision rests on the service's
    // canComplete.
    const bool completable = status == QLatin1String("claimed") && canComplete;
    if (!isAvailable(*this) && !completable)
        return std::nullopt;
    // The number is checked but not normalised: it is returned exactly as received or not at all.
    if (!phoneNumber || !callbackNumberPattern().match(*phoneNumber).hasMatch())
        return std::nullopt;
    return phoneNumber;
}

std::vector<MacDeskItem> MacDeskItem::deskOrdered(const std::vector<MacDeskItem> &tasks, qint64 userId)
{
    // Two passes keep the input order inside each group without sorting. No entry is added twice,
    // since held requires "claimed" and available requires "open". For user 7, the tasks open A, B
    // held by 7, C held by 9 and open D come out as B, A, D, if A and D are claimable and unheld.
    std::vector<MacDeskItem> ordered;
    for (const MacDeskItem &task : tasks) {
        if (isHeldBy(task, userId))
            ordered.push_back(task);
    }
    for (const MacDeskItem &task : tasks) {
        if (isAvailable(task))
            ordered.push_back(task);
    }
    return ordered;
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
    // `meta` is required but its counts are not. They are the service's figures and are not
    // computed from the task list.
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
    // Creation yields only an id, whereas CallTaskResult carries the whole task.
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
