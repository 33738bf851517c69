/*
 * Drives the sender that keeps ended dialogs and sends their BYEs until the peer confirms, refuses
 * for good, or the retries or the time run out. Each test retains dialogs in a Rig, moves a fake
 * clock to let the sender's timers run, and answers the BYEs recorded by a fake request layer.
 * Sending happens in timer passes, so a retain or an answer shows its effect on sending only after
 * the clock is advanced, if only by 0 ms. Results are read from the recorded BYEs, the remaining
 * entries, the pending timers and the captured log and debug lines.
 */
#include "engine/cleanup/cleanup_sender.h"
#include "engine/engine_errno.h"
#include "engine/engine_log.h"
#include "platform/log.h"

#include "fake_request_layer.h"
#include "support/fake_clock.h"

#include <QTest>

using namespace velmora::engine;
using velmora::test::FakeClock;
using velmora::test::FakeRequestLayer;

namespace {

// Also searched for in the sent headers, where it must not appear in clear.
const std::string kPassword = "alice-secret";
// Carries no stale=true, so a second challenge of this kind for the same realm counts as a refusal
// of the password. The qop makes the nonce count visible in the answer.
const std::string kChallenge = "Digest realm=\"velmora.test\", nonce=\"n1\", qop=\"auth\"";

// The number goes into the Call-ID and both tags, so different numbers give different dialogs and
// the same number gives a duplicate. The first BYE has CSeq 5, the next one 6, and so on.
CleanupDialog dialog(int n)
{
    CleanupDialog d;
    d.callId = "call-" + std::to_string(n) + "@192.0.2.10";
    d.localTag = "local" + std::to_string(n);
    d.remoteTag = "remote" + std::to_string(n);
    d.localUri = "sip:alice@velmora.test";
    d.remoteUri = "sip:bob@velmora.test";
    d.remoteTarget = "sip:bob@192.0.2.4:5061;transport=tls";
    d.routeSet = {"sip:127.0.0.1:5061;transport=tls;lr"};
    d.nextLocalCseq = 5;
    return d;
}

QString logLine(const char *event, int result, unsigned sends)
{
    return QStringLiteral("telephony: sip.cleanup.%1 result=%2 sends=%3").arg(event).arg(result).arg(sends);
}

// One sender with a fake clock, a fake request layer and captured log and debug lines.
struct Rig {
    // Declared before state and layer because both are constructed from it and the layer keeps a
    // reference; members are built in this order and destroyed in reverse.
    FakeClock clock;
    CleanupState state{clock};
    std::shared_ptr<FakeRequestLayer> layer = std::make_shared<FakeRequestLayer>(clock);
    // Handed over with each dialog that retain() keeps, so they all share one set of credentials.
    // The fixed number stands in for a random cnonce.
    std::shared_ptr<SipDigestAuth> auth =
        std::make_shared<SipDigestAuth>("alice", kPassword, [] { return std::uint64_t(0x0123456789abcdefULL); });
    velmora::log::Capture logs;
    QStringList debug;

    explicit Rig(bool pathAvailable = true)
    {
        // The view need not end in a null character, so its length is passed along.
        state.debug = [this](CleanupDebugLevel, std::string_view line) {
            debug << QString::fromUtf8(line.data(), qsizetype(line.size()));
        };
        // Told before a dialog is retained. With false, dialogs are kept but no BYE leaves until a
        // test reports the path as available.
        velmora_cleanup_set_path_available(&state, pathAvailable);
    }

    int retain(const CleanupDialog &d) { return velmora_cleanup_retain(&state, layer, d, auth); }
    QStringList cleanupLogs() const { return logs.linesStartingWith(QStringLiteral("sip.cleanup.")); }
    std::size_t sent() const { return layer->sent.size(); }
    std::string headers(std::size_t i) const { return layer->sent[i].bye.headers; }
};

bool contains(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

}  // namespace

class TstCleanupSender : public QObject {
    Q_OBJECT
private slots:
    // The engine's lines go to the application log, where the captures see them.
    void initTestCase() { velmora::engine::setLogSink(&velmora::log::write); }

    // The outcome of the first BYE's answer: whether the entry ends, when the next BYE goes
    // (-1: never), and the lines written.
    void responseTable_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("ends");
        QTest::addColumn<int>("nextSendMs");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QString>("debugLine");

