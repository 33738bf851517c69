// Pushes over the whole stack, in a network namespace of their own: the push service attached to
// the coordinator, the real engine registered as alice with kamailio, INVITEs from sipp, the
// Secret Service and a desktop notification server on a private bus. A notification before
// its INVITE (then answered, or signed out), a VoIP push held until its INVITE (and failed
// without one), a "cancelled" event for a ringing pushed call, an INVITE before its push, an
// unreadable VoIP push, and disabling registration.
#include "push_coordinator.h"
#include "push_rig.h"

#include "../telephony/kamailio_alice.h"
#include "../telephony/stored_calls.h"
#include "../telephony/telephony_fakes.h"

#include "engine/call_rig.h"

#include "audio/audio_devices.h"
#include "callsystem/actions.h"
#include "callsystem/call_observer.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/user_defaults.h"
#include "push/device_availability.h"
#include "storage/secret_service_backend.h"
#include "storage/session_vault.h"
#include "support/keyring_fixture.h"
#include "support/notification_server_double.h"
#include "support/private_network.h"
#include "support/temp_env.h"
#include "support/test_pki.h"
#include "telephony/baresip_engine.h"
#include "telephony/coordinator/call_coordinator.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QTest>

using namespace velmora;
using namespace velmora::push;
using namespace velmora::telephony;
using velmora::test::NotificationServerDouble;
using velmora::test::SippRunner;

namespace {

const QString kReceived = QString::fromLatin1(VelmoraPushService::pushReceivedName);

QVariantMap incomingEvent(const QString &eventId, const QString &callId, const QString &linkedId)
{
    return {{"schemaVersion", "1"},       {"eventId", eventId},         {"type", "incoming"},
            {"callId", callId},           {"linkedId", linkedId},       {"tenantId", "tenant-1"},
            {"extension", "201"},         {"callerNumber", "+351210000001"},
            {"occurredAt", "2026-01-01T10:00:00.250Z"}};
}

// Whether the task ended with an exception.
template<typename T>
QCoro::Task<bool> failureOf(QCoro::Task<T> task)
{
    bool failed = false;
    try {
        co_await std::move(task);
    } catch (...) {
        failed = true;
    }
    co_return failed;
}

// Kamailio and sipp, the coordinator over the real engine registered as alice, and the push
// service attached to it with a signed-in session.
struct StackRig {
    velmora::test::CallRig sip;  // kamailio and sipp only; the adapter runs the engine
    UserDefaults defaults{velmora::test::makeTempDir("defaults") + "/defaults.conf"};
    storage::VelmoraKeychainStore store{storage::VelmoraKeychainStore::defaultService,
                                        std::make_shared<storage::SecretServiceBackend>(), defaults};
    VelmoraDeviceAvailability availability{&defaults, store};
    telephony::test::QuietAudioSession audioSession;  // outlives the adapter
    std::shared_ptr<VelmoraCallCoordinator> coordinator;
    std::shared_ptr<BaresipEngine> adapter;
    std::shared_ptr<VelmoraPushService> service;
    std::shared_ptr<velmora::test::FakePushApplication> application =
        std::make_shared<velmora::test::FakePushApplication>();
    QStringList diagnostics;  // "code callId"
    log::Capture capture;

    // `withSound`: a private sound server too, for a call that is answered.
    bool start(QString *error, bool withSound = false)
    {
        if (!sip.kamailio.start(error) || (withSound && !sip.pulse.start(error)))
            return false;
        // The first-run reset and the session come before the account: the reset empties the store.
        if (!store.resetOnFirstRun()) {
            *error = "first-run reset failed";
            return false;
        }
        storage::KeychainSessionVault(store, defaults).save(velmora::test::PushRig::sessionOf("device-test"));

        coordinator = velmora::test::makePushTestCoordinator(store, true);
        coordinator->start();

        const QString trust = velmora::test::makeTempDir("trust");
        if (!QFile::copy(velmora::test::TestPki::shared().caFile, trust + "/VelmoraSipTrust.pem")) {
            *error = "trust store not copied";
            return false;
        }
        BaresipEngine::Options options;
        options.audioModel = &audio::MacAudioDevices::fixture;
        options.report = telephony::test::liveSessionReport();
        adapter = BaresipEngine::create(ResourceBundle({trust}), audioSession, options);
        coordinator->install(adapter, std::nullopt);

        service = VelmoraPushService::make({&store, &defaults, &availability});
        service->attachCoordinator(coordinator);
        service->application = application;
        service->scheduleAfter = [](std::chrono::milliseconds, std::function<void()>) {};  // no 12 s waiter
        service->recordDiagnostic = [this](const QString &code, const QString &, const MobileDiagnosticEventFields &f) {
            diagnostics << code + ' ' + f.callID.value_or("-");
        };
        service->enableRegistration([](QList<VelmoraPushTokenRecord>, std::exception_ptr) {});

        const VelmoraSipAccount account = telephony::test::aliceAt(sip.kamailio.tlsPort(), sip.kamailio.domain());
        if (QCoro::waitFor(failureOf(coordinator->configure(account))) ||
            QCoro::waitFor(failureOf(coordinator->register_()))) {
            *error = "configure or register failed";
            return false;
        }
        const bool registered = velmora::test::waitUntil(
            [&] { return coordinator->registrationState().first == QLatin1String("registered"); }, 10000);
        if (!registered)
            *error = "not registered: " + sip.kamailio.log().right(2000);
        return registered;
    }

