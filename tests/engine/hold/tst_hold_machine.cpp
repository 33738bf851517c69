/*
 * Drives HoldMachine through hold and resume with no SIP stack and no real time. A Rig owns a fake
 * clock, a FakeEngine with path and audio-session flags, and the FakeCalls; the machine calls into
 * a FakeCall, which records offers, reports and the end of the call. A test sets flags, calls
 * setHold or passes on an event of the peer, then advances the clock so that the machine's timers
 * run. An answer settles a transition only at the next tick, 1 ms later, and a queued transition
 * is polled every 50 ms.
 */
#include "engine/engine_errno.h"
#include "engine/hold/hold_machine.h"

#include "support/fake_clock.h"

#include <QTest>

#include <memory>
#include <vector>

using velmora::engine::HoldCall;
using velmora::engine::HoldEngineState;
using velmora::engine::HoldMachine;
using velmora::engine::HoldReport;
using velmora::engine::HoldSdp;
using velmora::test::FakeClock;

namespace {

// The defaults block nothing: the path is available, no roaming is pending, the flow is there and
// the audio session is active. Flipping a flag notifies nobody; the machine sees the change when
// it next reads the getter.
class FakeEngine : public HoldEngineState {
public:
    bool interrupted = false;
    bool available = true;
    bool roaming = false;
    bool lost = false;

    bool audioInterrupted() const override { return interrupted; }
    bool pathAvailable() const override { return available; }
    bool roamingPending() const override { return roaming; }
    bool flowLost() const override { return lost; }
};

// A call of a user agent that keeps its own offer/answer state: while an offer of ours is
// unanswered, neither a refresh nor an SDP change is allowed. Ending it detaches it, as the
// engine frees the call entry.
class FakeCall : public HoldCall {
public:
    // Attaching here makes a call known to the machine as soon as it exists. The machine
    // identifies it by address, which holdOwner() hands back, so the object must not move.
    FakeCall(HoldMachine &machine, FakeClock &clock) : machine_(machine), clock_(clock)
    {
        machine_.attach(*this);
    }
    // Also runs for calls that end() or Rig::drop has detached already, so detach has to accept a
    // call that is no longer attached.
    ~FakeCall() override { machine_.detach(*this); }

    // The user agent.
    bool onHold = false;
    bool established = true;
    // Set when an offer of ours leaves, cleared by the answer, by a crossing offer or by a revert.
    // While set it closes both refreshAllowed and sdpChangeAllowed.
    bool offerOutstanding = false;
    // Separate from sdpBlocked because the gate asks about refresh and SDP change one by one, and
    // either must be able to close it alone.
    bool refreshBlocked = false;
    bool sdpBlocked = false;
    bool pathChangedFlag = false;
    // The settings differ in how long they last: holdRefusal, resendError and updateError stay
    // until changed, while holdSendError is used up by one sendHold. With holdSendError EIO and
    // refusalAfterSendError EPERM, the first sendHold changes the state and returns EIO, the next
    // returns EPERM.
    int holdRefusal = 0;            // sendHold refuses and keeps the state
    bool holdIgnored = false;       // sendHold answers 0 and keeps the state
    int holdSendError = 0;          // the next sendHold changes the state, the offer fails
    int refusalAfterSendError = 0;  // ... and the one after it is refused
    bool holdSendErrorInFlight = false;  // ... after its transaction started
    int resendError = 0;
    bool audio = true;
    bool started = true;
    int updateError = 0;

    // What the machine did.
    QString offers;  // re-INVITEs sent: 'h' held direction, 'r' sendrecv
    // A resent offer counts here and adds no letter to offers, so a hold that was sent twice still
    // reads as one 'h'.
    int resends = 0;
    int reverts = 0;
    // Entries read "number cause", such as "5 local-hold-pending". In the expectations 4 goes with
    // an active call, 5 with a held or changing one, and 7 comes right before the call ends.
    QStringList reports;
    bool ended = false;
    std::uint64_t endedAt = 0;

    // The peer answers our offer.
    void answer()
    {
        // Cleared before the machine is told, because a follow-up offer sent from within
        // callRemoteSdp would otherwise be refused with EPERM.
        offerOutstanding = false;
        machine_.callRemoteSdp(*this, HoldSdp::Answer);
    }

    // The peer refused our offer with a final non-2xx.
    void refuse() { machine_.callOfferRefused(*this); }

    // The peer's re-INVITE crossed ours: ours ended with 491, theirs was answered.
    void crossingOffer()
    {
        // The 491 has finished our transaction, so a new offer is possible. HoldSdp::Offer tells
        // the machine that this SDP is not the answer to ours, which therefore has to go out
        // again.
        offerOutstanding = false;
        machine_.callRemoteSdp(*this, HoldSdp::Offer);
    }

    bool isOnHold() const override { return onHold; }
    bool isEstablished() const override { return established; }
    bool refreshAllowed() const override { return established && !offerOutstanding && !refreshBlocked; }
    bool sdpChangeAllowed() const override { return established && !offerOutstanding && !sdpBlocked; }

    // The checks run in a fixed order. A call already in the wanted state answers 0 and sends
    // nothing; then come the configured refusals, then EPERM for an unanswered offer. Only after
    // these does onHold change.
    int sendHold(bool held) override
    {
        if (held == onHold)
            return 0;
        if (holdRefusal)
            return holdRefusal;
        // Reports success with the state unchanged. The machine can notice this only by reading
        // isOnHold() again, and the test expects EPROTO from it.
        if (holdIgnored)
            return 0;
        if (!sdpChangeAllowed())
            return VELMORA_EPERM;
        // The state changes before the send can fail. After such an error the call may be on hold
        // with no offer under way, which the machine then has to undo.
        onHold = held;
        if (holdSendError) {
            const int err = holdSendError;
            holdSendError = 0;
            // Decides how the machine's rollback fares, since that is the next sendHold: 0 lets it
            // through, an error refuses it.
            holdRefusal = refusalAfterSendError;
            // The offer did leave in spite of the error code, so it is recorded and stays
            // outstanding until the peer answers.
            if (holdSendErrorInFlight) {
                offerOutstanding = true;
                offers += held ? 'h' : 'r';
            }
            return err;
        }
        offerOutstanding = true;
        offers += held ? 'h' : 'r';
        return 0;
    }

