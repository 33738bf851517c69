// How a failure is described to diagnostics: a domain, a code and the failure that caused it,
// and the short form the call-system rejections are logged and recorded with.
#pragma once

#include <QString>

#include <cstdint>
#include <exception>
#include <string>

namespace velmora::telephony {

// The domain, code and underlying failure of an error.
struct VelmoraErrorIdentity {
    QString domain;
    std::int64_t code = 0;
    std::exception_ptr underlying;
};

// Domains of other layers' failures as the rest of the system names them.
namespace error_domain {
inline constexpr const char *callSystem = "velmora.callsystem";
inline constexpr const char *callSystemIncomingCall = "velmora.callsystem.incoming-call";
inline constexpr const char *cocoa = "NSCocoaErrorDomain";
inline constexpr const char *osStatus = "NSOSStatusErrorDomain";
inline constexpr const char *posix = "NSPOSIXErrorDomain";
inline constexpr const char *url = "NSURLErrorDomain";
inline constexpr const char *avFoundation = "AVFoundationErrorDomain";
// The domain written for every domain outside the known ones.
inline constexpr const char *unrecognized = "unrecognized_system_error";
}  // namespace error_domain

// A failure of another layer given by its domain and code, optionally caused by another failure.
class VelmoraDomainError : public std::exception {
public:
    VelmoraDomainError(QString domain, std::int64_t code, std::exception_ptr underlying = nullptr);

    const QString &domain() const { return domain_; }
    std::int64_t code() const { return code_; }
    const std::exception_ptr &underlying() const { return underlying_; }
    // Replaces the underlying failure (an error may be made before its cause is known). An error
    // made its own cause keeps itself alive until the cause is replaced again.
    void setUnderlying(std::exception_ptr underlying) { underlying_ = std::move(underlying); }

    const char *what() const noexcept override { return what_.c_str(); }

private:
    QString domain_;
    std::int64_t code_;
    std::exception_ptr underlying_;
    std::string what_;
};

// The identity of any error: the call system's errors keep their domains, URL errors are
// "NSURLErrorDomain" with their code, a keychain status is "NSOSStatusErrorDomain", a C library
// error number (std::system_error of the generic or system category) is "NSPOSIXErrorDomain";
// the system's own error types are named by their type with the case number as code. The
// underlying failure is that of a VelmoraDomainError or of a std::nested_exception.
VelmoraErrorIdentity errorIdentity(const std::exception_ptr &error);

// Whether a domain is one of the eight known ones.
bool isKnownErrorDomain(const QString &domain);

// The metadata of a refused call-system request.
struct VelmoraCallKitErrorMetadata {
    QString domain;       // a known domain, else "unrecognized_system_error"
    std::int64_t code = 0;
    QString causeChain;   // "domain:code" of the error and its causes, joined by " > "

    // At most 8 entries; the walk stops at an error already visited.
    explicit VelmoraCallKitErrorMetadata(const std::exception_ptr &error);
};

}  // namespace velmora::telephony
