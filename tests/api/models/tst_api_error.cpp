/*
 * Pins down what the two error types show to users and to callers. Data-driven slots compare each
 * description with its exact text, both from localizedDescription() and from what(), and the
 * numeric codes of URLError with fixed values. The remaining slots check the payload and equality
 * of APIError and that it can be caught through its standard base class.
 */
#include "api/models/api_error.h"
#include "api/models/url_error.h"

#include <QTest>

using namespace velmora::api;

// Lets Qt Test hold an APIError in a data column. The macro must stand at global scope, ahead of
// the first addColumn() or QFETCH that uses the type.
Q_DECLARE_METATYPE(APIError)

class TstApiError : public QObject {
    Q_OBJECT
private slots:
    void descriptions_data()
    {
        QTest::addColumn<APIError>("error");
        QTest::addColumn<QString>("description");
        QTest::newRow("http") << APIError::http(409, QStringLiteral("Já existe um contacto com este número."))
                              << QStringLiteral("Já existe um contacto com este número.");
        // An empty server message stays empty: neither the status 500 nor a stock text takes its
        // place.
        QTest::newRow("http empty message") << APIError::http(500, QString()) << QString();
        QTest::newRow("message") << APIError::message(QStringLiteral("A configuração SIP recebida não é válida."))
                                 << QStringLiteral("A configuração SIP recebida não é válida.");
        QTest::newRow("message empty") << APIError::message(QString()) << QString();
        // Leading spaces and the trailing newline must come through as given, so a caller who
        // wants trimmed text has to trim it first.
        QTest::newRow("message untrimmed") << APIError::message(QStringLiteral("  x \n")) << QStringLiteral("  x \n");
        QTest::newRow("unauthorized") << APIError::unauthorized() << QStringLiteral("A sessão expirou. Entra novamente.");
        QTest::newRow("invalidResponse") << APIError::invalidResponse()
                                         << QStringLiteral("A resposta do serviço não é válida. Tenta novamente.");
        QTest::newRow("staleSession") << APIError::staleSession() << QStringLiteral("A sessão mudou. Repete a operação.");
    }

    void descriptions()
    {
        QFETCH(APIError, error);
        QFETCH(QString, description);
        QCOMPARE(error.localizedDescription(), description);
        // what() must return UTF-8. The accented texts would come out wrong here if it returned
        // Latin-1 bytes.
        QCOMPARE(QString::fromUtf8(error.what()), description);
    }

    void casesCarryTheirPayload()
    {
        const APIError http = APIError::http(404, QStringLiteral("Não encontrado"));
        QCOMPARE(http.kind(), APIError::Case::http);
        QCOMPARE(http.status(), 404);
        QCOMPARE(http.text(), QStringLiteral("Não encontrado"));
        QVERIFY(http == APIError::http(404, QStringLiteral("Não encontrado")));
        // The text is the same, so the status must take part in equality.
        QVERIFY(!(http == APIError::http(500, QStringLiteral("Não encontrado"))));
        // Both texts are empty, so equality cannot rest on the text alone.
        QVERIFY(!(APIError::message(QString()) == APIError::http(0, QString())));
        QVERIFY(APIError::staleSession() == APIError::staleSession());
        QVERIFY(!(APIError::staleSession() == APIError::unauthorized()));
    }

    void thrownAndCaughtByCase()
    {
        try {
            throw APIError::unauthorized();
        } catch (const std::exception &e) {
            // The catch by reference keeps the thrown object whole. A pointer cast gives null on a
            // mismatch instead of throwing, so the next check can report it.
            const auto *api = dynamic_cast<const APIError *>(&e);
            QVERIFY(api);
            QCOMPARE(api->kind(), APIError::Case::unauthorized);
        }
    }

    void urlErrorCodes_data()
    {
        // The enum travels as int, which needs no metatype declaration. `value` is what
        // errorCode() must return, for example -1001 for `timedOut`. The bare literals fit the
        // QString column because Qt Test converts them.
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("description");
        using C = URLError::Code;
        QTest::newRow("timed out") << int(C::timedOut) << -1001 << "The request timed out.";
        QTest::newRow("host not found") << int(C::cannotFindHost) << -1003 << "The server's host name could not be found.";
        QTest::newRow("cannot connect") << int(C::cannotConnectToHost) << -1004 << "Could not connect to the server.";
        QTest::newRow("connection lost") << int(C::networkConnectionLost) << -1005 << "The network connection was lost.";
        QTest::newRow("offline") << int(C::notConnectedToInternet) << -1009 << "The device is not connected to the internet.";
        QTest::newRow("tls") << int(C::secureConnectionFailed) << -1200 << "A secure connection to the server could not be made.";
        QTest::newRow("cancelled") << int(C::cancelled) << -999 << "The request was cancelled.";
        QTest::newRow("other") << int(C::unknown) << -1 << "The request failed.";
    }

    void urlErrorCodes()
    {
        QFETCH(int, code);
        QFETCH(int, value);
        QFETCH(QString, description);
        // The int came from a Code enumerator in the row, so the cast restores that same
        // enumerator.
        const URLError error(static_cast<URLError::Code>(code));
        QCOMPARE(error.errorCode(), value);
        QCOMPARE(error.localizedDescription(), description);
        QCOMPARE(QString::fromUtf8(error.what()), description);
    }
};

QTEST_GUILESS_MAIN(TstApiError)
#include "tst_api_error.moc"
