// Failures of the SIP engine adapter.
#pragma once

#include <QString>

#include <cstdint>
#include <exception>
#include <string>

namespace velmora {

class BaresipEngineError : public std::exception {
public:
    enum class Kind { OperationFailed, TrustStoreUnavailable, UnsupportedTransport };

    // A command of the engine returned a non-zero error number.
    static BaresipEngineError operationFailed(std::int32_t code) { return BaresipEngineError(Kind::OperationFailed, code); }
    // The CA file that SIP over TLS is verified against cannot be found.
    static BaresipEngineError trustStoreUnavailable() { return BaresipEngineError(Kind::TrustStoreUnavailable, 0); }
    // The account asks for a transport other than TLS.
    static BaresipEngineError unsupportedTransport() { return BaresipEngineError(Kind::UnsupportedTransport, 0); }

    Kind kind() const { return kind_; }
    // The engine's error number of OperationFailed; 0 for the other cases.
    std::int32_t code() const { return code_; }

    QString localizedDescription() const
    {
        switch (kind_) {
        case Kind::OperationFailed:
            return QStringLiteral("The native SIP engine failed with code %1.").arg(code_);
        case Kind::TrustStoreUnavailable:
            return QStringLiteral("The production SIP trust store is unavailable.");
        case Kind::UnsupportedTransport:
            break;
        }
        return QStringLiteral("Only SIP over TLS is supported.");
    }

    // The cause with which the runtime installer reports a creation of the adapter that failed
    // with this error: "sip-engine-startup-failed:" and "unsupported-transport",
    // "trust-store-unavailable" or "native:" with the engine's number.
    QString startupFailureCause() const
    {
        const QString prefix = QStringLiteral("sip-engine-startup-failed:");
        switch (kind_) {
        case Kind::OperationFailed:
            return prefix + QStringLiteral("native:") + QString::number(code_);
        case Kind::TrustStoreUnavailable:
            return prefix + QStringLiteral("trust-store-unavailable");
        case Kind::UnsupportedTransport:
            break;
        }
        return prefix + QStringLiteral("unsupported-transport");
    }

    const char *what() const noexcept override { return what_.c_str(); }

private:
    BaresipEngineError(Kind kind, std::int32_t code)
        : kind_(kind), code_(code), what_(localizedDescription().toStdString())
    {
    }

    Kind kind_;
    std::int32_t code_;
    std::string what_;
};

}  // namespace velmora