        auto resp = [](int status) { return logLine("response", status, 1); };
        auto terminal = [](int status) { return QStringLiteral("velmora-cleanup: terminal response %1\n").arg(status); };
        auto rejection = [](int status) { return QStringLiteral("velmora-cleanup: terminal rejection %1\n").arg(status); };

        // A provisional answer changes nothing: the BYE is abandoned after 7 s, retried 2 s later.
        QTest::newRow("100 ignored") << 100 << 0 << false << 9000 << QString() << QString();
        QTest::newRow("180 ignored") << 180 << 0 << false << 9000 << QString() << QString();
        QTest::newRow("200 confirms") << 200 << 0 << true << -1 << resp(200) << terminal(200);
        QTest::newRow("202 confirms") << 202 << 0 << true << -1 << resp(202) << terminal(202);
        QTest::newRow("299 confirms") << 299 << 0 << true << -1 << resp(299) << terminal(299);
        // 481 says that the peer does not know the dialog, so there is nothing left to end and it
        // counts like a 2xx.
        QTest::newRow("481 confirms") << 481 << 0 << true << -1 << resp(481) << terminal(481);
        // 0 means the next timer pass at the same clock time, without the 2 s retry delay.
        QTest::newRow("401 re-authenticates") << 401 << 0 << false << 0 << resp(401) << QString();
        QTest::newRow("407 re-authenticates") << 407 << 0 << false << 0 << resp(407) << QString();
        // 408 is the one 4xx besides 401, 407 and 481 in this table that does not end the entry as
        // a rejection: it tells of a timeout, not of a refusal.
        QTest::newRow("408 retried") << 408 << 0 << false << 2000 << resp(408) << QString();
        // A redirect is not followed; the same dialog is simply tried again.
        QTest::newRow("302 retried") << 302 << 0 << false << 2000 << resp(302) << QString();
        QTest::newRow("399 retried") << 399 << 0 << false << 2000 << resp(399) << QString();
        QTest::newRow("400 refused") << 400 << 0 << true << -1 << resp(400) << rejection(400);
        QTest::newRow("403 refused") << 403 << 0 << true << -1 << resp(403) << rejection(403);
        QTest::newRow("404 refused") << 404 << 0 << true << -1 << resp(404) << rejection(404);
        QTest::newRow("486 refused") << 486 << 0 << true << -1 << resp(486) << rejection(486);
        QTest::newRow("499 refused") << 499 << 0 << true << -1 << resp(499) << rejection(499);
        QTest::newRow("500 retried") << 500 << 0 << false << 2000 << resp(500) << QString();
        QTest::newRow("503 retried") << 503 << 0 << false << 2000 << resp(503) << QString();
        QTest::newRow("603 retried") << 603 << 0 << false << 2000 << resp(603) << QString();
        // With an error set, the status column is not used: the answer is delivered through fail()
        // without a response.
        QTest::newRow("connection refused retried")
            << 0 << int(VELMORA_ECONNREFUSED) << false << 2000 << logLine("transport-error", VELMORA_ECONNREFUSED, 1)
            << QString();
        QTest::newRow("connection timed out retried")
            << 0 << int(VELMORA_ETIMEDOUT) << false << 2000 << logLine("transport-error", VELMORA_ETIMEDOUT, 1)
            << QString();
    }