    // Takes back a refused offer without sending one. After a refused hold onHold goes from true
    // to false and the audio is started again; after a refused resume it goes from false to true
    // and the audio is left alone.
    int revertHold() override
    {
        offerOutstanding = false;
        onHold = !onHold;
        ++reverts;
        return onHold ? 0 : updateAudio();
    }

    int resendOffer() override
    {
        // A failed resend leaves offerOutstanding unset and is not counted.
        if (resendError)
            return resendError;
        offerOutstanding = true;
        ++resends;
        return 0;
    }

    bool pathChanged() const override { return pathChangedFlag; }
    bool hasAudio() const override { return audio; }
    bool audioStarted() const override { return audio && started; }
    void stopAudio() override { started = false; }

    int updateAudio() override
    {
        // On an error started keeps its value, so a call that was silent stays silent.
        if (updateError)
            return updateError;
        started = true;
        return 0;
    }

    void report(HoldReport state, const char *cause) override
    {
        // A failing QVERIFY2 marks the test as failed and returns from this method, so a late
        // report does not enter the list.
        QVERIFY2(!ended, "report after the call ended");
        reports << QStringLiteral("%1 %2").arg(int(state)).arg(QLatin1String(cause));
    }

    void end() override
    {
        QVERIFY2(!ended, "call ended twice");
        ended = true;
        // Taken from the fake clock, so a test can compare it with an exact millisecond. The
        // object stays alive in Rig::calls after the detach, which keeps this value and the
        // reports readable.
        endedAt = clock_.nowMs();
        machine_.detach(*this);
    }

private:
    HoldMachine &machine_;
    FakeClock &clock_;
};

// The member order matters. The machine is built with references to the clock and the engine, so
// both come before it; calls comes last and is destroyed first, because a FakeCall detaches from
// the machine in its destructor.
struct Rig {
    FakeClock clock;
    FakeEngine engine;
    HoldMachine machine{clock, engine};
    // Held by pointer so that a FakeCall keeps its address when the vector grows. Tests hold
    // references to one call while they add others.
    std::vector<std::unique_ptr<FakeCall>> calls;

    FakeCall &call()
    {
        calls.push_back(std::make_unique<FakeCall>(machine, clock));
        return *calls.back();
    }

    // The peer hangs up: the engine frees the entry.
    void drop(FakeCall &c) { machine.detach(c); }

    // Puts an active call on hold with the peer's confirmation, then forgets the record.
    bool settleHeld(FakeCall &c)
    {
        if (machine.setHold(&c, true) != 0)
            return false;
        c.answer();
        // The transition settles at this tick. Checked straight after the answer, the call would
        // still own the transition.
        clock.advance(1);
        // endsWith compares the whole last entry, so "5 local-hold-pending" does not pass for "5
        // local-hold". The result is worked out before the lists are cleared because it depends on
        // the reports.
        const bool ok = c.onHold && !c.started && !machine.holdOwner() &&
                        c.reports.endsWith(QStringLiteral("5 local-hold"));
        c.reports.clear();
        c.offers.clear();
        return ok;
    }
};

using Scenario = void (*)(Rig &, FakeCall &);
using TimedScenario = std::uint64_t (*)(Rig &, FakeCall &);

// A second call that is established and talking.
FakeCall &talkingCall(Rig &r)
{
    // A new FakeCall is established, not on hold and has its audio running. That is enough to keep
    // another call's resume queued.
    return r.call();
}

}  // namespace

// Qt Test keeps column values by metatype, so these function pointer types have to be declared.
// Only lambdas without captures convert to them, which is why a scenario gets the Rig and the call
// as arguments.
Q_DECLARE_METATYPE(Scenario)
Q_DECLARE_METATYPE(TimedScenario)