    std::unique_ptr<SippRunner> invite(const QString &linkedId)
    {
        return sip.startUac("uac_linked.xml", {"hdrs", "X-Velmora-Linked-ID: " + linkedId, "from_user", "351210000001"});
    }
    QStringList callIds()
    {
        QStringList ids;
        for (const QVariant &call : coordinator->activeCallSnapshots())
            ids << call.toMap().value("callId").toString() + ' ' + call.toMap().value("state").toString();
        return ids;
    }
    // Ends every call (486 to ringing INVITEs) and unregisters.
    bool signOut() { return !QCoro::waitFor(failureOf(coordinator->logout())); }
    // Lines of the telephony log, in order, among `wanted`.
    QStringList linesAmong(const QStringList &wanted) const
    {
        QStringList out;
        for (const QString &line : capture.lines()) {
            for (const QString &w : wanted) {
                if (line.contains(": " + w))
                    out << w;
            }
        }
        return out;
    }
};

// Notifications of the server that show the call of `number`.
int notifiesFor(const NotificationServerDouble &server, const QString &text)
{
    int count = 0;
    for (const auto &n : server.notifications)
        count += (n.summary.contains(text) || n.body.contains(text)) ? 1 : 0;
    return count;
}

}  // namespace

class TstPushSipp : public QObject {
    Q_OBJECT

    velmora::test::KeyringFixture keyring_;
    NotificationServerDouble server_;

private slots:
    void initTestCase()
    {
        velmora::test::isolateUserDefaults();
        velmora::test::isolateDataHome();
        QString error;
        QVERIFY2(keyring_.start(velmora::test::KeyringFixture::Mode::Unlocked, &error), qPrintable(error));
        QVERIFY2(server_.start(keyring_.busAddress(), &error), qPrintable(error));
    }

    void init()
    {
        server_.notifications.clear();
        server_.closed.clear();
    }
    void cleanup() { QVERIFY(NotificationServerDouble::flush()); }

