// The realtime checkpoint in gnome-keyring on a private session bus: the item's stored form,
// a later run resuming from it, another session's checkpoint left alone, a record without
// "ends" replaced, nothing left after reset, a locked collection that never holds up the main
// thread, the saves of one turn written once, and a burst of cursors written as few saves.
#include "realtime_rig.h"

#include "api/models/url_error.h"
#include "platform/user_defaults.h"
#include "realtime/realtime_checkpoint_keychain.h"
#include "storage/keychain_store.h"
#include "storage/secret_service_backend.h"
#include "support/child_process.h"
#include "support/keyring_fixture.h"
#include "support/temp_env.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTimer>

#include <cstdio>

using namespace velmora;
using namespace velmora::realtime;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

// The service and account under which the store writes and secret-tool looks things up. Sharing
// them makes both sides work on the same item.
const QString kService = QString::fromLatin1(storage::VelmoraKeychainStore::defaultService);
const QString kAccount = QString::fromLatin1(IncomingRealtimeKeychain::account);

// Answers the authenticate message, then holds the connection until it is closed.
class ScriptedSocket final : public IncomingRealtimeSocket {
public:
    // Keeps the messages in order: the authenticate message is at index 0 and the first
    // subscription set at index 1, which firstSubscription() relies on.
    QCoro::Task<void> send(QJsonObject message) override
    {
        sent.append(message);
        co_return;
    }
    QCoro::Task<QByteArray> receive() override
    {
        if (!answered) {
            answered = true;
            co_return QByteArray(R"({"type":"authenticated","protocol":"velmora.realtime.v1"})");
        }
        // The local copy keeps the task alive in the coroutine frame, even if the socket is
        // released while receive() is suspended.
        std::shared_ptr<RealtimeTask> wait = closed;
        // An hour is far longer than a test, so in practice close() ends the pause by cancelling
        // the task. Either way receive() finishes with an exception and never with a second
        // message.
        co_await pause(wait, std::chrono::hours(1));
        throw api::URLError(api::URLError::Code::cancelled);
    }
    void close() override { closed->cancel(); }

    QList<QJsonObject> sent;
    bool answered = false;
    std::shared_ptr<RealtimeTask> closed = std::make_shared<RealtimeTask>();
};

// One "run" of the application: a keychain store over the Secret Service, the checkpoint store
// over it, and a feed whose tickets are issued for `sessionId` and whose sockets are scripted.
struct Run {
    // The defaults are held by the caller and must outlive the run. The session id is copied into
    // the ticket lambda, so a caller's temporary is fine.
    explicit Run(UserDefaults &defaults, const QString &sessionId = testSessionId())
        : store(std::make_unique<storage::VelmoraKeychainStore>(
              kService, std::make_shared<storage::SecretServiceBackend>(), defaults)),
          keychain(std::make_shared<IncomingRealtimeKeychain>(*store))
    {
        IncomingRealtime::Settings settings;
        settings.recordUnavailable = [](const QString &) {};
        settings.endpoint.baseURL = QUrl(QStringLiteral("https://127.0.0.1"));
        // The retry delay given below is 3600 s times 1,000,000,000, an hour in nanoseconds. A
        // test therefore stays on its first socket, the one that firstSubscription() reads.
        feed = std::make_unique<IncomingRealtime>(
            [sessionId](CancellationToken) { return ticket(sessionId); },
            [this](const QNetworkRequest &) -> std::shared_ptr<IncomingRealtimeSocket> {
                auto socket = std::make_shared<ScriptedSocket>();
                sockets.append(socket);
                return socket;
            },
            keychain, []() { return QDateTime::currentDateTimeUtc(); }, [](const IncomingRealtimeScope &) {},
            [](std::int64_t) { return std::uint64_t(3600) * 1000000000ULL; }, settings);
    }

    ~Run()
    {
        // The order matters. With the feed gone no new cursor or end can be saved, then drain()
        // gives the queued writes up to 5 s while the keychain and its store still exist.
        feed.reset();
        keychain->drain(5s);
        settle(50);
    }

    // The session id is taken by value so that it lives in the coroutine frame, not in the lambda
    // that made the call.
    static QCoro::Task<std::pair<api::IncomingRealtimeTicket, QString>> ticket(QString sessionId)
    {
        co_return std::make_pair(validTicket(), sessionId);
    }