class TstHoldMachine : public QObject {
    Q_OBJECT
private slots:
    // Each cause of the machine, with everything reported on the way to it.
    void reportedCauses_data()
    {
        // A row wraps its lambda in Scenario(...) because a lambda has a type of its own that
        // would not match the column.
        QTest::addColumn<Scenario>("scenario");
        QTest::addColumn<QStringList>("reports");
        QTest::addColumn<bool>("ended");

        QTest::newRow("local-hold-pending")
            << Scenario([](Rig &r, FakeCall &c) { QCOMPARE(r.machine.setHold(&c, true), 0); })
            << QStringList{"5 local-hold-pending"} << false;
        QTest::newRow("local-hold")
            << Scenario([](Rig &r, FakeCall &c) {
                   r.machine.setHold(&c, true);
                   c.answer();
                   r.clock.advance(1);
               })
            << QStringList{"5 local-hold-pending", "5 local-hold"} << false;
        QTest::newRow("local-resume-pending")
            << Scenario([](Rig &r, FakeCall &c) {
                   QVERIFY(r.settleHeld(c));
                   QCOMPARE(r.machine.setHold(&c, false), 0);
               })
            << QStringList{"5 local-resume-pending"} << false;
        QTest::newRow("local-resume")
            << Scenario([](Rig &r, FakeCall &c) {
                   QVERIFY(r.settleHeld(c));
                   r.machine.setHold(&c, false);
                   c.answer();
                   r.clock.advance(1);
               })
            << QStringList{"5 local-resume-pending", "4 local-resume"} << false;
        QTest::newRow("local-resume-awaiting-audio")
            << Scenario([](Rig &r, FakeCall &c) {
                   QVERIFY(r.settleHeld(c));
                   // Interrupted before the resume is asked for, yet the offer leaves and is
                   // answered: only the audio has to wait. The 1000 ms cover some 20 polls, and
                   // the waiting is reported once.
                   r.engine.interrupted = true;
                   r.machine.setHold(&c, false);
                   c.answer();
                   r.clock.advance(1000);
               })
            << QStringList{"5 local-resume-pending", "5 local-resume-awaiting-audio"} << false;
        QTest::newRow("local-resume-media-error-queued")
            << Scenario([](Rig &r, FakeCall &c) {
                   QVERIFY(r.settleHeld(c));
                   // The peer has agreed to the resume, but the audio cannot start. The state
                   // stays 5 and the call goes on, because a new hold is queued;
                   // audioFailureAfterResumeQueuesHold follows it to the end.
                   c.updateError = VELMORA_EIO;
                   r.machine.setHold(&c, false);
                   c.answer();
                   r.clock.advance(1);
               })
            << QStringList{"5 local-resume-pending", "5 local-resume-media-error-queued"} << false;
        QTest::newRow("remote-hold")
            << Scenario([](Rig &r, FakeCall &c) { r.machine.callHold(c); })
            << QStringList{"5 remote-hold"} << false;
        QTest::newRow("remote-resume")
            << Scenario([](Rig &r, FakeCall &c) {
                   r.machine.callHold(c);
                   // This adds no report by itself. The resume counts as done once the peer's SDP
                   // has come and a tick has passed; then the peer's side is reported first and
                   // the call's own state second.
                   r.machine.callResume(c);
                   r.machine.callRemoteSdp(c, HoldSdp::Offer);
                   r.clock.advance(1);
               })
            << QStringList{"5 remote-hold", "4 remote-resume", "4 local-resume"} << false;
        QTest::newRow("remote-resume of a locally held call")
            << Scenario([](Rig &r, FakeCall &c) {
                   QVERIFY(r.settleHeld(c));
                   // The peer's hold and resume leave our own hold in force. Both later reports
                   // carry 5, the last one names local-hold again, and the audio stays off.
                   r.machine.callHold(c);
                   r.machine.callResume(c);
                   r.machine.callRemoteSdp(c, HoldSdp::Offer);
                   r.clock.advance(1);
                   QVERIFY(!c.started);
               })
            << QStringList{"5 remote-hold", "5 remote-resume", "5 local-hold"} << false;
        QTest::newRow("remote-resume waits for the audio session")
            << Scenario([](Rig &r, FakeCall &c) {
                   r.engine.interrupted = true;
                   r.machine.callHold(c);
                   r.machine.callResume(c);
                   r.machine.callRemoteSdp(c, HoldSdp::Offer);
                   r.clock.advance(2000);
                   // The wait for the audio session is silent here: after 2000 ms nothing has been
                   // added. A local resume in the same position reports
                   // local-resume-awaiting-audio.
                   QCOMPARE(c.reports, QStringList{"5 remote-hold"});
                   r.engine.interrupted = false;
                   r.machine.audioSessionActivated();
                   r.clock.advance(1);
                   QVERIFY(c.started);
               })
            << QStringList{"5 remote-hold", "4 remote-resume", "4 local-resume"} << false;
        QTest::newRow("remote-resume-media-error")
            << Scenario([](Rig &r, FakeCall &c) {
                   c.started = false;
                   // A failed audio start ends the call in this case, whereas after a local resume
                   // it leads back to hold.
                   c.updateError = VELMORA_EIO;
                   r.machine.callHold(c);
                   r.machine.callResume(c);
                   r.machine.callRemoteSdp(c, HoldSdp::Offer);
                   r.clock.advance(1);
               })
            << QStringList{"5 remote-hold", "7 remote-resume-media-error"} << true;
        QTest::newRow("audio-activation-media-error")
            << Scenario([](Rig &r, FakeCall &c) {
                   // No transition is running. Activation tries to start the audio of an active
                   // call that has none playing, and the failure ends the call.
                   c.started = false;
                   c.updateError = VELMORA_EIO;
                   r.machine.audioSessionActivated();
                   r.clock.advance(1);
               })
            << QStringList{"7 audio-activation-media-error"} << true;
        QTest::newRow("audio-activation-timeout")
            << Scenario([](Rig &r, FakeCall &c) {
                   QVERIFY(r.settleHeld(c));
                   r.engine.interrupted = true;
                   r.machine.setHold(&c, false);
                   c.answer();
                   r.clock.advance(40000);
               })
            << QStringList{"5 local-resume-pending", "5 local-resume-awaiting-audio",
                           "7 audio-activation-timeout"}
            << true;
        QTest::newRow("local-hold-renegotiation-error")
            << Scenario([](Rig &r, FakeCall &c) {
                   r.machine.setHold(&c, true);
                   // resendError touches only resendOffer, so the first offer leaves normally and
                   // the failure comes with the resend after the crossing.
                   c.resendError = VELMORA_EIO;
                   c.crossingOffer();
                   r.clock.advance(1);
               })
            << QStringList{"5 local-hold-pending", "7 local-hold-renegotiation-error"} << true;
        QTest::newRow("local-hold-transition-timeout")
            << Scenario([](Rig &r, FakeCall &c) {
                   r.machine.setHold(&c, true);
                   // Past the window: the first tick comes 50 ms after setHold and 700 more of 50
                   // ms follow, so an unanswered hold ends at 35050 ms.
                   r.clock.advance(40000);
               })
            << QStringList{"5 local-hold-pending", "7 local-hold-transition-timeout"} << true;
        QTest::newRow("local-resume-transition-timeout")
            << Scenario([](Rig &r, FakeCall &c) {
                   QVERIFY(r.settleHeld(c));
                   r.machine.setHold(&c, false);
                   r.clock.advance(40000);
               })
            << QStringList{"5 local-resume-pending", "7 local-resume-transition-timeout"} << true;
        QTest::newRow("local-hold-transition-error")
            << Scenario([](Rig &r, FakeCall &c) {
                   // Blocking the refresh queues the hold, so setHold has already returned 0 when
                   // the refusal turns up at the 50 ms poll. No caller is left to receive the
                   // error, and the call ends. Refused directly, the same hold only returns EPERM,
                   // as setHoldResult shows.
                   c.refreshBlocked = true;
                   QCOMPARE(r.machine.setHold(&c, true), 0);
                   c.holdRefusal = VELMORA_EPERM;
                   c.refreshBlocked = false;
                   r.clock.advance(50);
               })
            << QStringList{"5 local-hold-pending", "7 local-hold-transition-error"} << true;
        QTest::newRow("local-resume-transition-error")
            << Scenario([](Rig &r, FakeCall &c) {
                   QVERIFY(r.settleHeld(c));
                   c.refreshBlocked = true;
                   QCOMPARE(r.machine.setHold(&c, false), 0);
                   c.holdRefusal = VELMORA_EPERM;
                   c.refreshBlocked = false;
                   r.clock.advance(50);
               })
            << QStringList{"5 local-resume-pending", "7 local-resume-transition-error"} << true;
    }

