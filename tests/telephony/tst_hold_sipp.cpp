// Hold and resume of outgoing calls through the coordinator, the call-system layer and the real
// engine adapter, registered with kamailio over TLS, against sipp peers; a private sound server
// for the call's audio.
#include "support/private_network.h"
#include "hold_rig.h"
#include "kamailio_alice.h"
#include "sipp_uas.h"

#include "audio/audio_devices.h"
#include "engine/call_rig.h"
#include "platform/log.h"
#include "support/kamailio_fixture.h"
#include "support/pulse_fixture.h"
#include "support/temp_env.h"
#include "support/test_pki.h"
#include "telephony/baresip_engine.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace velmora;
using namespace velmora::telephony;
using namespace velmora::telephony::test;
using velmora::test::SippResult;

namespace {

// The shared test CA is copied under the name VelmoraSipTrust.pem into a temp directory, and the
// returned bundle looks in that one directory. The engine adapter gets its trust file this way
// instead of through a path option.
ResourceBundle trustBundle()
{
    const QString dir = velmora::test::makeTempDir("trust");
    QFile::copy(velmora::test::TestPki::shared().caFile, dir + "/VelmoraSipTrust.pem");
    return ResourceBundle({dir});
}

// The audio direction of a SIP message's SDP ("" without one).
QString directionOf(const QString &message)
{
    // The first match in the whole message wins, so with several media sections the direction that
    // stands first is returned. A null QString compares equal to an empty one, so an offer without
    // the attribute still shows up as an empty entry in a list of directions.
    const QRegularExpressionMatch m = QRegularExpression("a=(sendrecv|sendonly|recvonly|inactive)").match(message);
    return m.hasMatch() ? m.captured(1) : QString();
}

// kamailio, a sound server, the engine adapter under a coordinator, alice registered.
struct Stack {
    velmora::test::KamailioFixture kamailio;
    velmora::test::PulseFixture pulse;
    // The trace collects over the whole life of the stack and is not reset between steps, so the
    // directions read from it form a growing list: a later check has to name the earlier
    // re-INVITEs too.
    velmora::test::SipTrace trace;
    QuietAudioSession session;
    std::unique_ptr<HoldRig> rig;

