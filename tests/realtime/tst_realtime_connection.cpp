// The connection run against the service double and the WebSocket double on 127.0.0.1:443 in
// a network namespace of its own: the upgrade request, authentication and the first
// subscription set, the handshake rules, the frame limit, the bootstrap watchdog, the retry
// delays, the failure path's records, the reset after a rejected session, and the socket's
// refusals (redirect, refusal, a certificate of another CA), and the server certificates whose
// subjectAltName does not name the host.
#include "realtime_wire_rig.h"

#include "platform/uuid.h"

using namespace velmora;
using namespace velmora::api;
using namespace velmora::realtime;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

// A JSON object frame of exactly `size` bytes: `object` with a "pad" member that fills it.
QByteArray paddedFrame(qsizetype size, QJsonObject object = QJsonObject{{"type", "telephony.source.status"}})
{
    // The frame is measured with an empty pad first, so the member's name, quotes and comma are
    // already counted. Each 'a' then adds exactly one byte, as it needs no escaping: an empty
    // frame of 50 bytes and a size of 80 give 30 letters. The size must not be below that of the
    // empty frame.
    object.insert("pad", QString());
    const QByteArray empty = frameOf(object);
    object.insert("pad", QString(size - empty.size(), 'a'));
    return frameOf(object);
}

}  // namespace

// The first two tests drive a socket directly against the doubles; the others run the whole feed
// through a Rig and judge it by what the service saw, the records captured and the attempts
// counted. Each test owns its doubles, so none depends on another's connections.
class TstRealtimeConnection : public QObject {
    Q_OBJECT

    // A socket opened straight to the WebSocket double.
    static std::shared_ptr<WebSocketIncomingRealtimeSocket> openSocket()
    {
        // One instant serves both the ticket and the request made from it, so the ticket cannot
        // age between the two calls.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QNetworkRequest request = makeSocketRequest(validTicket(now), now, doubleEndpoint());
        // The TLS configuration is the production one with the test CA's file, so certificate
        // checks run as they do outside the tests.
        return std::make_shared<WebSocketIncomingRealtimeSocket>(
            request, ProductionTransport::tlsConfiguration(TestPki::shared().caFile));
    }

private slots:
    // Takes one socket through its life: a send before the handshake, text and binary frames in
    // order, a close under a waiting receive, and a send after the close.
    void socketCarriesFramesUnchanged()
    {
        ServiceDouble service;
        RealtimeDouble realtime(service);
        QVERIFY(realtime.listen());
        std::shared_ptr<WebSocketIncomingRealtimeSocket> socket = openSocket();
        // Sent before the handshake: the send waits for it.
        const Outcome<void> sent = run(socket->send(QJsonObject{{"type", "hello"}}));
        QVERIFY2(!sent.failure, describe(sent.failure));
        QVERIFY(realtime.waitForFrames(0, 1));
        QCOMPARE(realtime.frames(0).first(), QByteArray(R"({"type":"hello"})"));

        // All three frames go out before the first receive, so the socket has to queue what
        // arrives and hand it over in order.
        realtime.send(0, "{}");
        // The length is given because the data holds a zero byte, at which a plain C string would
        // end. The first byte is not valid UTF-8 either, so any conversion to text would show.
        const QByteArray binary("\xff\x00\x01{", 4);
        realtime.sendBinary(0, binary);
        realtime.send(0, QStringLiteral("{\"n\":\"São\"}").toUtf8());
        const Outcome<QByteArray> text = run(socket->receive());
        QCOMPARE(text.value, std::optional<QByteArray>(QByteArray("{}")));
        QCOMPARE(run(socket->receive()).value, std::optional<QByteArray>(binary));
        QCOMPARE(run(socket->receive()).value, std::optional<QByteArray>(QByteArray("{\"n\":\"S\xc3\xa3o\"}")));

        // close() ends a waiting receive, sends 1000 and may be repeated.
        std::exception_ptr waiting;
        // The coroutine writes to these locals through references, so the test must not leave this
        // scope before done is true.
        bool done = false;
        auto wait = [&]() -> QCoro::Task<void> {
            try {
                co_await socket->receive();
            } catch (...) {
                waiting = std::current_exception();
            }
            done = true;
        };
        // QCoro starts a task when it is called, so the receive is already pending here although
        // nothing awaits the task.
        wait();
        // Lets the event loop run for a moment. The three frames have been taken, so a receive
        // that is still open proves it waits rather than returning something empty.
        QTest::qWait(50);
        QVERIFY(!done);
        socket->close();
        socket->close();
        QTRY_VERIFY_WITH_TIMEOUT(done, 2000);
        // Closing from this side reports cancelled, not a lost connection, which lets a caller
        // tell its own close from a failure.
        QCOMPARE(urlErrorIn(waiting), URLError(URLError::Code::cancelled));
        QVERIFY(realtime.waitForClosed(0));
        QCOMPARE(realtime.closeCode(0), std::optional<int>(1000));
        // A closed socket refuses to send with the same error instead of waiting for a handshake
        // that will not come.
        QCOMPARE(urlErrorIn(run(socket->send(QJsonObject{})).failure), URLError(URLError::Code::cancelled));
        // The socket is released and the loop given time while both doubles still exist.
        socket.reset();
        settle();
    }