    // Starts a pass for t1/100 and waits for its first subscription set.
    QJsonObject firstSubscription()
    {
        feed->setForegroundScope(QStringLiteral("t1"), QStringLiteral("100"));
        // Two sent messages mean that the authentication was answered and the subscription set
        // followed. After 5 s without them the result is an empty object, so callers check
        // isEmpty() first.
        if (!QTest::qWaitFor([this]() { return !sockets.isEmpty() && sockets.first()->sent.size() >= 2; }, 5000))
            return {};
        return sockets.first()->sent.at(1);
    }

    // Declared before the keychain, which is built from a reference to it: members are created in
    // this order and destroyed in reverse, so the store outlives its user.
    std::unique_ptr<storage::VelmoraKeychainStore> store;
    std::shared_ptr<IncomingRealtimeKeychain> keychain;
    std::unique_ptr<IncomingRealtime> feed;
    QList<std::shared_ptr<ScriptedSocket>> sockets;
};

// The same scope as firstSubscription() subscribes to, so cursors advanced with it belong to the
// running feed.
IncomingRealtimeScope scopeT1()
{
    return *IncomingRealtimeScope::make(QStringLiteral("t1"), QStringLiteral("100"));
}

}  // namespace

class TstRealtimeKeychain : public QObject {
    Q_OBJECT

    KeyringFixture keyring_;
    // Created in initTestCase(), once the defaults are isolated, and then shared by the runs of
    // this process.
    std::unique_ptr<UserDefaults> defaults_;

    // The item's data as secret-tool reads it, or nothing.
    std::optional<QByteArray> item() const
    {
        QByteArray out;
        // Any exit code but 0 counts as no item, so a failed lookup and a missing item look the
        // same to the tests.
        if (keyring_.secretTool({"lookup", "service", kService, "account", kAccount}, &out) != 0)
            return std::nullopt;
        return out;
    }

    void storeByHand(const QByteArray &data)
    {
        // Uses the same attributes as item(), so a feed finds this data as its own item. A failing
        // QCOMPARE leaves just this helper; the calling test goes on, although it is already
        // marked as failed.
        QCOMPARE(keyring_.secretTool({"store", "--label=checkpoint", "service", kService, "account", kAccount}, nullptr,
                                     data),
                 0);
    }

private slots:
    void initTestCase()
    {
        // Comes first, so that neither the keyring fixture nor a store can touch the user's real
        // settings.
        isolateUserDefaults();
        QString error;
        QVERIFY2(keyring_.start(KeyringFixture::Mode::Unlocked, &error), qPrintable(error));
        defaults_ = std::make_unique<UserDefaults>(makeTempDir("velmora-defaults") + "/Velmora.conf");
    }

    // Runs before each test function and each data row, so none of them sees an item left by the
    // one before. The exit code is ignored because there may be nothing to clear.
    void init() { keyring_.secretTool({"clear", "service", kService, "account", kAccount}); }

