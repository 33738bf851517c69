// The realtime feed without a network: scope validation, the retry delay, the key function,
// the ticket checks and the demand rule (over a ticket function that waits until the test ends).
#include "realtime_rig.h"

#include "platform/log.h"
#include "platform/uuid.h"
#include "support/child_process.h"
#include "support/coro_test.h"

#include "api/models/json.h"

#include <QJsonArray>

#include <thread>

using namespace velmora;
using namespace velmora::realtime;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

using OptionalText = std::optional<QString>;

// The host here is the one a ticket's websocketUrl has to match, and webDeskOrigin is what
// ticketAccepted() expects back in the Origin header. Changing either means changing the ticket
// rows too.
api::ServiceEndpoint endpoint()
{
    // Both the rig's feed and the direct calls of makeSocketRequest() use these values, so the two
    // groups of tests agree on one host.
    api::ServiceEndpoint e;
    e.baseURL = QUrl(QStringLiteral("https://127.0.0.1"));
    e.webDeskOrigin = QStringLiteral("https://desk.velmora.test");
    return e;
}

// A feed whose ticket requests wait until `hold` is cancelled, then fail as cancelled.
struct DemandRig {
    // The feed is built in the body, after all members exist, because its callbacks hold a pointer
    // to `tickets` and the rig's own `this`. A rig must therefore stay where it was built and must
    // not be copied or moved.
    DemandRig()
        : hold(std::make_shared<RealtimeTask>()), storage(std::make_shared<MemoryIncomingRealtimeCheckpointStorage>())
    {
        // The lambda takes its own shared pointer instead of reaching through the rig, so a ticket
        // request in flight keeps the task alive by itself.
        std::shared_ptr<RealtimeTask> waitFor = hold;
        int *count = &tickets;
        IncomingRealtime::Settings settings;
        settings.endpoint = endpoint();
        settings.recordUnavailable = [](const QString &) {};
        // The ticket lambda is a plain function that counts the call and hands over to a static
        // coroutine. Were it a coroutine itself, its captures would live in the lambda object and
        // dangle once the feed that owns it is destroyed. It ignores its CancellationToken, so
        // only `hold` ends a request. Since no request yields a ticket, the socket factory has
        // nothing to open and can return null.
        feed = std::make_unique<IncomingRealtime>(
            [waitFor, count](CancellationToken) -> QCoro::Task<std::pair<api::IncomingRealtimeTicket, QString>> {
                ++*count;
                return waitTicket(waitFor);
            },
            [](const QNetworkRequest &) -> std::shared_ptr<IncomingRealtimeSocket> { return nullptr; }, storage,
            [this]() { return clockNow.isValid() ? clockNow : QDateTime::currentDateTimeUtc(); },
            [](const IncomingRealtimeScope &) {},
            &IncomingRealtime::defaultRetryDelay, settings);
    }

    // The order matters. The feed goes first, so a released ticket request resumes without a feed
    // to report to. Cancelling `hold` then ends the hour-long pauses, and settle() comes last,
    // while the rig's members are still alive.
    ~DemandRig()
    {
        feed.reset();
        hold->cancel();
        settle();
    }

    // The shared pointer is taken by value, so the coroutine frame owns a reference for as long as
    // it is suspended.
    static QCoro::Task<std::pair<api::IncomingRealtimeTicket, QString>> waitTicket(std::shared_ptr<RealtimeTask> hold)
    {
        // The hour is far longer than a test runs, so cancelling is what ends the pause. However
        // it ends, the next statement throws and no ticket is returned.
        co_await pause(hold, std::chrono::hours(1));
        throw CancellationError();
    }

    // The feed's messages starting with `prefix`.
    QStringList lines(const QString &prefix) const { return feedLines(capture, prefix); }
    // A demand line is written when the set of wanted scopes changes, so the tests count these
    // lines to tell a real change from a call that altered nothing.
    QStringList demandLines() const { return lines(QStringLiteral("incoming.realtime.demand")); }

    // Shared by the rig and each waiting ticket request, and cancelled in the destructor.
    std::shared_ptr<RealtimeTask> hold;
    // The feed holds this storage too. Tests read its `stored`, `saves` and `removals` to see what
    // was written and how often.
    std::shared_ptr<MemoryIncomingRealtimeCheckpointStorage> storage;
    std::unique_ptr<IncomingRealtime> feed;
    // Counts calls of the ticket function, not finished requests. It rises when a connection run
    // asks for a ticket, which makes it the sign that a run has really begun.
    int tickets = 0;
    // The feed's clock; the real one while invalid.
    QDateTime clockNow;
    log::Capture capture;
};

// A feed's key is made when the feed is created, so equal lists mean the same feeds survived and
// different lists mean they were made anew. Sorting removes the map's order from the comparison.
QStringList keysOf(const IncomingRealtime &feed)
{
    QStringList keys;
    for (const auto &[scope, f] : feed.feeds())
        keys.append(f.key);
    keys.sort();
    return keys;
}

}  // namespace

// QtTest runs each private slot as a test, and a slot ending in _data fills the rows that its
// partner reads with QFETCH, so column names and types must match in both. Tests that need a feed
// build their own DemandRig, which keeps state from passing between them.
class TstRealtimeUnits : public QObject {
    Q_OBJECT

private slots:
    void scope_data()
    {
        // The tenant column is optional because an absent tenant and an empty one are separate
        // inputs. Both must be refused, and a plain QString column could not tell them apart.
        QTest::addColumn<OptionalText>("tenant");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("valid");
        // The longest lengths that pass. The next two rows go one character over, each with the
        // other value valid, so a refusal can only come from the long one.
        QTest::newRow("tenant of 80, extension of 64") << OptionalText(QString(80, 'a')) << QString(64, '1') << true;
        QTest::newRow("tenant of 81") << OptionalText(QString(81, 'a')) << QStringLiteral("100") << false;
        QTest::newRow("extension of 65") << OptionalText(QStringLiteral("t1")) << QString(65, '1') << false;
        QTest::newRow("letters, digits, . - _") << OptionalText(QStringLiteral("Loja.Norte-7_b")) << QStringLiteral("0042")
                                              << true;
        QTest::newRow("space") << OptionalText(QStringLiteral("loja norte")) << QStringLiteral("100") << false;
        QTest::newRow("slash") << OptionalText(QStringLiteral("loja/norte")) << QStringLiteral("100") << false;
        // An accented letter counts as a letter for QChar, so this row fails if validation asks
        // for Unicode letters instead of the ASCII ones.
        QTest::newRow("accented letter") << OptionalText(QStringLiteral("lojaé")) << QStringLiteral("100") << false;
        QTest::newRow("CR LF in the extension") << OptionalText(QStringLiteral("t1")) << QStringLiteral("10\r\n0")
                                              << false;
        // OptionalText() holds no value, while the next row holds a null string.
        QTest::newRow("absent tenant") << OptionalText() << QStringLiteral("100") << false;
        QTest::newRow("empty tenant") << OptionalText(QString()) << QStringLiteral("100") << false;
        QTest::newRow("empty extension") << OptionalText(QStringLiteral("t1")) << QString() << false;
    }