    // The double takes the upgrade request and never answers it, so the socket's own time limit
    // must end the receive.
    void socketOpeningTimesOut()
    {
        ServiceDouble service;
        RealtimeDouble realtime(service);
        QVERIFY(realtime.listen());
        realtime.answerUpgrades(RealtimeDouble::Answer::Hang);
        // Started before the socket is made, because the limit counts from the opening and not
        // from the first receive.
        QElapsedTimer timer;
        timer.start();
        std::shared_ptr<WebSocketIncomingRealtimeSocket> socket = openSocket();
        const Outcome<QByteArray> received = run(socket->receive());
        const qint64 ms = timer.elapsed();
        QCOMPARE(urlErrorIn(received.failure), URLError(URLError::Code::timedOut));
        // The limit is about 8 s; the lower bound allows 100 ms of timer slack, the upper one 2 s
        // for a busy machine.
        QVERIFY2(ms >= 7900 && ms <= 10000, qPrintable(QString::number(ms)));
        // The request did reach the double, so the timeout came from the missing answer and not
        // from a failed connect.
        QCOMPARE(realtime.upgrades().size(), 1);
        QCOMPARE(realtime.connectionCount(), 0);
        socket.reset();
        settle();
    }

    // Checks the first exchange member by member, then closes the connection to see which parts
    // are new in the second pass and which carry on.
    void upgradeAuthenticatesAndSubscribes()
    {
        Rig rig;
        rig.connectForeground();
        // Two frames are expected: the authentication and, once the rig has answered it, the
        // subscription set.
        QVERIFY(rig.realtime->waitForFrames(0, 2));

        const RealtimeDouble::Upgrade upgrade = rig.realtime->upgrades().first();
        QCOMPARE(upgrade.target, QByteArray("/realtime/v1"));
        QCOMPARE(upgrade.header("Origin"), QByteArray("https://desk.velmora.test"));
        QCOMPARE(upgrade.headerCount("Origin"), 1);
        QCOMPARE(upgrade.header("Sec-WebSocket-Protocol"), QByteArray("velmora.realtime.v1"));
        QCOMPARE(upgrade.headerCount("Sec-WebSocket-Protocol"), 1);
        // Guards the two checks after it: with no headers recorded at all, an absent Cookie or
        // Authorization would prove nothing.
        QVERIFY(!upgrade.headers.isEmpty());
        QVERIFY(upgrade.header("Cookie").isEmpty());
        QVERIFY(upgrade.header("Authorization").isEmpty());

        const QJsonObject auth = objectOf(rig.realtime->frames(0).at(0));
        QCOMPARE(auth.value("type").toString(), QStringLiteral("authenticate"));
        QCOMPARE(auth.value("protocol").toString(), QStringLiteral("velmora.realtime.v1"));
        // The ticket travels in the first frame rather than in a header of the upgrade request.
        QCOMPARE(auth.value("ticket").toString(), validTicket().ticket);
        const QString instanceId = auth.value("client").toObject().value("instanceId").toString();
        QCOMPARE(instanceId.size(), 36);
        // Comparing the id with its own upper-case form fails if it holds any lower-case hex
        // digit.
        QCOMPARE(instanceId, instanceId.toUpper());
        QVERIFY(uuid::isStrict(instanceId));
        QCOMPARE(auth.value("client").toObject().value("kind").toString(), QStringLiteral("native-ios"));

        const QJsonObject subscribe = objectOf(rig.realtime->frames(0).at(1));
        QCOMPARE(subscribe.value("type").toString(), QStringLiteral("subscriptions.replace"));
        QCOMPARE(subscribe.value("generation").toInteger(), 1);
        const QJsonArray items = subscribe.value("items").toArray();
        QCOMPARE(items.size(), 1);
        const QJsonObject item = items.at(0).toObject();
        const QString firstKey = rig.feed->feeds().begin()->second.key;
        QCOMPARE(item.value("key").toString(), firstKey);
        QCOMPARE(item.value("tenantId").toString(), QStringLiteral("t1"));
        QCOMPARE(item.value("topics").toArray(), (QJsonArray{"telephony.calls"}));
        QCOMPARE(item.value("extensionIds").toArray(), (QJsonArray{"100"}));
        // Nothing was stored, so the member is missing altogether rather than present with an
        // empty cursor.
        QVERIFY(!item.contains("resumeAfter"));
        QVERIFY(rig.feed->authenticatedConnection());
        QCOMPARE(rig.feed->subscriptionReceipts().size(), std::size_t(1));
        QCOMPARE(feedLines(rig.capture, "incoming.realtime.authenticated"),
                 (QStringList{"incoming.realtime.authenticated"}));

        // A new pass: a new instance id, a new key, one subscription generation higher.
        rig.realtime->close(0, 1000);
        // By default the first pause is about half a second; the 5 s also cover the new ticket and
        // handshake.
        QVERIFY(rig.realtime->waitForFrames(1, 2, 5s));
        const QJsonObject again = objectOf(rig.realtime->frames(1).at(0));
        QVERIFY(again.value("client").toObject().value("instanceId").toString() != instanceId);
        const QJsonObject resubscribe = objectOf(rig.realtime->frames(1).at(1));
        QCOMPARE(resubscribe.value("generation").toInteger(), 2);
        QVERIFY(resubscribe.value("items").toArray().at(0).toObject().value("key").toString() != firstKey);
        // One failure so far, the close above, counted as attempt 0.
        QCOMPARE(rig.attempts, (QList<std::int64_t>{0}));
        // Two passes but one load: after the first, the feed works from the checkpoint it holds in
        // memory.
        QCOMPARE(rig.storage->loads, 1);
        QCOMPARE(rig.feed->checkpoint()->sessionId, testSessionId());
        // The ticket is a credential, so no captured record may contain it.
        const QString ticket = validTicket().ticket;
        for (const QString &line : rig.capture.lines())
            QVERIFY2(!line.contains(ticket), qPrintable(line));
    }