    void responseTable()
    {
        QFETCH(int, status);
        QFETCH(int, error);
        QFETCH(bool, ends);
        QFETCH(int, nextSendMs);
        QFETCH(QString, logged);
        QFETCH(QString, debugLine);

        Rig rig;
        QCOMPARE(rig.retain(dialog(1)), 0);
        QCOMPARE(rig.sent(), std::size_t(0));  // the first attempt waits for the next pass
        // Advancing by 0 runs the timers that are due now without moving the time, so the first
        // BYE is stamped 0 ms.
        rig.clock.advance(0);
        QCOMPARE(rig.sent(), std::size_t(1));

        const bool challenge = status == 401 || status == 407;
        if (error)
            QVERIFY(rig.layer->fail(0, error));
        else if (status == 401)
            QVERIFY(rig.layer->respond(0, 401, {kChallenge}));
        else if (status == 407)
            QVERIFY(rig.layer->respond(0, 407, {}, {kChallenge}));
        else
            QVERIFY(rig.layer->respond(0, std::uint16_t(status)));

        // Retaining logs 0 sends, and the submit line already counts the attempt it reports. A
        // provisional answer adds no line, which is what an empty logged column stands for.
        QStringList expectedLog{logLine("retained", 0, 0), logLine("submit", 0, 1)};
        if (!logged.isEmpty())
            expectedLog << logged;
        QCOMPARE(rig.cleanupLogs(), expectedLog);
        QCOMPARE(rig.debug, debugLine.isEmpty() ? QStringList() : QStringList{debugLine});
        QCOMPARE(rig.state.entries.size(), ends ? std::size_t(0) : std::size_t(1));

        // For an entry that ended, a whole retention period passes without another BYE, and no
        // timer may be left behind.
        if (nextSendMs < 0) {
            rig.clock.advance(kCleanupRetentionMs);
            QCOMPARE(rig.sent(), std::size_t(1));
            QCOMPARE(rig.clock.pending(), std::size_t(0));
            return;
        }
        // Stops 1 ms short first, to show that the BYE goes neither early nor late. For an ignored
        // 180 that is 8999 ms with one BYE, then 9000 ms with two.
        if (nextSendMs > 0) {
            rig.clock.advance(std::uint64_t(nextSendMs - 1));
            QCOMPARE(rig.sent(), std::size_t(1));
            rig.clock.advance(1);
        } else {
            // The authenticated BYE must not be sent from inside the response handler; it waits
            // for the next pass.
            QCOMPARE(rig.sent(), std::size_t(1));
            rig.clock.advance(0);
        }
        QCOMPARE(rig.sent(), std::size_t(2));
        QCOMPARE(rig.layer->sent[1].atMs, std::uint64_t(nextSendMs));
        // The text is also part of "Proxy-Authorization: Digest", so one search covers both 401
        // and 407.
        QCOMPARE(contains(rig.headers(1), "Authorization: Digest"), challenge);
        // A repeated BYE is a new request in the dialog: whatever the reason, it takes the next
        // CSeq after 5.
        QVERIFY(contains(rig.headers(1), "CSeq: 6 BYE\r\n"));
    }

    void twoChallengesAnsweredThirdRejected()
    {
        Rig rig;
        QCOMPARE(rig.retain(dialog(1)), 0);
        rig.clock.advance(0);
        QVERIFY(!contains(rig.headers(0), "Authorization"));
        QVERIFY(contains(rig.headers(0), "CSeq: 5 BYE\r\n"));

        QVERIFY(rig.layer->respond(0, 401, {kChallenge}));
        rig.clock.advance(0);
        QCOMPARE(rig.sent(), std::size_t(2));
        QVERIFY(contains(rig.headers(1), "Authorization: Digest username=\"alice\", realm=\"velmora.test\", nonce=\"n1\""));
        QVERIFY(contains(rig.headers(1), "nc=00000001"));
        QVERIFY(contains(rig.headers(1), "CSeq: 6 BYE\r\n"));

        // stale=true says that only the nonce has expired, so this second challenge for the realm
        // is not taken as a refused password.
        QVERIFY(rig.layer->respond(1, 401, {"Digest realm=\"velmora.test\", nonce=\"n2\", qop=\"auth\", stale=true"}));
        rig.clock.advance(0);
        QCOMPARE(rig.sent(), std::size_t(3));
        QVERIFY(contains(rig.headers(2), "nonce=\"n2\""));
        // The count belongs to the nonce and starts again at 1 with n2.
        QVERIFY(contains(rig.headers(2), "nc=00000001"));
        QVERIFY(contains(rig.headers(2), "CSeq: 7 BYE\r\n"));

        // This one is stale as well, so it is the limit of two answered challenges that ends the
        // entry, not a refusal of the credentials.
        QVERIFY(rig.layer->respond(2, 401, {"Digest realm=\"velmora.test\", nonce=\"n3\", qop=\"auth\", stale=true"}));
        QCOMPARE(rig.debug, QStringList{QStringLiteral("velmora-cleanup: authentication rejected\n")});
        QCOMPARE(rig.state.entries.size(), std::size_t(0));
        QCOMPARE(rig.cleanupLogs().last(), logLine("response", 401, 3));
        rig.clock.advance(kCleanupRetentionMs);
        QCOMPARE(rig.sent(), std::size_t(3));
        for (const auto &sent : rig.layer->sent)
            QVERIFY(!contains(sent.bye.headers, kPassword.c_str()));
    }