    // A notification presented before its INVITE: reported and shown once, bound to the INVITE
    // that carries its linked id when that comes a second later, announced after the preparation;
    // then answered (the call comes up), or ended by signing out (486).
    void notificationBeforeItsInvite_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::newRow("then signed out") << false;
        QTest::newRow("then answered") << true;
    }
    void notificationBeforeItsInvite()
    {
        QFETCH(bool, answered);
        StackRig rig;
        QString error;
        QVERIFY2(rig.start(&error, answered), qPrintable(error));
        velmora::test::PostRecorder received(kReceived);
        std::optional<int> presented;
        rig.service->willPresent(incomingEvent("ev-1", "push-c1", "L-1"), [&](int options) { presented = options; });

        QVERIFY(QTest::qWaitFor([&] { return notifiesFor(server_, "+351210000001") == 1; }, 5000));
        QCOMPARE(rig.diagnostics, QStringList{"push.received push-c1"});
        QCOMPARE(rig.capture.linesStartingWith("incoming.report.submit").size(), 1);
        QCOMPARE(rig.callIds(), QStringList{"push-c1 incoming"});
        QTest::qWait(1000);
        QVERIFY(received.posts.empty());  // the preparation waits for the INVITE
        QVERIFY(!presented);

        auto uac = rig.invite("L-1");
        QVERIFY(uac);
        QVERIFY2(QTest::qWaitFor([&] { return presented.has_value(); }, 10000), qPrintable(rig.capture.lines().join('\n')));
        QCOMPARE(*presented, 26);
        QCOMPARE(received.posts.size(), std::size_t(1));
        QCOMPARE(received.posts.front().userInfo.value("callId").toString(), QString("push-c1"));
        QCOMPARE(rig.linesAmong({"incoming.report.submit", "incoming.signalling.ready"}),
                 (QStringList{"incoming.report.submit", "incoming.signalling.ready"}));
        QCOMPARE(rig.callIds().size(), 1);  // the INVITE is the pushed call, not a second one
        QVERIFY(rig.callIds().front().startsWith("push-c1 "));
        QCOMPARE(notifiesFor(server_, "+351210000001"), 1);

        if (answered) {
            std::optional<QString> outcome;
            rig.coordinator->requestTransaction(
                std::make_shared<callsystem::AnswerCallAction>(telephony::test::storedCall(*rig.coordinator, "push-c1")->uuid),
                [&](std::exception_ptr e) { outcome = e ? QStringLiteral("failed") : QStringLiteral("none"); });
            QVERIFY2(QTest::qWaitFor([&] { return rig.callIds() == QStringList{"push-c1 active"}; }, 10000),
                     qPrintable(rig.callIds().join(',') + '\n' + rig.capture.lines().join('\n')));
            QVERIFY(QTest::qWaitFor([&] { return outcome.has_value(); }, 5000));
            QCOMPARE(*outcome, QStringLiteral("none"));
            QVERIFY(QTest::qWaitFor([&] { return !rig.sip.trace.received("ACK").isEmpty(); }, 5000));
        }
        QVERIFY(rig.signOut());
        const velmora::test::SippResult r = uac->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(r.output.right(2000)));
        if (answered)
            QCOMPARE(velmora::test::sippLog(r, "ANSWERED"), QStringList{"ANSWERED"});
        else
            QCOMPARE(velmora::test::sippLog(r, "FINAL"), QStringList{"FINAL 486"});
    }

    // A "cancelled" event for a pushed call that rings under its INVITE: the call ends as a
    // remote end (a post "ended" with "cancelled"), leaves the call system, its alert closes,
    // its INVITE is refused, and the event counts as handled.
    void cancelledEventEndsTheRingingCall()
    {
        StackRig rig;
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        velmora::test::PostRecorder changes(QString::fromLatin1(VelmoraCallCoordinator::callChangedNotification));
        std::optional<int> presented;
        rig.service->willPresent(incomingEvent("ev-6", "push-c6", "L-6"), [&](int options) { presented = options; });
        QVERIFY(QTest::qWaitFor([&] { return notifiesFor(server_, "+351210000001") == 1; }, 5000));
        auto uac = rig.invite("L-6");
        QVERIFY(uac);
        QVERIFY2(QTest::qWaitFor([&] { return presented.has_value(); }, 10000), qPrintable(rig.capture.lines().join('\n')));
        QCOMPARE(rig.callIds(), QStringList{"push-c6 incoming"});

        QVariantMap cancelled = incomingEvent("ev-7", "push-c6", "L-6");
        cancelled.insert("type", "cancelled");
        std::optional<bool> handled;
        rig.service->handlePush(cancelled, {}, [&](bool h) { handled = h; });
        QVERIFY(QTest::qWaitFor([&] { return handled.has_value(); }, 5000));
        QVERIFY(*handled);
        QVERIFY(QTest::qWaitFor([&] { return rig.callIds().isEmpty(); }, 5000));
        QVERIFY(!changes.posts.empty());
        QCOMPARE(changes.posts.back().userInfo.value("callId").toString(), QString("push-c6"));
        QCOMPARE(changes.posts.back().userInfo.value("state").toString(), QString("ended"));
        QCOMPARE(changes.posts.back().userInfo.value("cause").toString(), QString("cancelled"));
        QCOMPARE(rig.capture.linesStartingWith("incoming.cancel.requested"),
                 QStringList{"telephony: incoming.cancel.requested cause=cancelled"});
        QVERIFY(callsystem::CallObserver().calls().empty());
        QVERIFY(QTest::qWaitFor([&] { return !server_.closed.empty(); }, 5000));  // its alert is gone
        const velmora::test::SippResult r = uac->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(r.output.right(2000)));
        QCOMPARE(velmora::test::sippLog(r, "FINAL"), QStringList{"FINAL 486"});
    }

    // PushKit's completion of a reported VoIP push waits for the INVITE ("sip-ready" first).
    void voipPushCompletesAfterItsInvite()
    {
        StackRig rig;
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        int completions = 0;
        QStringList linesAtCompletion;
        rig.service->handleVoipPush(incomingEvent("ev-2", "push-c2", "L-2"), true, [&] {
            ++completions;
            linesAtCompletion = rig.capture.linesStartingWith("pushkit.completion.");
        });
        QVERIFY(QTest::qWaitFor([&] { return notifiesFor(server_, "+351210000001") == 1; }, 5000));
        QTest::qWait(500);
        QCOMPARE(completions, 0);

        auto uac = rig.invite("L-2");
        QVERIFY(uac);
        QVERIFY(QTest::qWaitFor([&] { return completions == 1; }, 10000));
        QCOMPARE(linesAtCompletion, QStringList{"telephony: pushkit.completion.sip-ready"});
        QCOMPARE(rig.application->taskNames, QStringList{"velmora.app.incoming-sip"});
        QVERIFY(rig.service->pendingStore().snapshot().pending.empty());

        QVERIFY(rig.signOut());
        const velmora::test::SippResult r = uac->wait();
        QCOMPARE(velmora::test::sippLog(r, "FINAL"), QStringList{"FINAL 486"});
        QCOMPARE(completions, 1);
    }

    // Without its INVITE the pushed call fails at its signalling deadline (brought near here).
    void voipPushWithoutInviteFailsAtTheDeadline()
    {
        StackRig rig;
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        rig.coordinator->incomingSignallingTiming.now = [] { return clock::uptimeSeconds() + 27; };
        velmora::test::PostRecorder changes(QString::fromLatin1(VelmoraCallCoordinator::callChangedNotification));
        int completions = 0;
        rig.service->handleVoipPush(incomingEvent("ev-3", "push-c3", "L-3"), true, [&] { ++completions; });
        QVERIFY(QTest::qWaitFor([&] { return completions == 1; }, 15000));
        QVERIFY(rig.callIds().isEmpty());
        QVERIFY(!changes.posts.empty());
        QCOMPARE(changes.posts.back().userInfo.value("state").toString(), QString("failed"));
        QCOMPARE(changes.posts.back().userInfo.value("cause").toString(), QString("incoming-sip-setup-failed"));
        QVERIFY(rig.capture.linesStartingWith("pushkit.completion.").isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return !server_.closed.empty(); }, 5000));  // its alert is gone
    }

    // An INVITE that rings before its push: the push repeats that call and adds none.
    void inviteBeforeItsPush()
    {
        StackRig rig;
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        auto uac = rig.invite("L-4");
        QVERIFY(uac);
        QVERIFY(QTest::qWaitFor([&] { return rig.callIds().size() == 1; }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return notifiesFor(server_, "351210000001") == 1; }, 5000));
        const QString inviteCall = rig.callIds().front();
        const qsizetype reports = rig.capture.linesStartingWith("incoming.report.submit").size();

        std::optional<int> presented;
        rig.service->willPresent(incomingEvent("ev-4", "push-c4", "L-4"), [&](int options) { presented = options; });
        QVERIFY(QTest::qWaitFor([&] { return presented.has_value(); }, 5000));
        QTest::qWait(300);
        QCOMPARE(rig.callIds(), QStringList{inviteCall});
        QCOMPARE(rig.capture.linesStartingWith("incoming.report.submit").size(), reports);
        QCOMPARE(notifiesFor(server_, "351210000001"), 1);

        QVERIFY(rig.signOut());
        const velmora::test::SippResult r = uac->wait();
        QCOMPARE(velmora::test::sippLog(r, "FINAL"), QStringList{"FINAL 486"});
    }

    void unreadableVoipPushIsThePlaceholder()
    {
        StackRig rig;
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        QVariantMap info = incomingEvent("ev-5", "push-c5", "L-5");
        info.insert("schemaVersion", "2");
        int completions = 0;
        rig.service->handleVoipPush(info, true, [&] { ++completions; });
        QVERIFY(QTest::qWaitFor([&] { return completions == 1; }, 5000));
        QCOMPARE(rig.capture.linesStartingWith("pushkit.rejected.report"),
                 QStringList{"telephony: pushkit.rejected.report cause=invalid-payload"});
        QVERIFY(QTest::qWaitFor([&] { return notifiesFor(server_, "Velmora.") == 1; }, 5000));
        QVERIFY(QTest::qWaitFor([&] { return server_.closed.size() == 1; }, 5000));
        QVERIFY(rig.callIds().isEmpty());
    }

    // Disabling push registration signs the coordinator out: kamailio sees the binding removed.
    void disableUnregisters()
    {
        StackRig rig;
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        bool done = false;
        std::exception_ptr failure;
        rig.service->disableRegistration([&](std::exception_ptr e) {
            done = true;
            failure = e;
        });
        QVERIFY(QTest::qWaitFor([&] { return done; }, 10000));
        QVERIFY(!failure);
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const QStringList sent = rig.sip.trace.sent(QStringLiteral("REGISTER"));
                         return !sent.isEmpty() && sent.last().contains(";expires=0") &&
                                rig.sip.kamailio.log().count("REGISTERED sip:alice@velmora.test") == 2;
                     },
                     5000),
                 qPrintable(rig.sip.trace.sent(QStringLiteral("REGISTER")).join('\n')));
        QCOMPARE(rig.coordinator->registrationState().first, QString("disconnected"));
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstPushSipp)
#include "tst_push_sipp.moc"
