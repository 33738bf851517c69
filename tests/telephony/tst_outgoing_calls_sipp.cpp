// Outgoing calls through the coordinator, the call-system layer and the real engine adapter,
// registered with kamailio, against sipp peers; a private sound server for the call's audio.
#include "support/private_network.h"
#include "sipp_uas.h"
#include "outgoing_rig.h"

#include "audio/audio_devices.h"
#include "engine/call_rig.h"
#include "engine/velmora_baresip.h"
#include "platform/log.h"
#include "support/kamailio_fixture.h"
#include "support/pulse_fixture.h"
#include "support/temp_env.h"
#include "support/test_pki.h"
#include "telephony/baresip_engine.h"

#include <QFile>
#include <QTest>

using namespace velmora;
using namespace velmora::telephony;
using namespace velmora::telephony::test;
using velmora::test::SippResult;
using velmora::test::SippRunner;

namespace {

// The bundle searches one directory, made for this call, where the test CA is copied in as
// VelmoraSipTrust.pem. Stack::start hands it to the adapter, whose account registers over tls.
ResourceBundle trustBundle()
{
    const QString dir = velmora::test::makeTempDir("trust");
    QFile::copy(velmora::test::TestPki::shared().caFile, dir + "/VelmoraSipTrust.pem");
    return ResourceBundle({dir});
}

// The telephony log lines, without their prefix.
QStringList telephonyLines(const log::Capture &capture)
{
    QStringList lines;
    for (const QString &line : capture.lines()) {
        // The prefix "telephony: " is 11 characters long, so "telephony:
        // callkit.audio.activation.ready" comes back as "callkit.audio.activation.ready". Lines of
        // other categories are dropped and the order is kept, which the index comparisons in the
        // tests rely on.
        if (line.startsWith("telephony: "))
            lines << line.mid(11);
    }
    return lines;
}

// The first match wins. A missing line gives -1, which sorts before any real index, so a caller
// that compares order also has to check for >= 0.
int indexStarting(const QStringList &lines, const QString &prefix)
{
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(prefix))
            return i;
    }
    return -1;
}

// kamailio, a sound server, the engine adapter under a coordinator, alice registered.
struct Stack {
    // Members are destroyed in reverse order, so the two servers declared first outlive the trace,
    // the probe and the session.
    velmora::test::KamailioFixture kamailio;
    velmora::test::PulseFixture pulse;
    velmora::test::SipTrace trace;
    velmora::test::MediaProbe probe;
    QuietAudioSession session;
    std::unique_ptr<OutgoingRig> rig;

    // The servers have to be up before the account is filled in, because its port and domain are
    // read from kamailio. False comes with a text in *error, which the tests print through
    // QVERIFY2.
    bool start(QString *error)
    {
        if (!kamailio.start(error) || !pulse.start(error))
            return false;
        // the engine's command 18 as a line among the media's
        trace.onCommandTaken = [this](unsigned type) {
            // Adding the command to the probe gives it a place in the same list as the media's own
            // lines, so a test can compare its index with that of "start".
            if (type == VELMORA_CMD_SET_AUDIO_SESSION_ACTIVE)
                probe.add(QStringLiteral("audio-session"));
        };
        BaresipEngine::Options options;
        options.audioModel = &audio::MacAudioDevices::fixture;
        // The report options are an optional: emplace has to come first, since writing through ->
        // to an empty optional is undefined.
        options.report.emplace();
        options.report->microphonePermissionGranted = [] { return true; };
        options.report->loadSession = [] { return std::optional<api::MobileSession>(); };
        auto adapter = BaresipEngine::create(trustBundle(), session, options);
        rig = std::make_unique<OutgoingRig>(false);
        VelmoraSipAccount account;
        account.host = "127.0.0.1";
        // This is kamailio's TLS port, so it has to go together with the "tls" transport below.
        account.port = kamailio.tlsPort();
        account.transport = "tls";
        account.domain = kamailio.domain();
        account.username = "alice";
        account.authorizationUser = "alice";
        account.password = "alice-secret";
        account.displayName = "Alice Velmora";
        account.extensionNumber = "201";
        rig->coordinator->install(adapter, account);
        // Registration goes through the coordinator's command executor, so the adapter has to be
        // installed first. The outcome is not taken from the submit call but read from the
        // registration state below.
        rig->coordinator->commandExecutor()->submit(uuid::generate(), std::nullopt,
                                                    std::make_shared<VelmoraSipCommandToken>(),
                                                    [](SipEngine &e) { e.reregister(); }, {});
        // qWaitFor keeps the event loop running while it polls, so queued work can still be
        // delivered during the wait of up to 15 seconds.
        if (!QTest::qWaitFor([&] { return rig->coordinator->registrationState().first == "registered"; }, 15000)) {
            *error = "not registered";
            return false;
        }
        return true;
    }
    void startCall(const QString &callId, const QString &number, StartRequester &requester)
    {
        rig->coordinator->start(callId, "alice", number, std::nullopt, requester.completion());
    }
    ~Stack()
    {
        // The rig goes first, while what it was built on is still alive. The hook captures this
        // and writes to the probe, so it is cleared only afterwards: a command taken during the
        // teardown still finds a live probe.
        rig.reset();
        trace.onCommandTaken = nullptr;
    }
};

}  // namespace

