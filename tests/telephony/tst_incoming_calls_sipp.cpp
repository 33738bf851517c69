// Incoming calls end to end: the real engine registered with kamailio, the coordinator with the
// call-system layer alerting through a notification server double on a private bus, INVITEs
// from sipp. An unannounced INVITE rings (one Notify) and keeps ringing past the engine's claim
// timer; declining it (a call request or the notification's "decline") answers it 486. A call
// announced through the intake before its INVITE takes that INVITE under its own id, or, once
// declined, has it refused.
#include "announced_call.h"
#include "coordinator_rig.h"
#include "kamailio_alice.h"

#include "engine/call_rig.h"

#include "audio/audio_devices.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "storage/memory_keychain_backend.h"
#include "support/keyring_fixture.h"
#include "support/notification_server_double.h"
#include "support/private_network.h"
#include "support/temp_env.h"
#include "support/test_pki.h"
#include "telephony/baresip_engine.h"
#include "telephony/timestamp.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace velmora;
using namespace velmora::telephony;
using namespace velmora::telephony::test;
using velmora::test::NotificationServerDouble;
using velmora::test::SippResult;
using velmora::test::sippLog;
using velmora::test::waitUntil;

namespace {

// The coordinator over the real engine, registered as alice; the engine offers INVITEs to the
// desktop incoming report with a live session.
struct IncomingWire {
    velmora::test::CallRig rig;  // kamailio and sipp; the adapter runs the engine
    // The coordinator is given this store's address, so the store is declared before it and is
    // destroyed after the wire lets go of the coordinator. The backend is in memory and leaves
    // nothing behind.
    storage::VelmoraKeychainStore keychain{QStringLiteral("velmora.test.incoming-wire"),
                                           std::make_shared<storage::MemoryKeychainBackend>()};
    QuietAudioSession session;
    std::shared_ptr<VelmoraCallCoordinator> coordinator;
    std::shared_ptr<BaresipEngine> adapter;
    VelmoraSipAccount account;

    // The steps depend on one another: kamailio first for its port, then a started coordinator,
    // then the adapter installed in it, and last the account. On failure the reason is in *error
    // and the wire is not usable.
    bool start(QString *error)
    {
        if (!rig.kamailio.start(error))
            return false;
        const QString trust = velmora::test::makeTempDir("trust");
        if (!QFile::copy(velmora::test::TestPki::shared().caFile, trust + "/VelmoraSipTrust.pem")) {
            *error = QStringLiteral("no trust file");
            return false;
        }
        VelmoraCallCoordinator::Fixed fixed;
        fixed.keychain = &keychain;
        // The notification is the one alert left on, without ringtone or sleep inhibition, so the
        // tests can count notifications to learn how often a call alerted.
        fixed.adjustProviderConfiguration = [](callsystem::ProviderConfiguration &configuration) {
            configuration.showsIncomingCallNotification = true;
            configuration.playsRingtone = false;
            configuration.inhibitsSleep = false;
        };
        coordinator = VelmoraCallCoordinator::make(fixed);
        // These three hooks are cleared between make() and start(), so the coordinator is already
        // without them when it starts.
        coordinator->injected.makeSignallingPathSource = nullptr;
        coordinator->injected.watchIncomingRealtime = nullptr;
        coordinator->injected.checkIncomingTerminal = nullptr;
        coordinator->start();

        BaresipEngine::Options options;
        options.audioModel = &audio::MacAudioDevices::fixture;
        options.report = liveSessionReport();
        adapter = BaresipEngine::create(ResourceBundle({trust}), session, options);
        // No account is handed over at installation. It comes through configure and register_
        // below, so registration runs through the coordinator's own requests.
        coordinator->install(adapter, std::nullopt);

        account = aliceAt(rig.kamailio.tlsPort(), rig.kamailio.domain());
        // The observer exists before configure is called, so a state posted early is not missed.
        // The wait below looks through the states collected so far, not just the latest one.
        Notifications registration(VelmoraCallCoordinator::registrationChangedNotification);
        // register_ runs only if configure gave no failure, since || stops at the first true
        // operand.
        if (runTask(coordinator->configure(account)).failure || runTask(coordinator->register_()).failure) {
            *error = QStringLiteral("configure or register failed");
            return false;
        }
        if (!waitUntil([&] { return registration.states().contains("registered"); }, 10000)) {
            *error = QStringLiteral("not registered: ") + registration.states().join(',');
            return false;
        }
        return true;
    }

    // The linked id in the header is what ties an INVITE to an announcement: the same string given
    // to announce() makes the two one call, while an id that was not announced makes a call of its
    // own. The caller checks for null and keeps the runner.
    std::unique_ptr<velmora::test::SippRunner> invite(const QString &linkedId, int timeoutMs = 20000)
    {
        return rig.startUac("uac_linked.xml",
                            {"hdrs", "X-Velmora-Linked-ID: " + linkedId, "from_user", "351210000001"}, timeoutMs);
    }