    void reportedCauses()
    {
        QFETCH(Scenario, scenario);
        QFETCH(QStringList, reports);
        QFETCH(bool, ended);

        Rig r;
        FakeCall &c = r.call();
        scenario(r, c);
        QCOMPARE(c.reports, reports);
        QCOMPARE(c.ended, ended);
        // An ended call leaves no entry, no owner and no timer behind. A remaining owner would
        // hold up other calls, and a remaining timer would fire for a call that is gone.
        if (ended) {
            QVERIFY(!r.machine.fields(c));
            QVERIFY(!r.machine.holdOwner());
            QCOMPARE(r.clock.pending(), std::size_t(0));
        }
    }

    // Command 14's answer and what it reports at once.
    void setHoldResult_data()
    {
        QTest::addColumn<Scenario>("setup");
        QTest::addColumn<bool>("held");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("reports");
        QTest::addColumn<QString>("offers");
        QTest::addColumn<bool>("onHoldAfter");

        const Scenario none = [](Rig &, FakeCall &) {};
        const Scenario holdRunning = [](Rig &r, FakeCall &c) { r.machine.setHold(&c, true); };
        // The hold is sent and unanswered, with a resume accepted behind it.
        const Scenario resumeQueuedOnHold = [](Rig &r, FakeCall &c) {
            r.machine.setHold(&c, true);
            QCOMPARE(r.machine.setHold(&c, false), 0);
        };
        // The gate is closed before the hold is asked for, so nothing has been sent and onHold is
        // still false.
        const Scenario gateQueuedHold = [](Rig &r, FakeCall &c) {
            c.refreshBlocked = true;
            QCOMPARE(r.machine.setHold(&c, true), 0);
        };

        QTest::newRow("hold an idle active call")
            << none << true << 0 << QStringList{"5 local-hold-pending"} << QString("h") << true;
        // The call is already in the wanted state, so the machine confirms it with a report and
        // sends no offer.
        QTest::newRow("resume an active call")
            << none << false << 0 << QStringList{"4 local-resume"} << QString() << false;
        QTest::newRow("hold a held call")
            << Scenario([](Rig &r, FakeCall &c) { QVERIFY(r.settleHeld(c)); }) << true << 0
            << QStringList{"5 local-hold"} << QString() << true;
        // The wanted state is there, but the machine did not bring it about. It answers EPROTO
        // instead of success, with no report and no offer. The next two rows check the same for a
        // resume and in the middle of a transition.
        QTest::newRow("user agent holds behind the machine's back")
            << Scenario([](Rig &, FakeCall &c) { c.onHold = true; }) << true
            << int(VELMORA_EPROTO) << QStringList{} << QString() << true;
        QTest::newRow("user agent resumed behind the machine's back")
            << Scenario([](Rig &r, FakeCall &c) {
                   QVERIFY(r.settleHeld(c));
                   c.onHold = false;
               })
            << false << int(VELMORA_EPROTO) << QStringList{} << QString() << false;
        QTest::newRow("state mismatch during a transition")
            << Scenario([](Rig &r, FakeCall &c) {
                   r.machine.setHold(&c, true);
                   c.onHold = false;
               })
            << true << int(VELMORA_EPROTO) << QStringList{} << QString() << false;
        // Asking again for what is already under way is accepted silently; no second offer leaves.
        QTest::newRow("same as the running transition")
            << holdRunning << true << 0 << QStringList{} << QString() << true;
        QTest::newRow("opposite of the running transition is queued")
            << holdRunning << false << 0 << QStringList{} << QString() << true;
        QTest::newRow("queued opposite asked again")
            << resumeQueuedOnHold << false << 0 << QStringList{} << QString() << true;
        // A hold is running and a resume waits behind it. Another hold would have to cancel the
        // accepted resume, and that is turned down with EBUSY.
        QTest::newRow("running target while the opposite is queued")
            << resumeQueuedOnHold << true << int(VELMORA_EBUSY) << QStringList{} << QString() << true;
        QTest::newRow("queued at the closed gate, asked again")
            << gateQueuedHold << true << 0 << QStringList{} << QString() << false;
        // Nothing was sent yet, so the queued hold can be dropped. The call is reported active
        // again without any offer.
        QTest::newRow("queued at the closed gate, withdrawn")
            << gateQueuedHold << false << 0 << QStringList{"4 local-resume"} << QString() << false;
        // The peer's resume has no SDP yet, so the call cannot be reported as active. The
        // withdrawal succeeds but ends in a pending report.
        QTest::newRow("queued at the closed gate, withdrawn while a remote resume waits")
            << Scenario([](Rig &r, FakeCall &c) {
                   r.machine.callHold(c);
                   r.machine.callResume(c);
                   c.refreshBlocked = true;
                   QCOMPARE(r.machine.setHold(&c, true), 0);
               })
            << false << 0 << QStringList{"5 local-resume-pending"} << QString() << false;
        QTest::newRow("queued behind the call's own transition cannot be withdrawn")
            << Scenario([](Rig &r, FakeCall &c) {
                   r.machine.setHold(&c, true);
                   QCOMPARE(r.machine.setHold(&c, false), 0);
                   talkingCall(r);  // keeps the resume from starting
                   c.answer();
                   r.clock.advance(1);
                   // Proves that the hold has settled and the resume is still waiting. This resume
                   // cannot be withdrawn, in contrast to a hold queued at the gate, and the
                   // request gets EBUSY.
                   QVERIFY(r.machine.fields(c)->retry_pending);
               })
            << true << int(VELMORA_EBUSY) << QStringList{} << QString() << true;
        // Refused before anything was queued: the error goes to the caller, nothing is reported
        // and the call goes on.
        QTest::newRow("user agent refuses the hold")
            << Scenario([](Rig &, FakeCall &c) { c.holdRefusal = VELMORA_EPERM; }) << true
            << int(VELMORA_EPERM) << QStringList{} << QString() << false;
        QTest::newRow("user agent ignores the hold")
            << Scenario([](Rig &, FakeCall &c) { c.holdIgnored = true; }) << true
            << int(VELMORA_EPROTO) << QStringList{} << QString() << false;
        // The user agent went on hold and then failed to send. The machine returns it with a
        // sendrecv offer, the 'r', which is a transition of its own and so reports a pending
        // resume. The caller still gets EIO.
        QTest::newRow("offer not sent: rolled back")
            << Scenario([](Rig &, FakeCall &c) { c.holdSendError = VELMORA_EIO; }) << true
            << int(VELMORA_EIO) << QStringList{"5 local-resume-pending"} << QString("r") << false;
        // With the way back refused as well, the call stays on hold and the pending report says
        // so, while no offer was sent at all.
        QTest::newRow("offer not sent, rollback refused too")
            << Scenario([](Rig &, FakeCall &c) {
                   c.holdSendError = VELMORA_EIO;
                   c.refusalAfterSendError = VELMORA_EPERM;
               })
            << true << int(VELMORA_EIO) << QStringList{"5 local-hold-pending"} << QString() << true;
        // Audio still running on the held call itself keeps its resume from starting; the request
        // is queued and onHold stays true.
        QTest::newRow("resume while the held call's audio runs is queued")
            << Scenario([](Rig &r, FakeCall &c) {
                   QVERIFY(r.settleHeld(c));
                   c.started = true;
               })
            << false << 0 << QStringList{"5 local-resume-pending"} << QString() << true;
        // The offer is out, so the error is not passed on and the machine waits for the answer. A
        // rollback could not be sent now, as the user agent takes no second offer before then.
        QTest::newRow("offer failed after its transaction started: waits")
            << Scenario([](Rig &, FakeCall &c) {
                   c.holdSendError = VELMORA_EIO;
                   c.holdSendErrorInFlight = true;
               })
            << true << 0 << QStringList{"5 local-hold-pending"} << QString("h") << true;
        QTest::newRow("closed gate queues")
            << Scenario([](Rig &, FakeCall &c) { c.refreshBlocked = true; }) << true << 0
            << QStringList{"5 local-hold-pending"} << QString() << false;
    }

