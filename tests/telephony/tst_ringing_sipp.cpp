// A ringing incoming call end to end: the real engine registered as alice with kamailio, an
// INVITE from sipp turned into a ringing call by the desktop incoming report, the call system's
// desktop alert on a notification double and its ringtone on a private PulseAudio server. The
// peer's CANCEL ends the call; an INVITE nobody answers is refused (486) at its ringing expiry,
// moved forward on an injected clock or at the real 60 s; an end the realtime feed learns for
// the call's scope cancels it within a poll.
#include "coordinator_rig.h"
#include "kamailio_alice.h"

#include "../realtime/realtime_wire_rig.h"
#include "engine/call_rig.h"

#include "audio/audio_devices.h"
#include "callsystem/call_observer.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "support/keyring_fixture.h"
#include "support/notification_server_double.h"
#include "support/private_network.h"
#include "support/temp_env.h"
#include "support/test_pki.h"
#include "telephony/baresip_engine.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

using namespace velmora;
using namespace velmora::telephony;
using namespace velmora::telephony::test;
using velmora::test::waitUntil;

namespace {

constexpr int kSippLimitMs = 90000;

// The coordinator over the real engine, registered as alice.
struct RingingWire {
    velmora::test::CallRig sip;  // kamailio, sipp and the sound server
    storage::VelmoraKeychainStore keychain{QStringLiteral("velmora.test.ringing-wire"),
                                           std::make_shared<storage::MemoryKeychainBackend>()};
    QuietAudioSession session;
    std::shared_ptr<VelmoraCallCoordinator> coordinator;
    std::shared_ptr<BaresipEngine> adapter;
    Notifications changes{VelmoraCallCoordinator::callChangedNotification};
    log::Capture capture;
    QStringList failures;  // the causes the ringing flows failed calls with

    // Makes the coordinator; `configure` adjusts its injected functions before it starts.
    bool start(QString *error, const std::function<void(VelmoraCallCoordinator &)> &configure = {})
    {
        if (!sip.kamailio.start(error) || !sip.pulse.start(error))
            return false;
        const QString trust = velmora::test::makeTempDir("trust");
        if (!QFile::copy(velmora::test::TestPki::shared().caFile, trust + "/VelmoraSipTrust.pem")) {
            *error = QStringLiteral("cannot copy the trust file");
            return false;
        }
        VelmoraCallCoordinator::Fixed fixed;
        fixed.keychain = &keychain;
        fixed.adjustProviderConfiguration = [](callsystem::ProviderConfiguration &configuration) {
            configuration.inhibitsSleep = false;  // no login manager here
        };
        coordinator = VelmoraCallCoordinator::make(fixed);
        VelmoraCallCoordinator &c = *coordinator;
        c.injected.makeSignallingPathSource = nullptr;
        c.injected.checkIncomingTerminal = nullptr;
        c.injected.watchIncomingRealtime = nullptr;
        c.injected.unwatchIncomingRealtime = nullptr;
        recordFailures();
        if (configure)
            configure(c);
        c.start();

        BaresipEngine::Options options;
        options.audioModel = &audio::MacAudioDevices::fixture;
        options.report = liveSessionReport();
        adapter = BaresipEngine::create(ResourceBundle({trust}), session, options);
        c.install(adapter, std::nullopt);
        Notifications registration(VelmoraCallCoordinator::registrationChangedNotification);
        if (runTask(c.configure(aliceAt(sip.kamailio.tlsPort(), sip.kamailio.domain()))).failure ||
            runTask(c.register_()).failure) {
            *error = QStringLiteral("configure or register failed");
            return false;
        }
        if (!waitUntil([&] { return registration.states().contains("registered"); }, 10000)) {
            *error = QStringLiteral("not registered: ") + registration.states().join(',');
            return false;
        }
        return true;
    }

    // Records the causes the ringing flows fail calls with; the call is failed as usual.
    void recordFailures()
    {
        VelmoraCallCoordinator *c = coordinator.get();
        c->incomingLifecycleFlows.failIncomingCall = [this, c](const VelmoraCallRecord &record, const QString &cause) {
            failures << cause;
            c->failIncomingCall(record, cause);
        };
    }

