// Failures of the call coordinator, with the texts shown to the user.
#pragma once

#include <QString>

#include <cstdint>
#include <exception>
#include <string>

namespace velmora {

// The error of a lower layer that a telephony failure carries (the call system's, the audio
// route's): its domain, code and text.
struct TelephonyUnderlyingError {
    QString domain;
    std::int64_t code = 0;
    // Kept for whoever reads underlying(); neither localizedDescription() nor what() includes this
    // text, so logging only what() loses it.
    QString description;
};

// One exception type covers several failures, and callers tell them apart by kind(). The
// constructor is private, so instances start from the named factories, which pair a kind with the
// data it needs: a name for InvalidArgument, a lower layer's error for the two kinds that carry
// one. The text is built once, during construction, and what() hands out that stored copy.
class VelmoraTelephonyError : public std::exception {
public:
    // A new kind needs its own case in localizedDescription(); without one it ends up with the
    // timeout text after the switch.
    enum class Kind {
        InvalidArgument,
        AudioRouteFailed,
        TransactionFailed,
        SipEngineUnavailable,
        AccountNotConfigured,
        CallNotFound,
        IncomingCallAdmissionClosed,
        IncomingCallIdentityConflict,
        IncomingCallUnavailable,
        ActionFailed,
        ActionTimedOut,
    };

    // Domain of the call system's transaction request errors; code 1 means the application is
    // not entitled to make the request.
    static constexpr const char *requestTransactionDomain = "velmora.callsystem.request-transaction";
    static constexpr std::int64_t requestTransactionNotEntitled = 1;

    // The name lands unchanged in the middle of an English sentence, so pass a readable noun:
    // "phone number" gives "A valid phone number is required."
    static VelmoraTelephonyError invalidArgument(const QString &name)
    {
        return VelmoraTelephonyError(Kind::InvalidArgument, name, {});
    }
    static VelmoraTelephonyError audioRouteFailed(TelephonyUnderlyingError underlying)
    {
        return VelmoraTelephonyError(Kind::AudioRouteFailed, {}, std::move(underlying));
    }
    static VelmoraTelephonyError transactionFailed(TelephonyUnderlyingError underlying)
    {
        return VelmoraTelephonyError(Kind::TransactionFailed, {}, std::move(underlying));
    }
    static VelmoraTelephonyError sipEngineUnavailable() { return VelmoraTelephonyError(Kind::SipEngineUnavailable); }
    static VelmoraTelephonyError accountNotConfigured() { return VelmoraTelephonyError(Kind::AccountNotConfigured); }
    static VelmoraTelephonyError callNotFound() { return VelmoraTelephonyError(Kind::CallNotFound); }
    static VelmoraTelephonyError incomingCallAdmissionClosed()
    {
        return VelmoraTelephonyError(Kind::IncomingCallAdmissionClosed);
    }
    static VelmoraTelephonyError incomingCallIdentityConflict()
    {
        return VelmoraTelephonyError(Kind::IncomingCallIdentityConflict);
    }
    static VelmoraTelephonyError incomingCallUnavailable() { return VelmoraTelephonyError(Kind::IncomingCallUnavailable); }
    static VelmoraTelephonyError actionFailed() { return VelmoraTelephonyError(Kind::ActionFailed); }
    static VelmoraTelephonyError actionTimedOut() { return VelmoraTelephonyError(Kind::ActionTimedOut); }

    Kind kind() const { return kind_; }
    // The argument's name of InvalidArgument.
    const QString &argumentName() const { return argumentName_; }
    // The lower layer's error of AudioRouteFailed and TransactionFailed.
    const TelephonyUnderlyingError &underlying() const { return underlying_; }

    QString localizedDescription() const
    {
        switch (kind_) {
        case Kind::InvalidArgument:
            return QStringLiteral("A valid ") + argumentName_ + QStringLiteral(" is required.");
        case Kind::AudioRouteFailed:
            return QStringLiteral("The device audio route could not be changed.");
        case Kind::TransactionFailed:
            // Domain and code must both match, because a code has meaning only inside its domain:
            // code 1 from requestTransactionDomain gives the not-authorised text, while code 1
            // from another domain, or code 2 from this one, gets the general retry text.
            if (underlying_.domain == QLatin1String(requestTransactionDomain) &&
                underlying_.code == requestTransactionNotEntitled)
                return QStringLiteral("O sistema não autorizou a chamada. Atualiza a app; se o problema "
                                      "continuar, contacta o suporte.");
            return QStringLiteral("Não foi possível executar esta ação na chamada. Tenta novamente.");
        case Kind::SipEngineUnavailable:
            return QStringLiteral("No native SIP media engine has been installed.");
        case Kind::AccountNotConfigured:
            return QStringLiteral("The native SIP account has not been configured.");
        case Kind::CallNotFound:
            return QStringLiteral("A chamada já não está ativa.");
        case Kind::IncomingCallAdmissionClosed:
            return QStringLiteral("Incoming call admission is closed.");
        case Kind::IncomingCallIdentityConflict:
            return QStringLiteral("The incoming call identity conflicts with an active call.");
        case Kind::IncomingCallUnavailable:
            return QStringLiteral("A chamada já não está disponível para atender.");
        case Kind::ActionFailed:
            return QStringLiteral("Não foi possível concluir esta ação na chamada. Tenta novamente.");
        case Kind::ActionTimedOut:
            // ActionTimedOut takes its text from the return after the switch, so the function also
            // returns a string for a value that matches no case.
            break;
        }
        return QStringLiteral("A ação demorou demasiado tempo. Verifica a ligação e tenta novamente.");
    }

    // The pointer refers to what_, so it is valid only while this exception object lives. No text
    // is converted here, which keeps the call from allocating.
    const char *what() const noexcept override { return what_.c_str(); }

private:
    explicit VelmoraTelephonyError(Kind kind, QString argumentName = {}, TelephonyUnderlyingError underlying = {})
        : kind_(kind),
          argumentName_(std::move(argumentName)),
          underlying_(std::move(underlying)),
          what_(localizedDescription().toStdString())
    {
    }

    Kind kind_;
    QString argumentName_;
    TelephonyUnderlyingError underlying_;
    // Must stay behind the other members: its initialiser calls localizedDescription(), which
    // reads kind_, argumentName_ and underlying_, and members are initialised in declaration
    // order. Declared earlier, it would be built from members that are not yet constructed.
    std::string what_;
};

}  // namespace velmora