    void checkpointBoundToTheSession_data()
    {
        QTest::addColumn<QString>("storedSession");
        QTest::addColumn<bool>("resumes");
        QTest::newRow("same session") << testSessionId() << true;
        QTest::newRow("another session") << QStringLiteral("sess-other") << false;
    }

    // Stores a cursor under one session and signs in with the rig's. The cursor is sent only if
    // the two sessions match, since a position saved for one session must not steer another.
    void checkpointBoundToTheSession()
    {
        QFETCH(QString, storedSession);
        QFETCH(bool, resumes);
        Rig rig;
        IncomingRealtimeCheckpoint stored;
        stored.sessionId = storedSession;
        stored.cursors[IncomingRealtime::digestKey({"t1", "100"})] = IncomingRealtimeCursor{"e7", 41};
        // Has to be in place before connecting, because the feed loads the checkpoint on its first
        // pass.
        rig.storage->stored = stored;
        rig.connectForeground();
        QVERIFY(rig.realtime->waitForFrames(0, 2));
        const QJsonObject item = objectOf(rig.realtime->frames(0).at(1)).value("items").toArray().at(0).toObject();
        QCOMPARE(item.contains("resumeAfter"), resumes);
        if (resumes)
            QCOMPARE(item.value("resumeAfter").toObject(), (QJsonObject{{"epoch", "e7"}, {"sequence", 41}}));
        // Holds in both rows: with a foreign checkpoint the feed starts a fresh one for the
        // current session in memory.
        QCOMPARE(rig.feed->checkpoint()->sessionId, testSessionId());
        // Another session's checkpoint is left where it is.
        QCOMPARE(rig.storage->stored->sessionId, storedSession);
        QCOMPARE(rig.storage->removals, 0);
    }