    QStringList liveCallIds()
    {
        QStringList ids;
        for (const QVariant &call : coordinator->activeCallSnapshots())
            ids << call.toMap().value("callId").toString();
        return ids;
    }

    // The whole trace of this wire is searched, so the result stays true once a 486 has gone out.
    // The trailing space in the prefix limits the match to the status line with exactly that code.
    bool sent486() const
    {
        for (const QString &message : rig.trace.allSent()) {
            if (message.startsWith(QLatin1String("SIP/2.0 486 ")))
                return true;
        }
        return false;
    }

    // What the push handler does with an announced call.
    VelmoraCallRecord announce(const QString &linkedId)
    {
        // The tenant id comes from the account, which start() fills in, so a call can be announced
        // only after a successful start.
        return announceIncomingCall(coordinator, linkedId, account.tenantId);
    }
};

// Waits, serving the event loop, for the final refusal sipp receives, then for sipp's end.
SippResult refusalOf(velmora::test::SippRunner &uac)
{
    // Any 4xx or 5xx status line ends the wait, not just a 486. Running out of the 20 s is not
    // reported from here; the callers judge by sipp's exit code and its FINAL lines.
    static const QRegularExpression refusal(QStringLiteral("SIP/2.0 [45][0-9][0-9] "));
    waitUntil([&] { return uac.messageLog().contains(refusal); }, 20000);
    return uac.wait();
}

// The lines of the incoming flows, without their category.
QStringList incomingLines(const log::Capture &capture)
{
    QStringList out;
    for (const QString &line : capture.lines()) {
        // The text after the first ": " is kept, so "telephony: incoming.report.submit" becomes
        // "incoming.report.submit"; a line without that separator gives an empty string and drops
        // out. Lines on notifications are left out, so that the remaining sequence can be compared
        // as a whole.
        const QString message = line.section(QStringLiteral(": "), 1);
        if (message.startsWith(QLatin1String("incoming.")) && !message.startsWith(QLatin1String("incoming.notification")))
            out << message;
    }
    return out;
}

}  // namespace

// The private bus and the notification server are shared by the tests, while each test makes its
// own IncomingWire and with it a new registration.
class TstIncomingCallsSipp : public QObject {
    Q_OBJECT

    velmora::test::KeyringFixture bus_;
    // Declared after the bus it is connected to, and so destroyed before it.
    NotificationServerDouble server_;

private slots:
    void initTestCase()
    {
        velmora::test::isolateUserDefaults();
        velmora::test::isolateDataHome();
        QString error;
        // The bus must be up first, since the notification server is started on its address. No
        // secret service is needed on it because the wire's keychain is kept in memory.
        QVERIFY2(bus_.start(velmora::test::KeyringFixture::Mode::NoSecretService, &error), qPrintable(error));
        QVERIFY2(server_.start(bus_.busAddress(), &error), qPrintable(error));
    }

    void init()
    {
        // The server double outlives the single test, and the tests count its notifications and
        // use index 0, so the lists must start empty.
        server_.notifications.clear();
        server_.closed.clear();
    }

    // The next init() clears the lists. Notification traffic still on its way is flushed before
    // that, so that it cannot be counted in the following test.
    void cleanup() { QVERIFY(NotificationServerDouble::flush()); }

    // An INVITE that no push announced rings as one call with one notification, stays past the
    // engine's 12 s claim timer, and is declined with 486.
    void unannouncedInviteRingsAndIsDeclined_data()
    {
        // The two columns are independent, but one row is enough for the long wait; the
        // notification row skips it and declines at once.
        QTest::addColumn<bool>("fromNotification");
        QTest::addColumn<bool>("pastTheClaimTimer");
        QTest::newRow("declined by a call request, after 12 s") << false << true;
        QTest::newRow("declined from the notification") << true << false;
    }

