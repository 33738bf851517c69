// Answering on the wire: an INVITE from sipp through kamailio, turned into a ringing call by
// the desktop incoming report, answered through the call-system layer (a requested answer, or
// the alert's "answer" action on the notification double), with the real engine adapter and a
// private sound server; a call announced ahead of its INVITE and answered before the INVITE
// comes; an answered call held and resumed; a peer that never acknowledges the 200; a caller
// who cancels while the answer waits.
#include "announced_call.h"
#include "call_flows_rig.h"
#include "coordinator_rig.h"
#include "kamailio_alice.h"

#include "engine/call_rig.h"
#include "engine/media/call_audio.h"
#include "engine/velmora_baresip.h"

#include "audio/audio_devices.h"
#include "platform/log.h"
#include "support/keyring_fixture.h"
#include "support/notification_server_double.h"
#include "support/private_network.h"
#include "support/pulse_fixture.h"
#include "support/temp_env.h"
#include "support/test_pki.h"
#include "telephony/baresip_engine.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace velmora;
using namespace velmora::telephony;
using namespace velmora::telephony::test;
using velmora::test::SippResult;
using velmora::test::SippRunner;

namespace {

QStringList telephonyLines(const log::Capture &capture)
{
    QStringList lines;
    for (const QString &line : capture.lines()) {
        if (line.startsWith("telephony: "))
            lines << line.mid(11);
    }
    return lines;
}

int indexStarting(const QStringList &lines, const QString &prefix, int from = 0)
{
    for (int i = from; i < lines.size(); ++i) {
        if (lines[i].startsWith(prefix))
            return i;
    }
    return -1;
}

// The first of `steps` (line prefixes) that the lines do not hold in this order, with the
// lines; empty when all are there in order.
QString missingStep(const QStringList &lines, const QStringList &steps)
{
    int at = 0;
    for (const QString &step : steps) {
        const int found = indexStarting(lines, step, at);
        if (found < 0)
            return step + " after line " + QString::number(at) + ":\n" + lines.join('\n');
        at = found;
    }
    return QString();
}

// kamailio, a sound server, the engine adapter under a coordinator with the real call-system
// layer, alice registered.
struct Stack {
    velmora::test::KamailioFixture kamailio;
    velmora::test::PulseFixture pulse;
    velmora::test::SipTrace trace;
    QuietAudioSession session;
    storage::VelmoraKeychainStore keychain{QStringLiteral("velmora.test.answer-sipp"),
                                           std::make_shared<storage::MemoryKeychainBackend>()};
    std::shared_ptr<VelmoraCallCoordinator> coordinator;
    struct velmora_baresip *engine = nullptr;  // the adapter's running engine

    bool start(QString *error, bool alerts = false)
    {
        if (!kamailio.start(error) || !pulse.start(error))
            return false;
        VelmoraCallCoordinator::Fixed fixed;
        fixed.keychain = &keychain;
        fixed.adjustProviderConfiguration = [alerts](callsystem::ProviderConfiguration &c) {
            c.showsIncomingCallNotification = alerts;
            c.playsRingtone = alerts;
            c.inhibitsSleep = false;
        };
        coordinator = VelmoraCallCoordinator::make(fixed);
        coordinator->injected.makeSignallingPathSource = nullptr;
        coordinator->start();

        const QString trust = velmora::test::makeTempDir("trust");
        QFile::copy(velmora::test::TestPki::shared().caFile, trust + "/VelmoraSipTrust.pem");
        BaresipEngine::Options options;
        options.audioModel = &audio::MacAudioDevices::fixture;
        options.report = liveSessionReport();
        options.start = [this](struct velmora_baresip **out, const char *caFile, velmora_baresip_call_event_h *callEvent,
                               velmora_baresip_registration_event_h *registrationEvent, void *context) {
            const int result = velmora_baresip_start(out, caFile, callEvent, registrationEvent, context);
            engine = result == 0 ? *out : nullptr;
            return result;
        };
        auto adapter = BaresipEngine::create(ResourceBundle({trust}), session, options);
        coordinator->install(adapter, std::nullopt);
        // as the phone does it: the account stored and applied, then registered
        if (runTask(coordinator->configure(aliceAt(kamailio.tlsPort(), kamailio.domain()))).failure ||
            runTask(coordinator->register_()).failure) {
            *error = "configure or register failed";
            return false;
        }
        if (!QTest::qWaitFor([&] { return coordinator->registrationState().first == "registered"; }, 15000)) {
            *error = "not registered";
            return false;
        }
        return true;
    }
    ~Stack()
    {
        coordinator.reset();
        trace.onCommandTaken = nullptr;
    }

