// The authorised request pipeline against the service double: the one retry after 401, the
// generation and identity checks around it, the end of the session after a second 401, and
// the realtime ticket.
#include "client_rig.h"

#include "platform/cancellation.h"

using namespace velmora;
using namespace velmora::api;
using namespace velmora::test;
using namespace std::chrono_literals;

using storage::MemoryKeychainBackend;
using storage::VelmoraKeychainError;

namespace {

const QByteArray refreshPath = "/api/mobile/v1/auth/refresh";
const QByteArray notesPath = "/api/telephony/calls/notes";
const QByteArray ticketPath = "/api/realtime/tickets";
// The account that holds the stored session. Tests delete it behind the client's back, or make its
// removal fail.
const QString sessionAccount = QString::fromLatin1(storage::KeychainSessionVault::sessionAccount);

// Skips the seven characters of "Bearer ", so a sequence of attempts reads as a list such as
// access-1, access-2.
QList<QByteArray> tokensOf(const QList<ServiceDouble::Request> &requests)
{
    QList<QByteArray> tokens;
    for (const ServiceDouble::Request &r : requests)
        tokens.append(r.header("Authorization").mid(7));
    return tokens;
}

// Answers 200 to `good`, 401 (after `delay`) to every other token.
ServiceDouble::Handler acceptOnly(const QByteArray &good, std::chrono::milliseconds delay = 0ms)
{
    // Both values are captured by copy because the handler runs later, when the arguments are
    // gone. Only the refusal is delayed, which lets a test change the session while a 401 is still
    // on its way.
    return [good, delay](const ServiceDouble::Request &r) {
        if (r.header("Authorization") == "Bearer " + good)
            return ServiceDouble::Reply::raw(200, "{}");
        return ServiceDouble::Reply::json(401, QJsonObject{{"message", "Token expirado."}}).after(delay);
    };
}

QJsonObject ticketBody()
{
    return QJsonObject{{"ok", true},
                       {"ticket", "tk-1"},
                       {"expiresAt", serverTime(60)},
                       {"websocketUrl", "wss://127.0.0.1/realtime"},
                       {"protocol", "velmora.realtime.v1"}};
}

// Rethrows to find the type, since an exception_ptr can't be inspected directly. Any other
// exception gives false, and the caller then prints it.
bool isCancellation(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CancellationError &) {
        return true;
    } catch (...) {
    }
    return false;
}

}  // namespace

// Most tests send one note and let the service change the session between attempts. The number of
// requests, the generation and the expiry count then show which branch the pipeline took.
class TstApiPipeline : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ServiceDouble> service;
    std::unique_ptr<ClientRig> rig;
    std::unique_ptr<ExpiryCounter> expiries;

    // Returns the request's task without awaiting it, so a test can either run it to the end or
    // keep it in flight while something else happens.
    QCoro::Task<EmptyResponse> postNote()
    {
        const std::optional<QJsonObject> body(QJsonObject{{"tenantId", "7"}, {"note", "Ligar amanhã"}});
        return rig->api->request<EmptyResponse>(QString::fromLatin1(notesPath), "POST", body);
    }

    // The refresh token is derived from the access token, so access-2 comes with access-2-r. The
    // session id stays sess-1 unless given, because a renewal keeps the identity that the pipeline
    // compares.
    void refreshGives(const QString &access, const QString &sessionId = "sess-1")
    {
        service->on("POST", refreshPath, ServiceDouble::Reply::json(200, authBody(sessionId, access, access + "-r")));
    }