    // The same realm challenged again without stale=true: the password was refused, and
    // sending it again would only count against the account.
    void refusedCredentialsEndTheEntry()
    {
        Rig rig;
        QCOMPARE(rig.retain(dialog(1)), 0);
        rig.clock.advance(0);
        QVERIFY(rig.layer->respond(0, 407, {}, {kChallenge}));
        rig.clock.advance(0);
        QCOMPARE(rig.sent(), std::size_t(2));
        QVERIFY(contains(rig.headers(1), "Proxy-Authorization: Digest"));
        // A new nonce alone does not help: same realm, credentials already sent, no stale=true.
        QVERIFY(rig.layer->respond(1, 407, {}, {"Digest realm=\"velmora.test\", nonce=\"n9\", qop=\"auth\""}));
        QCOMPARE(rig.debug, QStringList{QStringLiteral("velmora-cleanup: authentication rejected\n")});
        QCOMPARE(rig.state.entries.size(), std::size_t(0));
    }

    void unanswerableChallenge_data()
    {
        QTest::addColumn<QStringList>("challenges");
        QTest::newRow("no challenge header") << QStringList{};
        // Only Digest challenges can be answered; the next row has a quoted realm that is never
        // closed.
        QTest::newRow("Basic only") << QStringList{"Basic realm=\"velmora.test\""};
        QTest::newRow("malformed") << QStringList{"Digest realm=\"velmora.test"};
    }

    void unanswerableChallenge()
    {
        QFETCH(QStringList, challenges);
        std::vector<std::string> www;
        for (const QString &c : challenges)
            www.push_back(c.toStdString());
        Rig rig;
        QCOMPARE(rig.retain(dialog(1)), 0);
        rig.clock.advance(0);
        // Without a usable challenge the 401 ends the entry at once, rather than being retried
        // like a 503.
        QVERIFY(rig.layer->respond(0, 401, www));
        QCOMPARE(rig.debug, QStringList{QStringLiteral("velmora-cleanup: authentication rejected\n")});
        QCOMPARE(rig.state.entries.size(), std::size_t(0));
        rig.clock.advance(kCleanupRetentionMs);
        QCOMPARE(rig.sent(), std::size_t(1));
    }

    void serviceUnavailableUntilExhausted()
    {
        Rig rig;
        QCOMPARE(rig.retain(dialog(1)), 0);
        rig.clock.advance(0);
        // Four sends are the budget: BYEs at 0, 2000, 4000 and 6000 ms with CSeq 5 to 8.
        for (std::size_t i = 0; i < 4; ++i) {
            QCOMPARE(rig.sent(), i + 1);
            QCOMPARE(rig.layer->sent[i].atMs, std::uint64_t(i * 2000));
            QVERIFY(contains(rig.headers(i), ("CSeq: " + std::to_string(5 + i) + " BYE\r\n").c_str()));
            QVERIFY(rig.layer->respond(i, 503));
            // After the fourth 503 the clock stops at 7999 ms, so that the checks below see the
            // entry still kept; the last millisecond then ends it in place of a fifth BYE.
            rig.clock.advance(i < 3 ? 2000 : 1999);
        }
        QCOMPARE(rig.state.entries.size(), std::size_t(1));
        rig.clock.advance(1);
        QCOMPARE(rig.sent(), std::size_t(4));
        QCOMPARE(rig.state.entries.size(), std::size_t(0));
        QCOMPARE(rig.cleanupLogs().last(), logLine("exhausted", 0, 4));
        QCOMPARE(int(rig.cleanupLogs().count(logLine("response", 503, 4))), 1);
        QCOMPARE(rig.debug, QStringList{QStringLiteral("velmora-cleanup: exhausted without remote confirmation\n")});
        QCOMPARE(rig.clock.pending(), std::size_t(0));
    }

