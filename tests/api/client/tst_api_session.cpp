// Session operations against the service double: restore, sign-in, the single-flight refresh
// and its rejection rules, sign-out, public requests and the local sign-out.
#include "client_rig.h"

#include "platform/cancellation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrlQuery>

using namespace velmora;
using namespace velmora::api;
using namespace velmora::test;
using namespace std::chrono_literals;

using storage::MemoryKeychainBackend;
using storage::VelmoraKeychainError;

// QTest::addColumn and QFETCH in the threshold test need the type known to Qt's meta-type system.
// The macro has to stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

// These paths serve both to register answers on the double and to look up the requests it
// received, so the two cannot drift apart.
const QByteArray loginPath = "/api/mobile/v1/auth/login";
const QByteArray refreshPath = "/api/mobile/v1/auth/refresh";
const QByteArray logoutPath = "/api/mobile/v1/auth/logout";
// Passed to failWith() to aim an injected keychain failure at the session entry.
const QString sessionAccount = QString::fromLatin1(storage::KeychainSessionVault::sessionAccount);

// The vector is taken by value so that the coroutine frame owns the tasks across its suspensions.
// They are awaited one after another, yet they do not run one after another: QCoro tasks start
// when they are created. Outcomes come back in the order of the tasks.
template<typename T>
QCoro::Task<std::vector<Outcome<T>>> settleAll(std::vector<QCoro::Task<T>> tasks)
{
    std::vector<Outcome<T>> outcomes;
    for (QCoro::Task<T> &task : tasks) {
        Outcome<T> outcome = co_await settle(std::move(task));
        outcomes.push_back(std::move(outcome));
    }
    co_return outcomes;
}

// Waits for tasks that are already running side by side.
template<typename T>
std::vector<Outcome<T>> runAll(std::vector<QCoro::Task<T>> &&tasks)
{
    // waitFor runs an event loop until the last task is done, which lets the client and the
    // service double make progress in the same thread.
    return QCoro::waitFor(settleAll(std::move(tasks)));
}