    void setHoldResult()
    {
        QFETCH(Scenario, setup);
        QFETCH(bool, held);
        QFETCH(int, result);
        QFETCH(QStringList, reports);
        QFETCH(QString, offers);
        QFETCH(bool, onHoldAfter);

        Rig r;
        FakeCall &c = r.call();
        setup(r, c);
        // Removes what the setup produced, so the columns describe only the one setHold that
        // follows.
        c.reports.clear();
        c.offers.clear();
        QCOMPARE(r.machine.setHold(&c, held), result);
        QCOMPARE(c.reports, reports);
        QCOMPARE(c.offers, offers);
        QCOMPARE(c.onHold, onHoldAfter);
        QVERIFY(!c.ended);
    }

    void unknownCall()
    {
        Rig r;
        FakeCall &c = r.call();
        QCOMPARE(r.machine.setHold(nullptr, true), int(VELMORA_ENOENT));
        r.drop(c);
        // The FakeCall still exists in Rig::calls, so ENOENT rests on its being detached and not
        // on the pointer. Events for it are ignored as well, and the 100 ms, two polls long, bring
        // no late action.
        QCOMPARE(r.machine.setHold(&c, true), int(VELMORA_ENOENT));
        r.machine.callHold(c);
        r.machine.callRemoteSdp(c, HoldSdp::Offer);
        r.machine.audioSessionActivated();
        r.clock.advance(100);
        QVERIFY(c.reports.isEmpty());
        QVERIFY(c.offers.isEmpty());
    }

    // Each condition of the gate keeps a transition queued; it starts within one poll once
    // the condition clears.
    void gate_data()
    {
        // close runs before the setHold and open after it. Rows with queued set to false look like
        // a closed gate but are not one; their open step is not run.
        QTest::addColumn<Scenario>("close");
        QTest::addColumn<Scenario>("open");
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("queued");

        const Scenario nothing = [](Rig &, FakeCall &) {};

        QTest::newRow("path changed and lost")
            << Scenario([](Rig &r, FakeCall &c) {
                   // A path change closes the gate only together with a lost path or pending
                   // roaming. Two rows below show that neither the change nor the loss does so
                   // alone.
                   c.pathChangedFlag = true;
                   r.engine.available = false;
               })
            << Scenario([](Rig &r, FakeCall &) { r.engine.available = true; }) << true << true;
        QTest::newRow("path changed while roaming is pending")
            << Scenario([](Rig &r, FakeCall &c) {
                   c.pathChangedFlag = true;
                   r.engine.roaming = true;
               })
            << Scenario([](Rig &r, FakeCall &) { r.engine.roaming = false; }) << true << true;
        QTest::newRow("path changed and usable")
            << Scenario([](Rig &, FakeCall &c) { c.pathChangedFlag = true; }) << nothing << true
            << false;
        QTest::newRow("path lost without a change during the call")
            << Scenario([](Rig &r, FakeCall &) { r.engine.available = false; }) << nothing << true
            << false;
        // The lost flow needs no path change on the call to close the gate.
        QTest::newRow("the registrar's flow lost")
            << Scenario([](Rig &r, FakeCall &) { r.engine.lost = true; })
            << Scenario([](Rig &r, FakeCall &) { r.engine.lost = false; }) << true << true;
        QTest::newRow("no refresh allowed")
            << Scenario([](Rig &, FakeCall &c) { c.refreshBlocked = true; })
            << Scenario([](Rig &, FakeCall &c) { c.refreshBlocked = false; }) << true << true;
        QTest::newRow("no SDP change allowed")
            << Scenario([](Rig &, FakeCall &c) { c.sdpBlocked = true; })
            << Scenario([](Rig &, FakeCall &c) { c.sdpBlocked = false; }) << true << true;
        QTest::newRow("another call's transition runs")
            << Scenario([](Rig &r, FakeCall &) { r.machine.setHold(&r.call(), true); })
            << Scenario([](Rig &r, FakeCall &) { r.calls.back()->answer(); }) << true << true;
        QTest::newRow("resume while another call plays early audio")
            << Scenario([](Rig &r, FakeCall &c) {
                   QVERIFY(r.settleHeld(c));
                   // An early call matters only through its audio. It is not established but
                   // plays, and stopping that audio opens the gate.
                   r.call().established = false;
               })
            << Scenario([](Rig &r, FakeCall &) { r.calls.back()->started = false; }) << false
            << true;
        QTest::newRow("resume while another established call is not held")
            << Scenario([](Rig &r, FakeCall &c) {
                   QVERIFY(r.settleHeld(c));
                   // The reverse case: the audio is off, yet an established call that is not on
                   // hold still blocks the resume. Dropping it opens the gate.
                   r.call().started = false;
               })
            << Scenario([](Rig &r, FakeCall &) { r.drop(*r.calls.back()); }) << false << true;
        QTest::newRow("resume while another held call has a queued resume")
            << Scenario([](Rig &r, FakeCall &c) {
                   QVERIFY(r.settleHeld(c));
                   FakeCall &b = r.call();
                   QVERIFY(r.settleHeld(b));
                   // The other call is held and silent but about to resume, so starting both would
                   // make two calls talk at once. Its refresh is blocked to keep that resume
                   // queued; asking it to hold again withdraws the resume and opens the gate.
                   b.refreshBlocked = true;
                   QCOMPARE(r.machine.setHold(&b, false), 0);
               })
            << Scenario([](Rig &r, FakeCall &) {
                   QCOMPARE(r.machine.setHold(r.calls.back().get(), true), 0);
               })
            << false << true;
        QTest::newRow("resume while another held call's remote resume is unconfirmed")
            << Scenario([](Rig &r, FakeCall &c) {
                   QVERIFY(r.settleHeld(c));
                   FakeCall &b = r.call();
                   QVERIFY(r.settleHeld(b));
                   r.machine.callHold(b);
                   // Resumed by the peer, but without the SDP that completes it, the other call
                   // might still become active. The SDP settles the matter: that call is held on
                   // our side and stays so.
                   r.machine.callResume(b);
               })
            << Scenario([](Rig &r, FakeCall &) {
                   r.machine.callRemoteSdp(*r.calls.back(), HoldSdp::Offer);
               })
            << false << true;
        QTest::newRow("resume with other calls quietly held")
            << Scenario([](Rig &r, FakeCall &c) {
                   QVERIFY(r.settleHeld(c));
                   QVERIFY(r.settleHeld(r.call()));
                   // Neither a held call nor an early one without audio stands in the way, so the
                   // offer leaves at once.
                   r.call().established = false;
                   r.calls.back()->started = false;
               })
            << nothing << false << false;
    }

