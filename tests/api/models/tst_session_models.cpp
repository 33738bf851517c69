/*
 * Tests the path from a login reply to a stored session and from SIP credentials to a usable
 * account. Field tables check plain decoding first, through addRows and checkRow. The hand-written
 * tests then change one key of a valid body and look at the second stage, the MobileSession
 * constructor or validatedAccount(), which throws APIError for values that decode well but cannot
 * be used. Decoding is thus lenient about content, and the rules on content sit in that second
 * stage.
 */
#include "api/models/api_error.h"
#include "api/models/mobile_session.h"
#include "api/models/sip_credentials.h"
#include "decode_table.h"

#include <QTest>

using namespace velmora;
using namespace velmora::api;
using decodetable::Table;

namespace {

// Lower case and without braces. The login body and the expected session both take it from here,
// and the upper-case test derives its value from it.
const char *const kInstallation = "6f1c2a4e-3b5d-4c7e-8f90-a1b2c3d4e5f6";

// Returns a new object on each call, so a test can alter its copy without touching the others. The
// literal is split around the installation id; the closing piece ends that string, the device
// object and the body.
QJsonObject authBody()
{
    return QJsonDocument::fromJson(QByteArray(R"({
        "access_token":"at-1","access_expires_at":"2025-03-01T09:15:00.250Z",
        "refresh_token":"rt-1","refresh_expires_at":"2025-04-01T09:15:00Z",
        "session":{"id":"s-1"},
        "user":{"id":12,"name":"Ana","email":"ana@example.test","role":"agent"},
        "device":{"id":"dev-1","installation_id":")") + kInstallation + R"("}})")
        .object();
}

const Table<AuthResponse> &authTable()
{
    // The object is turned back into text so that the table and the session tests start from one
    // and the same body.
    static const Table<AuthResponse> t{
        QJsonDocument(authBody()).toJson(),
        {DECODE_FIELD(AuthResponse, access_token, String, Required),
         DECODE_FIELD(AuthResponse, access_expires_at, String, Required),
         DECODE_FIELD(AuthResponse, refresh_token, String, Required),
         DECODE_FIELD(AuthResponse, refresh_expires_at, String, Required),
         DECODE_FIELD(AuthResponse, session, Object, Required), DECODE_FIELD(AuthResponse, user, Object, Required),
         DECODE_FIELD(AuthResponse, device, Object, Required)}};
    return t;
}

// The table above lists session simply as an object, so the id inside it gets a table of its own.
const Table<AuthResponse::SessionIdentity> &sessionIdentityTable()
{
    using S = AuthResponse::SessionIdentity;
    static const Table<S> t{R"({"id":"s-1"})", {DECODE_FIELD(S, id, String, Required)}};
    return t;
}

const Table<MobileSession> &sessionTable()
{
    // The stored form has camel-case keys and is flat, unlike the login reply with its underscores
    // and nested objects. A key renamed here would no longer match sessions written earlier by
    // encode().
    static const Table<MobileSession> t{
        R"({"accessToken":"at-1","accessExpiresAt":"2025-03-01T09:15:00.250Z","refreshToken":"rt-1",
            "refreshExpiresAt":"2025-04-01T09:15:00Z","sessionId":"s-1","deviceId":"dev-1",
            "installationId":"6F1C2A4E-3B5D-4C7E-8F90-A1B2C3D4E5F6"})",
        {DECODE_FIELD(MobileSession, accessToken, String, Required),
         DECODE_FIELD(MobileSession, accessExpiresAt, String, Required),
         DECODE_FIELD(MobileSession, refreshToken, String, Required),
         DECODE_FIELD(MobileSession, refreshExpiresAt, String, Required),
         DECODE_FIELD(MobileSession, sessionId, String, Required), DECODE_FIELD(MobileSession, deviceId, String, Required),
         DECODE_FIELD(MobileSession, installationId, String, Required)}};
    return t;
}