    // A sipp UAC through kamailio with the linked id; its RTP echoed back to us.
    std::unique_ptr<SippRunner> call(const QString &scenario, const QString &linkedId)
    {
        auto runner = std::make_unique<SippRunner>();
        const QStringList args{QStringLiteral("127.0.0.1:%1").arg(kamailio.udpPort()),
                               "-i", "127.0.0.1", "-p", QString::number(velmora::test::freeSippPort(1)),
                               "-mi", "127.0.0.1", "-mp", QString::number(velmora::test::freeSippPort(4)),
                               "-rtp_echo", "-s", "alice", "-m", "1",
                               "-key", "hdrs", "X-Velmora-Linked-ID: " + linkedId,
                               "-key", "linked", linkedId, "-key", "from_user", "351210000009"};
        if (!runner->start(scenario, args, 40000))
            return nullptr;
        return runner;
    }

    // The id of the one call the coordinator shows, once there is one.
    QString ringingCallId()
    {
        QString id;
        (void)QTest::qWaitFor(
            [&] {
                const QVariantList calls = coordinator->activeCallSnapshots();
                if (calls.size() == 1)
                    id = calls.first().toMap().value("callId").toString();
                return !id.isEmpty();
            },
            10000);
        return id;
    }

    std::optional<VelmoraCallRecord> stored(const QString &callId) { return storedCall(*coordinator, callId); }

    // Ends the call here; the outcome of the request ("timeout" when none came in 10 s).
    QString end(const QString &callId)
    {
        Requester ended;
        coordinator->requestEnd(callId, QStringLiteral("normal-clearing"), ended.completion());
        if (!QTest::qWaitFor([&] { return ended.count() == 1; }, 10000))
            return QStringLiteral("timeout");
        return ended.last();
    }

    // The call's audio packets sent and received so far.
    std::pair<quint64, quint64> audioCounts(const QString &callId)
    {
        std::pair<quint64, quint64> counts{0, 0};
        velmora::test::onSipThread(trace, engine, [&] {
            ua::Call *call = velmora::test::callOf(engine, callId);
            const auto *audio = call ? dynamic_cast<const velmora::media::CallAudio *>(call->media()) : nullptr;
            if (audio)
                counts = {audio->stream().stats().audioSent, audio->stream().stats().audioReceived};
        });
        return counts;
    }

    // Whether the sound server plays the incoming-call ringtone now.
    bool ringtonePlaying() const
    {
        QString output;
        return pulse.pactl({"list", "sink-inputs"}, &output) == 0 && output.contains("phone-incoming-call");
    }

    // The responses we sent that start with `status`.
    QStringList sentResponses(const QString &status) const
    {
        QStringList out;
        for (const QString &message : trace.allSent()) {
            if (message.startsWith(status))
                out << message;
        }
        return out;
    }
};

}  // namespace

class TstAnswerSipp : public QObject {
    Q_OBJECT

    velmora::test::KeyringFixture bus_;
    velmora::test::NotificationServerDouble notifications_;

private slots:
    void initTestCase()
    {
        isolateTestFolders();
        diagnosticEvents();
        QString error;
        QVERIFY2(bus_.start(velmora::test::KeyringFixture::Mode::NoSecretService, &error), qPrintable(error));
        QVERIFY2(notifications_.start(bus_.busAddress(), &error), qPrintable(error));
    }