// An exception_ptr can be inspected only by throwing it again. The pointer must not be null, as
// std::rethrow_exception requires; any exception other than a keychain error gives nullopt.
std::optional<VelmoraKeychainError> keychainErrorIn(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const VelmoraKeychainError &e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

// Passes every exchange on and keeps a share of each request and answer body, to look at them
// after the client is done.
class KeepingTransport final : public api::HTTPTransport {
public:
    explicit KeepingTransport(std::shared_ptr<api::HTTPTransport> inner) : inner_(std::move(inner)) {}

    QCoro::Task<api::HTTPResponse> data(api::HTTPRequest request) override
    {
        // The body is kept before the request is moved on. Appending a QByteArray shares its
        // buffer instead of copying the bytes, so a wipe done in place becomes visible here, while
        // a wipe that detached first would leave these bytes as they were. A request without a
        // body adds nothing.
        if (request.body)
            sent.append(*request.body);
        api::HTTPResponse response = co_await inner_->data(std::move(request));
        // Reached only when the inner transport returns an answer; if it throws, `answered` gets
        // no entry.
        answered.append(response.body);
        co_return response;
    }
    void end() override { inner_->end(); }
    bool hasEnded() const override { return inner_->hasEnded(); }

    QList<QByteArray> sent;
    QList<QByteArray> answered;

private:
    std::shared_ptr<api::HTTPTransport> inner_;
};

// An empty array is refused explicitly, because all_of is true for an empty range and a missing
// body would otherwise pass as a wiped one.
bool allZero(const QByteArray &bytes)
{
    return !bytes.isEmpty() && std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

}  // namespace

// The tests drive the client in `rig` against the HTTP double in `service`, then look at three
// places: the client's state, the stored session and the requests the double received. Both
// objects are rebuilt by init() for every test row, so generation counts start again from 0 and no
// session carries over.
class TstApiSession : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ServiceDouble> service;
    std::unique_ptr<ClientRig> rig;

    // Signs the rig in without a request to the service. The lifetime is in seconds from now: the
    // default 900 is well clear of the 60-second refresh margin, while 10 and -1 make the next
    // validSession(false) refresh. The returned copy lets a test check later that the session is
    // unchanged.
    MobileSession stored(qint64 accessLifetime = 900)
    {
        const MobileSession s = makeSession("sess-1", "access-1", "refresh-1", accessLifetime);
        rig->signedIn(s);
        return s;
    }

private slots:
    void init()
    {
        service = std::make_unique<ServiceDouble>();
        // A failed check in init() makes Qt Test skip the test itself, so no test runs against a
        // double that is not listening.
        QVERIFY(service->listen());
        rig = std::make_unique<ClientRig>();
    }

    // The client goes before the service it talks to, the reverse of the order in init().
    void cleanup()
    {
        rig.reset();
        service.reset();
    }

    // Sets the baseline for the other tests: generation 0, no session and no refresh running, with
    // the endpoint pointing at the double.
    void freshClientHoldsNothing()
    {
        QVERIFY(!rig->api->session());
        QCOMPARE(rig->api->generation(), 0);
        QVERIFY(!rig->api->isRefreshing());
        QCOMPARE(rig->api->endpoint().baseURL, QUrl(ServiceDouble::origin()));
    }

    // The access token has expired in all rows with a stored session, so the refresh expiry alone
    // decides. A date that cannot be parsed counts as expired.
    void restore_data()
    {
        QTest::addColumn<bool>("hasStored");
        QTest::addColumn<QString>("refreshExpiresAt");
        QTest::addColumn<bool>("restored");

        QTest::newRow("nothing stored") << false << QString() << false;
        QTest::newRow("refresh valid, access expired") << true << serverTime(3600) << true;
        QTest::newRow("refresh expired") << true << serverTime(-5) << false;
        QTest::newRow("refresh unparsable") << true << "tomorrow" << false;
    }

    void restore()
    {
        QFETCH(bool, hasStored);
        QFETCH(QString, refreshExpiresAt);
        QFETCH(bool, restored);
        if (hasStored) {
            MobileSession s = makeSession("sess-1", "access-1", "refresh-1", -600);
            s.refreshExpiresAt = refreshExpiresAt;
            // Saved through the vault rather than the client, so the client knows nothing of the
            // session until restore() reads it.
            rig->vault->save(s);
        }

        QCOMPARE(rig->api->restore(), restored);

        QCOMPARE(rig->api->session().has_value(), restored);
        // Finding nothing is not a sign-out: the generation stays 0 for an empty vault and rises
        // to 1 when a stored session is turned down and wiped.
        const bool cleared = hasStored && !restored;
        QCOMPARE(rig->api->generation(), cleared ? 1 : 0);
        QCOMPARE(rig->storedSession().has_value(), restored);
        QVERIFY(!rig->pendingLogout());
        // Restoring is a purely local step. Even the row with an expired access token sends no
        // refresh.
        QVERIFY(service->requests().isEmpty());
    }

    void signInRequest()
    {
        service->on("POST", loginPath, ServiceDouble::Reply::json(200, authBody("sess-1", "access-1", "refresh-1")));
        // The last two entries are deliberately not what should go out: "ios" and "caller-value"
        // must lose against the client's own platform and installation id.
        const QMap<QString, QString> device{{"name", "Mac de Ana"},
                                            {"model", "Mac14,2"},
                                            {"os_version", "12"},
                                            {"app_version", "1.0.0"},
                                            {"locale", "pt_PT"},
                                            {"platform", "ios"},
                                            {"installation_id", "caller-value"}};

        // The email carries spaces and a newline that must be trimmed, whereas the spaces around
        // and inside the password belong to it and must arrive untouched.
        const Outcome<MobileContext> outcome =
            run(rig->api->signIn(QStringLiteral("  ana@loja.pt \n"), QStringLiteral(" pass word "), device));

        QVERIFY2(!outcome.failure, describe(outcome.failure));
        QCOMPARE(outcome.value->user.email, QStringLiteral("ana@loja.pt"));
        QCOMPARE(outcome.value->device.id, QStringLiteral("dev-1"));
        const QList<ServiceDouble::Request> seen = service->requests("POST", loginPath);
        QCOMPARE(seen.size(), 1);
        QVERIFY(!seen.first().hasHeader("Authorization"));
        const QJsonObject body = seen.first().json();
        QCOMPARE(body.value("email").toString(), QStringLiteral("ana@loja.pt"));
        QCOMPARE(body.value("password").toString(), QStringLiteral(" pass word "));
        const QJsonObject sentDevice = body.value("device").toObject();
        QCOMPARE(sentDevice.value("platform").toString(), QStringLiteral("macos"));
        QCOMPARE(sentDevice.value("installation_id").toString(), rig->vault->installationID());
        QCOMPARE(sentDevice.value("name").toString(), QStringLiteral("Mac de Ana"));
        QCOMPARE(sentDevice.value("locale").toString(), QStringLiteral("pt_PT"));
        // Seven keys went in and seven come out, so the client's values replaced the caller's
        // entries instead of being added beside them.
        QCOMPARE(sentDevice.size(), 7);
        QCOMPARE(rig->api->session()->accessToken, QStringLiteral("access-1"));
        QVERIFY(rig->storedSession());
        // The keychain holds the session as JSON; decoding it must give exactly what the client
        // has in memory.
        QCOMPARE(json::decode<MobileSession>(*rig->storedSession()), *rig->api->session());
    }

    // The serialised bodies of sign-in and refresh (password, refresh token) and the answers
    // (tokens) are wiped in the client's buffers once each exchange is over.
    void secretBodiesWiped()
    {
        auto keeping = std::make_shared<KeepingTransport>(rig->transport);
        api::MobileAPIOptions options;
        options.endpoint = doubleEndpoint();
        options.defaults = rig->defaults.get();
        options.diagnostics = rig->diagnostics;
        // A client of its own is needed because the keeping transport has to sit between the
        // client and the rig's transport. The vault, defaults and diagnostics are still those of
        // the rig.
        MobileAPI api(rig->vault, keeping, options);
        service->on("POST", loginPath, ServiceDouble::Reply::json(200, authBody("sess-1", "access-1", "refresh-1")));
        service->on("POST", refreshPath, ServiceDouble::Reply::json(200, authBody("sess-1", "access-2", "refresh-2")));

        QString password = QStringLiteral("pass-secret-8841");
        const Outcome<MobileContext> signedIn = run(api.signIn("ana@loja.pt", password, {}));
        QVERIFY2(!signedIn.failure, describe(signedIn.failure));
        // The refresh is forced, so a second exchange takes place however long the new access
        // token would last.
        const Outcome<MobileSession> refreshed = run(api.validSession(true));
        QVERIFY2(!refreshed.failure, describe(refreshed.failure));
        QCOMPARE(refreshed.value->refreshToken, QStringLiteral("refresh-2"));

        // what went out held the secrets
        const QList<ServiceDouble::Request> logins = service->requests("POST", loginPath);
        const QList<ServiceDouble::Request> refreshes = service->requests("POST", refreshPath);
        QCOMPARE(logins.size(), 1);
        QCOMPARE(refreshes.size(), 1);
        // Without this check on the double's side, buffers that never held a secret would satisfy
        // the zero check below as well.
        QVERIFY(logins.first().body.contains("pass-secret-8841"));
        QVERIFY(refreshes.first().body.contains("refresh-1"));
        // and the client's buffers of both directions read zeros now
        QCOMPARE(keeping->sent.size(), 2);
        // Two exchanges, sign-in and refresh, each leave one body per direction. The counts make
        // sure that the loop below looks at four buffers and not at an empty list.
        QCOMPARE(keeping->answered.size(), 2);
        for (const QByteArray &bytes : keeping->sent + keeping->answered)
            QVERIFY(allZero(bytes));
        // The QString was handed to signIn() as it is and may share its characters with the
        // client's copy, so a wipe writing into shared memory would destroy it here.
        QCOMPARE(password, QStringLiteral("pass-secret-8841"));  // the caller's own copy is the caller's
    }

    void signInFailures_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("sign-out while waiting") << "signed-out";
        QTest::newRow("answer without a usable installation id") << "invalid";
        QTest::newRow("rejected credentials") << "rejected";
    }

    // Three ways for a sign-in to fail after the request has been sent. Each must leave no session
    // in memory or in the keychain.
    void signInFailures()
    {
        QFETCH(QString, scenario);
        MobileAPI *api = rig->api.get();
        QJsonObject answer = authBody("sess-1", "access-1", "refresh-1");
        if (scenario == "invalid")
            answer["device"] = QJsonObject{{"id", "dev-1"}, {"installation_id", "not-a-uuid"}};
        // The handler runs while signIn() is waiting for its answer. In the "signed-out" row the
        // session is cleared at that moment and a valid 200 still follows, so the client must
        // notice that the answer belongs to a state that is gone.
        service->on("POST", loginPath, [api, answer, scenario](const ServiceDouble::Request &) {
            if (scenario == "signed-out")
                api->clearSession();
            if (scenario == "rejected")
                return ServiceDouble::Reply::json(401, QJsonObject{{"message", "Credenciais inválidas."}});
            return ServiceDouble::Reply::json(200, answer);
        });
        ExpiryCounter expiries;

        const std::exception_ptr failure =
            failureOf(rig->api->signIn("ana@loja.pt", "secret", QMap<QString, QString>()));

        const APIError expected = scenario == "signed-out" ? APIError::staleSession()
                                  : scenario == "invalid"  ? APIError::invalidResponse()
                                                           : APIError::http(401, "Credenciais inválidas.");
        QCOMPARE(apiErrorIn(failure), expected);
        QVERIFY(!rig->api->session());
        QVERIFY(!rig->storedSession());
        // Rejected credentials are an error for the caller and not the expiry of a session, even
        // though the status is 401.
        QCOMPARE(expiries.count(), 0);
    }

    // The service has issued the session already: a failed keychain write must not lose it.
    void signInKeepsSessionWhenKeychainWriteFails()
    {
        service->on("POST", loginPath, ServiceDouble::Reply::json(200, authBody("sess-1", "access-1", "refresh-1")));
        // Fetched before the failure is armed, so whatever this call does in the keychain happens
        // while Add still works.
        rig->vault->installationID();
        // Add is the operation to break here because no session has been stored yet. The refresh
        // counterpart further down replaces a stored one and breaks Update instead.
        rig->keychain->failWith(MemoryKeychainBackend::Operation::Add, storage::keychain_status::interactionNotAllowed,
                                sessionAccount);

        const std::exception_ptr failure = failureOf(rig->api->signIn("ana@loja.pt", "secret", {}));

        // The caller does get the keychain error, yet the client is signed in. A failure from
        // signIn() therefore does not prove that there is no session.
        QCOMPARE(keychainErrorIn(failure)->status(), storage::keychain_status::interactionNotAllowed);
        QVERIFY(rig->api->session());
        QCOMPARE(rig->api->session()->sessionId, QStringLiteral("sess-1"));
        QVERIFY(!rig->storedSession());
    }

    // The limit lies between the first two rows: 61 seconds left keeps the token, exactly 60
    // renews it. An empty optional stands for an expiry that cannot be parsed, and force overrides
    // any time left.
    void validSessionThresholds_data()
    {
        QTest::addColumn<std::optional<int>>("secondsLeft");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("refreshes");

        QTest::newRow("61 s left") << std::optional<int>(61) << false << false;
        QTest::newRow("60 s left") << std::optional<int>(60) << false << true;
        QTest::newRow("expired") << std::optional<int>(-1) << false << true;
        QTest::newRow("unparsable") << std::optional<int>() << false << true;
        QTest::newRow("forced with an hour left") << std::optional<int>(3600) << true << true;
    }

    void validSessionThresholds()
    {
        QFETCH(std::optional<int>, secondsLeft);
        QFETCH(bool, force);
        QFETCH(bool, refreshes);
        service->on("POST", refreshPath, ServiceDouble::Reply::json(200, authBody("sess-1", "access-2", "refresh-2")));
        MobileSession s = makeSession("sess-1", "access-1", "refresh-1");
        // Made just before the check, so that the set-up does not eat into the margin.
        s.accessExpiresAt = secondsLeft ? serverTime(*secondsLeft) : QStringLiteral("soon");
        rig->signedIn(s);

        const Outcome<MobileSession> outcome = run(rig->api->validSession(force));

        QVERIFY2(!outcome.failure, describe(outcome.failure));
        QCOMPARE(outcome.value->accessToken, refreshes ? QStringLiteral("access-2") : QStringLiteral("access-1"));
        // Counts all requests and not just refreshes, so a token that is still good must be
        // returned without any traffic.
        QCOMPARE(service->requests().size(), refreshes ? 1 : 0);
        QVERIFY(!rig->api->isRefreshing());
        if (refreshes) {
            const ServiceDouble::Request r = service->requests().first();
            // The whole body is compared: the refresh token is the sole key. The expiring access
            // token is not sent in a header either.
            QCOMPARE(r.json(), QJsonObject({{"refresh_token", "refresh-1"}}));
            QVERIFY(!r.hasHeader("Authorization"));
            // The renewed refresh token must be in the keychain too, or the next start would
            // restore the used one.
            QCOMPARE(json::decode<MobileSession>(*rig->storedSession()).refreshToken, QStringLiteral("refresh-2"));
        }
    }

    void concurrentCallersShareOneRefresh()
    {
        // Ten seconds are inside the 60-second margin, so all three requests find the token due
        // for renewal before they can be sent.
        stored(10);
        service->on("POST", refreshPath,
                    ServiceDouble::Reply::json(200, authBody("sess-1", "access-2", "refresh-2")).after(150ms));
        // Accepts just the renewed token. A request sent early with access-1 would get a 401 and
        // show up as an extra GET. The route is registered without the query that the requests
        // carry.
        service->on("GET", "/api/directory", [](const ServiceDouble::Request &r) {
            if (r.header("Authorization") != "Bearer access-2")
                return ServiceDouble::Reply::json(401, {});
            return ServiceDouble::Reply::raw(200, "{}");
        });

        std::vector<QCoro::Task<EmptyResponse>> requests;
        for (int i = 0; i < 3; ++i)
            requests.push_back(rig->api->request<EmptyResponse>(QStringLiteral("/api/directory?tenant=a"), "GET"));
        // The tasks have already run up to their first suspension, so the refresh is under way
        // before any event loop has turned.
        QVERIFY(rig->api->isRefreshing());
        const std::vector<Outcome<EmptyResponse>> outcomes = runAll(std::move(requests));

        for (const Outcome<EmptyResponse> &o : outcomes)
            QVERIFY2(!o.failure, describe(o.failure));
        QCOMPARE(service->requests("POST", refreshPath).size(), 1);
        // Three GETs for three callers: each waited for the shared refresh, and none was sent
        // first with the old token and then repeated.
        QCOMPARE(service->requests("GET", "/api/directory").size(), 3);
        QVERIFY(!rig->api->isRefreshing());
    }

    void concurrentCallersShareTheSameSessionOrError_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("renewed") << 200;
        QTest::newRow("service unavailable") << 503;
    }

    // Callers that join a running refresh share its result in both directions, the new session as
    // well as the error. None of them starts an attempt of its own after a 503.
    void concurrentCallersShareTheSameSessionOrError()
    {
        QFETCH(int, status);
        stored(10);
        // The 503 has no body, so the message expected below is the client's own fallback text
        // with the status filled in.
        const ServiceDouble::Reply answer = status == 200
                                                ? ServiceDouble::Reply::json(200, authBody("sess-1", "access-2", "refresh-2"))
                                                : ServiceDouble::Reply::raw(status);
        service->on("POST", refreshPath, answer.after(100ms));

        std::vector<QCoro::Task<MobileSession>> callers;
        for (int i = 0; i < 3; ++i)
            callers.push_back(rig->api->validSession(false));
        const std::vector<Outcome<MobileSession>> outcomes = runAll(std::move(callers));

        QCOMPARE(service->requests("POST", refreshPath).size(), 1);
        for (const Outcome<MobileSession> &o : outcomes) {
            if (status == 200)
                QCOMPARE(o.value, rig->api->session());
            else
                QCOMPARE(apiErrorIn(o.failure), APIError::http(503, "O serviço não está disponível (503). Tenta novamente."));
        }
        // A 503 says nothing about the session, so access-1 stays in place although it is about to
        // expire.
        QCOMPARE(rig->api->session()->accessToken, status == 200 ? QStringLiteral("access-2") : QStringLiteral("access-1"));
    }

    // Only a clear refusal of the refresh token ends the session: 400, 401, 403 or 422. Other
    // statuses, a lost connection and answers that cannot be used leave it alone, because the
    // stored token may still be good.
    void refreshOutcome_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("endsSession");

        QTest::newRow("400") << "400" << true;
        QTest::newRow("401") << "401" << true;
        QTest::newRow("403") << "403" << true;
        QTest::newRow("422") << "422" << true;
        QTest::newRow("404") << "404" << false;
        QTest::newRow("500") << "500" << false;
        QTest::newRow("connection lost") << "dropped" << false;
        QTest::newRow("other server session") << "other-session" << false;
        QTest::newRow("undecodable answer") << "garbage" << false;
    }

    void refreshOutcome()
    {
        QFETCH(QString, answer);
        QFETCH(bool, endsSession);
        // Already expired, so an unforced validSession() has to refresh. The copy is compared at
        // the end for the rows that keep the session.
        const MobileSession before = stored(-1);
        ServiceDouble::Reply reply;
        // "other-session" is a well-formed 200 whose session id is sess-9 instead of sess-1;
        // taking it over would switch sessions silently. "garbage" has a number where the access
        // token should be a string. Both must surface as invalidResponse.
        if (answer == "dropped")
            reply = ServiceDouble::Reply::dropped();
        else if (answer == "other-session")
            reply = ServiceDouble::Reply::json(200, authBody("sess-9", "access-2", "refresh-2"));
        else if (answer == "garbage")
            reply = ServiceDouble::Reply::raw(200, "{\"access_token\":1}");
        else
            reply = ServiceDouble::Reply::json(answer.toInt(), QJsonObject{{"message", "Sessão revogada."}});
        service->on("POST", refreshPath, reply);
        ExpiryCounter expiries;

        const std::exception_ptr failure = failureOf(rig->api->validSession(false));

        QVERIFY(failure);
        if (answer == "dropped")
            QCOMPARE(urlErrorIn(failure), URLError(URLError::Code::networkConnectionLost));
        else if (answer == "other-session" || answer == "garbage")
            QCOMPARE(apiErrorIn(failure), APIError::invalidResponse());
        else
            QCOMPARE(apiErrorIn(failure), APIError::http(answer.toInt(), "Sessão revogada."));
        // These signs move together. A session that ends gives one expiry notice, generation 1 and
        // an empty keychain entry; a session that is kept gives no notice, generation 0 and an
        // untouched entry.
        QCOMPARE(expiries.count(), endsSession ? 1 : 0);
        QCOMPARE(rig->api->session().has_value(), !endsSession);
        QCOMPARE(rig->api->generation(), endsSession ? 1 : 0);
        QCOMPARE(rig->storedSession().has_value(), !endsSession);
        if (!endsSession)
            QCOMPARE(*rig->api->session(), before);
        QVERIFY(!rig->api->isRefreshing());
    }

    void signOutDuringRefreshKeepsNothing()
    {
        stored(-1);
        MobileAPI *api = rig->api.get();
        // The sign-out happens after the refresh request has arrived and before its answer leaves.
        // The answer is a valid renewal, and storing it would sign the user in again.
        service->on("POST", refreshPath, [api](const ServiceDouble::Request &) {
            api->clearSession();
            return ServiceDouble::Reply::json(200, authBody("sess-1", "access-2", "refresh-2"));
        });
        ExpiryCounter expiries;

        const std::exception_ptr failure = failureOf(rig->api->validSession(false));

        // Two errors are acceptable, as the waiting caller may see either the cancellation or the
        // stale generation. The lambda is called on the spot because the cancellation can be
        // recognised only by rethrowing.
        const bool cancelledOrStale = apiErrorIn(failure) == APIError::staleSession() || [&] {
            try {
                std::rethrow_exception(failure);
            } catch (const CancellationError &) {
                return true;
            } catch (...) {
            }
            return false;
        }();
        QVERIFY2(cancelledOrStale, describe(failure));
        QVERIFY(!rig->api->session());
        QVERIFY(!rig->storedSession());
        QVERIFY(!rig->api->isRefreshing());
        // The user asked for this sign-out, so it must not be announced as an expired session.
        QCOMPARE(expiries.count(), 0);
    }

    void refreshAfterSignOutAndNewSignInDoesNotEndIt()
    {
        stored(-1);
        MobileAPI *api = rig->api.get();
        service->on("POST", loginPath, ServiceDouble::Reply::json(200, authBody("sess-2", "access-9", "refresh-9")));
        // Signs out as soon as the refresh of sess-1 arrives and holds its 401 back for 200 ms.
        // That leaves time for a new sign-in to finish before the late refusal comes in.
        service->on("POST", refreshPath, [api](const ServiceDouble::Request &) {
            api->clearSession();
            return ServiceDouble::Reply::json(401, {}).after(200ms);
        });
        ExpiryCounter expiries;

        QCoro::Task<MobileSession> refreshing = rig->api->validSession(false);
        // Waits for the old refresh to reach the service before signing in, so the test really has
        // both operations overlapping in the intended order.
        QVERIFY(service->waitForRequests(1));
        QVERIFY(!failureOf(rig->api->signIn("ana@loja.pt", "secret", {})));
        const std::exception_ptr failure = failureOf(std::move(refreshing));

        // The original caller still learns of the 401, but that refusal concerns sess-1. A client
        // acting on it without checking which session it belongs to would throw away sess-2.
        QCOMPARE(apiErrorIn(failure)->status(), 401);
        QCOMPARE(rig->api->session()->sessionId, QStringLiteral("sess-2"));
        QVERIFY(rig->storedSession());
        QCOMPARE(expiries.count(), 0);
    }

    // The service has rotated the refresh token already: a failed keychain write must not lose it.
    void refreshKeepsNewSessionWhenKeychainWriteFails()
    {
        stored(-1);
        service->on("POST", refreshPath, ServiceDouble::Reply::json(200, authBody("sess-1", "access-2", "refresh-2")));
        service->on("GET", "/api/directory", ServiceDouble::Reply::raw(200, "{}"));
        // stored() has already put a session in the keychain, so saving the renewed one is an
        // Update.
        rig->keychain->failWith(MemoryKeychainBackend::Operation::Update,
                                storage::keychain_status::interactionNotAllowed, sessionAccount);
        ExpiryCounter expiries;

        const std::exception_ptr failure = failureOf(rig->api->validSession(false));

        QCOMPARE(keychainErrorIn(failure)->status(), storage::keychain_status::interactionNotAllowed);
        QCOMPARE(rig->api->session()->refreshToken, QStringLiteral("refresh-2"));
        QCOMPARE(expiries.count(), 0);
        // The next request works from the session in memory: it goes out with access-2 and causes
        // no second refresh, which refresh-1 could no longer serve.
        QVERIFY(!failureOf(rig->api->request<EmptyResponse>(QStringLiteral("/api/directory"), "GET")));
        QCOMPARE(service->requests("POST", refreshPath).size(), 1);
        QCOMPARE(service->requests("GET", "/api/directory").first().header("Authorization"),
                 QByteArray("Bearer access-2"));
    }

    // Forcing a refresh without a session must not reach the service either; both calls fail
    // locally.
    void noSessionIsUnauthorized()
    {
        QCOMPARE(apiErrorIn(failureOf(rig->api->validSession(true))), APIError::unauthorized());
        QCOMPARE(apiErrorIn(failureOf(rig->api->request<EmptyResponse>(QStringLiteral("/api/directory"), "GET"))),
                 APIError::unauthorized());
        QVERIFY(service->requests().isEmpty());
    }

    void logout_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("status");
        QTest::newRow("signed in") << true << 200;
        QTest::newRow("signed in, revocation fails") << true << 500;
        QTest::newRow("signed out") << false << 200;
    }

    void logout()
    {
        QFETCH(bool, signedIn);
        QFETCH(int, status);
        if (signedIn)
            stored();
        MobileAPI *api = rig->api.get();
        bool clearedFirst = false;
        // Notes, at the moment the revocation arrives, whether the client had already dropped its
        // session. Capturing the flag by reference is fine because the handler runs inside
        // logout(), while this function is still active.
        service->on("POST", logoutPath, [api, status, &clearedFirst](const ServiceDouble::Request &) {
            clearedFirst = !api->session() && api->generation() == 1;
            return ServiceDouble::Reply::raw(status);
        });

        const std::exception_ptr failure = failureOf(rig->api->logout());

        // A failed revocation is reported to the caller, but everything checked below is the same
        // as after a successful one.
        QCOMPARE(apiErrorIn(failure).has_value(), status != 200);
        QVERIFY(!rig->api->session());
        // The generation rises even in the row that was signed out from the start, where no
        // request is sent.
        QCOMPARE(rig->api->generation(), 1);
        QVERIFY(!rig->storedSession());
        QVERIFY(!rig->pendingLogout());
        const QList<ServiceDouble::Request> sent = service->requests();
        QCOMPARE(sent.size(), signedIn ? 1 : 0);
        if (signedIn) {
            QVERIFY(clearedFirst);
            // The session is gone from the client by now, so the token for this request must have
            // been taken before the clearing.
            QCOMPARE(sent.first().header("Authorization"), QByteArray("Bearer access-1"));
            QVERIFY(sent.first().body.isEmpty());
            QVERIFY(!sent.first().hasHeader("Content-Type"));
        }
    }

    void clearSessionWipesAndReportsKeychainFailures()
    {
        stored();
        rig->keychain->failWith(MemoryKeychainBackend::Operation::Remove,
                                storage::keychain_status::interactionNotAllowed, sessionAccount);

        bool threw = false;
        // clearSession() is synchronous and throws directly, so a plain try block is used here
        // instead of failureOf().
        try {
            rig->api->clearSession();
        } catch (const VelmoraKeychainError &e) {
            threw = e.status() == storage::keychain_status::interactionNotAllowed;
        }

        QVERIFY(threw);
        QVERIFY(!rig->api->session());
        QCOMPARE(rig->api->generation(), 1);
        // The keychain entry could not be removed, so the flag stays behind to record that a wipe
        // is still owed.
        QVERIFY(rig->pendingLogout());
        // The flag names the session signed out.
        QCOMPARE(rig->defaults->value(QString::fromLatin1(storage::KeychainSessionVault::pendingLogoutKey)).toString(),
                 QStringLiteral("sess-1"));
        // The diagnostics are not unbound while the wipe is incomplete.
        QCOMPARE(rig->diagnostics->unbinds, 0);
        rig->keychain->clearFailures();
        // With the keychain working again, load() must finish the job: it returns no session
        // although the entry was still there, removes that entry and drops the flag.
        QVERIFY(!rig->vault->load());
        QVERIFY(!rig->pendingLogout());
        QVERIFY(!rig->storedSession());
    }

    // The pending-logout flag cannot reach the disk: the wipe still runs, and the failure is
    // reported instead of counting the flag as written.
    void clearSessionReportsUnwritableSettings()
    {
        stored();
        // A plain file takes the place of the settings folder, so the settings file can neither be
        // written nor have its folder created again. This does not depend on file permissions.
        const QString folder = QFileInfo(rig->defaults->filePath()).absolutePath();
        QVERIFY(QDir(folder).removeRecursively());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        // Stays empty if nothing is thrown or the error is of another kind, and the comparison
        // below then fails.
        QString message;
        try {
            rig->api->clearSession();
        } catch (const APIError &e) {
            if (e.kind() == APIError::Case::message)
                message = e.text();
        }
        QCOMPARE(message, storage::KeychainSessionVault::settingsUnwritableText());
        QVERIFY(!rig->api->session());
        QCOMPARE(rig->api->generation(), 1);
        QVERIFY(!rig->storedSession());
    }

    // The path must match exactly. A different case or an added query is refused, even though the
    // route behind it is a permitted one.
    void publicRequests_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("forgot") << "/api/mobile/v1/auth/password/forgot" << true;
        QTest::newRow("reset") << "/api/mobile/v1/auth/password/reset" << true;
        QTest::newRow("login") << "/api/mobile/v1/auth/login" << false;
        QTest::newRow("reset in another case") << "/api/mobile/v1/auth/password/Reset" << false;
        QTest::newRow("forgot with a query") << "/api/mobile/v1/auth/password/forgot?x=1" << false;
    }

    void publicRequests()
    {
        QFETCH(QString, path);
        QFETCH(bool, allowed);
        // Signed in on purpose: a token is available, so its absence from the public request below
        // means something.
        stored();
        const QJsonObject body{{"email", "ana@loja.pt"}};
        // An answer is registered for the refused paths as well, with the query cut off, so a
        // refusal has to come from the client and not from a missing route.
        service->on("POST", path.toUtf8().split('?').first(),
                    ServiceDouble::Reply::json(200, QJsonObject{{"message", "Enviámos um código."}}));

        const Outcome<APIMessage> outcome = run(rig->api->publicRequest(path, body));

        if (!allowed) {
            QCOMPARE(apiErrorIn(outcome.failure), APIError::invalidResponse());
            QVERIFY(service->requests().isEmpty());
            return;
        }
        QVERIFY2(!outcome.failure, describe(outcome.failure));
        QCOMPARE(outcome.value->message, std::optional<QString>("Enviámos um código."));
        QCOMPARE(service->requests().size(), 1);
        QCOMPARE(service->requests().first().json(), body);
        QVERIFY(!service->requests().first().hasHeader("Authorization"));
    }

    void queryValuesReachTheServiceAsGiven()
    {
        stored();
        service->on("GET", "/api/telephony/calls/number-context", ServiceDouble::Reply::raw(200, "{}"));
        // The value contains a plus, a space, an ampersand and an equals sign, all of which have a
        // meaning in a query string and must be escaped.
        const QString path = MobileAPI::path("/api/telephony/calls/number-context",
                                             {{"tenantId", "7"}, {"number", "+351 912&x=1"}});

        QVERIFY(!failureOf(rig->api->request<EmptyResponse>(path, "GET")));

        const ServiceDouble::Request r = service->requests().first();
        // The double records just the path and query, so a placeholder host is put in front to
        // make a URL that can be parsed.
        const QUrlQuery query(QUrl::fromEncoded("https://h" + r.target));
        QCOMPARE(query.queryItemValue("number", QUrl::FullyDecoded), QStringLiteral("+351 912&x=1"));
        QCOMPARE(query.queryItemValue("tenantId", QUrl::FullyDecoded), QStringLiteral("7"));
        // An ampersand left unescaped would split the number and add a third item, x=1.
        QCOMPARE(query.queryItems().size(), 2);
    }
};

VELMORA_PRIVATE_NETWORK_TEST_MAIN(TstApiSession)
#include "tst_api_session.moc"