// Used by both SIP tables and by both account tests. It has to pass validatedAccount() as it
// stands, because credentialChecks() changes one key and takes any refusal as caused by that key.
const char *const kCredentials =
    R"({"number":"201","tenant":"equipa-norte","host":"sip.velmora.test","port":5061,"transport":"tls",
        "domain":"velmora.test","username":"201","authorization_user":"201-auth","password":"pw-201",
        "display_name":"Ana Silva"})";

const Table<SIPCredentials> &credentialsTable()
{
    static const Table<SIPCredentials> t{
        kCredentials,
        {DECODE_FIELD(SIPCredentials, number, String, Required), DECODE_FIELD(SIPCredentials, tenant, String, Required),
         DECODE_FIELD(SIPCredentials, host, String, Required), DECODE_FIELD(SIPCredentials, port, Integer, Required),
         DECODE_FIELD(SIPCredentials, transport, String, Required), DECODE_FIELD(SIPCredentials, domain, String, Required),
         DECODE_FIELD(SIPCredentials, username, String, Required),
         DECODE_FIELD(SIPCredentials, authorization_user, String, Required),
         DECODE_FIELD(SIPCredentials, password, String, Required),
         DECODE_FIELD(SIPCredentials, display_name, String, Required)}};
    return t;
}

const Table<SIPResponse> &sipResponseTable()
{
    // Wraps the same credentials one level deeper, giving {"credentials":{...}}.
    static const Table<SIPResponse> t{QByteArray(R"({"credentials":)") + kCredentials + "}",
                                      {DECODE_FIELD(SIPResponse, credentials, Object, Required)}};
    return t;
}

// Gives the decoded login reply with one top-level key changed. An undefined value takes the key
// out, while a null value is put in as JSON null. The result must still decode, or the exception
// comes from here and not from the step under test.
AuthResponse authWith(const char *key, const QJsonValue &value)
{
    QJsonObject body = authBody();
    if (value.isUndefined())
        body.remove(QLatin1String(key));
    else
        body.insert(QLatin1String(key), value);
    return AuthResponse::fromJson(body);
}

// Replaces the whole device object and merges nothing, so the caller has to supply its id as well.
AuthResponse authWithDevice(const QJsonObject &device)
{
    return authWith("device", device);
}

}  // namespace

class TstSessionModels : public QObject {
    Q_OBJECT
private slots:
    // Each _data slot must name the same table as the test after it, since the rows made from one
    // table are checked against the other.
    void authResponse_data() { decodetable::addRows(authTable()); }
    void authResponse() { decodetable::checkRow(authTable()); }
    void sessionIdentity_data() { decodetable::addRows(sessionIdentityTable()); }
    void sessionIdentity() { decodetable::checkRow(sessionIdentityTable()); }
    void storedSession_data() { decodetable::addRows(sessionTable()); }
    void storedSession() { decodetable::checkRow(sessionTable()); }
    void sipCredentials_data() { decodetable::addRows(credentialsTable()); }
    void sipCredentials() { decodetable::checkRow(credentialsTable()); }
    void sipResponse_data() { decodetable::addRows(sipResponseTable()); }
    void sipResponse() { decodetable::checkRow(sipResponseTable()); }

    void sessionFromAuthResponse()
    {
        // The session flattens the reply: session.id becomes sessionId, and device.id becomes
        // deviceId. Expiry times stay as the text received.
        const MobileSession s(AuthResponse::fromJson(authBody()));
        QCOMPARE(s.accessToken, QStringLiteral("at-1"));
        QCOMPARE(s.accessExpiresAt, QStringLiteral("2025-03-01T09:15:00.250Z"));
        QCOMPARE(s.refreshToken, QStringLiteral("rt-1"));
        QCOMPARE(s.refreshExpiresAt, QStringLiteral("2025-04-01T09:15:00Z"));
        QCOMPARE(s.sessionId, QStringLiteral("s-1"));
        QCOMPARE(s.deviceId, QStringLiteral("dev-1"));
        QCOMPARE(s.installationId, QString::fromLatin1(kInstallation));
        // Writing and reading back must give an equal session, which ties toJson, fromJson and the
        // comparison together.
        QCOMPARE(json::decode<MobileSession>(json::encode(s)), s);
    }

