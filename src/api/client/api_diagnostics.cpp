#include "api/client/api_diagnostics.h"

#include "api/models/api_error.h"
#include "api/models/url_error.h"

// TEMPORARY until the diagnostics service is merged.
namespace velmora::api {

QString APIDiagnostics::errorType(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        switch (e.kind()) {
        case APIError::Case::http: return QStringLiteral("http");
        case APIError::Case::unauthorized: return QStringLiteral("unauthorized");
        case APIError::Case::invalidResponse: return QStringLiteral("invalid_response");
        case APIError::Case::staleSession: return QStringLiteral("stale_session");
        case APIError::Case::message: break;
        }
    } catch (const URLError &) {
        return QStringLiteral("url_error");
    } catch (...) {
    }
    return QStringLiteral("operation_failed");
}

namespace {
class Pending final : public APIDiagnostics {
    void recordRequest(const APIRequestEvent &) override {}
    void unbind() override {}
};
}  // namespace

std::shared_ptr<APIDiagnostics> APIDiagnostics::shared()
{
    static const std::shared_ptr<APIDiagnostics> d = std::make_shared<Pending>();
    return d;
}

}  // namespace velmora::api