    // Order matters: both servers must run before the adapter and the account are made, because
    // the account is built from kamailio's TLS port and domain. A false return leaves the reason
    // in *error.
    bool start(QString *error)
    {
        if (!kamailio.start(error) || !pulse.start(error))
            return false;
        BaresipEngine::Options options;
        options.audioModel = &audio::MacAudioDevices::fixture;
        options.report.emplace();
        // The adapter is told that the microphone is permitted and that there is no mobile session
        // (an empty optional), so neither depends on the machine that runs this.
        options.report->microphonePermissionGranted = [] { return true; };
        options.report->loadSession = [] { return std::optional<api::MobileSession>(); };
        auto adapter = BaresipEngine::create(trustBundle(), session, options);
        rig = std::make_unique<HoldRig>(false);
        rig->coordinator->install(adapter, aliceAt(kamailio.tlsPort(), kamailio.domain()));
        // Registration is requested as a command on the coordinator's executor. The command's own
        // outcome is not looked at; what counts is the registration state that the coordinator
        // reports, polled below for up to 15 s while events are served.
        rig->coordinator->commandExecutor()->submit(uuid::generate(), std::nullopt,
                                                    std::make_shared<VelmoraSipCommandToken>(),
                                                    [](SipEngine &e) { e.reregister(); }, {});
        if (!QTest::qWaitFor([&] { return rig->coordinator->registrationState().first == "registered"; }, 15000)) {
            *error = "not registered";
            return false;
        }
        return true;
    }
    // Starts the stack and a one-call peer playing `scenario`, and brings the call `callId` up
    // to it; the peer, or nothing and the reason.
    std::unique_ptr<velmora::test::SippRunner> startWithCall(const QString &scenario, const QString &callId,
                                                             QString *error, int peerTimeoutMs = 30000)
    {
        // The stack has to be registered before the peer starts, because the peer's timeout is
        // already running while the call is being set up. The caller owns the returned runner and
        // must keep it for as long as the call lasts; if the call does not come up, the runner is
        // destroyed on return.
        if (!start(error))
            return nullptr;
        QString number;
        // The peer's start fills in `number`, which is what callUp dials, so the two steps cannot
        // change places.
        auto uas = velmora::test::startOneCallUas(scenario, &number, peerTimeoutMs);
        if (!uas) {
            *error = "the peer did not start";
            return nullptr;
        }
        if (!callUp(callId, number, error))
            return nullptr;
        return uas;
    }
    // Dials the UAS and waits for the call to be up with its audio.
    bool callUp(const QString &callId, const QString &number, QString *error)
    {
        StartRequester requester;
        rig->coordinator->start(callId, "alice", number, std::nullopt, requester.completion());
        // Two conditions must hold at the same moment: the stored record is "active" and the
        // call's audio is activated. Waiting for the state alone would let a hold begin on a call
        // whose audio is still to come. On a timeout the recorded changes go into the error text.
        if (!QTest::qWaitFor([&] {
                const auto r = rig->stored(callId);
                return r && r->state == "active" && rig->coordinator->isCallKitAudioActive();
            }, 15000)) {
            *error = "the call is not up: " + rig->changeLines().join('\n');
            return false;
        }
        return true;
    }
    // The To header tells re-INVITEs from the call's first INVITE: a tag is there once the peer
    // has answered within a dialog. After one hold and one resume the trace has at least three
    // INVITEs; the first has no tag and is skipped, which leaves {"sendonly", "sendrecv"}. Refused
    // offers are counted as well, since what was sent is what is read.
    QStringList reInviteDirections() const
    {
        QStringList directions;
        for (const QString &invite : trace.sent("INVITE")) {
            if (velmora::test::sipHeader(invite, "To").contains("tag="))  // within the dialog
                directions << directionOf(invite);
        }
        return directions;
    }
    // A call that the layer does not list gives false, the same as a listed call that is not on
    // hold. A negative result therefore does not prove that the call still exists.
    bool layerShowsHeld(const QString &callId) const
    {
        for (const callsystem::Call &call : rig->coordinator->systemCallSurface().calls()) {
            if (call.uuid == VelmoraCallCoordinator::callUUID(callId))
                return call.isOnHold;
        }
        return false;
    }
    // The rig, with the coordinator and the installed adapter, goes first, while the session, the
    // trace and both servers still exist. The other members follow after this body, in reverse
    // order of declaration.
    ~Stack() { rig.reset(); }
};

}  // namespace