    // Each row lists what the service sends in place of a proper handshake. "authenticated twice"
    // is the one row whose first frame is correct; there the second frame is the violation.
    void handshakeViolationsCloseAndRetry_data()
    {
        QTest::addColumn<QByteArrayList>("frames");
        const QByteArray ready = R"({"type":"subscription.ready","subscriptionKey":"k"})";
        QTest::newRow("first frame not authenticated") << QByteArrayList{ready};
        QTest::newRow("authenticated twice") << QByteArrayList{authenticatedFrame(), authenticatedFrame()};
        QTest::newRow("other protocol") << QByteArrayList{authenticatedFrame("velmora.realtime.v2")};
        QTest::newRow("protocol missing") << QByteArrayList{R"({"type":"authenticated"})"};
        QTest::newRow("type not text") << QByteArrayList{R"({"type":7})"};
        QTest::newRow("not an object") << QByteArrayList{R"(["authenticated"])"};
        QTest::newRow("not JSON") << QByteArrayList{"authenticated"};
    }

    // Whatever the violation, the feed must close with 1000, record one failure and try again.
    void handshakeViolationsCloseAndRetry()
    {
        QFETCH(QByteArrayList, frames);
        Rig rig;
        // The rig would otherwise answer the authentication itself, and the frames of the row
        // would no longer come first.
        rig.autoAuthenticate = false;
        rig.connectForeground();
        QVERIFY(rig.realtime->waitForFrames(0, 1));
        for (const QByteArray &frame : frames)
            rig.realtime->send(0, frame);
        QVERIFY(rig.realtime->waitForClosed(0));
        QCOMPARE(rig.realtime->closeCode(0), std::optional<int>(1000));
        QVERIFY(rig.realtime->waitForConnections(2, 3s));
        QCOMPARE(feedLines(rig.capture, "incoming.realtime.unavailable"), (QStringList{"incoming.realtime.unavailable"}));
        QCOMPARE(rig.unavailable.size(), 1);
        // The second connection gets no answer either, but it is still waiting when this is
        // checked, so only the first failure counts.
        QCOMPARE(rig.attempts, (QList<std::int64_t>{0}));
        // Matters most for the first row: a ready frame ahead of authentication must not be
        // handled as a subscription response.
        QVERIFY(feedLines(rig.capture, "incoming.realtime.subscription-response").isEmpty());
        QCOMPARE(rig.storage->saves, 0);
    }

    // Tries both sides of the limit: 2 * 1024 * 1024 = 2097152 bytes is still accepted, one byte
    // more ends the connection.
    void framesOverTheLimitNeverReachTheDispatcher()
    {
        Rig rig;
        // Reads the key from the second frame of the given connection, so that frame must have
        // arrived first; hence the waits for two frames. Keys differ between connections, so the
        // answer is built anew for each.
        auto ready = [&rig](int connection) {
            const QString key = Rig::keyIn(objectOf(rig.realtime->frames(connection).at(1)));
            return QJsonObject{{"type", "subscription.ready"},
                               {"subscriptionKey", key},
                               {"mode", "snapshot"},
                               {"cursor", QJsonObject{{"epoch", "e1"}, {"sequence", 0}}}};
        };
        const QString response = QStringLiteral("incoming.realtime.subscription-response");
        rig.connectForeground();
        QVERIFY(rig.realtime->waitForFrames(0, 2));
        // Apart from its size this is a valid answer to the current set, so nothing but the limit
        // can be why it is turned down.
        rig.realtime->send(0, paddedFrame(2097153, ready(0)));
        QVERIFY(rig.realtime->waitForClosed(0));
        QVERIFY(rig.realtime->waitForFrames(1, 2, 5s));
        // Checked after the reconnect, by when a dispatched frame would have left its record.
        QVERIFY(feedLines(rig.capture, response).isEmpty());

        const QByteArray largest = paddedFrame(2097152, ready(1));
        QCOMPARE(largest.size(), 2097152);
        rig.realtime->send(1, largest);
        QTRY_COMPARE_WITH_TIMEOUT(feedLines(rig.capture, response).size(), 1, 5000);
        QVERIFY(rig.feed->feeds().begin()->second.ready);
        QVERIFY(rig.realtime->isOpen(1));
        // A binary frame is handled like a text frame.
        QJsonObject snapshot{{"type", "telephony.snapshot"}, {"subscriptionKey", ready(1).value("subscriptionKey")},
                             {"tenantId", "t1"}, {"epoch", "e1"}, {"sequence", 1}, {"calls", QJsonArray()}};
        // Sequence 1 follows the ready frame's cursor at 0, so this snapshot completes the
        // bootstrap, and it does so although it came as binary.
        rig.realtime->sendBinary(1, frameOf(snapshot));
        QTRY_VERIFY_WITH_TIMEOUT(rig.feed->feeds().begin()->second.bootstrapped, 5000);
    }