    // Waits for the reported call, whose signalling preparation binds its INVITE to it; the
    // engine then reports it "incoming" and its ringing starts.
    std::optional<VelmoraCallRecord> ringingCall()
    {
        if (!waitUntil([&] { return coordinator->activeCallSnapshots().size() == 1; }, 10000))
            return std::nullopt;
        const QString callId = coordinator->activeCallSnapshots().first().toMap().value("callId").toString();
        if (!waitUntil([&] { return hasLease(callId); }, 5000))
            return std::nullopt;
        return storedCall(*coordinator, callId);
    }

    bool hasLease(const QString &callId)
    {
        VelmoraCoordinatorLockGuard guard(coordinator->lock());
        return coordinator->incomingRingingLeases(guard.held()).count(callId) != 0;
    }

    // The sound server's sink inputs (the ringtone's stream while a call rings).
    int sinkInputs()
    {
        QString output;
        if (sip.pulse.pactl({"list", "short", "sink-inputs"}, &output) != 0)
            return -1;
        return int(output.split('\n', Qt::SkipEmptyParts).size());
    }

    QStringList lines(const QString &prefix) const
    {
        QStringList out;
        for (const QString &line : capture.linesStartingWith(prefix))
            out << line.section(": ", 1);
        return out;
    }

    QStringList changeLines() const
    {
        QStringList out;
        for (const QVariantMap &info : changes.received)
            out << info.value("state").toString() + '/' + info.value("cause").toString();
        return out;
    }
};

bool hasCallSystemCalls()
{
    return !callsystem::CallObserver().calls().empty();
}

}  // namespace

class TstRingingSipp : public QObject {
    Q_OBJECT

    velmora::test::KeyringFixture bus_;
    velmora::test::NotificationServerDouble alerts_;

    // The alert of the one ringing call was shown, and the ringtone plays.
    bool alerting(RingingWire &wire)
    {
        return waitUntil([&] { return alerts_.notifications.size() == 1 && wire.sinkInputs() == 1; }, 10000);
    }
    // The alert is closed and the ringtone stopped.
    bool alertGone(RingingWire &wire)
    {
        return waitUntil([&] { return alerts_.closed.size() == 1 && wire.sinkInputs() == 0; }, 5000) &&
               alerts_.closed[0] == alerts_.notifications[0].id;
    }

private slots:
    void initTestCase()
    {
        velmora::test::isolateUserDefaults();
        velmora::test::isolateDataHome();
        QString error;
        QVERIFY2(bus_.start(velmora::test::KeyringFixture::Mode::NoSecretService, &error), qPrintable(error));
        QVERIFY2(alerts_.start(bus_.busAddress(), &error), qPrintable(error));
    }

    void init()
    {
        alerts_.notifications.clear();
        alerts_.closed.clear();
    }

    void cleanup() { QVERIFY(velmora::test::NotificationServerDouble::flush()); }