    void unannouncedInviteRingsAndIsDeclined()
    {
        QFETCH(bool, fromNotification);
        QFETCH(bool, pastTheClaimTimer);
        IncomingWire wire;
        QString error;
        QVERIFY2(wire.start(&error), qPrintable(error));
        log::Capture capture;
        Notifications calls(VelmoraCallCoordinator::callChangedNotification);

        // sipp gets 40 s instead of the default 20 s, because one row lets the call ring for 12.5
        // s before it is declined.
        auto uac = wire.invite("desk-linked-1", 40000);
        QVERIFY(uac);
        // The wait is for the last line of the sequence; the comparison after it then demands the
        // whole list in order, with nothing extra, for example no second report.
        QVERIFY2(waitUntil([&] { return incomingLines(capture).contains("incoming.signalling.ready"); }, 10000),
                 qPrintable(incomingLines(capture).join('\n')));
        QCOMPARE(incomingLines(capture),
                 QStringList({"incoming.report.submit", "incoming.report.accepted prepareMedia=true",
                              "incoming.signalling.prepare.start", "incoming.signalling.binding.ready",
                              "incoming.signalling.ready"}));
        QVERIFY(waitUntil([&] { return server_.notifications.size() == 1; }, 5000));
        const QStringList ids = wire.liveCallIds();
        QCOMPARE(ids.size(), 1);
        const QString callId = ids.first();

        if (pastTheClaimTimer) {
            // 12500 ms is half a second past the 12 s timer. By then sipp must not have been sent
            // a 480, and the live call must still be the same one.
            QTest::qWait(12500);
            QVERIFY(!uac->messageLog().contains("SIP/2.0 480"));
            QCOMPARE(wire.liveCallIds(), QStringList{callId});
        }

        // The elapsed time is only logged; the limit that is enforced is the 5 s wait for the 486.
        QElapsedTimer sinceDecline;
        sinceDecline.start();
        if (fromNotification) {
            // Index 0 is valid because the count was checked above, and the id is the one under
            // which the server double knows the notification.
            server_.invokeAction(server_.notifications[0].id, QStringLiteral("decline"));
        } else {
            // A null exception pointer means that the request succeeded. A failing QVERIFY in here
            // leaves the lambda, not the test function, but still marks the test as failed.
            wire.coordinator->requestEnd(callId, QStringLiteral("normal-clearing"), [](std::exception_ptr e) {
                QVERIFY(!e);
            });
        }
        // The 486 is first looked for among the messages this side sent, and then in what sipp
        // received, so a failure shows on which side it went missing.
        QVERIFY2(waitUntil([&] { return wire.sent486(); }, 5000), qPrintable(wire.rig.trace.allSent().join("\n---\n")));
        qInfo("486 sent %lld ms after the decline", static_cast<long long>(sinceDecline.elapsed()));
        const SippResult r = refusalOf(*uac);
        QVERIFY2(r.exitCode == 0, qPrintable(r.output.right(2000)));
        QCOMPARE(sippLog(r, "FINAL"), QStringList{"FINAL 486"});

        QVERIFY2(waitUntil([&] { return incomingLines(capture).filter("incoming.rejection.finished").size() == 1; }, 5000),
                 qPrintable(incomingLines(capture).join('\n')));
        const QStringList rejection = incomingLines(capture).filter("incoming.rejection.");
        // sipReady=true because the INVITE was already bound to the call when it was declined.
        // Exactly one start and one finish are expected.
        QCOMPARE(rejection, QStringList({"incoming.rejection.started sipReady=true",
                                         "incoming.rejection.finished reason=nativeEnded"}));
        QVERIFY(waitUntil([&] { return wire.liveCallIds().isEmpty(); }, 5000));
        QVERIFY(!calls.received.empty());
        // The last change posted must belong to this call and read "ended/rejected", state and
        // reason, so nothing may be posted for the call after its end.
        QCOMPARE(calls.received.back().value("callId").toString(), callId);
        QCOMPARE(calls.states().last(), QStringLiteral("ended/rejected"));
        QCOMPARE(server_.notifications.size(), std::size_t(1));
    }

    // With reception not allowed the INVITE is refused at once and nothing alerts.
    void receptionNotAllowed()
    {
        IncomingWire wire;
        QString error;
        QVERIFY2(wire.start(&error), qPrintable(error));
        // The hook is replaced after the wire has started and before the INVITE is sent, so it
        // applies to that INVITE.
        wire.coordinator->injected.receptionAllowed = [] { return false; };
        log::Capture capture;
        auto uac = wire.invite("desk-linked-2");
        QVERIFY(uac);
        const SippResult r = refusalOf(*uac);
        QVERIFY2(r.exitCode == 0, qPrintable(r.output.right(2000)));
        QCOMPARE(sippLog(r, "FINAL"), QStringList{"FINAL 486"});
        // An empty list proves something only once pending notification traffic has been
        // delivered, hence the flush before the check.
        QVERIFY(NotificationServerDouble::flush());
        QVERIFY(server_.notifications.empty());
        QVERIFY(wire.liveCallIds().isEmpty());
        // The filter covers both the submit and the accepted line: the INVITE is turned away
        // before a report is made.
        QVERIFY(incomingLines(capture).filter("incoming.report").isEmpty());
    }

    // A call announced through the intake (as the push handler does it) before its INVITE: the
    // INVITE that follows 2 s later is the same call, under the announced call id, with one
    // notification; declined before the INVITE, the INVITE is refused (486) and nothing new
    // rings or is posted.
    void announcedBeforeItsInvite_data()
    {
        QTest::addColumn<bool>("declinedFirst");
        QTest::newRow("rings under the announced id") << false;
        QTest::newRow("declined before the INVITE") << true;
    }

