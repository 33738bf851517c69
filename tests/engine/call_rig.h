// An engine registered as alice with kamailio, and sipp peers around it: UACs that call alice
// through kamailio's UDP port, UASs that kamailio reaches for a dialled "77PPPPP" on UDP port
// PPPPP. Every wait is bounded.
#pragma once

#include "engine_events.h"

#include "engine/ua/call.h"

#include "support/kamailio_fixture.h"
#include "support/pulse_fixture.h"
#include "support/sipp_runner.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <climits>
#include <functional>
#include <memory>
#include <mutex>

namespace velmora::test {

class CallRig {
public:
    CallRig();
    ~CallRig();

    // Starts kamailio, a sound server for the calls' audio and the engine (with the offer
    // handler unless told otherwise), configures alice and waits until she is registered.
    bool start(QString *error, bool offerHandler = true);
    struct velmora_baresip *engine() const { return engine_; }
    void stopEngine();

    KamailioFixture kamailio;
    PulseFixture pulse;
    SipTrace trace;  // installed before the engine starts
    EngineEvents events;

    // A sipp UAC calling alice with `scenario`, keys as "name", "value" pairs.
    std::unique_ptr<SippRunner> startUac(const QString &scenario, const QStringList &keys, int timeoutMs = 20000);
    // A sipp UAS for `calls` calls on a port of its own; `number` receives the number that
    // reaches it ("77" and the port). Waits until it listens.
    std::unique_ptr<SippRunner> startUas(const QString &scenario, QString *number, const QStringList &keys = {},
                                         int calls = 1, int timeoutMs = 20000);

    // The call's line "call ID WORD CAUSE" awaited.
    bool waitCall(const QString &callId, const QString &word, const QString &cause = QStringLiteral("-"),
                  int timeoutMs = 5000);

private:
    struct velmora_baresip *engine_ = nullptr;
};

// Records what the calls do with their audio while it lives (the media of calls made in the
// meantime wraps the basic media): "key 1", "key release", "mute 1", "start", "stop". The calls'
// media may outlive it (a test that fails leaves its calls to the engine's stop): they then
// record nothing.
class MediaProbe {
public:
    // With `events`, every line is also noted there as "media <line>", in order with the calls.
    explicit MediaProbe(EngineEvents *events = nullptr);
    ~MediaProbe();
    MediaProbe(const MediaProbe &) = delete;
    MediaProbe &operator=(const MediaProbe &) = delete;

    QStringList lines() const;
    QStringList keys() const;  // the "key ..." lines only
    void clear();
    // Notes a line of the test's own among the media's.
    void add(const QString &line) { state_->add(line); }

    // From now on the calls' audio starts (from stopped to running) succeed `starts` more times
    // in all; later ones fail with EIO and record nothing.
    void limitStarts(int starts);

    // What the probe and its calls' media share.
    struct State {
        std::mutex lock;
        bool attached = true;  // false once the probe is gone
        EngineEvents *events = nullptr;
        QStringList lines;
        std::atomic<int> startsLeft{INT_MAX};

        void add(const QString &line);
        // Takes one start of the budget; false when none is left.
        bool takeStart() { return startsLeft.fetch_sub(1) > 0; }
    };

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Runs `fn` on the SIP thread (inside a command that changes nothing) and returns once it ran;
// the trace must be the one installed for the engine.
void onSipThread(SipTrace &trace, struct velmora_baresip *engine, const std::function<void()> &fn);
void onSipThread(CallRig &rig, const std::function<void()> &fn);

// On the SIP thread: the user agent's call behind the application's call id, or none.
velmora::ua::Call *callOf(struct velmora_baresip *engine, const QString &callId);

// A call's dialog as the user agent tracks it, with the CSeq of its next request.
struct TrackedDialog {
    bool found = false;
    velmora::ua::CallDialog dialog;
    uint32_t nextCseq = 0;
};
TrackedDialog trackedDialog(CallRig &rig, const QString &callId);

// Sets the user agent's local hold of the call (a re-INVITE); returns its result.
int holdCall(CallRig &rig, const QString &callId, bool held);

// A loopback port for sipp, with the `span - 1` ports above it free as well, never handed out
// twice in this process: 1 for its SIP port (-p), 4 for its media (-mp: audio and video RTP
// and RTCP). Taken from 61000-65535, where nothing else binds.
quint16 freeSippPort(int span);

// A copy of `scenario` ("uas_hold_refused.xml": the first re-INVITE refused;
// "uas_resume_refused.xml": the second) in `dir` that refuses with `status`; "" when it could
// not be written.
QString refusingHoldScenario(const QTemporaryDir &dir, const QString &status,
                             const QString &scenario = QStringLiteral("uas_hold_refused.xml"));

// sipp's output for a failure message: its start (where it reports start-up errors) and end.
QString sippFailure(const SippResult &result);

// The lines of sipp's own log that start with `prefix`.
QStringList sippLog(const SippResult &result, const QString &prefix);

}  // namespace velmora::test