    // Answered by a requested action or by the alert's "answer": 200 with SDP, the peer's ACK,
    // the steps in order, the call up with its audio both ways, the alert closed and the
    // ringtone stopped.
    void answers_data()
    {
        QTest::addColumn<QString>("by");
        QTest::newRow("requested answer") << "request";
        QTest::newRow("the alert's answer") << "alert";
    }
    void answers()
    {
        QFETCH(QString, by);
        Stack stack;
        QString error;
        QVERIFY2(stack.start(&error, true), qPrintable(error));
        notifications_.notifications.clear();
        notifications_.closed.clear();
        log::Capture capture;
        const QString linked = "answer-linked-" + by;
        auto uac = stack.call("uac_linked.xml", linked);
        QVERIFY(uac);
        const QString callId = stack.ringingCallId();
        QVERIFY2(!callId.isEmpty(), qPrintable(stack.kamailio.log()));
        // the call's own preparation binds the INVITE to it
        QTRY_VERIFY_WITH_TIMEOUT(telephonyLines(capture).contains("incoming.signalling.ready"), 10000);
        QVERIFY(telephonyLines(capture).contains("sip.call.state=incoming cause=none"));
        QTRY_COMPARE_WITH_TIMEOUT(int(notifications_.notifications.size()), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(stack.ringtonePlaying(), 10000);

        Requester requester;
        if (by == "request") {
            stack.coordinator->requestTransaction(
                std::make_shared<callsystem::AnswerCallAction>(stack.stored(callId)->uuid), requester.completion());
        } else {
            notifications_.invokeAction(notifications_.notifications[0].id, QStringLiteral("answer"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(stack.stored(callId) && stack.stored(callId)->state == "active", 10000);
        if (by == "request") {
            QTRY_COMPARE_WITH_TIMEOUT(requester.count(), 1, 5000);
            QCOMPARE(requester.last(), QStringLiteral("none"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(telephonyLines(capture).contains("callkit.audio.activation.ready"), 10000);

        const QStringList lines = telephonyLines(capture);
        // The command's completion and the call's state come from different threads: the call
        // goes up after the answer was submitted, in no order with the command's acceptance.
        QString missing = missingStep(lines, {"callkit.answer.perform", "callkit.answer.sip-ready", "callkit.answer.submit.start",
                                 "callkit.answer.sip-command.accepted", "callkit.answer.fulfilled",
                                 "callkit.audio.activation.ready"});
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        missing = missingStep(lines, {"callkit.answer.submit.start", "sip.call.state=active"});
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        const QStringList ok = stack.sentResponses("SIP/2.0 200 OK");
        QVERIFY2(!ok.isEmpty() && ok.first().contains("m=audio "), qPrintable(stack.trace.allSent().join("\n----\n")));
        QTRY_VERIFY_WITH_TIMEOUT(!stack.trace.received("ACK").isEmpty(), 5000);
        QCOMPARE(stack.coordinator->systemCallSurface().calls().size(), size_t(1));
        QVERIFY(stack.coordinator->systemCallSurface().calls()[0].hasConnected);
        QTRY_VERIFY_WITH_TIMEOUT(!notifications_.closed.empty(), 5000);
        QCOMPARE(notifications_.closed.front(), notifications_.notifications[0].id);
        QTest::qWait(1700);  // longer than a round of the ringtone
        QVERIFY(!stack.ringtonePlaying());

        // audio both ways: ours reaches sipp, which echoes it back
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const auto counts = stack.audioCounts(callId);
                         return counts.first > 10 && counts.second > 10;
                     },
                     10000),
                 qPrintable(QStringLiteral("sent %1 received %2")
                                .arg(stack.audioCounts(callId).first)
                                .arg(stack.audioCounts(callId).second)));

        QCOMPARE(stack.end(callId), QStringLiteral("none"));
        QTRY_VERIFY_WITH_TIMEOUT(!stack.trace.sent("BYE").isEmpty(), 5000);
        const SippResult r = uac->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(velmora::test::sippFailure(r)));
        QCOMPARE(velmora::test::sippLog(r, "ANSWERED"), QStringList{"ANSWERED"});
    }

    // A call admitted and reported ahead of its INVITE (the push path) and answered at once:
    // the answer waits for the INVITE, which comes 2 s later and is claimed under the announced
    // call id; the one call is then answered and comes up.
    void answersACallAnnouncedBeforeItsInvite()
    {
        Stack stack;
        QString error;
        QVERIFY2(stack.start(&error, true), qPrintable(error));
        notifications_.notifications.clear();
        notifications_.closed.clear();
        log::Capture capture;
        Observed changes(VelmoraCallCoordinator::callChangedNotification);
        const QString linked = QStringLiteral("answer-push-linked");
        const VelmoraCallRecord record =
            announceIncomingCall(stack.coordinator, linked, aliceAt(0, QString()).tenantId);
        QTRY_VERIFY_WITH_TIMEOUT(telephonyLines(capture).contains("incoming.report.accepted prepareMedia=true"), 5000);

        Requester requester;
        stack.coordinator->requestTransaction(std::make_shared<callsystem::AnswerCallAction>(record.uuid),
                                              requester.completion());
        QTRY_VERIFY_WITH_TIMEOUT(telephonyLines(capture).contains("callkit.answer.queue.accepted"), 5000);
        QTest::qWait(2000);
        QCOMPARE(requester.count(), 0);
        QVERIFY(stack.sentResponses("SIP/2.0 200 OK").isEmpty());

        auto uac = stack.call("uac_linked.xml", linked);
        QVERIFY(uac);
        QTRY_VERIFY_WITH_TIMEOUT(stack.stored(record.callId) && stack.stored(record.callId)->state == "active", 10000);
        QTRY_COMPARE_WITH_TIMEOUT(requester.count(), 1, 5000);
        QCOMPARE(requester.last(), QStringLiteral("none"));

        const QStringList lines = telephonyLines(capture);
        QString missing = missingStep(lines, {"callkit.answer.perform", "callkit.answer.queued-awaiting-invite",
                                 "sip.call.state=incoming", "callkit.answer.submit.start",
                                 "callkit.answer.sip-command.accepted", "callkit.answer.fulfilled"});
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        missing = missingStep(lines, {"callkit.answer.submit.start", "sip.call.state=active"});
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        QTRY_VERIFY_WITH_TIMEOUT(telephonyLines(capture).contains("incoming.signalling.ready"), 5000);
        // once answered the call never shows as incoming again (its INVITE may be claimed twice)
        QStringList states;
        for (const QVariantMap &change : changes.received) {
            if (change.value("callId").toString() == record.callId)
                states << change.value("state").toString();
        }
        const int answered = int(states.indexOf(QRegularExpression("ringing|active")));
        QVERIFY2(answered >= 0 && !states.mid(answered).contains("incoming"), qPrintable(states.join(',')));
        // one call, the announced one, and one alert for it
        const QVariantList calls = stack.coordinator->activeCallSnapshots();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().toMap().value("callId").toString(), record.callId);
        QCOMPARE(lines.count("incoming.report.submit"), 1);
        QVERIFY(velmora::test::NotificationServerDouble::flush());
        QCOMPARE(notifications_.notifications.size(), std::size_t(1));
        const QStringList ok = stack.sentResponses("SIP/2.0 200 OK");
        QVERIFY2(!ok.isEmpty() && ok.first().contains("m=audio "), qPrintable(stack.trace.allSent().join("\n----\n")));
        QTRY_VERIFY_WITH_TIMEOUT(!stack.trace.received("ACK").isEmpty(), 5000);

        QCOMPARE(stack.end(record.callId), QStringLiteral("none"));
        const SippResult r = uac->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(velmora::test::sippFailure(r)));
        QCOMPARE(velmora::test::sippLog(r, "ANSWERED"), QStringList{"ANSWERED"});
    }

    // An answered incoming call is held and resumed like any other: our re-INVITEs offer
    // sendonly, then sendrecv; the call shows held with its media, then active again.
    void answeredCallIsHeldAndResumed()
    {
        Stack stack;
        QString error;
        QVERIFY2(stack.start(&error), qPrintable(error));
        log::Capture capture;
        auto uac = stack.call("uac_answered_holds.xml", "answer-held");
        QVERIFY(uac);
        const QString callId = stack.ringingCallId();
        QVERIFY(!callId.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(telephonyLines(capture).contains("incoming.signalling.ready"), 10000);
        Requester answer;
        stack.coordinator->requestTransaction(std::make_shared<callsystem::AnswerCallAction>(stack.stored(callId)->uuid),
                                              answer.completion());
        QTRY_VERIFY_WITH_TIMEOUT(stack.stored(callId) && stack.stored(callId)->state == "active", 10000);
        QTRY_COMPARE_WITH_TIMEOUT(answer.count(), 1, 5000);
        QCOMPARE(answer.last(), QStringLiteral("none"));

        Requester hold;
        stack.coordinator->requestHold(callId, true, hold.completion());
        QTRY_COMPARE_WITH_TIMEOUT(hold.count(), 1, 10000);
        QCOMPARE(hold.last(), QStringLiteral("none"));
        const VelmoraCallRecord held = *stack.stored(callId);
        QCOMPARE(held.state, QStringLiteral("held"));
        QVERIFY(held.locallyHeld && held.holdMediaReady);

        Requester resume;
        stack.coordinator->requestHold(callId, false, resume.completion());
        QTRY_COMPARE_WITH_TIMEOUT(resume.count(), 1, 10000);
        QCOMPARE(resume.last(), QStringLiteral("none"));
        const VelmoraCallRecord resumed = *stack.stored(callId);
        QCOMPARE(resumed.state, QStringLiteral("active"));
        QVERIFY(!resumed.locallyHeld && resumed.holdMediaReady);

        QCOMPARE(stack.end(callId), QStringLiteral("none"));
        const SippResult r = uac->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(velmora::test::sippFailure(r)));
        QVERIFY2(r.output.contains("HOLD OFFER a=sendonly") && r.output.contains("RESUME OFFER a=sendrecv"),
                 qPrintable(r.output));
    }

    // A peer that never acknowledges the 200: ten seconds later the answer is given up and the
    // engine ends the dialog.
    void unacknowledgedAnswer()
    {
        Stack stack;
        QString error;
        QVERIFY2(stack.start(&error), qPrintable(error));
        log::Capture capture;
        Observed changes(VelmoraCallCoordinator::callChangedNotification);
        auto uac = stack.call("uac_never_acks.xml", "answer-no-ack");
        QVERIFY(uac);
        const QString callId = stack.ringingCallId();
        QVERIFY(!callId.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(telephonyLines(capture).contains("sip.call.state=incoming cause=none"), 10000);
        Requester requester;
        stack.coordinator->requestTransaction(std::make_shared<callsystem::AnswerCallAction>(stack.stored(callId)->uuid),
                                              requester.completion());
        QTRY_VERIFY_WITH_TIMEOUT(!stack.sentResponses("SIP/2.0 200 OK").isEmpty(), 10000);
        QElapsedTimer sinceOk;
        sinceOk.start();
        QTRY_COMPARE_WITH_TIMEOUT(requester.count(), 1, 5000);
        QCOMPARE(requester.last(), QStringLiteral("none"));  // fulfilled once the engine took the command

        QTRY_VERIFY_WITH_TIMEOUT(telephonyLines(capture).contains("callkit.answer.confirmation-timeout"), 15000);
        const qint64 after = sinceOk.elapsed();
        QVERIFY2(after > 8500 && after < 12000, qPrintable(QString::number(after)));
        QTRY_VERIFY_WITH_TIMEOUT(!stack.stored(callId), 5000);
        bool failed = false;
        for (const QVariantMap &change : changes.received) {
            if (change.value("callId").toString() == callId && change.value("state").toString() == "failed")
                failed = change.value("cause").toString() == "answer-confirmation-timeout";
        }
        QVERIFY(failed);
        // the callee's BYE waits for the end of the 200's transaction (32 s without an ACK)
        QTRY_VERIFY_WITH_TIMEOUT(!stack.trace.sent("BYE").isEmpty(), 35000);
        const SippResult r = uac->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(velmora::test::sippFailure(r)));
    }

    // The caller cancels while the answer waits (here at its terminal check): the action fails
    // with callNotFound and nothing is answered.
    void callerCancelsWhileTheAnswerWaits()
    {
        Stack stack;
        QString error;
        QVERIFY2(stack.start(&error), qPrintable(error));
        stack.coordinator->injected.checkIncomingTerminal =
            [](VelmoraIncomingCallIdentity, QString) -> QCoro::Task<std::optional<VelmoraIncomingAttemptEvidence>> {
            QTimer slow;
            slow.start(3000);
            co_await qCoro(slow).waitForTimeout();
            co_return std::nullopt;
        };
        auto uac = stack.call("uac_cancels_later.xml", "answer-cancelled");
        QVERIFY(uac);
        const QString callId = stack.ringingCallId();
        QVERIFY(!callId.isEmpty());
        Requester requester;
        stack.coordinator->requestTransaction(std::make_shared<callsystem::AnswerCallAction>(stack.stored(callId)->uuid),
                                              requester.completion());
        QTRY_COMPARE_WITH_TIMEOUT(requester.count(), 1, 10000);
        QCOMPARE(requester.last(), QStringLiteral("callNotFound"));
        const SippResult r = uac->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(velmora::test::sippFailure(r)));
        QCOMPARE(velmora::test::sippLog(r, "CANCELLED"), QStringList{"CANCELLED"});
        QVERIFY(stack.sentResponses("SIP/2.0 200 OK\r\n").filter("m=audio").isEmpty());
        QTest::qWait(3200);  // the check's own end changes nothing
        QCOMPARE(requester.count(), 1);
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstAnswerSipp)
#include "tst_answer_sipp.moc"