    void sessionChecks_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");  // undefined: key removed
        QTest::addColumn<bool>("accepted");
        // Has an id but no installation_id. That still decodes, so the refusal comes from building
        // the session.
        const QJsonObject device{{"id", "dev-1"}};
        QTest::newRow("empty access token") << "access_token" << QJsonValue("") << false;
        // Only emptiness is tested and nothing is trimmed, so a single space passes.
        QTest::newRow("access token of one space") << "access_token" << QJsonValue(" ") << true;
        QTest::newRow("empty refresh token") << "refresh_token" << QJsonValue("") << false;
        QTest::newRow("installation id missing") << "device" << QJsonValue(device) << false;
        QTest::newRow("installation id null")
            << "device" << QJsonValue(QJsonObject{{"id", "dev-1"}, {"installation_id", QJsonValue()}}) << false;
        QTest::newRow("installation id not a UUID")
            << "device" << QJsonValue(QJsonObject{{"id", "dev-1"}, {"installation_id", "abc"}}) << false;
        // QUuid itself reads the form with braces, so being readable as a UUID is not enough: the
        // bare form is demanded.
        QTest::newRow("installation id in braces")
            << "device"
            << QJsonValue(QJsonObject{{"id", "dev-1"}, {"installation_id", "{6f1c2a4e-3b5d-4c7e-8f90-a1b2c3d4e5f6}"}})
            << false;
        QTest::newRow("installation id empty")
            << "device" << QJsonValue(QJsonObject{{"id", "dev-1"}, {"installation_id", ""}}) << false;
        QTest::newRow("access expiry not a timestamp") << "access_expires_at" << QJsonValue("tomorrow") << false;
        QTest::newRow("refresh expiry not a timestamp") << "refresh_expires_at" << QJsonValue("") << false;
        // Any form the server date parser reads will do as an expiry; it need not end in Z.
        QTest::newRow("expiry with offset") << "access_expires_at" << QJsonValue("2025-03-01T10:15:00+01:00") << true;
    }

    void sessionChecks()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(bool, accepted);
        // The temporary from toLatin1() lives until the end of this statement, so the pointer
        // holds for the whole call. The line stands outside the try so that a decoding failure is
        // not mistaken for a refused session.
        const AuthResponse response = authWith(key.toLatin1().constData(), value);  // the body decodes
        try {
            const MobileSession s(response);
            QVERIFY(accepted);
        } catch (const APIError &e) {
            // A refused session carries the kind invalidResponse, whichever field was at fault;
            // refused SIP credentials carry message instead.
            QVERIFY(!accepted);
            QCOMPARE(e.kind(), APIError::Case::invalidResponse);
        }
    }

    void upperCaseInstallationIdIsKept()
    {
        const QString upper = QString::fromLatin1(kInstallation).toUpper();
        // The check accepts either letter case and does not normalise, so the id comes out exactly
        // as it was received.
        const MobileSession s(authWithDevice(QJsonObject{{"id", "dev-1"}, {"installation_id", upper}}));
        QCOMPARE(s.installationId, upper);
    }

    void validatedAccount()
    {
        // Some names change on the way: tenant becomes tenantId, number becomes extensionNumber,
        // and both end up in optionals.
        const auto account = json::decode<SIPCredentials>(kCredentials).validatedAccount();
        QCOMPARE(account.host, QStringLiteral("sip.velmora.test"));
        QCOMPARE(account.port, qint64(5061));
        QCOMPARE(account.transport, QStringLiteral("tls"));
        QCOMPARE(account.domain, QStringLiteral("velmora.test"));
        QCOMPARE(account.username, QStringLiteral("201"));
        QCOMPARE(account.authorizationUser, QStringLiteral("201-auth"));
        // When it fails, QVERIFY prints the expression but not the two values, so the password
        // does not reach the test log.
        QVERIFY(account.password == QStringLiteral("pw-201"));
        QCOMPARE(account.displayName, QStringLiteral("Ana Silva"));
        // QCOMPARE needs the same type on both sides, hence the expected text wrapped in an
        // optional.
        QCOMPARE(account.tenantId, std::optional<QString>(QStringLiteral("equipa-norte")));
        QCOMPARE(account.extensionNumber, std::optional<QString>(QStringLiteral("201")));
    }

    void credentialChecks_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("accepted");
        // Ports 1 to 65535 are accepted, both ends included; the rows sit on each limit and one
        // step outside it.
        QTest::newRow("port 0") << "port" << QJsonValue(0) << false;
        QTest::newRow("port 1") << "port" << QJsonValue(1) << true;
        QTest::newRow("port 65535") << "port" << QJsonValue(65535) << true;
        QTest::newRow("port 65536") << "port" << QJsonValue(65536) << false;
        QTest::newRow("negative port") << "port" << QJsonValue(-5061) << false;
        // The transport must be exactly "tls": upper case, a trailing space or another protocol is
        // refused.
        QTest::newRow("transport TLS") << "transport" << QJsonValue("TLS") << false;
        QTest::newRow("transport udp") << "transport" << QJsonValue("udp") << false;
        QTest::newRow("transport tls with space") << "transport" << QJsonValue("tls ") << false;
        QTest::newRow("empty host") << "host" << QJsonValue("") << false;
        QTest::newRow("empty username") << "username" << QJsonValue("") << false;
        QTest::newRow("empty password") << "password" << QJsonValue("") << false;
        QTest::newRow("empty tenant") << "tenant" << QJsonValue("") << false;
        QTest::newRow("empty domain") << "domain" << QJsonValue("") << false;
        QTest::newRow("empty authorization user") << "authorization_user" << QJsonValue("") << false;
        // As with tokens, a blank counts as content; the host is neither trimmed nor looked up.
        QTest::newRow("blank host is not empty") << "host" << QJsonValue(" ") << true;
        // The display name and the number are the two text fields that may be empty; the other
        // empty ones above are refused.
        QTest::newRow("empty display name") << "display_name" << QJsonValue("") << true;
        QTest::newRow("empty number") << "number" << QJsonValue("") << true;
    }

    void credentialChecks()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(bool, accepted);
        // A new object is parsed for each row, so the change made by one row does not carry over
        // to the next.
        QJsonObject body = QJsonDocument::fromJson(kCredentials).object();
        body.insert(key, value);
        // Must succeed for every row, even with port 65536 or an empty host, because the limits
        // belong to validatedAccount(). An exception here would escape the try below.
        const auto credentials = SIPCredentials::fromJson(body);
        try {
            const auto account = credentials.validatedAccount();
            QVERIFY(accepted);
            // Compared with the decoded credentials and not with fixed text, so the rows that
            // empty one of these fields check that the empty value is carried over. An empty
            // number still gives a present extensionNumber.
            QCOMPARE(account.displayName, credentials.display_name);
            QCOMPARE(*account.extensionNumber, credentials.number);
        } catch (const APIError &e) {
            QVERIFY(!accepted);
            QCOMPARE(e.kind(), APIError::Case::message);
            // The text is the same for every refused field, so it does not tell which one was
            // wrong.
            QCOMPARE(e.localizedDescription(), QStringLiteral("A configuração SIP recebida não é válida."));
        }
    }
};

QTEST_GUILESS_MAIN(TstSessionModels)
#include "tst_session_models.moc"
