/*
 * Passes the API client's request events and unbind calls on to the process-wide MobileDiagnostics
 * service, through one stateless object that callers share.
 */
#include "api/client/api_diagnostics.h"

#include "diagnostics/mobile_diagnostics.h"

namespace velmora::api {

namespace {

// Hands everything to MobileDiagnostics::shared().
class SharedDiagnostics final : public APIDiagnostics {
public:
    void recordRequest(const APIRequestEvent &event) override
    {
        MobileDiagnostics &d = MobileDiagnostics::shared();
        // The closure holds its own copy of the event, so it does not depend on the caller's
        // object if it runs after this call returns.
        d.record([&d, event]() {
            MobileDiagnostics::EventFields fields;
            fields.errorType = event.errorType;
            fields.durationMs = event.durationMs;
            fields.exceptionCode = event.exceptionCode;
            d.appendEvent(QStringLiteral("api"), event.code, event.severity, fields);
        });
    }

    void unbind() override { MobileDiagnostics::shared().unbind(); }
};

}  // namespace

QString APIDiagnostics::errorType(const std::exception_ptr &error)
{
    return MobileDiagnostics::errorType(error);
}

std::shared_ptr<APIDiagnostics> APIDiagnostics::shared()
{
    // Made on the first call; the language makes this initialisation thread-safe.
    static const std::shared_ptr<APIDiagnostics> diagnostics = std::make_shared<SharedDiagnostics>();
    return diagnostics;
}

}  // namespace velmora::api