    void scope()
    {
        QFETCH(OptionalText, tenant);
        QFETCH(QString, extension);
        QFETCH(bool, valid);
        const std::optional<IncomingRealtimeScope> scope = IncomingRealtimeScope::make(tenant, extension);
        QCOMPARE(scope.has_value(), valid);
        // A valid scope gives its parts back unchanged: "0042" keeps its leading zeros and mixed
        // case stays mixed.
        if (scope) {
            QCOMPARE(scope->tenant(), *tenant);
            QCOMPARE(scope->extensionNumber(), extension);
        }
    }

    void retryDelay_data()
    {
        QTest::addColumn<qint64>("attempt");
        QTest::addColumn<quint64>("nanoseconds");
        // The delay is 500 ms doubled per attempt and capped at 15 s. Attempt 4 gives 0.5 s * 16 =
        // 8 s, and attempt 5 would give 16 s, so it is the first to meet the cap.
        QTest::newRow("0") << qint64(0) << quint64(500000000);
        QTest::newRow("1") << qint64(1) << quint64(1000000000);
        QTest::newRow("2") << qint64(2) << quint64(2000000000);
        QTest::newRow("3") << qint64(3) << quint64(4000000000);
        QTest::newRow("4") << qint64(4) << quint64(8000000000);
        QTest::newRow("5") << qint64(5) << quint64(15000000000);
        QTest::newRow("6") << qint64(6) << quint64(15000000000);
        // Plain doubling of 500000000 overflows 64 bits from attempt 36 on, so this row checks
        // that the cap holds for attempts where the product no longer fits.
        QTest::newRow("100") << qint64(100) << quint64(15000000000);
    }

    void retryDelay()
    {
        QFETCH(qint64, attempt);
        QFETCH(quint64, nanoseconds);
        QCOMPARE(IncomingRealtime::defaultRetryDelay(attempt), nanoseconds);
    }

    // The hashed text is each part's UTF-8 byte length, a colon and the part, with "|" between
    // parts. These digests also key the cursors of a stored checkpoint, so changing the form would
    // orphan cursors that were already saved.
    void digestKey_data()
    {
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<QString>("digest");
        // sha256 of "2:t1|3:100", "", "0:", "4:São" (UTF-8) and "1:a|1:b"
        QTest::newRow("t1, 100") << QStringList{"t1", "100"}
                                 << "c8f242d830921b4ab20d292bb6bbe8241674653e58dcd4955a075f12be6e1631";
        QTest::newRow("no parts") << QStringList{}
                                  << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
        QTest::newRow("one empty part") << QStringList{""}
                                        << "ba768b331fd86cec803be04e56ab2b3d4c0e98ef4ee4fcd4e72ad7cce61a1d1f";
        // Three characters but four bytes, because "ã" takes two in UTF-8. Counting characters
        // would hash "3:São" and miss this digest.
        QTest::newRow("São counts bytes") << QStringList{QStringLiteral("São")}
                                          << "8e5a4a8a9e9573db2b747996875f7e5d32994beb54dec66bbedb69c0baf1e81c";
        QTest::newRow("a, b") << QStringList{"a", "b"}
                              << "c830d3fccacced4730a5dfaa8874526694dfee78f5ec146d3fef81fe90e2f9aa";
    }

    void digestKey()
    {
        QFETCH(QStringList, parts);
        QFETCH(QString, digest);
        QCOMPARE(IncomingRealtime::digestKey(parts), digest);
        // The lengths keep different lists apart. Joined without them, {"a", "b"} and {"a|b"}
        // would both read "a|b"; with them they read "1:a|1:b" and "3:a|b".
        if (parts == QStringList{"a", "b"})
            QVERIFY(IncomingRealtime::digestKey({"a|b"}) != digest);
    }