    // The peer gives up while the call rings: the call ends (a remote end), the alert and the
    // ringtone go, and the call leaves the snapshots and the call system.
    void peerCancelEndsTheRingingCall()
    {
        RingingWire wire;
        QString error;
        QVERIFY2(wire.start(&error), qPrintable(error));
        auto uac = wire.sip.startUac("uac_cancels_ringing.xml", {"linked", "desk-linked-1", "from_user", "351210000001"});
        QVERIFY(uac);
        const std::optional<VelmoraCallRecord> record = wire.ringingCall();
        QVERIFY2(record, qPrintable(wire.sip.kamailio.log()));
        QVERIFY(alerting(wire));
        QVERIFY(hasCallSystemCalls());

        const velmora::test::SippResult r = uac->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(velmora::test::sippFailure(r)));
        QCOMPARE(velmora::test::sippLog(r, "CANCELLED"), QStringList{"CANCELLED"});
        QVERIFY(waitUntil([&] { return wire.coordinator->activeCallSnapshots().isEmpty(); }, 5000));
        QVERIFY(alertGone(wire));
        QVERIFY(!hasCallSystemCalls());
        QVERIFY(!wire.hasLease(record->callId));
        QCOMPARE(wire.changeLines().last().section('/', 0, 0), QStringLiteral("ended"));
        QVERIFY(wire.failures.isEmpty());
    }

    // Nobody answers: with the ringing clock moved past the expiry the lease's timer fails the
    // call; the peer gets 486, the alert and the ringtone go.
    void unansweredCallExpiresOnTheInjectedClock()
    {
        double offset = 0;
        std::vector<std::pair<double, WorkItem>> timers;
        RingingWire wire;
        QString error;
        QVERIFY2(wire.start(&error,
                            [&](VelmoraCallCoordinator &c) {
                                c.injected.ringingNow = [&offset] { return clock::uptimeSeconds() + offset; };
                                c.injected.scheduleRingingTimeout = [&timers](double seconds, WorkItem item) {
                                    timers.emplace_back(seconds, std::move(item));
                                };
                            }),
                 qPrintable(error));
        auto uac = wire.sip.startUac("uac_linked.xml", {"hdrs", "X-Velmora-Linked-ID: desk-linked-2", "from_user",
                                                        "351210000002"});
        QVERIFY(uac);
        const std::optional<VelmoraCallRecord> record = wire.ringingCall();
        QVERIFY2(record, qPrintable(wire.sip.kamailio.log()));
        QVERIFY(alerting(wire));
        QCOMPARE(timers.size(), std::size_t(1));
        // The expiry is 60 s after the INVITE came in.
        QVERIFY2(timers[0].first > 50 && timers[0].first <= 60, qPrintable(QString::number(timers[0].first)));

        offset = 61;
        timers[0].second.perform();
        const velmora::test::SippResult r = uac->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(velmora::test::sippFailure(r)));
        QCOMPARE(velmora::test::sippLog(r, "FINAL"), QStringList{"FINAL 486"});
        QCOMPARE(wire.lines("incoming.ringing.lease-ended"),
                 QStringList{"incoming.ringing.lease-ended reason=deadline"});
        QCOMPARE(wire.failures, QStringList{"incoming-ringing-expired"});
        QVERIFY(wire.changeLines().contains("failed/incoming-ringing-expired"));
        QVERIFY(alertGone(wire));
        QVERIFY(wire.coordinator->activeCallSnapshots().isEmpty());
    }

    // The same on the real clock: the 486 comes 60 s after the INVITE.
    void unansweredCallExpiresAfterSixtySeconds()
    {
        RingingWire wire;
        QString error;
        QVERIFY2(wire.start(&error), qPrintable(error));
        QElapsedTimer sinceInvite;
        sinceInvite.start();
        auto uac = wire.sip.startUac(
            "uac_linked.xml", {"hdrs", "X-Velmora-Linked-ID: desk-linked-3", "from_user", "351210000003"}, kSippLimitMs);
        QVERIFY(uac);
        QVERIFY2(wire.ringingCall(), qPrintable(wire.sip.kamailio.log()));
        // The lease's timer runs on the event loop, which the wait keeps turning.
        QVERIFY(waitUntil([&] { return uac->messageLog().contains("SIP/2.0 486 Busy Here"); }, 70000));
        const qint64 refusedAfter = sinceInvite.elapsed();
        const velmora::test::SippResult r = uac->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(velmora::test::sippFailure(r)));
        QCOMPARE(velmora::test::sippLog(r, "FINAL"), QStringList{"FINAL 486"});
        qInfo("486 %lld ms after the INVITE", static_cast<long long>(refusedAfter));
        QVERIFY2(refusedAfter >= 59000 && refusedAfter <= 62000, qPrintable(QString::number(refusedAfter)));
        QCOMPARE(wire.failures, QStringList{"incoming-ringing-expired"});
    }

    // An end of the call that the realtime feed receives for the call's scope: the poll finds
    // it within one interval, the call is cancelled and its INVITE refused.
    void realtimeEndCancelsTheRingingCall()
    {
        velmora::test::Rig realtime;  // the service and WebSocket doubles on 127.0.0.1:443
        realtime::IncomingRealtime &feed = *realtime.feed;
        const auto scope = realtime::IncomingRealtimeScope::make(QStringLiteral("tenant-1"), QStringLiteral("201"));
        QVERIFY(scope);
        QString subscriptionKey;
        realtime.onSubscribe = [&realtime, &subscriptionKey](int connection, const QJsonObject &replace, int index) {
            if (index != 0)
                return;
            subscriptionKey = velmora::test::Rig::keyIn(replace, QStringLiteral("201"));
            realtime.realtime->send(connection, velmora::test::frameOf(QJsonObject{
                                                    {"type", "subscription.ready"},
                                                    {"subscriptionKey", subscriptionKey},
                                                    {"tenantId", "tenant-1"},
                                                    {"mode", "snapshot"},
                                                    {"cursor", QJsonObject{{"epoch", "e1"}, {"sequence", 0}}}}));
            realtime.realtime->send(connection, velmora::test::frameOf(QJsonObject{{"type", "telephony.snapshot"},
                                                                                   {"subscriptionKey", subscriptionKey},
                                                                                   {"tenantId", "tenant-1"},
                                                                                   {"epoch", "e1"},
                                                                                   {"sequence", 1},
                                                                                   {"calls", QJsonArray{}}}));
        };
        feed.setForeground(false);

        int asked = 0;
        RingingWire wire;
        QString error;
        QVERIFY2(wire.start(&error,
                            [&](VelmoraCallCoordinator &c) {
                                c.injected.checkIncomingTerminal = [&feed, &asked](VelmoraIncomingCallIdentity identity,
                                                                                   QString extension) {
                                    ++asked;
                                    return feed.incomingAttemptEvidence(identity, extension);
                                };
                                c.injected.watchIncomingRealtime = [&feed](const VelmoraIncomingCallIdentity &identity,
                                                                           const QString &extension, const QUuid &id) {
                                    feed.watch(id, identity.tenantId, extension);
                                };
                                c.injected.unwatchIncomingRealtime = [&feed](const QUuid &id) { feed.unwatch(id); };
                            }),
                 qPrintable(error));
        auto uac = wire.sip.startUac("uac_linked.xml", {"hdrs", "X-Velmora-Linked-ID: desk-linked-4", "from_user",
                                                        "351210000004"});
        QVERIFY(uac);
        const std::optional<VelmoraCallRecord> record = wire.ringingCall();
        QVERIFY2(record, qPrintable(wire.sip.kamailio.log()));
        QVERIFY(alerting(wire));
        QCOMPARE(feed.watches().size(), std::size_t(1));
        QVERIFY(waitUntil([&] { return feed.feeds().count(*scope) && feed.feeds().at(*scope).bootstrapped; }, 5000));
        // The poll asks, and finds nothing yet.
        QVERIFY(waitUntil([&] { return asked >= 1; }, 3000));
        QVERIFY(wire.coordinator->activeCallSnapshots().size() == 1);

        const QString endedAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
        const QJsonObject call{{"tenantId", "tenant-1"},
                               {"phase", "ended"},
                               {"canonicalCallId", record->callId},
                               {"id", record->callId},
                               {"linkedId", "desk-linked-4"},
                               {"audience", QJsonObject{{"extensionIds", QJsonArray{"tenant-1-201"}}}},
                               {"timestamps", QJsonObject{{"endedAt", endedAt}}},
                               {"version", 3}};
        QElapsedTimer sinceEnd;
        sinceEnd.start();
        realtime.realtime->send(0, velmora::test::frameOf(QJsonObject{{"type", "telephony.call.upsert"},
                                                                      {"subscriptionKey", subscriptionKey},
                                                                      {"tenantId", "tenant-1"},
                                                                      {"epoch", "e1"},
                                                                      {"sequence", 2},
                                                                      {"callId", record->callId},
                                                                      {"eventId", "ev-ringing-ended"},
                                                                      {"call", call}}));
        QVERIFY(waitUntil([&] { return wire.coordinator->activeCallSnapshots().isEmpty(); }, 5000));
        const qint64 cancelledAfter = sinceEnd.elapsed();
        QVERIFY2(cancelledAfter <= 2500, qPrintable(QString::number(cancelledAfter)));

        const velmora::test::SippResult r = uac->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(velmora::test::sippFailure(r)));
        QCOMPARE(velmora::test::sippLog(r, "FINAL"), QStringList{"FINAL 486"});
        const QString proof = QStringLiteral("realtime-end:") + realtime::IncomingRealtime::digestKey({"ev-ringing-ended"});
        QCOMPARE(wire.lines("incoming.lifecycle.terminal-confirmed"),
                 QStringList{"incoming.lifecycle.terminal-confirmed source=events state=ended proof=" + proof});
        QCOMPARE(wire.lines("incoming.cancel.requested"), QStringList{"incoming.cancel.requested cause=ended"});
        QCOMPARE(wire.lines("incoming.cancel.removing"), QStringList{"incoming.cancel.removing state=incoming"});
        QCOMPARE(wire.changeLines().last(), QStringLiteral("ended/ended"));
        QVERIFY(alertGone(wire));
        QVERIFY(!hasCallSystemCalls());
        QVERIFY(feed.watches().empty());
        QVERIFY(wire.failures.isEmpty());
    }
};

VELMORA_PRIVATE_NETWORK_TEST_MAIN(TstRingingSipp)
#include "tst_ringing_sipp.moc"