    // The rig authenticates but has no answer for the subscription, so the bootstrap cannot finish
    // and the watchdog has to close the connection.
    void watchdogClosesAnUnfinishedBootstrap()
    {
        Rig rig;
        rig.connectForeground();
        QVERIFY(rig.realtime->waitForFrames(0, 2));
        QVERIFY(rig.realtime->waitForClosed(0, 12s));
        // Both times come from the double's clock, so the time spent on the ticket and handshake
        // is left out.
        const qint64 open = rig.realtime->closedAtMs(0) - rig.realtime->openedAtMs(0);
        QVERIFY2(open >= 7800 && open <= 9500, qPrintable(QString::number(open)));
        QCOMPARE(rig.realtime->closeCode(0), std::optional<int>(1000));
        // A second ticket request shows that a ticket is not reused: each connection gets its own.
        QTRY_COMPARE_WITH_TIMEOUT(rig.ticketTimes.size(), 2, 3000);
        // The double's clock and the ticket handler's differ only in their origin.
        QVERIFY(rig.realtime->waitForConnections(2, 3s));
        // Covers the pause before the retry plus the ticket and handshake. The pause is 500 ms
        // without scaling, which the lower bound of 450 leaves some slack for.
        const qint64 pauseMs = rig.realtime->upgrades().at(1).atMs - rig.realtime->closedAtMs(0);
        QVERIFY2(pauseMs >= 450 && pauseMs <= 1500, qPrintable(QString::number(pauseMs)));
        QCOMPARE(rig.attempts, (QList<std::int64_t>{0}));
    }

    // Every ticket request fails, so the count is never reset and the gaps between requests show
    // the whole row of delays.
    void failedTicketsBackOff()
    {
        Rig rig;
        // Divides the delays by 10; unscaled the first seven would take over 45 s, here about 4.6
        // s.
        rig.scale = 10;
        rig.service->on("POST", ticketPath, [&rig](const ServiceDouble::Request &) {
            rig.ticketTimes.append(monotonicMs());
            return ServiceDouble::Reply::json(503, QJsonObject{{"message", "indisponível"}});
        });
        rig.connectForeground();
        // Eight requests enclose the seven gaps compared below.
        QTRY_VERIFY_WITH_TIMEOUT(rig.ticketTimes.size() >= 8, 15000);
        rig.feed->disconnect();
        // Only the first seven are compared, as the eighth failure may or may not be on record by
        // the time of the disconnect.
        QCOMPARE(rig.attempts.mid(0, 7), (QList<std::int64_t>{0, 1, 2, 3, 4, 5, 6}));
        // Each delay doubles the one before, from 50 up to 800; the next would be 1600 but is
        // capped at 1500 and stays there.
        const QList<qint64> expected{50, 100, 200, 400, 800, 1500, 1500};
        for (int i = 0; i < expected.size(); ++i) {
            const qint64 gap = rig.ticketTimes.at(i + 1) - rig.ticketTimes.at(i);
            // A gap must not be shorter than its delay, but may be longer by the time the request
            // itself takes.
            QVERIFY2(gap >= expected.at(i) && gap <= expected.at(i) + 700,
                     qPrintable(QStringLiteral("gap %1: %2 ms").arg(i).arg(gap)));
        }
        QCOMPARE(rig.unavailable.first(), QStringLiteral("http"));
        QCOMPARE(feedLines(rig.capture, "incoming.realtime.unavailable").first(),
                 QStringLiteral("incoming.realtime.unavailable http=503"));
        // Without a ticket the feed does not go as far as making a socket.
        QCOMPARE(rig.sockets, 0);
    }