    // Each row spoils one field of an otherwise valid ticket, so a refusal points to that field
    // alone. The "ok" row's value is not read, as the test simply sets the flag to false.
    void ticketRefused_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        const QString prefix = realtimeTicketPrefix();
        QTest::newRow("not granted") << "ok" << "false";
        QTest::newRow("protocol in upper case") << "protocol" << "VELMORA.realtime.v1";
        QTest::newRow("protocol v2") << "protocol" << "velmora.realtime.v2";
        QTest::newRow("no prefix") << "ticket" << "secret-ticket-1";
        QTest::newRow("prefix in other case") << "ticket" << prefix.toUpper() + "x";
        // The prefix has 4 characters, so 157 more make 161, one over the limit that
        // ticketAccepted() reaches with 160.
        QTest::newRow("161 characters") << "ticket" << prefix + QString(157, 'x');
        // "now" is a marker that the test replaces with its own clock reading, since the rows are
        // built before that reading is taken. An expiry has to be later than now, so equality is
        // refused.
        QTest::newRow("expiry equal to now") << "expiresAt" << "now";
        QTest::newRow("expired") << "expiresAt" << "2020-01-01T00:00:00Z";
        QTest::newRow("expiry unreadable") << "expiresAt" << "tomorrow";
        // The port is beyond 65535, which makes QUrl report the whole URL as invalid.
        QTest::newRow("not a URL") << "websocketUrl" << "wss://127.0.0.1:99999999/realtime/v1";
        QTest::newRow("empty URL") << "websocketUrl" << "";
        QTest::newRow("ws") << "websocketUrl" << "ws://127.0.0.1/realtime/v1";
        // QUrl lowercases the scheme as it parses, so a check of the parsed scheme alone would
        // accept this row. The text as received has to be looked at.
        QTest::newRow("WSS") << "websocketUrl" << "WSS://127.0.0.1/realtime/v1";
        QTest::newRow("https") << "websocketUrl" << "https://127.0.0.1/realtime/v1";
        QTest::newRow("another host") << "websocketUrl" << "wss://127.0.0.2/realtime/v1";
        QTest::newRow("no host") << "websocketUrl" << "wss:///realtime/v1";
        // Port 443 is the default for wss, yet naming it is refused: the URL must carry no port at
        // all.
        QTest::newRow("explicit :443") << "websocketUrl" << "wss://127.0.0.1:443/realtime/v1";
        // QUrl reports port -1 here, just as for a URL without a port, so the stray colon shows
        // only in the text.
        QTest::newRow("empty port") << "websocketUrl" << "wss://127.0.0.1:/realtime/v1";
        QTest::newRow("user") << "websocketUrl" << "wss://ana@127.0.0.1/realtime/v1";
        QTest::newRow("user and password") << "websocketUrl" << "wss://ana:pw@127.0.0.1/realtime/v1";
        QTest::newRow("query") << "websocketUrl" << "wss://127.0.0.1/realtime/v1?x=1";
        // The query is empty but present. QUrl tells the two apart with hasQuery(), while query()
        // alone would look the same as for a URL without "?".
        QTest::newRow("empty query") << "websocketUrl" << "wss://127.0.0.1/realtime/v1?";
        QTest::newRow("fragment") << "websocketUrl" << "wss://127.0.0.1/realtime/v1#f";
        QTest::newRow("trailing slash") << "websocketUrl" << "wss://127.0.0.1/realtime/v1/";
        QTest::newRow("last segment missing") << "websocketUrl" << "wss://127.0.0.1/realtime";
        // Fully decoded, this path reads /realtime/v1 and would match. The row holds the check to
        // the encoded form.
        QTest::newRow("encoded slash") << "websocketUrl" << "wss://127.0.0.1/realtime%2Fv1";
    }

    void ticketRefused()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        // One reading serves the ticket and the check, so "equal to now" is exact. The expiry is
        // written with milliseconds for the same reason: whole seconds would usually put it before
        // now and test plain expiry instead.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        api::IncomingRealtimeTicket t = validTicket(now);
        if (field == "ok")
            t.ok = false;
        else if (field == "protocol")
            t.protocol = value;
        else if (field == "ticket")
            t.ticket = value;
        else if (field == "expiresAt")
            t.expiresAt = value == "now" ? now.toString(Qt::ISODateWithMs) : value;
        else
            t.websocketUrl = value;
        // Stays false if the request is built or if the error is of another kind, so both cases
        // fail the test.
        bool refused = false;
        try {
            makeSocketRequest(t, now, endpoint());
        } catch (const api::APIError &e) {
            // The kind matters as much as the throw: a bad ticket has to surface as an invalid
            // response from the service.
            refused = e.kind() == api::APIError::Case::invalidResponse;
        }
        QVERIFY(refused);
    }

    void ticketAccepted()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        api::IncomingRealtimeTicket t = validTicket(now);
        // 4 + 156 = 160 characters, the longest ticket that passes.
        t.ticket = realtimeTicketPrefix() + QString(156, 'x');
        QCOMPARE(t.ticket.size(), 160);
        // One millisecond past now is the smallest margin that passes; the refused row has a
        // margin of zero.
        t.expiresAt = now.addMSecs(1).toString(Qt::ISODateWithMs);
        const QNetworkRequest request = makeSocketRequest(t, now, endpoint());
        QCOMPARE(request.url(), QUrl(QStringLiteral("wss://127.0.0.1/realtime/v1")));
        QCOMPARE(request.transferTimeout(), 8000);
        // The full list is compared, so a header added later fails here. With both values checked
        // below, this also shows that the ticket itself is not sent in a header.
        QCOMPARE(request.rawHeaderList(), (QList<QByteArray>{"Origin", "Sec-WebSocket-Protocol"}));
        QCOMPARE(request.rawHeader("Origin"), QByteArray("https://desk.velmora.test"));
        QCOMPARE(request.rawHeader("Sec-WebSocket-Protocol"), QByteArray("velmora.realtime.v1"));
        // Pins the prefix length that the 156 and 157 used for the length limits depend on.
        QCOMPARE(realtimeTicketPrefix().size(), 4);
    }

    // Demand is the set of distinct scopes wanted by the foreground and the watches together.
    // Three calls for t1/100 make one feed and one demand line, because only the first changes
    // that set.
    void foregroundScopeEqualToWatchIsOneScope()
    {
        DemandRig rig;
        rig.feed->watch(uuid::generate(), QStringLiteral("t1"), QStringLiteral("100"));
        rig.feed->setForegroundScope(QStringLiteral("t1"), QStringLiteral("100"));
        rig.feed->watch(uuid::generate(), QStringLiteral("t1"), QStringLiteral("100"));
        QCOMPARE(rig.feed->feeds().size(), std::size_t(1));
        QCOMPARE(rig.demandLines(), (QStringList{"incoming.realtime.demand foreground=true scopes=1 watches=1"}));
        // The trailing space in the prefix keeps "watch-rejected" lines out. The first watch came
        // before a foreground scope was set, hence matchesForegroundScope=false; the second came
        // after.
        QCOMPARE(rig.lines("incoming.realtime.watch "),
                 (QStringList{"incoming.realtime.watch foreground=true matchesForegroundScope=false",
                              "incoming.realtime.watch foreground=true matchesForegroundScope=true"}));
        // A new extension makes the set grow to two scopes, while the watch count of 3 includes
        // both earlier watches of t1/100.
        rig.feed->watch(uuid::generate(), QStringLiteral("t1"), QStringLiteral("101"));
        QCOMPARE(rig.demandLines().last(), QStringLiteral("incoming.realtime.demand foreground=true scopes=2 watches=3"));
        // Leaving the foreground drops the foreground scope's claim, but watches still hold
        // t1/100, so the set stays the same and no third line appears.
        rig.feed->setForeground(false);
        QCOMPARE(rig.demandLines().size(), 2);
    }

    void runStartsOnALaterTurnAndEqualDemandChangesNothing()
    {
        DemandRig rig;
        rig.feed->setForegroundScope(QStringLiteral("t1"), QStringLiteral("100"));
        // The connection counts as running as soon as demand exists, although its first step waits
        // for the event loop. The zero tickets below prove that nothing ran inside the call.
        QVERIFY(rig.feed->isConnectionRunning());
        QCOMPARE(rig.tickets, 0);
        QTRY_COMPARE_WITH_TIMEOUT(rig.tickets, 1, 2000);
        const QUuid generation = rig.feed->connectionGeneration();
        const QStringList keys = keysOf(*rig.feed);
        // Taken after the first ticket request, so lines written by the start of the run are
        // already counted.
        const qsizetype lines = rig.capture.lines().size();

        // Neither call changes demand: the first recomputes the same set and the second sets a
        // flag that is already true.
        rig.feed->updateDemand();
        rig.feed->setForeground(true);
        // Gives a wrongly scheduled restart the chance to run, so that the counts below would show
        // it.
        settle();
        QCOMPARE(rig.capture.lines().size(), lines);
        QCOMPARE(rig.feed->connectionGeneration(), generation);
        QCOMPARE(keysOf(*rig.feed), keys);
        QCOMPARE(rig.tickets, 1);
    }

    void watchReplacesAndInvalidWatchIsRejected()
    {
        DemandRig rig;
        const QUuid id = uuid::generate();
        rig.feed->watch(id, QStringLiteral("t1"), QStringLiteral("100"));
        // The same id replaces its earlier scope rather than adding a second watch.
        rig.feed->watch(id, QStringLiteral("t1"), QStringLiteral("200"));
        QCOMPARE(rig.feed->watches().size(), std::size_t(1));
        QCOMPARE(rig.feed->watches().at(id).extensionNumber(), QStringLiteral("200"));
        const qsizetype demands = rig.demandLines().size();
        // The space makes the tenant invalid. The rejected call leaves the id's earlier watch on
        // extension 200 in place and does not touch demand.
        rig.feed->watch(id, QStringLiteral("t 1"), QStringLiteral("300"));
        QCOMPARE(rig.feed->watches().at(id).extensionNumber(), QStringLiteral("200"));
        QCOMPARE(rig.lines("incoming.realtime.watch-rejected"),
                 (QStringList{"incoming.realtime.watch-rejected reason=invalid-scope"}));
        QCOMPARE(rig.demandLines().size(), demands);
        // An id that was not registered changes nothing; removing the real one then takes away the
        // last demand and stops the connection.
        rig.feed->unwatch(uuid::generate());
        QCOMPARE(rig.feed->feeds().size(), std::size_t(1));
        rig.feed->unwatch(id);
        QVERIFY(rig.feed->feeds().empty());
        QVERIFY(!rig.feed->isConnectionRunning());
    }

    void backgroundWithoutWatchesDisconnects()
    {
        DemandRig rig;
        rig.feed->setForegroundScope(QStringLiteral("t1"), QStringLiteral("100"));
        const QStringList keys = keysOf(*rig.feed);
        // Demand disappears before the scheduled run gets its turn, so the run must end without
        // asking for a ticket. That is why the count is still 0 after settle().
        rig.feed->setForeground(false);
        QVERIFY(rig.feed->feeds().empty());
        QVERIFY(!rig.feed->isConnectionRunning());
        settle();
        QCOMPARE(rig.tickets, 0);
        // The foreground scope was remembered while in the background, so returning restores the
        // feed without setting it again. The feed is a new one with a new key, unlike after
        // reconnect().
        rig.feed->setForeground(true);
        QCOMPARE(rig.feed->feeds().size(), std::size_t(1));
        QVERIFY(keysOf(*rig.feed) != keys);
        QTRY_COMPARE_WITH_TIMEOUT(rig.tickets, 1, 2000);
    }

    void reconnectKeepsFeedsWithANewGeneration()
    {
        DemandRig rig;
        rig.feed->setForegroundScope(QStringLiteral("t1"), QStringLiteral("100"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.tickets, 1, 2000);
        const QUuid generation = rig.feed->connectionGeneration();
        const QStringList keys = keysOf(*rig.feed);
        const qsizetype demands = rig.demandLines().size();
        // The generation changes within the call, but feeds and keys stay and no demand line is
        // written, since the wanted scopes are the same.
        rig.feed->reconnect();
        QVERIFY(rig.feed->connectionGeneration() != generation);
        QVERIFY(rig.feed->isConnectionRunning());
        QCOMPARE(keysOf(*rig.feed), keys);
        QCOMPARE(rig.demandLines().size(), demands);
        // The first request is still waiting on `hold` at this point, so the second shows that a
        // new run does not wait for the old one to finish.
        QTRY_COMPARE_WITH_TIMEOUT(rig.tickets, 2, 2000);
    }

    void resetThenForegroundScopeConnects()
    {
        DemandRig rig;
        // Puts a checkpoint in storage so that its removal by reset() can be seen.
        rig.storage->stored = IncomingRealtimeCheckpoint{testSessionId(), {}, {}};
        rig.feed->setForegroundScope(QStringLiteral("t1"), QStringLiteral("100"));
        rig.feed->watch(uuid::generate(), QStringLiteral("t2"), QStringLiteral("100"));
        rig.feed->setForeground(false);
        rig.feed->reset();
        QVERIFY(!rig.feed->foregroundScope());
        QVERIFY(rig.feed->watches().empty());
        QVERIFY(rig.feed->feeds().empty());
        QVERIFY(!rig.feed->isConnectionRunning());
        QCOMPARE(rig.storage->removals, 1);
        QVERIFY(!rig.storage->stored);
        // reset() clears scopes, watches and the checkpoint but leaves the foreground flag as it
        // was, here false.
        QVERIFY(!rig.feed->foreground());

        // With the flag true again, a scope set after reset() connects at once, without another
        // setForeground() call. Had the flag stayed false, the scope alone would create no demand.
        rig.feed->setForeground(true);
        rig.feed->reset();
        rig.feed->setForegroundScope(QStringLiteral("t1"), QStringLiteral("100"));
        QCOMPARE(rig.feed->feeds().size(), std::size_t(1));
        QVERIFY(rig.feed->isConnectionRunning());
        QTRY_COMPARE_WITH_TIMEOUT(rig.tickets, 1, 2000);
    }

    void subscriptionsFollowTheDigestOrder_data()
    {
        QTest::addColumn<bool>("foregroundFirst");
        QTest::newRow("foreground scope added first") << true;
        QTest::newRow("watch added first") << false;
    }

    void subscriptionsFollowTheDigestOrder()
    {
        QFETCH(bool, foregroundFirst);
        DemandRig rig;
        const QString a = QStringLiteral("100");
        const QString b = QStringLiteral("200");
        // The expected order is computed from the digests, not written down. Running both
        // insertion orders against it shows that the order of the calls has no effect.
        const bool aFirst = IncomingRealtime::digestKey({"t1", a}) < IncomingRealtime::digestKey({"t1", b});
        if (foregroundFirst) {
            rig.feed->setForegroundScope(QStringLiteral("t1"), a);
            rig.feed->watch(uuid::generate(), QStringLiteral("t1"), b);
        } else {
            rig.feed->watch(uuid::generate(), QStringLiteral("t1"), b);
            rig.feed->setForegroundScope(QStringLiteral("t1"), a);
        }
        auto socket = std::make_shared<RecordingSocket>();
        // The subscriptions are sent straight to a recording socket, so no ticket or live
        // connection is needed.
        QCoro::waitFor(rig.feed->replaceSubscriptions(socket));
        QCOMPARE(socket->sent.size(), 1);
        const QJsonArray items = socket->sent.first().value("items").toArray();
        QCOMPARE(items.size(), 2);
        const QStringList order{items.at(0).toObject().value("extensionIds").toArray().at(0).toString(),
                                items.at(1).toObject().value("extensionIds").toArray().at(0).toString()};
        QCOMPARE(order, aFirst ? (QStringList{a, b}) : (QStringList{b, a}));
    }

    void receiptsKeepTheNewest128()
    {
        DemandRig rig;
        rig.feed->setForegroundScope(QStringLiteral("t1"), QStringLiteral("100"));
        rig.feed->watch(uuid::generate(), QStringLiteral("t1"), QStringLiteral("200"));
        auto socket = std::make_shared<RecordingSocket>();
        // Each call sends one item for each of the two scopes and leaves a receipt for both, so 65
        // calls make 130 receipts, two more than are kept.
        for (int i = 0; i < 65; ++i)
            QCoro::waitFor(rig.feed->replaceSubscriptions(socket));
        // The generation goes up by one per call, not per item, starting from 1.
        QCOMPARE(rig.feed->subscriptionGeneration(), 65);
        QCOMPARE(socket->sent.last().value("generation").toInteger(), 65);
        const auto &receipts = rig.feed->subscriptionReceipts();
        QCOMPARE(receipts.size(), std::size_t(128));
        // 130 items were sent: the first generation's two are gone.
        QCOMPARE(receipts.front().generation, 2);
        QCOMPARE(receipts.back().generation, 65);
        // An epoch is filled in when the service confirms a subscription, and nothing has answered
        // this socket.
        QVERIFY(!receipts.back().acceptedEpoch);
    }

    // Walks the binary search for the oldest sequence the service can still replay. An expired
    // cursor moves the lower bound just past it, a completed replay moves the upper bound down to
    // it, and the next probe is the middle, rounded down.
    void replaySearchExample()
    {
        DemandRig rig;
        rig.feed->setForegroundScope(QStringLiteral("t1"), QStringLiteral("100"));
        const IncomingRealtimeScope scope = *IncomingRealtimeScope::make(QStringLiteral("t1"), QStringLiteral("100"));
        // A reference into the feed's own state, so the bounds set by the probe calls can be read
        // directly. Demand must stay unchanged while it is used.
        IncomingRealtime::Feed &feed = rig.feed->feeds().at(scope);
        const IncomingRealtimeCursor snapshot{"E", 1000};
        const QString expired = QStringLiteral("cursor_expired");
        QList<qint64> probes;
        // Each probe becomes the request cursor, as the dispatcher does.
        auto take = [&](std::optional<IncomingRealtimeCursor> probe) {
            QVERIFY(probe);
            QCOMPARE(probe->epoch, QStringLiteral("E"));
            probes.append(probe->sequence);
            feed.requestCursor = probe;
        };
        // No search is open and no reason is given, so the search starts at sequence 0 of the
        // snapshot's epoch.
        take(rig.feed->expiredCursorProbe(scope, snapshot, std::nullopt));
        // 0 expired, so the range is 1 to 1000 and the middle is 500.
        take(rig.feed->expiredCursorProbe(scope, snapshot, expired));
        // The replay from 500 worked, so the upper bound becomes 500 and the middle of 1 and 500
        // is 250.
        take(rig.feed->replayCompletedProbe(scope));
        // 250 expired, so the range is 251 to 500 and the middle is 375.
        take(rig.feed->expiredCursorProbe(scope, snapshot, expired));
        QCOMPARE(probes, (QList<qint64>{0, 500, 250, 375}));
        QCOMPARE(feed.replaySearchLow, 251);
        QCOMPARE(feed.replaySearchHigh, std::optional<qint64>(500));

        // The service moved on: its newer watermark raises the upper bound.
        feed.replaySearchWatermark = 1000;
        // The request cursor 375 expired, so the lower bound is 376. The watermark went from 1000
        // to 1200, which replaces the upper bound of 500, and (376 + 1200) / 2 = 788.
        const std::optional<IncomingRealtimeCursor> raised =
            rig.feed->expiredCursorProbe(scope, IncomingRealtimeCursor{"E", 1200}, expired);
        QCOMPARE(raised, std::optional<IncomingRealtimeCursor>(IncomingRealtimeCursor{"E", 788}));
        QCOMPARE(feed.replaySearchLow, 376);
        QCOMPARE(feed.replaySearchHigh, std::optional<qint64>(1200));
        QCOMPARE(feed.replaySearchWatermark, std::optional<qint64>(1200));
    }

    void replaySearchStops_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<OptionalText>("reason");
        QTest::addColumn<bool>("probes");
        // With a search open, only the reason cursor_expired carries it on. Another reason, or
        // none as in the next row, ends it without a probe.
        QTest::newRow("snapshot, other reason, open search") << "snapshot" << OptionalText("retention") << false;
        QTest::newRow("snapshot, no reason, open search") << "snapshot" << OptionalText() << false;
        // Sequences compare only within one epoch, so a snapshot from epoch F makes the old bounds
        // useless and the search begins again at 0.
        QTest::newRow("snapshot, another epoch starts again") << "other-epoch" << OptionalText() << true;
        QTest::newRow("snapshot, no search open starts one") << "closed" << OptionalText() << true;
        // The upper bound drops from 20 to the completed 10 and meets the lower bound, so no
        // position is left to try.
        QTest::newRow("completed replay at 10, low 10, high 20") << "completed" << OptionalText() << false;
        QTest::newRow("completed replay, no search open") << "completed-closed" << OptionalText() << false;
    }

    void replaySearchStops()
    {
        QFETCH(QString, step);
        QFETCH(OptionalText, reason);
        QFETCH(bool, probes);
        DemandRig rig;
        rig.feed->setForegroundScope(QStringLiteral("t1"), QStringLiteral("100"));
        const IncomingRealtimeScope scope = *IncomingRealtimeScope::make(QStringLiteral("t1"), QStringLiteral("100"));
        IncomingRealtime::Feed &feed = rig.feed->feeds().at(scope);
        // The search state is set by hand to reach each case directly, without playing the probes
        // that would lead there.
        feed.requestCursor = IncomingRealtimeCursor{"E", step.startsWith("completed") ? 10 : 0};
        feed.replaySearchLow = step.startsWith("completed") ? 10 : 0;
        // An upper bound is what marks a search as open, so the two "closed" steps leave it empty.
        if (step != "closed" && step != "completed-closed") {
            feed.replaySearchHigh = step == "completed" ? 20 : 1000;
            feed.replaySearchWatermark = 1000;
        }
        std::optional<IncomingRealtimeCursor> probe;
        if (step.startsWith("completed")) {
            probe = rig.feed->replayCompletedProbe(scope);
            if (step == "completed")
                QCOMPARE(feed.replaySearchHigh, std::optional<qint64>(10));
        } else {
            // The row for another epoch answers with "F" while the request was made in "E".
            const IncomingRealtimeCursor answer{step == "other-epoch" ? "F" : "E", 1000};
            probe = rig.feed->expiredCursorProbe(scope, answer, reason);
            if (probes)
                QCOMPARE(probe, std::optional<IncomingRealtimeCursor>(IncomingRealtimeCursor{answer.epoch, 0}));
        }
        QCOMPARE(probe.has_value(), probes);
        // No feed exists for this scope, so there is no probe, even though an existing feed
        // without a search would start one on the same input.
        const IncomingRealtimeScope other = *IncomingRealtimeScope::make(QStringLiteral("t9"), QStringLiteral("1"));
        QVERIFY(!rig.feed->expiredCursorProbe(other, IncomingRealtimeCursor{"E", 5}, std::nullopt));
    }

    void receiptIndex_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("generation");
        QTest::addColumn<int>("index");
        // The test sends twice, so the receipt of generation 1 is at index 0 and that of
        // generation 2 at index 1. Without a generation, the newest one for the key is chosen.
        QTest::newRow("no generation: the newest") << "current" << QJsonValue(QJsonValue::Undefined) << 1;
        QTest::newRow("equal generation 1") << "current" << QJsonValue(1) << 0;
        QTest::newRow("equal generation 2") << "current" << QJsonValue(2) << 1;
        QTest::newRow("another generation") << "current" << QJsonValue(3) << -1;
        // Text and Booleans must not be converted: "1" and true would otherwise both match
        // generation 1.
        QTest::newRow("generation as text") << "current" << QJsonValue("1") << -1;
        QTest::newRow("generation as Boolean") << "current" << QJsonValue(true) << -1;
        // Cutting off the fraction would make this match generation 1.
        QTest::newRow("generation 1.5") << "current" << QJsonValue(1.5) << -1;
        QTest::newRow("another key") << "other" << QJsonValue(QJsonValue::Undefined) << -1;
    }

    void receiptIndex()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, generation);
        QFETCH(int, index);
        DemandRig rig;
        rig.feed->setForegroundScope(QStringLiteral("t1"), QStringLiteral("100"));
        auto socket = std::make_shared<RecordingSocket>();
        // Two sends with unchanged demand give two receipts with the same key, so only the
        // generation tells them apart.
        QCoro::waitFor(rig.feed->replaceSubscriptions(socket));
        QCoro::waitFor(rig.feed->replaceSubscriptions(socket));
        const QString feedKey = rig.feed->feeds().begin()->second.key;
        QJsonObject message{{"type", "subscription.ready"}};
        // The undefined value stands for a message that has no generation member.
        if (!generation.isUndefined())
            message.insert("generation", generation);
        const std::optional<std::size_t> found =
            rig.feed->receiptIndex(key == "current" ? feedKey : QStringLiteral("other"), message);
        QCOMPARE(found ? static_cast<int>(*found) : -1, index);
    }

    void advanceCursor_data()
    {
        QTest::addColumn<QString>("epoch");
        QTest::addColumn<qint64>("sequence");
        QTest::addColumn<bool>("searching");
        QTest::addColumn<bool>("accepted");
        // The feed stands at E/7. Only a lower sequence in the same epoch is refused; an equal one
        // is accepted and still causes a save.
        QTest::newRow("older in the epoch") << "E" << qint64(5) << false << false;
        QTest::newRow("equal") << "E" << qint64(7) << false << true;
        QTest::newRow("newer") << "E" << qint64(8) << false << true;
        // 1 is below 7, but the sequence starts over in another epoch, so the two are not
        // compared.
        QTest::newRow("another epoch") << "F" << qint64(1) << false << true;
        QTest::newRow("search open") << "E" << qint64(9) << true << true;
    }

    void advanceCursor()
    {
        QFETCH(QString, epoch);
        QFETCH(qint64, sequence);
        QFETCH(bool, searching);
        QFETCH(bool, accepted);
        DemandRig rig;
        rig.feed->setForegroundScope(QStringLiteral("t1"), QStringLiteral("100"));
        const IncomingRealtimeScope scope = *IncomingRealtimeScope::make(QStringLiteral("t1"), QStringLiteral("100"));
        // The checkpoint stores cursors under this digest, which depends only on the scope. The
        // feed's own key would not do, as it changes whenever the feed is created again.
        const QString digest = IncomingRealtime::digestKey({"t1", "100"});
        const IncomingRealtimeCursor before{"E", 7};
        IncomingRealtimeCheckpoint bound{testSessionId(), {{digest, before}}, {}};
        // An end far older than the retention window serves as a marker: it disappears exactly
        // when advanceCursor() prunes.
        bound.ends.push_back(IncomingRealtimeEnd{"k-old", "e-old", "2020-01-01T00:00:00Z", std::nullopt});
        rig.feed->setCheckpoint(bound);
        IncomingRealtime::Feed &feed = rig.feed->feeds().at(scope);
        feed.cursor = before;
        if (searching)
            feed.replaySearchHigh = 100;

        const IncomingRealtimeCursor cursor{epoch, sequence};
        rig.feed->advanceCursor(cursor, scope);
        QCOMPARE(feed.cursor, std::optional<IncomingRealtimeCursor>(accepted ? cursor : before));
        // An open search still saves, because the ends were pruned, even though the stored cursor
        // stays where it was.
        QCOMPARE(rig.storage->saves, accepted ? 1 : 0);
        const IncomingRealtimeCursor checkpointed = rig.feed->checkpoint()->cursors.at(digest);
        // During a search only the feed's cursor moves. The checkpoint keeps E/7 until the search
        // is over, so an unfinished search does not change the position that was saved.
        QCOMPARE(checkpointed, accepted && !searching ? cursor : before);
        // Accepted cursors prune the ends before the save.
        QCOMPARE(rig.feed->checkpoint()->ends.empty(), accepted);
        if (accepted)
            QCOMPARE(*rig.storage->stored, *rig.feed->checkpoint());
    }

    // A fixed clock: the rows' ages must not move while the rows run.
    static QDateTime pruneNow() { return QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC); }

    void prune_data()
    {
        QTest::addColumn<QString>("occurredAt");
        QTest::addColumn<bool>("kept");
        const QDateTime now = pruneNow();
        // An end is kept from 180 s in the past to 30 s in the future. This row has no fraction of
        // a second and others do, so both written forms must be readable.
        QTest::newRow("100 s ago") << now.addSecs(-100).toString(Qt::ISODate) << true;
        QTest::newRow("181 s ago") << now.addSecs(-181).toString(Qt::ISODateWithMs) << false;
        QTest::newRow("29 s ahead") << now.addSecs(29).toString(Qt::ISODateWithMs) << true;
        QTest::newRow("31 s ahead") << now.addSecs(31).toString(Qt::ISODateWithMs) << false;
        QTest::newRow("fractional seconds") << now.addSecs(-10).toString(Qt::ISODateWithMs) << true;
        // An end whose time cannot be read has no age, so it is dropped and does not stay forever.
        QTest::newRow("not a date-time") << "yesterday" << false;
    }

    void prune()
    {
        QFETCH(QString, occurredAt);
        QFETCH(bool, kept);
        DemandRig rig;
        rig.clockNow = pruneNow();
        IncomingRealtimeCheckpoint bound{testSessionId(), {}, {}};
        bound.ends.push_back(IncomingRealtimeEnd{"k1", "e1", occurredAt, std::nullopt});
        rig.feed->setCheckpoint(bound);
        rig.feed->pruneTerminalCache();
        QCOMPARE(rig.feed->checkpoint()->ends.size(), std::size_t(kept ? 1 : 0));
        // Pruning changes only the checkpoint in memory. Saving is left to the callers, such as
        // advanceCursor() and rememberEnds().
        QCOMPARE(rig.storage->saves, 0);
    }

    // The same ends pruned again and again as the clock moves (both ways) and the bound
    // checkpoint changes: each prune judges every end at its own time.
    void pruneAgainAsTheClockMoves()
    {
        DemandRig rig;
        const QDateTime start = pruneNow();
        const auto at = [&start](int seconds) { return start.addSecs(seconds).toString(Qt::ISODateWithMs); };
        const IncomingRealtimeEnd recent{"k1", "e1", at(-10), std::nullopt};
        const IncomingRealtimeEnd older{"k2", "e2", at(-170), std::nullopt};
        const IncomingRealtimeEnd unreadable{"k3", "e3", "yesterday", std::nullopt};
        rig.clockNow = start;
        // The unreadable end sits between the other two, so the first comparison also shows that
        // the survivors keep their order.
        rig.feed->setCheckpoint(IncomingRealtimeCheckpoint{testSessionId(), {}, {older, unreadable, recent}});
        const auto prunedAt = [&rig, &start](int seconds) {
            rig.clockNow = start.addSecs(seconds);
            rig.feed->pruneTerminalCache();
            return rig.feed->checkpoint()->ends;
        };
        using Ends = std::vector<IncomingRealtimeEnd>;
        // The ages are 170 s and 10 s. Five seconds later the older one is at 175 s and still
        // within the 180 s.
        QCOMPARE(prunedAt(0), (Ends{older, recent}));
        QCOMPARE(prunedAt(5), (Ends{older, recent}));
        // The older end reaches 181 s and goes. It stays gone at -30, where its age of 140 s would
        // fit again, since pruning removes ends instead of hiding them.
        QCOMPARE(prunedAt(11), (Ends{recent}));
        QCOMPARE(prunedAt(-30), (Ends{recent}));   // 20 s ahead
        QCOMPARE(prunedAt(-45), (Ends{}));         // 35 s ahead
        // Another checkpoint, one end of the same key at another time.
        const IncomingRealtimeEnd later{"k1", "e1", at(100), std::nullopt};
        // Both ends share key and event id and differ only in time, so an age remembered by key
        // would give one of them the other's result.
        rig.feed->setCheckpoint(IncomingRealtimeCheckpoint{testSessionId(), {}, {recent, later}});
        // `recent` is 85 s old and `later` is 25 s ahead, so both are within the window.
        QCOMPARE(prunedAt(75), (Ends{recent, later}));
        // `recent` is now 181 s old, while `later` has passed from the future to 71 s old.
        QCOMPARE(prunedAt(171), (Ends{later}));
        QCOMPARE(prunedAt(280), (Ends{later}));  // 180 s old
        QCOMPARE(prunedAt(281), (Ends{}));
        QCOMPARE(rig.storage->saves, 0);
    }

    void pruneKeepsTheNewest128()
    {
        DemandRig rig;
        IncomingRealtimeCheckpoint bound{testSessionId(), {}, {}};
        // The rig's clock is left unset here, so the feed uses the real time and the ends must be
        // recent by that clock.
        const QString recent = QDateTime::currentDateTimeUtc().addSecs(-5).toString(Qt::ISODate);
        for (int i = 0; i < 130; ++i)
            bound.ends.push_back(IncomingRealtimeEnd{QString::number(i), "e", recent, std::nullopt});
        rig.feed->setCheckpoint(bound);
        // All 130 ends have the same time, so age removes none and only the limit acts. It cuts
        // from the front, which takes keys "0" and "1": the newest ends are the last in the list.
        rig.feed->pruneTerminalCache();
        const auto &ends = rig.feed->checkpoint()->ends;
        QCOMPARE(ends.size(), std::size_t(128));
        QCOMPARE(ends.front().key, QStringLiteral("2"));
        QCOMPARE(ends.back().key, QStringLiteral("129"));
    }

    void rememberEnds()
    {
        DemandRig rig;
        const QString recent = QDateTime::currentDateTimeUtc().addSecs(-5).toString(Qt::ISODate);
        const IncomingRealtimeEnd a{"ka", "ea", recent, QStringLiteral("la")};
        const IncomingRealtimeEnd b{"kb", "eb", recent, std::nullopt};
        rig.feed->setCheckpoint(IncomingRealtimeCheckpoint{testSessionId(), {}, {a, b}});

        // An end equal to a stored one changes nothing, so the call returns false and writes
        // nothing to storage, as does an empty list.
        QVERIFY(!rig.feed->rememberEnds({a}));
        QVERIFY(!rig.feed->rememberEnds({}));
        QCOMPARE(rig.storage->saves, 0);

        const IncomingRealtimeEnd a2{"ka", "ea-2", recent, std::nullopt};
        // The key is known but the event differs, so the old entry is removed and the new one goes
        // to the back. That place makes it the last to be cut by the limit of 128.
        QVERIFY(rig.feed->rememberEnds({a2}));
        QCOMPARE(rig.feed->checkpoint()->ends, (std::vector<IncomingRealtimeEnd>{b, a2}));
        QCOMPARE(rig.storage->saves, 1);

        const IncomingRealtimeEnd c1{"kc", "ec-1", recent, std::nullopt};
        const IncomingRealtimeEnd c2{"kc", "ec-2", recent, std::nullopt};
        // Two ends with one key in a single call: the later one wins and the list still holds one
        // entry per key.
        QVERIFY(rig.feed->rememberEnds({c1, c2}));
        QCOMPARE(rig.feed->checkpoint()->ends, (std::vector<IncomingRealtimeEnd>{b, a2, c2}));
        QCOMPARE(*rig.storage->stored, *rig.feed->checkpoint());
    }

    void checkpointStoredForm()
    {
        IncomingRealtimeCheckpoint c{"s1", {{"d1", IncomingRealtimeCursor{"e7", 42}}}, {}};
        c.ends.push_back(IncomingRealtimeEnd{"k1", "ev1", "2026-03-01T10:00:00.250Z", QStringLiteral("l1")});
        c.ends.push_back(IncomingRealtimeEnd{"k2", "ev2", "2026-03-01T10:00:00Z", std::nullopt});
        const QByteArray stored = c.encoded();
        // The exact bytes are fixed: compact JSON with members in alphabetical order, as Qt writes
        // objects, and no linkedKey member when there is none. The times remain as received, with
        // or without a fraction.
        QCOMPARE(stored, QByteArray(R"({"cursors":{"d1":{"epoch":"e7","sequence":42}},"ends":[)"
                                    R"({"eventId":"ev1","key":"k1","linkedKey":"l1","occurredAt":"2026-03-01T10:00:00.250Z"},)"
                                    R"({"eventId":"ev2","key":"k2","occurredAt":"2026-03-01T10:00:00Z"}],"sessionId":"s1"})"));
        QCOMPARE(IncomingRealtimeCheckpoint::decoded(stored), c);
    }

    void checkpointDecoding_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("decodes");
        // Members the decoder does not know are skipped, while the rows below show that the three
        // it needs must be there, even if empty.
        QTest::newRow("unknown member ignored") << QByteArray(R"({"sessionId":"s","cursors":{},"ends":[],"x":1})") << true;
        QTest::newRow("null linkedKey is absent")
            << QByteArray(R"({"sessionId":"s","cursors":{},"ends":[{"key":"k","eventId":"e","occurredAt":"t","linkedKey":null}]})")
            << true;
        QTest::newRow("no ends") << QByteArray(R"({"sessionId":"s","cursors":{}})") << false;
        QTest::newRow("no cursors") << QByteArray(R"({"sessionId":"s","ends":[]})") << false;
        QTest::newRow("no session") << QByteArray(R"({"cursors":{},"ends":[]})") << false;
        // A fraction is an error and is not rounded, since a shifted sequence would point to
        // another place in the stream.
        QTest::newRow("sequence not an integer")
            << QByteArray(R"({"sessionId":"s","cursors":{"d":{"epoch":"e","sequence":1.5}},"ends":[]})") << false;
        QTest::newRow("end without eventId")
            << QByteArray(R"({"sessionId":"s","cursors":{},"ends":[{"key":"k","occurredAt":"t"}]})") << false;
        QTest::newRow("not JSON") << QByteArray("{") << false;
    }

    void checkpointDecoding()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, decodes);
        bool decoded = false;
        try {
            const IncomingRealtimeCheckpoint c = IncomingRealtimeCheckpoint::decoded(stored);
            decoded = true;
            // The one row that decodes with an end has a null linkedKey, which has to come out as
            // absent and not as empty text.
            if (!c.ends.empty())
                QVERIFY(!c.ends.front().linkedKey);
        } catch (const json::DecodeError &) {
        }
        QCOMPARE(decoded, decodes);
    }

    void demandOffTheMainThreadStopsTheProcess()
    {
        // The thread check ends the whole process, so it has to happen in a child: this same
        // program, started with the flag that main() looks for.
        const ProcessEnd end =
            runToEnd(QCoreApplication::applicationFilePath(), {QStringLiteral("--watch-off-main-thread")}, 20000);
        QVERIFY(end.finished);
        // If watch() returned normally, main() would exit with 0 and this check would fail. The
        // message below then ties the stop to the thread check and not to some other crash.
        QVERIFY2(end.crashed, end.output.constData());
        QVERIFY2(end.output.contains("IncomingRealtime::watch called off the main thread"), end.output.constData());
    }

    void invalidForegroundScopeIsNone()
    {
        DemandRig rig;
        rig.feed->setForegroundScope(QStringLiteral("t1"), QStringLiteral("100"));
        // An invalid scope clears the one set before, so the feed does not go on with the old
        // extension. This differs from watch(), which keeps the earlier scope and logs a
        // rejection.
        rig.feed->setForegroundScope(std::nullopt, QStringLiteral("100"));
        QVERIFY(!rig.feed->foregroundScope());
        QVERIFY(rig.feed->feeds().empty());
        QVERIFY(rig.lines("incoming.realtime.watch-rejected").isEmpty());
    }
};

// With --watch-off-main-thread the program calls watch() from another thread (which must stop
// it); otherwise it runs the tests.
int main(int argc, char **argv)
{
    // Created before either branch, because timers and coroutines need its event loop and because
    // Qt takes the thread that creates it as the main one.
    QCoreApplication app(argc, argv);
    // Handled before QTest::qExec(), which would refuse an option it does not know.
    if (argc > 1 && QByteArray(argv[1]) == "--watch-off-main-thread") {
        DemandRig rig;
        std::thread other([&rig]() { rig.feed->watch(uuid::generate(), QStringLiteral("t1"), QStringLiteral("100")); });
        // Reached by the end only if watch() came back, in which case the exit code of 0 makes the
        // parent test fail.
        other.join();
        return 0;
    }
    TstRealtimeUnits tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_realtime_units.moc"