    void gate()
    {
        QFETCH(Scenario, close);
        QFETCH(Scenario, open);
        QFETCH(bool, held);
        QFETCH(bool, queued);

        Rig r;
        FakeCall &c = r.call();
        close(r, c);
        c.reports.clear();
        c.offers.clear();
        QCOMPARE(r.machine.setHold(&c, held), 0);
        if (!queued) {
            // With an open gate the offer leaves within setHold itself, before the clock moves.
            QCOMPARE(c.offers, QString(held ? "h" : "r"));
            return;
        }
        QCOMPARE(c.reports,
                 QStringList{held ? "5 local-hold-pending" : "5 local-resume-pending"});
        // Ten polls of 50 ms meet the closed gate without sending or giving up. After open, a
        // single poll has to be enough.
        r.clock.advance(500);
        QVERIFY(c.offers.isEmpty());
        open(r, c);
        r.clock.advance(50);
        QCOMPARE(c.offers, QString(held ? "h" : "r"));
        QVERIFY(!c.ended);
    }

    // A transition that gets no answer, or stays queued, ends the call exactly when its
    // window has passed, counted in ticks from its first tick.
    void windows_data()
    {
        // start returns the time of the first tick, and ticks counts the 50 ms steps from there to
        // the end of the call.
        QTest::addColumn<TimedScenario>("start");
        QTest::addColumn<int>("ticks");
        QTest::addColumn<QString>("cause");

        QTest::newRow("hold sent, no answer")
            << TimedScenario([](Rig &r, FakeCall &c) {
                   r.machine.setHold(&c, true);
                   // The first tick comes one poll after setHold, both for a transition that was
                   // sent and for one that is queued.
                   return r.clock.nowMs() + 50;
               })
            << 700 << "local-hold-transition-timeout";
        QTest::newRow("resume sent, no answer")
            << TimedScenario([](Rig &r, FakeCall &c) {
                   r.settleHeld(c);
                   r.machine.setHold(&c, false);
                   return r.clock.nowMs() + 50;
               })
            << 700 << "local-resume-transition-timeout";
        QTest::newRow("hold queued at a closed gate")
            << TimedScenario([](Rig &r, FakeCall &c) {
                   c.refreshBlocked = true;
                   r.machine.setHold(&c, true);
                   return r.clock.nowMs() + 50;
               })
            << 700 << "local-hold-transition-timeout";
        QTest::newRow("resume queued while another call talks")
            << TimedScenario([](Rig &r, FakeCall &c) {
                   r.settleHeld(c);
                   talkingCall(r);
                   r.machine.setHold(&c, false);
                   return r.clock.nowMs() + 50;
               })
            << 700 << "local-resume-transition-timeout";
        QTest::newRow("resume queued behind the call's own hold")
            << TimedScenario([](Rig &r, FakeCall &c) {
                   r.machine.setHold(&c, true);
                   r.machine.setHold(&c, false);
                   talkingCall(r);
                   // Counted from the hold: the answer comes at 200 ms, the hold settles at 201
                   // ms, and the waiting resume then has 100 ticks, so the call ends at 201 + 5000
                   // = 5201 ms. A resume asked for on a settled call gets 700 ticks instead.
                   r.clock.advance(200);
                   c.answer();  // the hold settles at the next tick, then the resume is polled
                   return r.clock.nowMs() + 1;
               })
            << 100 << "local-resume-transition-timeout";
    }

    void windows()
    {
        QFETCH(TimedScenario, start);
        QFETCH(int, ticks);
        QFETCH(QString, cause);

        Rig r;
        FakeCall &c = r.call();
        const std::uint64_t firstTick = start(r, c);
        const std::uint64_t end = firstTick + std::uint64_t(ticks) * 50;
        // Stops 1 ms before the end and then steps onto it, so a window that is one tick too short
        // or too long fails. A hold asked for at 0 ms has its first tick at 50 and ends at 50 +
        // 700 * 50 = 35050; it is checked at 35049 and 35050.
        r.clock.advance(end - 1 - r.clock.nowMs());
        QVERIFY(!c.ended);
        r.clock.advance(1);
        QVERIFY(c.ended);
        QCOMPARE(c.reports.last(), "7 " + cause);
    }

