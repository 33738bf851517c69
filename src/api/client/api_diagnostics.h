// What the API client tells the diagnostics service: one event per request and the end of a
// signed-in scope.
#pragma once

#include <QString>

#include <exception>
#include <memory>
#include <optional>

namespace velmora::api {

// One request's outcome, recorded under the category "api".
struct APIRequestEvent {
    QString code;      // "api.request_completed" or "api.request_failed"
    QString severity;  // "info" or "error"
    std::optional<QString> errorType;
    qint64 durationMs = 0;
    std::optional<QString> exceptionCode;

    bool operator==(const APIRequestEvent &) const = default;
};

class APIDiagnostics {
public:
    virtual ~APIDiagnostics() = default;

    // Hands the event over; returns at once and never throws.
    virtual void recordRequest(const APIRequestEvent &event) = 0;
    // Drops the diagnostics journal's binding to the signed-in user; returns at once.
    virtual void unbind() = 0;

    // The diagnostics class of a thrown error ("http", "url_error", "operation_failed", ...).
    static QString errorType(const std::exception_ptr &error);

    // Forwards to the process's diagnostics service.
    static std::shared_ptr<APIDiagnostics> shared();
};

}  // namespace velmora::api
