// MobileAPI: the call-task desk's requests.
#include "api/client/mobile_api.h"

#include "api/models/api_error.h"

#include <QJsonArray>

namespace velmora::api {

namespace {

const QString &callTasksPath()
{
    static const QString p = QStringLiteral("/api/call-tasks");
    return p;
}

// For example, id 7 with action "claim" gives "/api/call-tasks/7/claim".
QString taskPath(qint64 id, const char *action)
{
    return callTasksPath() + QLatin1Char('/') + QString::number(id) + QLatin1Char('/') + QLatin1String(action);
}

// The resolution the completion asks for, or nothing when the task does not allow it.
std::optional<QString> resolutionFor(const MacDeskItem &task, bool archive)
{
    // Archiving depends on canArchive alone; the task's type and status are not looked at.
    if (archive)
        return task.canArchive ? std::optional<QString>(QStringLiteral("archived")) : std::nullopt;
    if (task.type == QLatin1String("general") && task.status == QLatin1String("claimed") && task.canComplete)
        return QStringLiteral("done");
    return std::nullopt;
}

}  // namespace

// Asks for the "desk" page first and turns to the "active" list only when the first page is
// refused with 422.
QCoro::Task<MacDeskResponse> MobileAPI::callTasks(QString tenantId, int offset, bool summary)
{
    const QString get = QStringLiteral("GET");
    // The map orders the items by name, so offset 50 with a summary gives
    // "?limit=50&offset=50&status=desk&summary=1&tenantId=...".
    const QString page = path(callTasksPath(), {{QStringLiteral("tenantId"), tenantId},
                                                {QStringLiteral("status"), QStringLiteral("desk")},
                                                {QStringLiteral("limit"), QStringLiteral("50")},
                                                {QStringLiteral("offset"), QString::number(offset)},
                                                {QStringLiteral("summary"), summary ? QStringLiteral("1") : QStringLiteral("0")}});
    // C++ does not allow co_await inside a catch handler, so the error is kept here and the second
    // request is made after the handler has ended.
    std::exception_ptr failure;
    try {
        co_return co_await request<MacDeskResponse>(page, get);
    } catch (...) {
        failure = std::current_exception();
    }
    // The fallback query carries no offset, so it can stand in only for the first page: a 422 at
    // offset 50 is rethrown, as is any other error at offset 0.
    if (offset != 0 || !isHTTPStatus(failure, 422))
        std::rethrow_exception(failure);
    const QString active = path(callTasksPath(), {{QStringLiteral("tenantId"), tenantId},
                                                  {QStringLiteral("status"), QStringLiteral("active")},
                                                  {QStringLiteral("limit"), QStringLiteral("200")}});
    co_return co_await request<MacDeskResponse>(active, get);
}

QCoro::Task<MacDeskItem> MobileAPI::claimCallTask(qint64 id)
{
    // An empty object is a present body, unlike std::nullopt, which means the request has none.
    const std::optional<QJsonObject> body(QJsonObject{});
    ResultTask result = co_await request<ResultTask>(taskPath(id, "claim"), QStringLiteral("POST"), body);
    // The service has already answered the claim by now, so throwing here does not undo it.
    if (result.task.id != id)
        throw APIError::invalidResponse();
    co_return std::move(result.task);
}

QCoro::Task<void> MobileAPI::completeCallTask(MacDeskItem task, bool archive, QString description)
{
    // Decided from the caller's copy of the task, before anything is sent. A general task that is
    // not yet "claimed" gives no resolution, even with canComplete set.
    const std::optional<QString> resolution = resolutionFor(task, archive);
    if (!resolution)
        throw APIError::message(QStringLiteral("Esta ação já não está disponível."));
    const std::optional<QJsonObject> body(QJsonObject{{QStringLiteral("resolution"), *resolution},
                                                      {QStringLiteral("description"), description}});
    // The answer must still decode as a ResultTask, but its task is not handed back to the caller.
    co_await request<ResultTask>(taskPath(task.id, "complete"), QStringLiteral("POST"), body);
}

QCoro::Task<MobileAPI::Created> MobileAPI::createCallTask(QString tenantId, QString title, QString description,
                                                         std::set<qint64> recipients)
{
    QJsonArray recipientIds;
    // The set yields ids in ascending order without duplicates, so 9, 3 and 9 are sent as [3, 9];
    // an empty set sends an empty array.
    for (qint64 id : recipients)
        recipientIds.append(id);
    const std::optional<QJsonObject> body(QJsonObject{{QStringLiteral("tenantId"), tenantId},
                                                      {QStringLiteral("title"), title},
                                                      {QStringLiteral("description"), description},
                                                      {QStringLiteral("recipientIds"), recipientIds}});
    co_return co_await request<Created>(callTasksPath(), QStringLiteral("POST"), body);
}

}  // namespace velmora::api