    void pathDownWaitsUntilExpiry()
    {
        Rig rig(false);
        QCOMPARE(rig.retain(dialog(1)), 0);
        // While the path is down the entry uses up none of its sends, but its lifetime runs on
        // from the moment it was retained.
        rig.clock.advance(kCleanupRetentionMs - 1);
        QCOMPARE(rig.sent(), std::size_t(0));
        QCOMPARE(rig.state.entries.size(), std::size_t(1));
        rig.clock.advance(1);
        QCOMPARE(rig.sent(), std::size_t(0));
        QCOMPARE(rig.state.entries.size(), std::size_t(0));
        // Expiry is logged as exhausted even though nothing was sent, hence sends=0.
        QCOMPARE(rig.cleanupLogs(), (QStringList{logLine("retained", 0, 0), logLine("exhausted", 0, 0)}));
        QCOMPARE(rig.clock.pending(), std::size_t(0));
    }

    void pathUpSendsAtOnce()
    {
        Rig rig(false);
        QCOMPARE(rig.retain(dialog(1)), 0);
        QCOMPARE(rig.retain(dialog(2)), 0);
        rig.clock.advance(25000);
        QCOMPARE(rig.sent(), std::size_t(0));
        // Both dialogs have waited 25 s; the change of path makes them due now, and one pass sends
        // both.
        velmora_cleanup_set_path_available(&rig.state, true);
        rig.clock.advance(0);
        QCOMPARE(rig.sent(), std::size_t(2));
        QCOMPARE(rig.layer->sent[0].atMs, std::uint64_t(25000));
        QCOMPARE(rig.layer->sent[1].atMs, std::uint64_t(25000));
        // Telling the same availability again changes nothing.
        velmora_cleanup_set_path_available(&rig.state, true);
        rig.clock.advance(0);
        QCOMPARE(rig.sent(), std::size_t(2));
        // The repeated report also leaves the BYE in flight alone.
        QVERIFY(!rig.layer->released(0));
    }

    void pathDownAbandonsByeInFlight()
    {
        Rig rig;
        QCOMPARE(rig.retain(dialog(1)), 0);
        rig.clock.advance(0);
        QCOMPARE(rig.sent(), std::size_t(1));
        velmora_cleanup_set_path_available(&rig.state, false);
        // The handle is released as soon as the path goes down, before an answer came and without
        // waiting for a timer.
        QVERIFY(rig.layer->abandoned(0));
        // Much longer than the wait and retry times together, so a retry that ignored the path
        // would show here.
        rig.clock.advance(30000);
        QCOMPARE(rig.sent(), std::size_t(1));
        velmora_cleanup_set_path_available(&rig.state, true);
        rig.clock.advance(0);
        QCOMPARE(rig.sent(), std::size_t(2));
        QCOMPARE(rig.layer->sent[1].atMs, std::uint64_t(30000));
        // The abandoned BYE stays counted, which makes this the second send.
        QCOMPARE(rig.cleanupLogs().last(), logLine("submit", 0, 2));
    }

    void unansweredByeAbandonedThenRetried()
    {
        Rig rig;
        QCOMPARE(rig.retain(dialog(1)), 0);
        rig.clock.advance(0);
        // Two steps around the limit: the request is still held 1 ms before the wait ends and
        // released when it ends.
        rig.clock.advance(kCleanupResponseWaitMs - 1);
        QVERIFY(!rig.layer->released(0));
        rig.clock.advance(1);
        QVERIFY(rig.layer->abandoned(0));
        QCOMPARE(rig.sent(), std::size_t(1));
        // The retry delay counts from the moment of giving up, not from the send.
        rig.clock.advance(kCleanupRetryMs);
        QCOMPARE(rig.sent(), std::size_t(2));
        // A late answer to the abandoned BYE never reaches the sender.
        QVERIFY(!rig.layer->respond(0, 200));
        // Had the 200 been taken into account, the entry would be gone.
        QCOMPARE(rig.state.entries.size(), std::size_t(1));
    }