    // Hold of B while A's transition runs: B waits, reported pending, and its offer leaves
    // within one poll of A's transition finishing.
    void queueBehindAnotherCall()
    {
        Rig r;
        FakeCall &a = r.call();
        FakeCall &b = r.call();
        QCOMPARE(r.machine.setHold(&a, true), 0);
        QCOMPARE(r.machine.setHold(&b, true), 0);
        QCOMPARE(r.machine.holdOwner(), &a);
        QCOMPARE(b.reports, QStringList{"5 local-hold-pending"});
        // 330 ms lies between b's polls at 300 and 350 ms. a settles at 331 ms, and the poll at
        // 350 ms falls within the 50 ms that are advanced next.
        r.clock.advance(330);
        QVERIFY(b.offers.isEmpty());

        a.answer();
        r.clock.advance(1);
        QCOMPARE(a.reports.last(), QString("5 local-hold"));
        QVERIFY(!r.machine.holdOwner());
        r.clock.advance(50);
        QCOMPARE(b.offers, QString("h"));
        QCOMPARE(r.machine.holdOwner(), &b);

        b.answer();
        r.clock.advance(1);
        // Pending is reported twice for b: when its hold is queued and again when its offer
        // leaves.
        QCOMPARE(b.reports,
                 (QStringList{"5 local-hold-pending", "5 local-hold-pending", "5 local-hold"}));
        QVERIFY(!a.ended && !b.ended);
    }

    // A resume asked for while the call's own hold runs follows as soon as the hold is
    // confirmed.
    void queuedOppositeFollowsOnTheSameCall()
    {
        Rig r;
        FakeCall &c = r.call();
        r.machine.setHold(&c, true);
        QCOMPARE(r.machine.setHold(&c, false), 0);
        // A queued resume does not change the reported state; the call counts as held until the
        // resume is confirmed.
        QCOMPARE(r.machine.reportedHoldState(c), HoldReport::Held);
        c.answer();
        r.clock.advance(1);
        // The tick that settles the hold also sends the resume, with no further poll of 50 ms in
        // between.
        QCOMPARE(c.offers, QString("hr"));
        c.answer();
        r.clock.advance(1);
        // There is no "5 local-hold" in this list. The waiting resume takes the place of that
        // confirmation, and its own pending report comes at this point, not when it was asked for.
        QCOMPARE(c.reports, (QStringList{"5 local-hold-pending", "5 local-resume-pending",
                                         "4 local-resume"}));
        QVERIFY(c.started);
        QCOMPARE(r.machine.reportedHoldState(c), HoldReport::Active);
    }

    // The peer refuses our offer: the transition is taken back at once, the audio is as
    // before, the call stays and a later transition sends a new offer.
    void refusedOfferRevertsTheTransition_data()
    {
        QTest::addColumn<bool>("fromHeld");
        QTest::addColumn<QStringList>("reports");
        QTest::newRow("hold refused") << false << QStringList{"5 local-hold-pending", "4 local-hold-refused"};
        QTest::newRow("resume refused") << true << QStringList{"5 local-resume-pending", "5 local-resume-refused"};
    }

    void refusedOfferRevertsTheTransition()
    {
        QFETCH(bool, fromHeld);
        QFETCH(QStringList, reports);
        Rig r;
        FakeCall &c = r.call();
        if (fromHeld)
            QVERIFY(r.settleHeld(c));
        QCOMPARE(r.machine.setHold(&c, !fromHeld), 0);
        // No tick follows, so the machine has to take the transition back before refuse() returns.
        c.refuse();
        QCOMPARE(c.reports, reports);
        QCOMPARE(c.onHold, fromHeld);
        // After a refused hold the audio must be running, after a refused resume it must still be
        // off.
        QCOMPARE(c.started, !fromHeld);
        QVERIFY(!r.machine.holdOwner());
        QCOMPARE(r.machine.reportedHoldState(c), fromHeld ? HoldReport::Held : HoldReport::Active);
        r.clock.advance(40000);  // no window runs out
        QVERIFY(!c.ended);
        QCOMPARE(c.reports.size(), 2);

        QCOMPARE(r.machine.setHold(&c, !fromHeld), 0);
        c.answer();
        r.clock.advance(1);
        // Two letters for two attempts, since the revert sends nothing. The second attempt also
        // shows that the refusal left no offer outstanding, because sendHold would have refused
        // it.
        QCOMPARE(c.offers, fromHeld ? QString("rr") : QString("hh"));
        QCOMPARE(c.reports.last(), fromHeld ? QString("4 local-resume") : QString("5 local-hold"));
    }

    // A refusal that comes after the answer, or with no offer out, changes nothing.
    void refusalWithoutAnOfferOutIsIgnored()
    {
        Rig r;
        FakeCall &c = r.call();
        // Refused before any offer was made, and again below after the answer has settled the
        // hold. A revert in the second case would take the call off hold although the peer agreed
        // to it.
        c.refuse();
        QVERIFY(r.settleHeld(c));
        c.refuse();
        QVERIFY(c.reports.isEmpty());
        QVERIFY(c.onHold);
        QCOMPARE(c.reverts, 0);
    }

    // The call that owns the transition goes away: the queued call no longer waits for it.
    void freedOwnerReleasesTheTransition()
    {
        Rig r;
        FakeCall &a = r.call();
        FakeCall &b = r.call();
        r.machine.setHold(&a, true);
        r.machine.setHold(&b, true);
        // a goes away with its offer unanswered. If it stayed the owner, b would remain queued
        // until its window ran out.
        r.drop(a);
        QVERIFY(!r.machine.holdOwner());
        r.clock.advance(50);
        QCOMPARE(b.offers, QString("h"));
    }

    // The peer's re-INVITE crosses ours: ours is sent again once the user agent allows, and
    // only the answer after that confirms the transition.
    void glareResendsOurOffer_data()
    {
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("busy");
        QTest::newRow("hold") << true << false;
        QTest::newRow("resume") << false << false;
        QTest::newRow("hold, user agent busy at first") << true << true;
        QTest::newRow("resume, user agent busy at first") << false << true;
    }

    void glareResendsOurOffer()
    {
        QFETCH(bool, held);
        QFETCH(bool, busy);

        Rig r;
        FakeCall &c = r.call();
        if (!held)
            QVERIFY(r.settleHeld(c));
        QCOMPARE(r.machine.setHold(&c, held), 0);
        // Set only after setHold, because a block in place earlier would have queued the first
        // offer instead of the resend.
        c.refreshBlocked = busy;
        c.crossingOffer();
        r.clock.advance(1);
        if (busy) {
            QCOMPARE(c.resends, 0);
            // This SDP arrives before our offer has been sent again. Taking it for the answer
            // would confirm a transition the peer has not agreed to.
            r.machine.callRemoteSdp(c, HoldSdp::Answer);  // not the answer to our offer
            r.clock.advance(200);
            QCOMPARE(c.resends, 0);
            // Still just the pending report, so the stray answer has confirmed nothing.
            QCOMPARE(c.reports.size(), 1);
            c.refreshBlocked = false;
            r.clock.advance(50);
        }
        // Counted in resends; going through sendHold again would do nothing, because onHold
        // already has the wanted value.
        QCOMPARE(c.resends, 1);
        c.answer();
        r.clock.advance(1);
        QCOMPARE(c.reports.last(), QString(held ? "5 local-hold" : "4 local-resume"));
        QVERIFY(!c.ended);
        QVERIFY(!r.machine.holdOwner());
    }