private slots:
    void init()
    {
        service = std::make_unique<ServiceDouble>();
        QVERIFY(service->listen());
        rig = std::make_unique<ClientRig>();
        rig->signedIn(makeSession("sess-1", "access-1", "refresh-1"));
        // Created after signing in, so it counts just the expiries of the test itself.
        expiries = std::make_unique<ExpiryCounter>();
    }

    // Takes things down in the reverse order of init: the counter before the client, the client
    // before the service.
    void cleanup()
    {
        expiries.reset();
        rig.reset();
        service.reset();
    }

    void unauthorizedRefreshesOnceAndRetries()
    {
        service->on("POST", notesPath, acceptOnly("access-2"));
        refreshGives("access-2");

        const std::exception_ptr failure = failureOf(postNote());

        QVERIFY2(!failure, describe(failure));
        const QList<ServiceDouble::Request> notes = service->requests("POST", notesPath);
        // Two attempts with different tokens, the second with the renewed one.
        QCOMPARE(tokensOf(notes), QList<QByteArray>({"access-1", "access-2"}));
        QCOMPARE(notes.at(0).body, notes.at(1).body);
        QCOMPARE(service->requests("POST", refreshPath).size(), 1);
        QCOMPARE(rig->api->session()->accessToken, QStringLiteral("access-2"));
        // A renewal that works is not an end of the session, so nobody is told of an expiry.
        QCOMPARE(expiries->count(), 0);
    }

    // Two requests leave with access-1. The directory request is refused at once and renews the
    // token; the note's 401 arrives 300 ms after it was sent, finds that the held token has
    // changed, and retries without a second refresh.
    void unauthorizedAfterAnotherRenewalRetriesAtOnce()
    {
        service->on("POST", notesPath, acceptOnly("access-2", 300ms));
        service->on("GET", "/api/directory", acceptOnly("access-2"));
        refreshGives("access-2");

        QCoro::Task<EmptyResponse> slow = postNote();
        // The note must have reached the service with access-1 before the other request starts, or
        // it could pick up the renewed token and never be refused.
        QVERIFY(service->waitForRequests(1));
        const std::exception_ptr fast = failureOf(rig->api->request<EmptyResponse>(QStringLiteral("/api/directory"), "GET"));
        const std::exception_ptr failure = failureOf(std::move(slow));

        QVERIFY2(!fast, describe(fast));
        QVERIFY2(!failure, describe(failure));
        QCOMPARE(tokensOf(service->requests("POST", notesPath)), QList<QByteArray>({"access-1", "access-2"}));
        QCOMPARE(service->requests("POST", refreshPath).size(), 1);
    }

    // Someone signs in again while the note waits for its 401. Retrying would send the old
    // session's note under the new one, so the request ends as stale.
    void unauthorizedAfterSessionReplacedIsStale()
    {
        service->on("POST", notesPath, acceptOnly("none", 300ms));
        service->on("POST", "/api/mobile/v1/auth/login",
                    ServiceDouble::Reply::json(200, authBody("sess-2", "access-9", "refresh-9")));

        QCoro::Task<EmptyResponse> slow = postNote();
        QVERIFY(service->waitForRequests(1));
        QVERIFY(!failureOf(rig->api->signIn("ana@loja.pt", "secret", {})));
        const std::exception_ptr failure = failureOf(std::move(slow));

        QCOMPARE(apiErrorIn(failure), APIError::staleSession());
        QCOMPARE(service->requests("POST", notesPath).size(), 1);
        QCOMPARE(service->requests("POST", refreshPath).size(), 0);
        QCOMPARE(rig->api->session()->sessionId, QStringLiteral("sess-2"));
        // A sign-in leaves the generation at 0, so the generation can't reveal the change here.
        // The session id does: sess-1 became sess-2.
        QCOMPARE(rig->api->generation(), 0);
        QCOMPARE(expiries->count(), 0);
    }

    // The two rows reach the same result in different ways: signing out raises the generation,
    // while losing the stored session leaves it as it was.
    void unauthorizedWithoutHeldSessionIsStale_data()
    {
        QTest::addColumn<bool>("signOut");
        QTest::newRow("signed out during the attempt") << true;
        QTest::newRow("session gone, generation unchanged") << false;
    }

    void unauthorizedWithoutHeldSessionIsStale()
    {
        QFETCH(bool, signOut);
        MobileAPI *api = rig->api.get();
        storage::VelmoraKeychainStore *store = rig->store.get();
        // The handler runs while the request is in flight, so the session is gone by the time the
        // client sees the 401.
        service->on("POST", notesPath, [api, store, signOut](const ServiceDouble::Request &) {
            if (signOut) {
                api->clearSession();
            } else {
                // With the item deleted, restoring finds nothing and leaves the client without a
                // session, and without a sign-out.
                store->deleteItem(sessionAccount);
                api->restore();
            }
            return ServiceDouble::Reply::json(401, {});
        });

        const std::exception_ptr failure = failureOf(postNote());

        QCOMPARE(apiErrorIn(failure), APIError::staleSession());
        // Neither a refresh nor a retry is sent, as there is no session left to renew.
        QCOMPARE(service->requests().size(), 1);
        QVERIFY(!rig->api->session());
        QCOMPARE(rig->api->generation(), signOut ? 1 : 0);
        QCOMPARE(expiries->count(), 0);
    }

    // The caller gets the refresh's own error in place of the first 401. A 503 says nothing about
    // the session, so it is kept; a 401 means the refresh token was refused, so the session ends.
    void forcedRefreshFailurePassesThrough_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("refresh unavailable") << 503;
        QTest::newRow("refresh rejected") << 401;
    }

    void forcedRefreshFailurePassesThrough()
    {
        QFETCH(int, status);
        service->on("POST", notesPath, acceptOnly("access-2"));
        service->on("POST", refreshPath, ServiceDouble::Reply::json(status, QJsonObject{{"message", "refresh"}}));

        const std::exception_ptr failure = failureOf(postNote());

        QCOMPARE(apiErrorIn(failure), APIError::http(status, "refresh"));
        // Without a new token the note is not sent again.
        QCOMPARE(service->requests("POST", notesPath).size(), 1);
        const bool rejected = status == 401;
        QCOMPARE(rig->api->session().has_value(), !rejected);
        QCOMPARE(expiries->count(), rejected ? 1 : 0);
    }

    // In the second row the refresh succeeds but returns access-1 again. The retry is still made,
    // and its refusal ends the session just as a new token's would.
    void secondUnauthorizedEndsTheSession_data()
    {
        QTest::addColumn<QString>("renewedToken");
        QTest::newRow("new token refused too") << "access-2";
        QTest::newRow("refresh returned the same token") << "access-1";
    }

    void secondUnauthorizedEndsTheSession()
    {
        QFETCH(QString, renewedToken);
        service->on("POST", notesPath, acceptOnly("none"));
        refreshGives(renewedToken);

        const std::exception_ptr failure = failureOf(postNote());

        QCOMPARE(apiErrorIn(failure), APIError::unauthorized());
        QCOMPARE(tokensOf(service->requests("POST", notesPath)),
                 QList<QByteArray>({"access-1", renewedToken.toUtf8()}));
        // The second 401 does not start another refresh, which is what keeps the pipeline from
        // looping.
        QCOMPARE(service->requests("POST", refreshPath).size(), 1);
        QVERIFY(!rig->api->session());
        // The stored copy must go as well, or the next restore would bring the refused session
        // back.
        QVERIFY(!rig->storedSession());
        QCOMPARE(rig->api->generation(), 1);
        // The session ended without the user asking, so the expiry is announced, and only once.
        QCOMPARE(expiries->count(), 1);
    }

    // The user signs out while the retry is in flight. When the second 401 arrives the session has
    // already been ended, so the pipeline must not end it again.
    void secondUnauthorizedAfterSignOutEndsNothingMore()
    {
        MobileAPI *api = rig->api.get();
        service->on("POST", notesPath, [api](const ServiceDouble::Request &r) {
            if (r.header("Authorization") == "Bearer access-2")
                api->clearSession();
            return ServiceDouble::Reply::json(401, {});
        });
        refreshGives("access-2");

        const std::exception_ptr failure = failureOf(postNote());

        QCOMPARE(apiErrorIn(failure), APIError::unauthorized());
        // The one step from 0 to 1 comes from the sign-out; a second wipe would have made it 2.
        QCOMPARE(rig->api->generation(), 1);
        QCOMPARE(expiries->count(), 0);
    }

    // The second 401 calls for a wipe, but the keychain refuses to remove the item. The caller
    // gets the keychain error, not unauthorized, because the stored session may still be there.
    void failedWipeAfterSecondUnauthorizedIsReported()
    {
        service->on("POST", notesPath, acceptOnly("none"));
        refreshGives("access-2");
        rig->keychain->failWith(MemoryKeychainBackend::Operation::Remove,
                                storage::keychain_status::interactionNotAllowed, sessionAccount);

        const std::exception_ptr failure = failureOf(postNote());

        bool keychainFailure = false;
        try {
            std::rethrow_exception(failure);
        } catch (const VelmoraKeychainError &e) {
            keychainFailure = e.status() == storage::keychain_status::interactionNotAllowed;
        } catch (...) {
        }
        QVERIFY2(keychainFailure, describe(failure));
        QVERIFY(!rig->api->session());
        // The session is gone from memory while the stored copy could not be removed, so a pending
        // logout is left as a record of the unfinished wipe.
        QVERIFY(rig->pendingLogout());
        QCOMPARE(expiries->count(), 0);
    }

    // A successful answer is dropped too when the user signs out before it arrives. Both attempts
    // need the check, hence one row for each.
    void resultAfterSignOutIsDropped_data()
    {
        QTest::addColumn<bool>("onRetry");
        QTest::newRow("first attempt") << false;
        QTest::newRow("second attempt") << true;
    }

    void resultAfterSignOutIsDropped()
    {
        QFETCH(bool, onRetry);
        MobileAPI *api = rig->api.get();
        service->on("POST", notesPath, [api, onRetry](const ServiceDouble::Request &r) {
            const bool retry = r.header("Authorization") == "Bearer access-2";
            // Signs out during the attempt under test: the first in one row, in the other the
            // retry that carries access-2.
            if (!onRetry || retry) {
                api->clearSession();
                return ServiceDouble::Reply::raw(200, "{}");
            }
            return ServiceDouble::Reply::json(401, {});
        });
        refreshGives("access-2");

        const std::exception_ptr failure = failureOf(postNote());

        QCOMPARE(apiErrorIn(failure), APIError::staleSession());
        QCOMPARE(service->requests("POST", notesPath).size(), onRetry ? 2 : 1);
        QCOMPARE(expiries->count(), 0);
    }

    void otherStatusesAreNotRetried_data()
    {
        QTest::addColumn<int>("status");
        for (int status : {400, 403, 404, 409, 422, 500, 503})
            QTest::newRow(qPrintable(QString::number(status))) << status;
    }

    void otherStatusesAreNotRetried()
    {
        QFETCH(int, status);
        service->on("POST", notesPath, ServiceDouble::Reply::json(status, QJsonObject{{"message", "recusado"}}));
        // A refresh would succeed if asked for, so the single request below proves that the client
        // did not try one.
        refreshGives("access-2");

        const std::exception_ptr failure = failureOf(postNote());

        QCOMPARE(apiErrorIn(failure), APIError::http(status, "recusado"));
        QCOMPARE(service->requests().size(), 1);
        QVERIFY(rig->api->session());
        QCOMPARE(expiries->count(), 0);
    }

    // A lost connection does not tell whether the service handled the note, so a repeat could
    // store it twice. The error is passed on and the session stays.
    void transportFailuresAreNotRetried()
    {
        service->on("POST", notesPath, ServiceDouble::Reply::dropped());

        const std::exception_ptr failure = failureOf(postNote());

        QCOMPARE(urlErrorIn(failure), URLError(URLError::Code::networkConnectionLost));
        QCOMPARE(service->requests().size(), 1);
        QVERIFY(rig->api->session());
    }

    void realtimeTicketRestoresAndReportsTheSession()
    {
        // A new client that has not signed in; the session exists only in its vault. The ticket
        // call has to restore it by itself.
        rig = std::make_unique<ClientRig>();
        rig->vault->save(makeSession("sess-7", "access-7", "refresh-7"));
        service->on("POST", ticketPath, ServiceDouble::Reply::json(200, ticketBody()));

        const Outcome<std::pair<IncomingRealtimeTicket, QString>> outcome = run(rig->api->realtimeTicket());

        QVERIFY2(!outcome.failure, describe(outcome.failure));
        QCOMPARE(outcome.value->first.ticket, QStringLiteral("tk-1"));
        // The session id comes back with the ticket, so the caller can tell which session it was
        // issued for.
        QCOMPARE(outcome.value->second, QStringLiteral("sess-7"));
        const ServiceDouble::Request r = service->requests().first();
        QCOMPARE(r.target, ticketPath);
        QCOMPARE(r.header("Origin"), QByteArray("https://desk.velmora.test"));
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer access-7"));
        // Unlike a claim, the ticket request has no body at all.
        QVERIFY(r.body.isEmpty());
    }

    void realtimeTicketFailures_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("nothing stored") << "no-session";
        QTest::newRow("cancelled before") << "cancelled-before";
        QTest::newRow("cancelled during the request") << "cancelled-during";
        QTest::newRow("session gone during the request") << "session-gone";
        QTest::newRow("signed out during the request") << "signed-out";
    }

    void realtimeTicketFailures()
    {
        QFETCH(QString, scenario);
        if (scenario == "no-session")
            rig = std::make_unique<ClientRig>();
        CancellationToken cancel;
        // Cancelled before the call, so the client must notice it before sending anything.
        if (scenario == "cancelled-before")
            cancel.cancel();
        MobileAPI *api = rig->api.get();
        storage::VelmoraKeychainStore *store = rig->store.get();
        // The handler works on a copy of the token. Cancelling it stops the running request
        // because copies share their state.
        service->on("POST", ticketPath, [=](const ServiceDouble::Request &) {
            if (scenario == "cancelled-during")
                cancel.cancel();
            // The ticket itself is valid, but no session is held when it arrives, so the result is
            // unauthorized. After a sign-out the session is missing too, yet the result is
            // staleSession: there the change of generation decides.
            if (scenario == "session-gone") {
                store->deleteItem(sessionAccount);
                api->restore();
            }
            if (scenario == "signed-out")
                api->clearSession();
            return ServiceDouble::Reply::json(200, ticketBody());
        });

        const std::exception_ptr failure = failureOf(rig->api->realtimeTicket(cancel));

        if (scenario.startsWith("cancelled"))
            QVERIFY2(isCancellation(failure), describe(failure));
        else if (scenario == "signed-out")
            QCOMPARE(apiErrorIn(failure), APIError::staleSession());
        else
            QCOMPARE(apiErrorIn(failure), APIError::unauthorized());
        // The other two scenarios fail before the network is used, so the service must have seen
        // nothing.
        const bool sent = scenario == "cancelled-during" || scenario == "session-gone" || scenario == "signed-out";
        QCOMPARE(service->requests().size(), sent ? 1 : 0);
    }

    void realtimeTicketWaitsThreeSecondsAtMost()
    {
        // The service takes the request and never answers, so only the client's own time limit can
        // end the call.
        service->on("POST", ticketPath, ServiceDouble::Reply::hanging());
        QElapsedTimer clock;
        clock.start();

        const std::exception_ptr failure = failureOf(rig->api->realtimeTicket());

        QCOMPARE(urlErrorIn(failure), URLError(URLError::Code::timedOut));
        // The lower bound sits just under three seconds to allow for timer tolerance; the upper
        // one leaves room for a slow machine but still catches a much longer default timeout.
        QVERIFY2(clock.elapsed() >= 2900 && clock.elapsed() < 6000, qPrintable(QString::number(clock.elapsed())));
    }
};

VELMORA_PRIVATE_NETWORK_TEST_MAIN(TstApiPipeline)
#include "tst_api_pipeline.moc"