    // Lets one connection authenticate, then makes tickets fail, so the lost connection and the
    // failed ticket after it show where the count stands.
    void afterAuthenticationTheCountStartsAgain()
    {
        Rig rig;
        rig.connectForeground();
        QVERIFY(rig.realtime->waitForFrames(0, 2));
        // Replaced only after the first connection is up, since that one still needed a real
        // ticket.
        rig.service->on("POST", ticketPath, [&rig](const ServiceDouble::Request &) {
            rig.ticketTimes.append(monotonicMs());
            return ServiceDouble::Reply::json(503, QJsonObject{});
        });
        // Drops the connection without a close frame, which the feed records as -1005, the
        // connection lost code.
        rig.realtime->abort(0);
        QTRY_VERIFY_WITH_TIMEOUT(rig.ticketTimes.size() >= 3, 5000);
        // The lost connection counts as 0 and the first refused ticket as 1. The third ticket
        // request comes after the second pause, so both are on record by now.
        QCOMPARE(rig.attempts.mid(0, 2), (QList<std::int64_t>{0, 1}));
        QCOMPARE(feedLines(rig.capture, "incoming.realtime.unavailable").first(),
                 QStringLiteral("incoming.realtime.unavailable transportCode=-1005"));
    }

    // A rejected session is final, unlike the other failures here: the feed drops its watches,
    // scopes and checkpoint and does not retry.
    void rejectedSessionResets()
    {
        Rig rig;
        rig.service->on("POST", ticketPath, ServiceDouble::Reply::json(401, QJsonObject{{"message", "Sessão terminada."}}));
        // The refresh succeeds; the ticket is refused again with the new token.
        rig.service->on("POST", refreshPath, ServiceDouble::Reply::json(200, authBody(testSessionId(), "access-2", "refresh-2")));
        // Gives the reset a watch to clear; without it the empty watches below would hold from the
        // start.
        rig.feed->watch(uuid::generate(), QStringLiteral("t1"), QStringLiteral("100"));
        rig.connectForeground();
        QTRY_VERIFY_WITH_TIMEOUT(rig.feed->watches().empty(), 5000);
        QVERIFY(rig.feed->feeds().empty());
        QVERIFY(!rig.feed->foregroundScope());
        QVERIFY(!rig.feed->isConnectionRunning());
        QCOMPARE(rig.storage->removals, 1);
        const qsizetype tickets = rig.service->requests("POST", ticketPath).size();
        // Longer than the first retry pause of about half a second, so a retry would have raised
        // the count by now.
        settle(1000);
        QCOMPARE(rig.service->requests("POST", ticketPath).size(), tickets);
        QVERIFY(rig.unavailable.isEmpty());
        QVERIFY(feedLines(rig.capture, "incoming.realtime.unavailable").isEmpty());
        QVERIFY(rig.realtime->upgrades().isEmpty());
        QVERIFY(!rig.client.api->session());
        QCOMPARE(rig.service->requests("POST", refreshPath).size(), 1);
        // The first request and the one repeated after the refresh; the second 401 is not followed
        // by another refresh.
        QCOMPARE(tickets, 2);
    }

    // Disconnects while the ticket is on its way. The late answer must not open a socket, and the
    // cancelled pass must not count as a failure.
    void disconnectDuringTheTicketRequest()
    {
        Rig rig;
        rig.service->on("POST", ticketPath, ServiceDouble::Reply::json(200, ticketJson(validTicket())).after(300ms));
        rig.connectForeground();
        QVERIFY(rig.service->waitForRequests(1));
        rig.feed->disconnect();
        // Outlasts the 300 ms delay of the answer, so the ticket would have arrived and been used
        // by now.
        settle(800);
        QCOMPARE(rig.sockets, 0);
        QVERIFY(rig.realtime->upgrades().isEmpty());
        QVERIFY(rig.unavailable.isEmpty());
        QVERIFY(rig.attempts.isEmpty());
    }

    // The codes follow Foundation's URL errors: -1004 when the host refuses the connection, -1200
    // when TLS fails. A redirect counts as a refusal.
    void socketRefusals_data()
    {
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("line");
        QTest::newRow("redirect") << "redirect" << "incoming.realtime.unavailable transportCode=-1004";
        QTest::newRow("forbidden") << "forbidden" << "incoming.realtime.unavailable transportCode=-1004";
        QTest::newRow("certificate of another CA") << "other-ca" << "incoming.realtime.unavailable transportCode=-1200";
    }

