// Error classes of diagnostics events, and the texts of the telephony errors they classify.
#include "diagnostics/mobile_diagnostics.h"

#include "api/models/api_error.h"
#include "api/models/json.h"
#include "api/models/url_error.h"
#include "platform/cancellation.h"
#include "storage/keychain_error.h"
#include "telephony/baresip_engine_error.h"
#include "telephony/telephony_error.h"

#include <QTest>

#include <functional>
#include <stdexcept>

using namespace velmora;

// QTest stores table cells as metatypes, so both function types are declared here before addColumn
// and QFETCH can use them.
Q_DECLARE_METATYPE(std::function<void()>)
Q_DECLARE_METATYPE(std::function<velmora::VelmoraTelephonyError()>)

namespace {

// Lets one table column hold errors of unrelated classes: the value is kept as its static type E
// and thrown as E. E is deduced from the argument, so an error passed in as a base class would be
// thrown without its derived part.
template<typename E>
std::function<void()> thrower(E error)
{
    return [error] { throw error; };
}

// Runs the callable and hands back what it threw, or null if it returned normally. The catch-all
// is needed because one row throws an int, which no std::exception handler would take.
std::exception_ptr captured(const std::function<void()> &raise)
{
    try {
        raise();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

}  // namespace

// The slots share no members, so their order does not matter. Classification and texts are both
// driven by tables, and a new error kind needs a row in one or both of them.
class TstErrorType : public QObject {
    Q_OBJECT
private slots:
    // APIError is split by kind, while the URL, engine, telephony and keychain errors are expected
    // to give one class per family whatever code they carry. The last rows cover the fallback,
    // "operation_failed".
    void classifies_data()
    {
        QTest::addColumn<std::function<void()>>("raise");
        QTest::addColumn<QString>("type");
        // The status is not part of the class: 409 with a text and 500 with a null text both give
        // "http".
        QTest::newRow("APIError http") << thrower(api::APIError::http(409, "conflict")) << "http";
        QTest::newRow("APIError http 500") << thrower(api::APIError::http(500, QString())) << "http";
        QTest::newRow("APIError unauthorized") << thrower(api::APIError::unauthorized()) << "unauthorized";
        QTest::newRow("APIError invalidResponse") << thrower(api::APIError::invalidResponse()) << "invalid_response";
        QTest::newRow("APIError staleSession") << thrower(api::APIError::staleSession()) << "stale_session";
        // The free text is expected to stay out of the class, so this kind shares the fallback
        // value.
        QTest::newRow("APIError message") << thrower(api::APIError::message("x")) << "operation_failed";
        QTest::newRow("URLError timed out") << thrower(api::URLError(api::URLError::Code::timedOut)) << "url_error";
        QTest::newRow("URLError lost") << thrower(api::URLError(api::URLError::Code::networkConnectionLost)) << "url_error";
        QTest::newRow("engine operationFailed") << thrower(BaresipEngineError::operationFailed(57)) << "sip_engine";
        QTest::newRow("engine trust store") << thrower(BaresipEngineError::trustStoreUnavailable()) << "sip_engine";
        QTest::newRow("engine transport") << thrower(BaresipEngineError::unsupportedTransport()) << "sip_engine";
        QTest::newRow("telephony callNotFound") << thrower(VelmoraTelephonyError::callNotFound()) << "telephony";
        QTest::newRow("telephony transactionFailed")
            << thrower(VelmoraTelephonyError::transactionFailed({"other", 2, "x"})) << "telephony";
        QTest::newRow("keychain status") << thrower(storage::VelmoraKeychainError::unexpectedStatus(-25308)) << "keychain";
        QTest::newRow("keychain invalid data") << thrower(storage::VelmoraKeychainError::invalidData()) << "keychain";
        QTest::newRow("decode error") << thrower(json::DecodeError("a", "missing")) << "operation_failed";
        QTest::newRow("cancellation") << thrower(CancellationError()) << "operation_failed";
        QTest::newRow("runtime_error") << thrower(std::runtime_error("boom")) << "operation_failed";
        // An int has no std::exception base, so this row can reach errorType through the
        // exception_ptr overload alone. The empty catch-all in classifies() absorbs it when it is
        // rethrown.
        QTest::newRow("not an exception class") << std::function<void()>([] { throw 42; }) << "operation_failed";
    }
    // Checks the two overloads of errorType against the same expectation: first with the captured
    // pointer, then with the reference obtained by rethrowing it.
    void classifies()
    {
        QFETCH(std::function<void()>, raise);
        QFETCH(QString, type);
        const std::exception_ptr error = captured(raise);
        // A null pointer is classified as "operation_failed" too, so without this check a callable
        // that did not throw would pass the fallback rows.
        QVERIFY(error);
        QCOMPARE(MobileDiagnostics::errorType(error), type);
        // Catching by reference keeps the dynamic type, so the overload that takes a
        // std::exception can still tell the derived classes apart.
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            QCOMPARE(MobileDiagnostics::errorType(e), type);
        } catch (...) {
        }
    }

    // Rethrowing a null exception_ptr is undefined behaviour, so errorType has to settle this case
    // before it looks at a type.
    void noErrorIsOperationFailed()
    {
        QCOMPARE(MobileDiagnostics::errorType(std::exception_ptr()), QStringLiteral("operation_failed"));
    }

    void engineTexts()
    {
        QCOMPARE(BaresipEngineError::operationFailed(57).localizedDescription(),
                 QStringLiteral("The native SIP engine failed with code 57."));
        // The code is printed as a signed number: -3 must appear as "-3".
        QCOMPARE(BaresipEngineError::operationFailed(-3).localizedDescription(),
                 QStringLiteral("The native SIP engine failed with code -3."));
        QCOMPARE(BaresipEngineError::operationFailed(57).code(), 57);
        QCOMPARE(BaresipEngineError::trustStoreUnavailable().localizedDescription(),
                 QStringLiteral("The production SIP trust store is unavailable."));
        QCOMPARE(BaresipEngineError::unsupportedTransport().localizedDescription(),
                 QStringLiteral("Only SIP over TLS is supported."));
        // what() carries the same text as localizedDescription(), encoded as UTF-8.
        QCOMPARE(QString::fromUtf8(BaresipEngineError::unsupportedTransport().what()),
                 QStringLiteral("Only SIP over TLS is supported."));
    }

    // Rows hold factories instead of finished errors, so the error is built inside the test
    // function.
    void telephonyTexts_data()
    {
        QTest::addColumn<std::function<VelmoraTelephonyError()>>("make");
        QTest::addColumn<QString>("text");
        using E = VelmoraTelephonyError;
        // The typed parameter turns each lambda into std::function<E()>. Streaming the lambda
        // directly would store its closure type, which does not match the column.
        auto row = [](const char *name, std::function<E()> make, const QString &text) {
            QTest::newRow(name) << make << text;
        };
        // The argument name becomes part of the text: "callId" gives "A valid callId is required."
        row("invalidArgument", [] { return E::invalidArgument("callId"); }, "A valid callId is required.");
        row("audioRouteFailed", [] { return E::audioRouteFailed({"pulse", 3, "x"}); },
            "The device audio route could not be changed.");
        // Domain and code decide together. Code 1 in requestTransactionDomain gives the
        // authorization text; code 2 in that domain, or code 1 in the domain "other", gives the
        // general one.
        row("transactionFailed, not entitled",
            [] { return E::transactionFailed({E::requestTransactionDomain, 1, "x"}); },
            QString::fromUtf8("O sistema não autorizou a chamada. Atualiza a app; se o problema continuar, "
                              "contacta o suporte."));
        row("transactionFailed, other code", [] { return E::transactionFailed({E::requestTransactionDomain, 2, ""}); },
            QString::fromUtf8("Não foi possível executar esta ação na chamada. Tenta novamente."));
        row("transactionFailed, other domain", [] { return E::transactionFailed({"other", 1, ""}); },
            QString::fromUtf8("Não foi possível executar esta ação na chamada. Tenta novamente."));
        row("sipEngineUnavailable", [] { return E::sipEngineUnavailable(); },
            "No native SIP media engine has been installed.");
        row("accountNotConfigured", [] { return E::accountNotConfigured(); },
            "The native SIP account has not been configured.");
        row("callNotFound", [] { return E::callNotFound(); }, QString::fromUtf8("A chamada já não está ativa."));
        row("incomingCallAdmissionClosed", [] { return E::incomingCallAdmissionClosed(); },
            "Incoming call admission is closed.");
        row("incomingCallIdentityConflict", [] { return E::incomingCallIdentityConflict(); },
            "The incoming call identity conflicts with an active call.");
        row("incomingCallUnavailable", [] { return E::incomingCallUnavailable(); },
            QString::fromUtf8("A chamada já não está disponível para atender."));
        row("actionFailed", [] { return E::actionFailed(); },
            QString::fromUtf8("Não foi possível concluir esta ação na chamada. Tenta novamente."));
        row("actionTimedOut", [] { return E::actionTimedOut(); },
            QString::fromUtf8("A ação demorou demasiado tempo. Verifica a ligação e tenta novamente."));
    }
    void telephonyTexts()
    {
        QFETCH(std::function<VelmoraTelephonyError()>, make);
        QFETCH(QString, text);
        const VelmoraTelephonyError error = make();
        QCOMPARE(error.localizedDescription(), text);
        // Several texts hold accented letters, so this comparison fails if what() returns an
        // encoding other than UTF-8.
        QCOMPARE(QString::fromUtf8(error.what()), text);
    }
};


QTEST_GUILESS_MAIN(TstErrorType)
#include "tst_error_type.moc"