    void itemHoldsTheStoredFormAndALaterRunResumes()
    {
        // Taken from the real clock, as the feed drops ends that are too old. Five seconds leave
        // ample time for the child process to load them as well.
        const QString recent = QDateTime::currentDateTimeUtc().addSecs(-5).toString(Qt::ISODateWithMs);
        {
            // The inner scope ends this run before the item is read and before the later process
            // starts, so two runs never share the keyring here.
            Run run(*defaults_);
            const QJsonObject first = run.firstSubscription();
            QVERIFY(!first.isEmpty());
            QVERIFY(!first.value("items").toArray().at(0).toObject().contains("resumeAfter"));
            run.feed->advanceCursor(IncomingRealtimeCursor{"e7", 42}, scopeT1());
            // One end with a linkedKey and one without, so that both stored shapes can be compared
            // below.
            QVERIFY(run.feed->rememberEnds({IncomingRealtimeEnd{"k1", "ev1", recent, QStringLiteral("l1")},
                                            IncomingRealtimeEnd{"k2", "ev2", recent, std::nullopt}}));
            QVERIFY(run.keychain->drain(5s));
        }
        const std::optional<QByteArray> stored = item();
        QVERIFY(stored);
        const QJsonObject object = QJsonDocument::fromJson(*stored).object();
        // keys() returns the names sorted, hence this order. The exact comparison also fails if a
        // further field appears in the stored form.
        QCOMPARE(object.keys(), (QStringList{"cursors", "ends", "sessionId"}));
        QCOMPARE(object.value("sessionId").toString(), testSessionId());
        const QString digest = IncomingRealtime::digestKey({"t1", "100"});
        QCOMPARE(object.value("cursors").toObject(),
                 (QJsonObject{{digest, QJsonObject{{"epoch", "e7"}, {"sequence", 42}}}}));
        const QJsonArray ends = object.value("ends").toArray();
        QCOMPARE(ends.size(), 2);
        QCOMPARE(ends.at(0).toObject(),
                 (QJsonObject{{"key", "k1"}, {"eventId", "ev1"}, {"occurredAt", recent}, {"linkedKey", "l1"}}));
        // An end without a linkedKey omits the field altogether; a null value in its place would
        // fail this comparison.
        QCOMPARE(ends.at(1).toObject(), (QJsonObject{{"key", "k2"}, {"eventId", "ev2"}, {"occurredAt", recent}}));
        // The data is compact JSON on one line; the indented form would contain line breaks.
        QVERIFY(!stored->contains('\n'));

        // A later process of the same session resumes after the stored cursor.
        const ProcessEnd later = runToEnd(QCoreApplication::applicationFilePath(), {QStringLiteral("--later-run")}, 30000);
        // The child exits with 1 when it gets no subscription, so the code is checked along with
        // the crash flag. It opens a fresh defaults file, which leaves the keyring as the source
        // of the cursor compared below.
        QVERIFY2(later.finished && !later.crashed && later.code == 0, later.output.constData());
        QJsonObject resumed;
        for (const QByteArray &line : later.output.split('\n')) {
            // The output may hold other lines too, so this one is found by its prefix.
            // "subscription " is 13 characters long, and mid(13) is the JSON after it.
            if (line.startsWith("subscription "))
                resumed = QJsonDocument::fromJson(line.mid(13)).object();
        }
        QCOMPARE(resumed.value("type").toString(), QStringLiteral("subscriptions.replace"));
        QCOMPARE(resumed.value("items").toArray().at(0).toObject().value("resumeAfter").toObject(),
                 (QJsonObject{{"epoch", "e7"}, {"sequence", 42}}));
        QVERIFY(later.output.contains("ends 2"));
    }

    void anotherSessionsCheckpointIsLeftAlone()
    {
        // The cursor is for the very scope that the run subscribes to. If the session id were
        // ignored, the subscription would resume after e1/9, and the missing resumeAfter below
        // would fail the test.
        IncomingRealtimeCheckpoint other{"sess-other", {{IncomingRealtime::digestKey({"t1", "100"}), {"e1", 9}}}, {}};
        storeByHand(other.encoded());
        Run run(*defaults_);
        const QJsonObject first = run.firstSubscription();
        QVERIFY(!first.isEmpty());
        QVERIFY(!first.value("items").toArray().at(0).toObject().contains("resumeAfter"));
        QCOMPARE(run.feed->checkpoint()->sessionId, testSessionId());
        QVERIFY(run.feed->checkpoint()->cursors.empty());
        QVERIFY(run.keychain->drain(5s));
        // The bytes are unchanged after a drain: starting under a new session does not write by
        // itself, so the other session's item stays as it was.
        QCOMPARE(item(), std::optional<QByteArray>(other.encoded()));
    }

    void recordWithoutEndsIsReplacedAtTheFirstSave()
    {
        const QByteArray broken = R"({"sessionId":"sess-rt-1","cursors":{}})";
        storeByHand(broken);
        Run run(*defaults_);
        QVERIFY(!run.firstSubscription().isEmpty());
        QVERIFY(run.feed->checkpoint()->ends.empty());
        QVERIFY(run.keychain->drain(5s));
        // Loading the incomplete record does not repair it. The item keeps its old bytes until the
        // cursor below causes the first save.
        QCOMPARE(item(), std::optional<QByteArray>(broken));
        run.feed->advanceCursor(IncomingRealtimeCursor{"e2", 3}, scopeT1());
        QVERIFY(run.keychain->drain(5s));
        const IncomingRealtimeCheckpoint replaced = IncomingRealtimeCheckpoint::decoded(*item());
        // Compares the whole checkpoint, so the new item holds both the cursor and the empty list
        // of ends, and it can be decoded again.
        QCOMPARE(replaced, *run.feed->checkpoint());
    }

    void resetLeavesNoItem()
    {
        Run run(*defaults_);
        QVERIFY(!run.firstSubscription().isEmpty());
        // Not drained on purpose: the save must still be waiting when the reset adds its delete.
        run.feed->advanceCursor(IncomingRealtimeCursor{"e2", 3}, scopeT1());
        // The delete is queued behind the save: the save cannot bring the item back.
        run.feed->reset();
        QVERIFY(run.keychain->drain(5s));
        QCOMPARE(item(), std::nullopt);
    }