// Each test builds its own Stack, with fresh servers and a new registration, and uses its own call
// ID, so that records and diagnostics of one call can't be taken for another's.
class TstOutgoingCallsSipp : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        isolateTestFolders();
        diagnosticEvents();
    }

    // Dial to a UAS that answers; DTMF, mute and the local end on the live call.
    void dialsAnswersAndEnds()
    {
        Stack stack;
        QString error;
        QVERIFY2(stack.start(&error), qPrintable(error));
        QString number;
        // The helper fills in the number to dial, so the peer has to be started before the call.
        auto uas = velmora::test::startOneCallUas("uas_answer.xml", &number);
        QVERIFY(uas);
        // The capture starts after the registration, so the line searches below look at what is
        // logged from here on.
        log::Capture capture;
        Observed audio(VelmoraCallCoordinator::audioActivationChangedNotification);
        OutgoingRig &rig = *stack.rig;
        StartRequester requester;
        QStringList atCompletion;
        rig.coordinator->start("out-1", "alice", number, std::nullopt, [&](const QString &id, std::exception_ptr e) {
            // The change lines are copied before the requester counts the completion. Once count()
            // is 1 the snapshot is there, and it shows what had been posted by the time the start
            // completed.
            atCompletion = rig.changeLines();
            requester.completion()(id, e);
        });
        QTRY_COMPARE_WITH_TIMEOUT(requester.count(), 1, 10000);
        QCOMPARE(requester.last(), QStringLiteral("none"));
        // value(0) gives an empty string for an empty list, so a missing post shows up as a failed
        // comparison and not as an access out of range.
        QCOMPARE(atCompletion.value(0), QStringLiteral("out-1 dialing -"));
        // The record is looked up before it is dereferenced, because it may not be stored while
        // the wait polls.
        QTRY_VERIFY_WITH_TIMEOUT(rig.stored("out-1") && rig.stored("out-1")->state == "active", 10000);

        const QStringList invites = stack.trace.sent("INVITE");
        QVERIFY(!invites.isEmpty());
        QVERIFY2(invites.first().contains("X-Velmora-Call-ID: out-1\r\n"), qPrintable(invites.first()));
        QStringList lines = telephonyLines(capture);
        const int ringing = indexStarting(lines, "sip.call.state=ringing cause=");
        const int active = indexStarting(lines, "sip.call.state=active cause=");
        QVERIFY2(ringing >= 0 && ringing < active, qPrintable(lines.join('\n')));
        const auto calls = rig.coordinator->systemCallSurface().calls();
        // The count is checked first: QCOMPARE leaves the test on a mismatch, so calls[0] is not
        // reached with an empty list.
        QCOMPARE(int(calls.size()), 1);
        QCOMPARE(calls[0].uuid, VelmoraCallCoordinator::callUUID("out-1"));
        QTRY_VERIFY_WITH_TIMEOUT(rig.coordinator->systemCallSurface().calls().at(0).hasConnected, 5000);

        QTRY_VERIFY_WITH_TIMEOUT(telephonyLines(capture).contains("callkit.audio.activation.ready"), 10000);
        lines = telephonyLines(capture);
        QVERIFY(lines.indexOf("callkit.audio.activation.requested") < lines.indexOf("callkit.audio.activation.ready"));
        QTRY_VERIFY_WITH_TIMEOUT(stack.probe.lines().contains("start"), 10000);
        const QStringList media = stack.probe.lines();
        // The audio session has to be made active before the media starts. The check for >= 0 is
        // needed because a missing line has index -1 and would pass as the earlier one.
        QVERIFY2(media.indexOf("audio-session") >= 0 && media.indexOf("audio-session") < media.indexOf("start"),
                 qPrintable(media.join('\n')));

        // DTMF: three digits reach the media, a bad one sends nothing
        Requester dtmf;
        rig.coordinator->requestDTMF("out-1", "12#", dtmf.completion());
        QTRY_COMPARE_WITH_TIMEOUT(dtmf.count(), 1, 5000);
        QCOMPARE(dtmf.last(), QStringLiteral("none"));
        // The pattern leaves out lines that begin with "key r" and keeps those such as "key 1", so
        // the comparison is with the three digits in the order requested.
        QTRY_COMPARE_WITH_TIMEOUT(stack.probe.keys().filter(QRegularExpression("^key [^r]")),
                                  (QStringList{"key 1", "key 2", "key #"}), 5000);
        const int keysBefore = int(stack.probe.keys().size());
        Requester bad;
        // The leading 1 is a valid digit, so an unchanged key count shows that the request is
        // refused as a whole and not cut off at the x.
        rig.coordinator->requestDTMF("out-1", "1x", bad.completion());
        QTRY_COMPARE_WITH_TIMEOUT(bad.count(), 1, 5000);
        QCOMPARE(bad.last(), QStringLiteral("operationFailed:22"));
        // That nothing happens can't be polled for, so a fixed wait gives a late key the time to
        // arrive before the counts are compared.
        QTest::qWait(100);
        QCOMPARE(int(stack.probe.keys().size()), keysBefore);

        // mute: no SIP, the record and a post follow
        const int sentBefore = int(stack.trace.allSent().size());
        // Clearing the earlier posts leaves just the mute's own, so the comparison below can ask
        // for exactly one line.
        rig.changes.received.clear();
        Requester mute;
        // The mute goes in as a call-system action under the call's UUID, not as a direct change
        // to the record, so it takes the path through the call-system layer.
        rig.coordinator->requestTransaction(
            std::make_shared<callsystem::SetMutedCallAction>(VelmoraCallCoordinator::callUUID("out-1"), true),
            mute.completion());
        QTRY_COMPARE_WITH_TIMEOUT(mute.count(), 1, 5000);
        QCOMPARE(mute.last(), QStringLiteral("none"));
        QVERIFY(rig.stored("out-1")->muted);
        // Muting posts a change but no new state: the line still says active, and the flag is in
        // the notification's values.
        QCOMPARE(rig.changeLines(), QStringList{"out-1 active -"});
        QVERIFY(rig.changes.received.back().value("muted").toBool());
        QTest::qWait(200);
        QCOMPARE(int(stack.trace.allSent().size()), sentBefore);

        // the local end
        Requester end;
        // The reason given here comes back as the cause in the "out-1 ended normal-clearing" line.
        rig.coordinator->requestEnd("out-1", "normal-clearing", end.completion());
        QTRY_COMPARE_WITH_TIMEOUT(end.count(), 1, 10000);
        QCOMPARE(end.last(), QStringLiteral("none"));
        QVERIFY(!stack.trace.sent("BYE").isEmpty());
        // The ended post and the removal of the record are checked without a wait, so both have to
        // be done when the completion runs. The audio shutdown may come later and is polled for.
        QVERIFY(rig.changeLines().contains("out-1 ended normal-clearing"));
        QVERIFY(!rig.stored("out-1"));
        QTRY_VERIFY_WITH_TIMEOUT(telephonyLines(capture).contains("callkit.audio.deactivation.requested"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!audio.received.empty() && audio.received.back().value("state") == "inactive", 10000);
        // wait() gives the peer's own result: exit code 0 means that sipp saw its scenario
        // through, which the checks on this side can't show.
        const SippResult r = uas->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(velmora::test::sippFailure(r)));
    }

    // The peer hangs up: the call ends and leaves the call-system layer.
    void peerHangsUp()
    {
        Stack stack;
        QString error;
        QVERIFY2(stack.start(&error), qPrintable(error));
        QString number;
        auto uas = velmora::test::startOneCallUas("uas_hangs_up.xml", &number);
        QVERIFY(uas);
        StartRequester requester;
        stack.startCall("out-2", number, requester);
        // The pattern ends after "ended ", so any cause is accepted for a hang-up by the peer.
        QTRY_VERIFY_WITH_TIMEOUT(!stack.rig->changeLines().filter(QRegularExpression("^out-2 ended ")).isEmpty(),
                                 10000);
        // The start had already completed without an error; the later end of the call must not
        // turn that into a failure.
        QCOMPARE(requester.last(), QStringLiteral("none"));
        QVERIFY(stack.rig->changeLines().contains("out-2 active -"));
        QVERIFY(!stack.rig->stored("out-2"));
        QTRY_VERIFY_WITH_TIMEOUT(stack.rig->coordinator->systemCallSurface().calls().empty(), 5000);
        uas->wait();
    }

    // The peer answers 486: "failed" with "sip-486", and the SIP status in diagnostics.
    void peerBusy()
    {
        Stack stack;
        QString error;
        QVERIFY2(stack.start(&error), qPrintable(error));
        QString number;
        auto uas = velmora::test::startOneCallUas("uas_busy.xml", &number);
        QVERIFY(uas);
        StartRequester requester;
        stack.startCall("out-3", number, requester);
        // A refused call ends up as failed, not ended, and the SIP status is part of the cause.
        QTRY_VERIFY_WITH_TIMEOUT(stack.rig->changeLines().contains("out-3 failed sip-486"),
                                 10000);
        QVERIFY(!stack.rig->stored("out-3"));
        QTRY_VERIFY_WITH_TIMEOUT(stack.rig->coordinator->systemCallSurface().calls().empty(), 5000);
        const auto events = diagnosticEvents();
        // The list may hold events of other calls, so one event has to match in call ID, state and
        // status together. An empty optional equals none of these values.
        QVERIFY(std::any_of(events.begin(), events.end(), [](const MobileDiagnosticEvent &e) {
            return e.call_id == std::optional<QString>("out-3") && e.state == std::optional<QString>("failed") &&
                   e.sip_status == std::optional<qint64>(486);
        }));
        uas->wait();
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstOutgoingCallsSipp)
#include "tst_outgoing_calls_sipp.moc"