    // Runs the three refusals through one path, with the scaled delays so that a second attempt
    // comes soon.
    void socketRefusals()
    {
        QFETCH(QString, refusal);
        QFETCH(QString, line);
        const bool otherCa = refusal == "other-ca";
        Rig rig(otherCa ? ServiceDouble::Certificate::OtherCa : ServiceDouble::Certificate::Trusted, !otherCa);
        rig.scale = 10;
        // Also set to Refuse for the foreign CA, where it has no effect: TLS fails before an
        // upgrade request is sent.
        rig.realtime->answerUpgrades(refusal == "redirect" ? RealtimeDouble::Answer::Redirect
                                                           : RealtimeDouble::Answer::Refuse);
        rig.connectForeground();
        // A second attempt shows that a refusal is retried like other failures.
        QTRY_VERIFY_WITH_TIMEOUT(rig.attempts.size() >= 2, 5000);
        rig.feed->disconnect();
        QCOMPARE(rig.realtime->connectionCount(), 0);
        QVERIFY(rig.replaces.isEmpty());
        QCOMPARE(feedLines(rig.capture, "incoming.realtime.unavailable").first(), line);
        QCOMPARE(rig.unavailable.first(), QStringLiteral("url_error"));
        // Together with the check on the service's requests, this shows that the redirect was not
        // followed: the target stays the same, and nothing asked for the redirect path.
        for (const RealtimeDouble::Upgrade &u : rig.realtime->upgrades())
            QCOMPARE(u.target, QByteArray("/realtime/v1"));
        if (otherCa)
            QVERIFY(rig.realtime->upgrades().isEmpty());
        else
            QVERIFY(rig.realtime->upgrades().size() >= 2);
        for (const ServiceDouble::Request &r : rig.service->requests())
            QVERIFY(!r.target.startsWith(RealtimeDouble::redirectPath()));
    }

    // Only a trusted certificate naming the host in its subjectAltName gets the ticket; the
    // others end the attempt before the first frame.
    void serverCertificates_data()
    {
        QTest::addColumn<ServiceDouble::Certificate>("certificate");
        QTest::addColumn<bool>("accepted");
        // The common name matches our host, but the subjectAltName names another; the latter
        // decides.
        QTest::newRow("SAN another host, CN ours") << ServiceDouble::Certificate::OtherNameOurCommonName << false;
        QTest::newRow("CN only") << ServiceDouble::Certificate::CommonNameOnly << false;
        QTest::newRow("SAN ours") << ServiceDouble::Certificate::Trusted << true;
        QTest::newRow("another CA") << ServiceDouble::Certificate::OtherCa << false;
        QTest::newRow("expired") << ServiceDouble::Certificate::Expired << false;
    }

    // The accepted row stops once the first frame has arrived. The others must fail on each
    // attempt with a TLS error and without sending a frame.
    void serverCertificates()
    {
        QFETCH(ServiceDouble::Certificate, certificate);
        QFETCH(bool, accepted);
        Rig rig(certificate, false);
        rig.scale = 10;
        rig.connectForeground();
        if (accepted) {
            QVERIFY(rig.realtime->waitForFrames(0, 2));
            QCOMPARE(objectOf(rig.realtime->frames(0).at(0)).value("type").toString(), QStringLiteral("authenticate"));
            QVERIFY(feedLines(rig.capture, "incoming.realtime.unavailable").isEmpty());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(rig.attempts.size() >= 2, 5000);
        rig.feed->disconnect();
        // Gives a frame already under way time to show up before the check that there is none.
        settle(50);
        // The double may have counted a connection; what matters is that it carries no frame,
        // because the first one would hold the ticket.
        for (int c = 0; c < rig.realtime->connectionCount(); ++c)
            QVERIFY2(rig.realtime->frames(c).isEmpty(), rig.realtime->frames(c).join('\n').constData());
        QVERIFY(rig.replaces.isEmpty());
        QCOMPARE(feedLines(rig.capture, "incoming.realtime.unavailable").first(),
                 QStringLiteral("incoming.realtime.unavailable transportCode=-1200"));
        QCOMPARE(rig.unavailable.first(), QStringLiteral("url_error"));
    }
};

VELMORA_PRIVATE_NETWORK_TEST_MAIN(TstRealtimeConnection)
#include "tst_realtime_connection.moc"