    void lockedCollectionNeverHoldsUpTheMainThread()
    {
        Run run(*defaults_);
        // The run has its subscription before the collection is locked, so what follows concerns
        // saving and not loading.
        QVERIFY(!run.firstSubscription().isEmpty());
        log::Capture capture;
        QString error;
        QVERIFY2(keyring_.lockDefaultCollection(&error), qPrintable(error));

        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        qint64 worst = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&]() {
            const qint64 at = clock.elapsed();
            // How far a tick came after its 10 ms interval. With the last tick at 100 ms and this
            // one at 135 ms, 135 - 100 - 10 makes the thread 25 ms late. The largest value is
            // kept.
            worst = std::max(worst, at - last - 10);
            last = at;
        });
        int sequence = 0;
        QTimer producer;
        producer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&producer, &QTimer::timeout, [&]() {
            // One cursor about every 2 ms, 200 in all, gives some 400 ms in which saves keep
            // arriving while the collection is locked. The sequence rises with each, so each one
            // changes the checkpoint.
            run.feed->advanceCursor(IncomingRealtimeCursor{"e3", ++sequence}, scopeT1());
            if (sequence == 200)
                producer.stop();
        });
        // Set again just before the timers start; otherwise the time spent connecting them would
        // count as a delay in the first tick.
        last = clock.elapsed();
        ticker.start(10);
        producer.start(2);
        QTRY_COMPARE_WITH_TIMEOUT(sequence, 200, 10000);
        // A stall shows only at the tick after it. These extra 50 ms let the ticker record one
        // that happens around the last cursors.
        QTest::qWait(50);
        ticker.stop();
        QVERIFY2(worst <= 50, qPrintable(QStringLiteral("the main thread fell %1 ms behind").arg(worst)));
        QVERIFY(run.keychain->drain(10s));
        // Two hundred cursors leave a single line, so the failure is reported once and not for
        // each cursor.
        QCOMPARE(feedLines(capture, "incoming.realtime.checkpoint.save-failed"),
                 (QStringList{"incoming.realtime.checkpoint.save-failed status=-25308"}));

        QVERIFY2(keyring_.restartKeyring(&error), qPrintable(error));
        // A newer cursor after the keyring is back shows that the earlier failure did not stop
        // later saves. Its sequence of 201 tells it apart from the 200 sent while locked.
        run.feed->advanceCursor(IncomingRealtimeCursor{"e3", 201}, scopeT1());
        QVERIFY(run.keychain->drain(10s));
        const std::optional<QByteArray> stored = item();
        QVERIFY(stored);
        QCOMPARE(IncomingRealtimeCheckpoint::decoded(*stored).cursors.at(IncomingRealtime::digestKey({"t1", "100"})),
                 (IncomingRealtimeCursor{"e3", 201}));
    }

    // Without anyone draining, the turn's saves reach the keychain as one write once the event
    // loop runs again.
    void savesOfOneTurnAreOneWrite()
    {
        Run run(*defaults_);
        QVERIFY(!run.firstSubscription().isEmpty());
        // Writes out whatever is still queued, so that the count taken next covers finished work
        // and the difference belongs to the two cursors below.
        QVERIFY(run.keychain->drain(5s));
        const int before = run.keychain->writes();
        run.feed->advanceCursor(IncomingRealtimeCursor{"e5", 1}, scopeT1());
        run.feed->advanceCursor(IncomingRealtimeCursor{"e5", 2}, scopeT1());
        // Advancing a cursor only queues a save. Nothing has returned to the event loop yet, so
        // the count must not have moved.
        QCOMPARE(run.keychain->writes(), before);
        QTRY_COMPARE_WITH_TIMEOUT(run.keychain->writes(), before + 1, 5000);
        // The item is polled as well as the count, and it must hold the second cursor. Testing
        // item() first keeps decoded() from being called on a missing one.
        QTRY_VERIFY_WITH_TIMEOUT(item() && IncomingRealtimeCheckpoint::decoded(*item()).cursors.at(
                                               IncomingRealtime::digestKey({"t1", "100"})) ==
                                           (IncomingRealtimeCursor{"e5", 2}),
                                 5000);
        // Gives a second write the time to show up; without this wait the count could look right
        // merely because it was read early.
        settle(100);
        QCOMPARE(run.keychain->writes(), before + 1);
    }

    // Two saves of one turn, the second one changing a part of the first: the keychain gets the
    // second whole, in one write.
    void newestSaveOfATurnIsWritten_data()
    {
        QTest::addColumn<IncomingRealtimeCheckpoint>("first");
        QTest::addColumn<IncomingRealtimeCheckpoint>("second");
        // Fixed times are fine here: the saves go straight to the keychain, with no feed to drop
        // old ends.
        const IncomingRealtimeEnd a{"ka", "ea", "2026-06-01T12:00:00Z", QStringLiteral("la")};
        const IncomingRealtimeEnd b{"kb", "eb", "2026-06-01T12:00:01Z", std::nullopt};
        const IncomingRealtimeEnd c{"kc", "ec", "2026-06-01T12:00:02Z", std::nullopt};
        const std::map<QString, IncomingRealtimeCursor> one{{"d1", {"e1", 1}}};
        const std::map<QString, IncomingRealtimeCursor> two{{"d1", {"e1", 2}}, {"d2", {"e9", 7}}};
        const IncomingRealtimeCheckpoint first{"s1", one, {a, b}};
        // Two equal saves must also end in one write, with the item present.
        QTest::newRow("same") << first << first;
        QTest::newRow("a cursor") << first << IncomingRealtimeCheckpoint{"s1", two, {a, b}};
        QTest::newRow("an end more") << first << IncomingRealtimeCheckpoint{"s1", one, {a, b, c}};
        // The first end is removed and the last one kept, so a stored form that could only grow
        // would be caught here.
        QTest::newRow("an end less") << first << IncomingRealtimeCheckpoint{"s1", one, {b}};
        QTest::newRow("no ends") << first << IncomingRealtimeCheckpoint{"s1", one, {}};
        QTest::newRow("everything") << first << IncomingRealtimeCheckpoint{"s2", two, {c}};
    }

    void newestSaveOfATurnIsWritten()
    {
        QFETCH(IncomingRealtimeCheckpoint, first);
        QFETCH(IncomingRealtimeCheckpoint, second);
        // No feed takes part: the two saves are the only ones this keychain gets. That is why its
        // total count, and not a difference, can be compared with 1.
        storage::VelmoraKeychainStore store(kService, std::make_shared<storage::SecretServiceBackend>(), *defaults_);
        IncomingRealtimeKeychain keychain(store);
        keychain.save(first);
        keychain.save(second);
        QVERIFY(keychain.drain(5s));
        QCOMPARE(keychain.writes(), 1);
        QVERIFY(item());
        QCOMPARE(IncomingRealtimeCheckpoint::decoded(*item()), second);
    }

    void burstOfCursorsMakesFewWrites()
    {
        Run run(*defaults_);
        QVERIFY(!run.firstSubscription().isEmpty());
        const int before = run.keychain->writes();
        // The loop never returns to the event loop, so all 1000 saves fall into one turn and can
        // be merged.
        for (int i = 1; i <= 1000; ++i)
            run.feed->advanceCursor(IncomingRealtimeCursor{"e4", i}, scopeT1());
        QVERIFY(run.keychain->drain(10s));
        const int writes = run.keychain->writes() - before;
        qInfo("1000 accepted cursors, %d keychain writes", writes);
        // At least one write shows that the burst was saved at all, and at most 100 allows one
        // write for ten cursors. The comparison below makes sure that merging did not lose the
        // last cursor.
        QVERIFY2(writes >= 1 && writes <= 100, qPrintable(QString::number(writes)));
        QCOMPARE(IncomingRealtimeCheckpoint::decoded(*item()).cursors.at(IncomingRealtime::digestKey({"t1", "100"})),
                 (IncomingRealtimeCursor{"e4", 1000}));
    }
};

// With --later-run the program is a later run of the application on the keyring of the
// parent test: it prints its first subscription set and the number of ends it loaded.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "--later-run") {
        isolateUserDefaults();
        // A defaults file of its own, so nothing reaches this process from the parent through
        // settings; the checkpoint has to come from the keyring.
        UserDefaults defaults(makeTempDir("velmora-defaults") + "/Velmora.conf");
        Run run(defaults);
        const QJsonObject first = run.firstSubscription();
        if (first.isEmpty())
            return 1;
        // The compact form keeps the JSON on one line, as the parent splits the output at line
        // breaks and reads the rest of the line after the prefix.
        std::printf("subscription %s\nends %d\n", QJsonDocument(first).toJson(QJsonDocument::Compact).constData(),
                    static_cast<int>(run.feed->checkpoint()->ends.size()));
        // Sends the lines out before the run is torn down, which may take seconds while it drains
        // the keychain.
        std::fflush(stdout);
        return 0;
    }
    TstRealtimeKeychain tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_realtime_keychain.moc"