    void announcedBeforeItsInvite()
    {
        QFETCH(bool, declinedFirst);
        IncomingWire wire;
        QString error;
        QVERIFY2(wire.start(&error), qPrintable(error));
        log::Capture capture;
        Notifications calls(VelmoraCallCoordinator::callChangedNotification);

        // The record's call id is the one that the INVITE has to take over later. The notification
        // awaited next comes from the announcement alone, as no INVITE exists yet.
        const VelmoraCallRecord record = wire.announce(QStringLiteral("push-linked-1"));
        QVERIFY(waitUntil([&] { return server_.notifications.size() == 1; }, 5000));
        QVERIFY2(waitUntil([&] { return !incomingLines(capture).filter("incoming.report.accepted").isEmpty(); }, 5000),
                 qPrintable(incomingLines(capture).join('\n')));
        QCOMPARE(wire.liveCallIds(), QStringList{record.callId});

        if (declinedFirst) {
            // There is no INVITE to answer yet, so the decline ends the call locally; its 486 can
            // go out only when the INVITE arrives.
            wire.coordinator->requestEnd(record.callId, QStringLiteral("normal-clearing"), [](std::exception_ptr e) {
                QVERIFY(!e);
            });
            QVERIFY(waitUntil([&] { return calls.states().contains("ended/rejected"); }, 5000));
            QVERIFY(wire.liveCallIds().isEmpty());
        }
        // The posts are counted after the end of the declined call has been seen, so any growth
        // later would come from the INVITE.
        const int postsBefore = int(calls.received.size());
        QTest::qWait(2000);

        auto uac = wire.invite("push-linked-1");
        QVERIFY(uac);
        if (declinedFirst) {
            const SippResult r = refusalOf(*uac);
            QVERIFY2(r.exitCode == 0, qPrintable(r.output.right(2000)));
            QCOMPARE(sippLog(r, "FINAL"), QStringList{"FINAL 486"});
            QVERIFY2(waitUntil([&] { return !incomingLines(capture).filter("incoming.rejection.finished").isEmpty(); },
                               5000),
                     qPrintable(incomingLines(capture).join('\n')));
            // The decline came before there was an INVITE, hence sipReady=false, where declining a
            // ringing INVITE gives true. The rejection is finished once the late INVITE has been
            // dealt with.
            QCOMPARE(incomingLines(capture).filter("incoming.rejection."),
                     QStringList({"incoming.rejection.started sipReady=false",
                                  "incoming.rejection.finished reason=nativeEnded"}));
            // A short wait gives a stray post time to arrive. The number of posts must then be
            // unchanged, and the single notification and single submit are those of the
            // announcement.
            QTest::qWait(300);
            QCOMPARE(int(calls.received.size()), postsBefore);
            QVERIFY(wire.liveCallIds().isEmpty());
            QVERIFY(NotificationServerDouble::flush());
            QCOMPARE(server_.notifications.size(), std::size_t(1));
            QCOMPARE(incomingLines(capture).count("incoming.report.submit"), 1);
            return;
        }

        QVERIFY2(waitUntil([&] { return incomingLines(capture).contains("incoming.signalling.ready"); }, 10000),
                 qPrintable(incomingLines(capture).join('\n')));
        // one call, the announced one: the engine's events come under its id
        QCOMPARE(wire.liveCallIds(), QStringList{record.callId});
        QVERIFY(capture.lines().contains("telephony: sip.call.state=incoming cause=none"));
        QVERIFY(NotificationServerDouble::flush());
        // Still one notification and one submit: the INVITE joined the announced call and did not
        // alert a second time.
        QCOMPARE(server_.notifications.size(), std::size_t(1));
        QCOMPARE(incomingLines(capture).count("incoming.report.submit"), 1);
        // This covers the posts from before the INVITE as well as those after it, so neither the
        // announcement nor the engine's events may have brought in another id.
        for (const QVariantMap &post : calls.received)
            QCOMPARE(post.value("callId").toString(), record.callId);

        // No completion is passed here; the outcome is read from the 486 that sipp receives and
        // from the list of live calls becoming empty.
        wire.coordinator->requestEnd(record.callId, QStringLiteral("normal-clearing"), {});
        const SippResult r = refusalOf(*uac);
        QVERIFY2(r.exitCode == 0, qPrintable(r.output.right(2000)));
        QCOMPARE(sippLog(r, "FINAL"), QStringList{"FINAL 486"});
        QVERIFY(waitUntil([&] { return wire.liveCallIds().isEmpty(); }, 5000));
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstIncomingCallsSipp)
#include "tst_incoming_calls_sipp.moc"
