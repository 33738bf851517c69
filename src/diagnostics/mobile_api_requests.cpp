/*
 * Sends the policy poll, the context check and the event upload through one API client held by
 * reference, all with the same time limit; an exception from the client passes on to whoever
 * awaits the task.
 */
#include "diagnostics/mobile_api_requests.h"

#include "api/client/mobile_api.h"

namespace velmora {

QCoro::Task<MobileDiagnosticsPolicyResponse> MobileAPIDiagnosticsRequests::fetchPolicy(std::optional<QString> revision)
{
    QMap<QString, QString> query;
    // Without a revision the query stays empty, so the path is built from policyPath alone.
    if (revision)
        query.insert(QStringLiteral("revision"), *revision);
    const QString path = api::MobileAPI::path(QString::fromLatin1(policyPath), query);
    co_return co_await api_.request<MobileDiagnosticsPolicyResponse>(path, QStringLiteral("GET"), std::nullopt,
                                                                      timeoutSeconds);
}

QCoro::Task<MobileDiagnosticsRequests::SignedIn> MobileAPIDiagnosticsRequests::fetchContext()
{
    SignedIn signedIn;
    signedIn.context = co_await api_.request<api::MobileContext>(QString::fromLatin1(contextPath),
                                                                 QStringLiteral("GET"), std::nullopt, timeoutSeconds);
    // The session the client holds now, once the answer is in.
    signedIn.session = api_.session();
    co_return signedIn;
}

QCoro::Task<MobileDiagnosticsUploadResponse> MobileAPIDiagnosticsRequests::uploadEvents(QJsonObject body)
{
    // The client takes an optional body, which the GET requests leave out with std::nullopt.
    std::optional<QJsonObject> sent = std::move(body);
    co_return co_await api_.request<MobileDiagnosticsUploadResponse>(QString::fromLatin1(eventsPath),
                                                                      QStringLiteral("POST"), sent, timeoutSeconds);
}

void MobileAPIDiagnosticsRequests::installForShared()
{
    // MobileDiagnostics::shared() reads the installed requests when it is first called, so this
    // belongs before that call.
    MobileDiagnosticsRequests::install(std::make_shared<MobileAPIDiagnosticsRequests>(api::MobileAPI::shared()));
}

}  // namespace velmora