    void submitErrorCountsAsSend()
    {
        Rig rig;
        rig.layer->startResult = VELMORA_ECONNREFUSED;
        QCOMPARE(rig.retain(dialog(1)), 0);
        rig.clock.advance(0);
        // The attempt counts although the layer refused it. The fake layer records only BYEs it
        // accepted, so sent() stays 0 while the log says sends=1.
        QCOMPARE(rig.cleanupLogs().last(), logLine("submit", VELMORA_ECONNREFUSED, 1));
        rig.layer->startResult = 0;
        rig.clock.advance(kCleanupRetryMs - 1);
        QCOMPARE(rig.sent(), std::size_t(0));
        rig.clock.advance(1);
        QCOMPARE(rig.sent(), std::size_t(1));
        QCOMPARE(rig.cleanupLogs().last(), logLine("submit", 0, 2));
        // The first recorded BYE is the second attempt: the refused start had already used CSeq 5.
        QVERIFY(contains(rig.headers(0), "CSeq: 6 BYE\r\n"));
    }

    // The layer may answer before it returns from the start.
    void answerDuringSubmit_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("ends");
        QTest::newRow("200") << 200 << 0 << true;
        QTest::newRow("403") << 403 << 0 << true;
        QTest::newRow("503") << 503 << 0 << false;
        QTest::newRow("refused") << 0 << int(VELMORA_ECONNREFUSED) << false;
    }

    void answerDuringSubmit()
    {
        QFETCH(int, status);
        QFETCH(int, error);
        QFETCH(bool, ends);
        Rig rig;
        // Runs inside sendByeFresh, once the request handle is set, so the handler is called while
        // the sender is still submitting. Only the first BYE is answered this way.
        rig.layer->onStart = [&](std::size_t i) {
            if (i == 0)
                error ? rig.layer->fail(i, error) : rig.layer->respond(i, std::uint16_t(status));
        };
        QCOMPARE(rig.retain(dialog(1)), 0);
        rig.clock.advance(0);
        QCOMPARE(rig.sent(), std::size_t(1));
        QCOMPARE(rig.state.entries.size(), ends ? std::size_t(0) : std::size_t(1));
        // The submit line is written after the layer returns, so it comes last here, behind the
        // line for the answer.
        QCOMPARE(rig.cleanupLogs().last(), logLine("submit", 0, 1));
        if (ends) {
            // The entry was removed during the submit; no wait for an answer may be started for it
            // afterwards.
            QCOMPARE(rig.clock.pending(), std::size_t(0));
            return;
        }
        // Retried after 2 s, not after the 7 s wait for an answer.
        rig.clock.advance(kCleanupRetryMs);
        QCOMPARE(rig.sent(), std::size_t(2));
    }

    void retriesCutToExpiry()
    {
        Rig rig(false);
        QCOMPARE(rig.retain(dialog(1)), 0);
        // The entry expires 60 s after it was retained. The 503 comes at 59 s, so a retry after
        // the usual 2 s would fall at 61 s; instead the entry ends at 60 s with its one send.
        rig.clock.advance(59000);
        velmora_cleanup_set_path_available(&rig.state, true);
        rig.clock.advance(0);
        QCOMPARE(rig.sent(), std::size_t(1));
        QVERIFY(rig.layer->respond(0, 503));
        rig.clock.advance(999);
        QCOMPARE(rig.state.entries.size(), std::size_t(1));
        rig.clock.advance(1);
        QCOMPARE(rig.state.entries.size(), std::size_t(0));
        QCOMPARE(rig.sent(), std::size_t(1));
        QCOMPARE(rig.cleanupLogs().last(), logLine("exhausted", 0, 1));
    }

    void ninthDialogHasNoSpace()
    {
        Rig rig;
        for (int i = 1; i <= 8; ++i)
            QCOMPARE(rig.retain(dialog(i)), 0);
        // The limit is eight kept dialogs. The ninth is turned away without a log line and pushes
        // none of the others out.
        QCOMPARE(rig.retain(dialog(9)), int(VELMORA_ENOSPC));
        QCOMPARE(rig.state.entries.size(), std::size_t(8));
        QCOMPARE(int(rig.cleanupLogs().count(logLine("retained", 0, 0))), 8);
        rig.clock.advance(0);
        // One pass sends for all kept dialogs; they do not wait for each other's answers.
        QCOMPARE(rig.sent(), std::size_t(8));
        // A confirmed dialog makes room.
        QVERIFY(rig.layer->respond(3, 200));
        QCOMPARE(rig.retain(dialog(9)), 0);
        QCOMPARE(rig.state.entries.size(), std::size_t(8));
    }

    void duplicateIsAlreadyKept()
    {
        Rig rig;
        QCOMPARE(rig.retain(dialog(1)), 0);
        // The second retain leaves the kept entry as it is and logs nothing.
        QCOMPARE(rig.retain(dialog(1)), int(VELMORA_EALREADY));
        QCOMPARE(rig.state.entries.size(), std::size_t(1));
        QCOMPARE(rig.cleanupLogs(), QStringList{logLine("retained", 0, 0)});
        // Another remote tag is another dialog (a forked call).
        CleanupDialog forked = dialog(1);
        // Call-ID and local tag stay the same, so the remote tag alone must tell the two dialogs
        // apart; each gets its own BYE.
        forked.remoteTag = "other";
        QCOMPARE(rig.retain(forked), 0);
        rig.clock.advance(0);
        QCOMPARE(rig.sent(), std::size_t(2));
    }

    void retainRefusesMissingParts_data()
    {
        // The number picks the part that the test's switch takes away or spoils.
        QTest::addColumn<int>("missing");
        QTest::newRow("request layer") << 0;
        QTest::newRow("authentication state") << 1;
        QTest::newRow("Call-ID") << 2;
        QTest::newRow("local tag") << 3;
        QTest::newRow("remote tag") << 4;
        QTest::newRow("remote tag with a line break") << 5;
    }

    void retainRefusesMissingParts()
    {
        QFETCH(int, missing);
        Rig rig;
        CleanupDialog d = dialog(1);
        std::shared_ptr<CleanupRequestLayer> layer = rig.layer;
        std::shared_ptr<SipDigestAuth> auth = rig.auth;
        switch (missing) {
        case 0: layer.reset(); break;
        case 1: auth.reset(); break;
        case 2: d.callId.clear(); break;
        case 3: d.localTag.clear(); break;
        case 4: d.remoteTag.clear(); break;
        case 5: d.remoteTag = "x\r\nVia: evil"; break;
        }
        // A refusal must have no effects: no entry, no log line and no timer.
        QCOMPARE(velmora_cleanup_retain(&rig.state, layer, d, auth), int(VELMORA_EINVAL));
        QCOMPARE(velmora_cleanup_retain(nullptr, rig.layer, dialog(1), rig.auth), int(VELMORA_EINVAL));
        QCOMPARE(rig.state.entries.size(), std::size_t(0));
        QVERIFY(rig.cleanupLogs().isEmpty());
        QCOMPARE(rig.clock.pending(), std::size_t(0));
    }

    void flushDropsEverything()
    {
        Rig rig;
        for (int i = 1; i <= 3; ++i)
            QCOMPARE(rig.retain(dialog(i)), 0);
        rig.clock.advance(0);
        QCOMPARE(rig.sent(), std::size_t(3));
        // Unlike a path that goes down, this also drops the entries. It releases the requests in
        // flight and stops the timers.
        velmora_cleanup_flush(&rig.state);
        QCOMPARE(rig.state.entries.size(), std::size_t(0));
        for (std::size_t i = 0; i < 3; ++i)
            QVERIFY(rig.layer->abandoned(i));
        QCOMPARE(rig.clock.pending(), std::size_t(0));
        rig.clock.advance(kCleanupRetentionMs);
        QCOMPARE(rig.sent(), std::size_t(3));
        // Dropped entries are not reported as exhausted; each had been sent once, so such a line
        // would read sends=1.
        QCOMPARE(int(rig.cleanupLogs().count(logLine("exhausted", 0, 1))), 0);
        QVERIFY(rig.debug.isEmpty());
    }

    void captureLogLines()
    {
        velmora::log::Capture logs;
        // Writes a line in the sender's format without a kept dialog or a CleanupState.
        velmora_cleanup_log("end-capture", 0, 0);
        velmora_cleanup_log("early-capture", VELMORA_EALREADY, 0);
        // The literal 37 pins the number that VELMORA_EALREADY puts in the log; with the constant
        // on both sides a change of its value would go unnoticed.
        QCOMPARE(logs.linesStartingWith(QStringLiteral("sip.cleanup.")),
                 (QStringList{logLine("end-capture", 0, 0), logLine("early-capture", 37, 0)}));
    }
};

QTEST_GUILESS_MAIN(TstCleanupSender)
#include "tst_cleanup_sender.moc"