// Every test builds a Stack of its own, so no registration, call or trace carries over from one to
// the next. The stack is declared before the peer and the log capture, and so outlives them.
class TstHoldSipp : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        isolateTestFolders();
        diagnosticEvents();
    }

    // Hold: sendonly, the peer's recvonly answer confirms it; resume: sendrecv.
    void holdsAndResumes()
    {
        Stack stack;
        QString error;
        auto uas = stack.startWithCall("uas_hold_answers.xml", "h-1", &error);
        QVERIFY2(uas, qPrintable(error));
        HoldRig &rig = *stack.rig;
        log::Capture capture;

        Requester hold;
        // The completion is expected exactly once, and only when the outcome of the hold is known.
        // That is why the re-INVITE, the record and the log line can be compared below without
        // further waiting.
        rig.coordinator->requestHold("h-1", true, hold.completion());
        QTRY_COMPARE_WITH_TIMEOUT(hold.count(), 1, 10000);
        QCOMPARE(hold.last(), QStringLiteral("none"));
        QCOMPARE(stack.reInviteDirections(), QStringList{"sendonly"});
        QVERIFY(rig.changeLines().contains("h-1 held local-hold"));
        // The logged values are those before the action takes effect: the call is not yet held and
        // its media is settled.
        QVERIFY(capture.lines().contains(
            "telephony: callkit.hold.perform desiredHeld=true locallyHeld=false mediaReady=true"));
        const VelmoraCallRecord held = *rig.stored("h-1");
        QCOMPARE(held.state, QStringLiteral("held"));
        QVERIFY(held.locallyHeld);
        // holdMediaReady is true in both settled states, held and resumed, so it says nothing
        // about the direction by itself and is read together with locallyHeld.
        QVERIFY(held.holdMediaReady);
        QVERIFY(stack.layerShowsHeld("h-1"));
        // A local hold does not deactivate the call's audio.
        QVERIFY(rig.coordinator->isCallKitAudioActive());
        QVERIFY(!rig.reservation("h-1"));

        Requester resume;
        rig.coordinator->requestHold("h-1", false, resume.completion());
        QTRY_COMPARE_WITH_TIMEOUT(resume.count(), 1, 10000);
        QCOMPARE(resume.last(), QStringLiteral("none"));
        QCOMPARE(stack.reInviteDirections(), (QStringList{"sendonly", "sendrecv"}));
        const VelmoraCallRecord resumed = *rig.stored("h-1");
        QCOMPARE(resumed.state, QStringLiteral("active"));
        QVERIFY(!resumed.locallyHeld);
        QVERIFY(resumed.holdMediaReady);
        QVERIFY(!stack.layerShowsHeld("h-1"));
        QVERIFY(!rig.reservation("h-1"));

        Requester end;
        // The call is ended before the peer is waited for, so that its one-call scenario can run
        // to its end and give an exit code.
        rig.coordinator->requestEnd("h-1", "normal-clearing", end.completion());
        QTRY_COMPARE_WITH_TIMEOUT(end.count(), 1, 10000);
        const SippResult r = uas->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(velmora::test::sippFailure(r)));
        // This is the peer's own account of the two offers, a check on the far side of what the
        // local trace showed as sent.
        QVERIFY2(r.output.contains("HOLD OFFER a=sendonly") && r.output.contains("RESUME OFFER a=sendrecv"),
                 qPrintable(r.output));
    }

    // The peer holds back its 200 for 7 s: the action times out after 5 s; the resume that
    // restores the call follows once the first transaction ends, and the call ends up unheld.
    void peerAnswersLate()
    {
        Stack stack;
        QString error;
        auto uas = stack.startWithCall("uas_hold_answers_7s.xml", "h-2", &error);
        QVERIFY2(uas, qPrintable(error));
        HoldRig &rig = *stack.rig;
        // Changes from the call's setup are dropped, so the ones looked at further down belong to
        // the hold and what follows it.
        rig.changes.received.clear();

        QElapsedTimer clock;
        // The clock starts just before the request. The timeout is thus expected near 5000 ms, and
        // the restoring resume not before the peer's answer near 7000 ms; the bound of 6900 ms
        // separates the two.
        clock.start();
        Requester hold;
        rig.coordinator->requestHold("h-2", true, hold.completion());
        QTRY_COMPARE_WITH_TIMEOUT(hold.count(), 1, 10000);
        QCOMPARE(hold.last(), QStringLiteral("actionTimedOut"));
        // The gate's 5 s timer is a coarse one: it may fire up to 5 % early.
        QVERIFY2(clock.elapsed() >= 4750 && clock.elapsed() < 6900, qPrintable(QString::number(clock.elapsed())));
        // At the timeout the first re-INVITE is still unanswered, and SIP allows no second INVITE
        // in a dialog while one is in progress. So the list must still have a single entry here.
        QCOMPARE(stack.reInviteDirections(), QStringList{"sendonly"});

        QTRY_COMPARE_WITH_TIMEOUT(stack.reInviteDirections(), (QStringList{"sendonly", "sendrecv"}), 10000);
        QVERIFY2(clock.elapsed() >= 6900, qPrintable(QString::number(clock.elapsed())));
        // Record state, hold flag and media flag are tested in one condition, because they must
        // agree at the same moment and not merely each be right at some time.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.stored("h-2")->locallyHeld && rig.stored("h-2")->holdMediaReady &&
                                     rig.stored("h-2")->state == "active",
                                 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.reservation("h-2"), 5000);
        // The restoring resume shows in the re-INVITE and in the record; no change with this
        // reason may have been published for it.
        QVERIFY2(rig.changeLines().filter("callkit-timeout-compensated").isEmpty(),
                 qPrintable(rig.changeLines().join('\n')));
        QVERIFY(!stack.layerShowsHeld("h-2"));

        Requester end;
        rig.coordinator->requestEnd("h-2", "normal-clearing", end.completion());
        QTRY_COMPARE_WITH_TIMEOUT(end.count(), 1, 10000);
        const SippResult r = uas->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(velmora::test::sippFailure(r)));
    }

    // The peer refuses the hold (or the resume) with 488: the action fails at once, well before
    // the 5 s gate, the call stays where it was, and a second request that the peer takes
    // reaches held (active).
    void peerRefusesHold_data()
    {
        // `resume` also serves as the expected held state after the refusal. In the "hold" row it
        // is false: hold is requested (!resume is true) and the call stays active. In the "resume"
        // row it is true: resume is requested and the call stays held.
        QTest::addColumn<bool>("resume");
        QTest::newRow("hold") << false;
        QTest::newRow("resume") << true;
    }

    void peerRefusesHold()
    {
        QFETCH(bool, resume);
        Stack stack;
        QString error;
        QTemporaryDir dir;
        // The temporary directory is declared before the peer, so it is removed after the peer has
        // gone. An empty path means that there is no scenario to run.
        const QString scenario = velmora::test::refusingHoldScenario(
            dir, "488", resume ? "uas_resume_refused.xml" : "uas_hold_refused.xml");
        QVERIFY(!scenario.isEmpty());
        auto uas = stack.startWithCall(scenario, "h-3", &error, 60000);
        QVERIFY2(uas, qPrintable(error));
        HoldRig &rig = *stack.rig;
        // A resume can be refused only on a held call, so this row first makes a hold that
        // succeeds. Its reservation must be gone before the next request, which would otherwise
        // meet the earlier one still in progress.
        if (resume) {
            Requester held;
            rig.coordinator->requestHold("h-3", true, held.completion());
            QTRY_COMPARE_WITH_TIMEOUT(held.count(), 1, 10000);
            QCOMPARE(held.last(), QStringLiteral("none"));
            QTRY_VERIFY_WITH_TIMEOUT(!rig.reservation("h-3"), 5000);
        }
        const QString state = resume ? "held" : "active";

        QElapsedTimer clock;
        clock.start();
        Requester hold;
        rig.coordinator->requestHold("h-3", !resume, hold.completion());
        QTRY_COMPARE_WITH_TIMEOUT(hold.count(), 1, 10000);
        QCOMPARE(hold.last(), QStringLiteral("actionFailed"));
        // The limit lies below 4750 ms, the earliest the gate's timer may fire, so a pass shows
        // that the 488 ended the action and not the timeout.
        QVERIFY2(clock.elapsed() < 4500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(rig.changeLines().contains(resume ? "h-3 held local-resume-refused" : "h-3 active local-hold-refused"),
                 qPrintable(rig.changeLines().join('\n')));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.reservation("h-3"), 5000);
        QVERIFY(rig.stored("h-3"));
        QCOMPARE(rig.stored("h-3")->state, state);
        QVERIFY(rig.stored("h-3")->locallyHeld == resume && rig.stored("h-3")->holdMediaReady);
        QCOMPARE(stack.layerShowsHeld("h-3"), resume);

        Requester again;
        // The same request is made a second time, to show that the refusal left nothing behind
        // that blocks it. With resume=true the trace then reads sendonly (accepted), sendrecv
        // (refused), sendrecv (accepted); with resume=false it reads sendonly twice.
        rig.coordinator->requestHold("h-3", !resume, again.completion());
        QTRY_COMPARE_WITH_TIMEOUT(again.count(), 1, 10000);
        QCOMPARE(again.last(), QStringLiteral("none"));
        QVERIFY(rig.stored("h-3")->locallyHeld != resume && rig.stored("h-3")->holdMediaReady);
        QCOMPARE(stack.reInviteDirections(), resume ? QStringList({"sendonly", "sendrecv", "sendrecv"})
                                                    : QStringList({"sendonly", "sendonly"}));

        Requester end;
        rig.coordinator->requestEnd("h-3", "normal-clearing", end.completion());
        QTRY_COMPARE_WITH_TIMEOUT(end.count(), 1, 10000);
        const SippResult r = uas->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(velmora::test::sippFailure(r)));
        QVERIFY2(r.output.contains(resume ? "ACCEPTED a=sendrecv" : "ACCEPTED a=sendonly"), qPrintable(r.output));
        // A refused re-INVITE must not be recorded as a failed call.
        QVERIFY(!rig.changeLines().join('\n').contains("failed"));
    }

    // The call-system layer already shows the call held, the record not: the hold command goes
    // to the engine directly and the request is answered once the call is held with its media.
    void directHold()
    {
        Stack stack;
        QString error;
        auto uas = stack.startWithCall("uas_hold_answers.xml", "h-4", &error);
        QVERIFY2(uas, qPrintable(error));
        HoldRig &rig = *stack.rig;
        const QUuid uuid = VelmoraCallCoordinator::callUUID("h-4");
        log::Capture capture;

        // The surface is made to show the call as held while the record still says active. Asking
        // the layer for a hold would then change nothing, so the command has to take the other
        // path; the log lines below tell the two apart by "reconcile" and the absence of
        // "perform".
        rig.surface->shown[uuid] = true;
        Requester hold;
        rig.coordinator->requestHold("h-4", true, hold.completion());
        QTRY_COMPARE_WITH_TIMEOUT(hold.count(), 1, 10000);
        QCOMPARE(hold.last(), QStringLiteral("none"));
        QCOMPARE(stack.reInviteDirections(), QStringList{"sendonly"});
        QVERIFY(capture.lines().contains("telephony: callkit.hold.reconcile held=true"));
        QVERIFY(capture.lines().filter("callkit.hold.perform").isEmpty());
        QVERIFY(rig.stored("h-4")->locallyHeld && rig.stored("h-4")->holdMediaReady);
        QVERIFY(!rig.reservation("h-4"));

        // The opposite mismatch: the record is held and the layer shows it as not held, so the
        // resume again finds the layer already at the wanted value.
        rig.surface->shown[uuid] = false;
        Requester resume;
        rig.coordinator->requestHold("h-4", false, resume.completion());
        QTRY_COMPARE_WITH_TIMEOUT(resume.count(), 1, 10000);
        QCOMPARE(resume.last(), QStringLiteral("none"));
        QCOMPARE(stack.reInviteDirections(), (QStringList{"sendonly", "sendrecv"}));
        QVERIFY(!rig.stored("h-4")->locallyHeld && rig.stored("h-4")->holdMediaReady);

        // The overrides are removed so that the call is not ended under a forced hold state.
        rig.surface->shown.clear();
        Requester end;
        rig.coordinator->requestEnd("h-4", "normal-clearing", end.completion());
        QTRY_COMPARE_WITH_TIMEOUT(end.count(), 1, 10000);
        const SippResult r = uas->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(velmora::test::sippFailure(r)));
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstHoldSipp)
#include "tst_hold_sipp.moc"