    void glareResendFailureEndsCall_data()
    {
        QTest::addColumn<bool>("held");
        QTest::newRow("hold") << true;
        QTest::newRow("resume") << false;
    }

    void glareResendFailureEndsCall()
    {
        QFETCH(bool, held);

        Rig r;
        FakeCall &c = r.call();
        if (!held)
            QVERIFY(r.settleHeld(c));
        r.machine.setHold(&c, held);
        c.resendError = VELMORA_EIO;
        c.crossingOffer();
        r.clock.advance(1);
        QVERIFY(c.ended);
        // Both rows expect this text: the cause says hold even when the offer to be resent was a
        // resume.
        QCOMPARE(c.reports.last(), QString("7 local-hold-renegotiation-error"));
    }

    // Resume confirmed while the audio session is inactive: waits, reports it once, and
    // completes when the session becomes active.
    void resumeAwaitsAudioSession()
    {
        Rig r;
        FakeCall &c = r.call();
        QVERIFY(r.settleHeld(c));
        r.engine.interrupted = true;
        r.machine.setHold(&c, false);
        c.answer();
        // About a hundred polls pass while the session stays inactive, and the waiting is reported
        // only once.
        r.clock.advance(5000);
        QCOMPARE(c.reports,
                 (QStringList{"5 local-resume-pending", "5 local-resume-awaiting-audio"}));
        QVERIFY(!c.started);
        QCOMPARE(r.machine.reportedHoldState(c), HoldReport::Held);

        r.engine.interrupted = false;
        r.machine.audioSessionActivated();
        r.clock.advance(1);
        QCOMPARE(c.reports.last(), QString("4 local-resume"));
        QVERIFY(c.started);
        QVERIFY(!r.machine.holdOwner());
        // Completing the transition also stops its timer. The 40000 ms below are longer than the
        // whole window and must bring neither a further report nor the end of the call.
        QCOMPARE(r.clock.pending(), std::size_t(0));
        r.clock.advance(40000);
        QCOMPARE(c.reports.size(), 3);
        QVERIFY(!c.ended);
    }

    // The audio wait shares the transition's 700 ticks: 20 ticks before the answer, the
    // answer's tick, then 680 more.
    void resumeAudioWaitUsesTheTransitionBudget()
    {
        Rig r;
        FakeCall &c = r.call();
        QVERIFY(r.settleHeld(c));
        r.engine.interrupted = true;
        const std::uint64_t start = r.clock.nowMs();
        r.machine.setHold(&c, false);
        r.clock.advance(1000);
        c.answer();
        r.clock.advance(40000);
        QVERIFY(c.ended);
        // Ticks at 50 to 1000 ms make 20, the answer brings one at 1001 ms, and 680 more of 50 ms
        // add 34000, so the call ends 35001 ms after setHold. A new window for the audio wait
        // would end it 1000 ms later.
        QCOMPARE(c.endedAt, start + 1000 + 1 + 680 * 50);
        QCOMPARE(c.reports.last(), QString("7 audio-activation-timeout"));
    }

    // Resume confirmed but the audio cannot start: the call goes back on hold at once.
    void audioFailureAfterResumeQueuesHold()
    {
        Rig r;
        FakeCall &c = r.call();
        QVERIFY(r.settleHeld(c));
        c.updateError = VELMORA_EIO;
        r.machine.setHold(&c, false);
        c.answer();
        // The first tick confirms the resume and meets the audio error, which is reported as
        // queued. The second one sends the hold, the 'h' in the offers.
        r.clock.advance(1);
        r.clock.advance(1);
        QCOMPARE(c.offers, QString("rh"));
        QCOMPARE(r.machine.holdOwner(), &c);
        // The hold that follows the audio error is a full transition: it owns the machine and
        // needs the peer's answer like any other. updateError is still set, which does not matter
        // for a call that ends up silent.
        c.answer();
        r.clock.advance(1);
        QCOMPARE(c.reports, (QStringList{"5 local-resume-pending", "5 local-resume-media-error-queued",
                                         "5 local-hold-pending", "5 local-hold"}));
        QVERIFY(c.onHold);
        QVERIFY(!c.started);
        QVERIFY(!c.ended);
        QVERIFY(!r.machine.holdOwner());
    }

    // A held call never keeps audio that the user agent started; an active call does.
    void heldCallKeepsNoAudio_data()
    {
        QTest::addColumn<Scenario>("event");
        QTest::addColumn<bool>("held");

        const Scenario established = [](Rig &r, FakeCall &c) { r.machine.callEstablished(c); };
        const Scenario media = [](Rig &r, FakeCall &c) { r.machine.callMediaStarted(c); };
        const Scenario localSdp = [](Rig &r, FakeCall &c) {
            r.machine.callLocalSdp(c);
            // The local SDP event is given a tick to take effect. The other two events are
            // expected to act before they return.
            r.clock.advance(1);
        };
        QTest::newRow("held, established") << established << true;
        QTest::newRow("held, media started") << media << true;
        QTest::newRow("held, local SDP") << localSdp << true;
        QTest::newRow("active, established") << established << false;
        QTest::newRow("active, media started") << media << false;
        QTest::newRow("active, local SDP") << localSdp << false;
    }

    void heldCallKeepsNoAudio()
    {
        QFETCH(Scenario, event);
        QFETCH(bool, held);

        Rig r;
        FakeCall &c = r.call();
        if (held)
            QVERIFY(r.settleHeld(c));
        // Set after settleHeld, which left the audio off, so the event finds a held call with
        // audio running.
        c.started = true;
        event(r, c);
        // Audio must be off afterwards for a held call and untouched for an active one. The empty
        // report list shows that stopping it is not announced.
        QCOMPARE(c.started, !held);
        QVERIFY(c.reports.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstHoldMachine)
#include "tst_hold_machine.moc"
