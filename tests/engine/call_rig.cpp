/*
 * Runs end-to-end call tests: a kamailio proxy, a pulse server and the engine under test, with
 * sipp processes playing the other party. CallRig::start brings these up and registers "alice",
 * after which startUac has sipp call her through the proxy and startUas gives a number for
 * reaching a waiting sipp. What the engine reports gathers in events, where waitCall looks for it.
 * MediaProbe wraps the engine's call media, so starts, stops, mutes and digits land in its own
 * list and in the same events. The onSipThread helpers run test code while the engine takes a
 * command, which is how call objects are reached.
 */
#include "call_rig.h"

#include <QFile>

#include "engine/ua/call_media.h"
#include "engine/velmora_baresip_context.h"
#include "support/child_process.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace velmora::test {

namespace ua = velmora::ua;

quint16 freeSippPort(int span)
{
    // above the kernel's ephemeral ports and the engine's RTP ports: no socket bound meanwhile
    // to port 0 (the proxy's, sipp's, a tool's) or by a call can take one before sipp binds it
    constexpr int kFirst = 61000;
    constexpr int kLast = 65535;
    static std::mutex lock;
    // Ports are never removed from this set, so one handed out earlier in the process is not given
    // again even after its sipp has ended.
    static QSet<quint16> taken;
    std::lock_guard<std::mutex> guard(lock);
    for (int attempt = 0; attempt < 200; ++attempt) {
        // The + 2 lets the block end exactly on kLast. With a span of 4 the offset is 0 to 4532,
        // so the highest block is 65532 to 65535.
        const int port = kFirst + int(QRandomGenerator::global()->bounded(kLast - kFirst - span + 2));
        bool free = true;
        for (int p = port; p < port + span && free; ++p)
            free = !taken.contains(quint16(p)) && !udpBound(quint16(p));
        if (!free)
            continue;
        // Reserved before the lock is released: sipp has not bound the ports yet, so udpBound
        // alone would let a second caller pick them.
        for (int p = port; p < port + span; ++p)
            taken.insert(quint16(p));
        return quint16(port);
    }
    qFatal("no free port for sipp");
    return 0;
}

CallRig::CallRig() = default;

// Stops the engine before the members are destroyed, because it was started with the address of
// events.
CallRig::~CallRig()
{
    stopEngine();
}

void CallRig::stopEngine()
{
    velmora_baresip_stop(engine_);
    engine_ = nullptr;
}

bool CallRig::start(QString *error, bool offerHandler)
{
    if (!kamailio.start(error) || !pulse.start(error))
        return false;
    engine_ = startEngine(&events);
    if (!engine_) {
        *error = QStringLiteral("engine start failed");
        return false;
    }
    // Installed before the account registers, so the handler is in place before the proxy can
    // route a call to alice.
    if (offerHandler)
        velmora_baresip_set_offer_handler(engine_, EngineEvents::onOffer);
    int err = velmora_baresip_configure_account(engine_, "127.0.0.1", kamailio.tlsPort(), "tls", "velmora.test",
                                                "alice", "alice", "alice-secret", "Alice Velmora");
    if (!err)
        err = velmora_baresip_reregister(engine_);
    // An error number of 0 in the message means both calls succeeded but the registered line did
    // not arrive within 5 seconds.
    if (err || !events.waitFor(QStringLiteral("reg registered -"), 5000)) {
        *error = QStringLiteral("registration failed (%1): %2").arg(err).arg(events.lines().join('\n'));
        return false;
    }
    // Drops the registration lines so that a test starts from an empty log.
    events.clear();
    return true;
}

// Returns null if sipp fails to start. The keys are a flat list of name, value, name, value; a
// last name without a value is ignored.
std::unique_ptr<SippRunner> CallRig::startUac(const QString &scenario, const QStringList &keys, int timeoutMs)
{
    QStringList args{QStringLiteral("127.0.0.1:%1").arg(kamailio.udpPort()),
                     "-i", "127.0.0.1",
                     "-p", QString::number(freeSippPort(1)),
                     "-mi", "127.0.0.1",
                     "-mp", QString::number(freeSippPort(4)),
                     "-s", "alice",
                     "-m", "1"};
    for (int i = 0; i + 1 < keys.size(); i += 2)
        args << "-key" << keys[i] << keys[i + 1];
    auto runner = std::make_unique<SippRunner>();
    if (!runner->start(scenario, args, timeoutMs))
        return nullptr;
    return runner;
}

// Sets number only on success; a null return leaves it untouched.
std::unique_ptr<SippRunner> CallRig::startUas(const QString &scenario, QString *number, const QStringList &keys,
                                              int calls, int timeoutMs)
{
    const quint16 port = freeSippPort(1);
    QStringList args{"-i", "127.0.0.1",
                     "-p", QString::number(port),
                     "-mi", "127.0.0.1",
                     "-mp", QString::number(freeSippPort(4)),
                     "-m", QString::number(calls)};
    for (int i = 0; i + 1 < keys.size(); i += 2)
        args << "-key" << keys[i] << keys[i + 1];
    auto runner = std::make_unique<SippRunner>();
    if (!runner->start(scenario, args, timeoutMs))
        return nullptr;
    // A started process may not be listening yet, and a call sent before the port is bound would
    // find nobody there.
    if (!waitUntil([&] { return udpBound(port); }, 5000)) {
        runner->kill();
        qWarning().noquote() << "sipp UAS did not bind port" << port << runner->wait().output.right(2000);
        return nullptr;
    }
    *number = QStringLiteral("77%1").arg(port);
    return runner;
}

bool CallRig::waitCall(const QString &callId, const QString &word, const QString &cause, int timeoutMs)
{
    // The three-argument arg() fills all places in one pass, so a percent sign inside a call id is
    // not taken for a placeholder.
    return events.waitFor(QStringLiteral("call %1 %2 %3").arg(callId, word, cause), timeoutMs);
}

namespace {

// Forwards everything to the wrapped media and notes what took effect; mute requests are noted
// even when they change nothing.
class RecordingMedia : public ua::CallMedia {
public:
    RecordingMedia(std::unique_ptr<ua::CallMedia> inner, std::shared_ptr<MediaProbe::State> probe)
        : inner_(std::move(inner)), probe_(std::move(probe)) {}

    const struct sa &localRtp() const override { return inner_->localRtp(); }
    int update(const ua::MediaParams &params) override { return inner_->update(params); }
    int start() override
    {
        // Only a start from the stopped state uses up the probe's allowance or is noted. When the
        // allowance is gone, the start fails with VELMORA_EIO and the inner media is not touched.
        const bool was = inner_->started();
        if (!was && !probe_->takeStart())
            return VELMORA_EIO;
        const int err = inner_->start();
        if (!err && !was)
            probe_->add(QStringLiteral("start"));
        return err;
    }
    void stop() override
    {
        // Checked before the inner stop, which ends the started state; stopping idle media adds no
        // line.
        if (inner_->started())
            probe_->add(QStringLiteral("stop"));
        inner_->stop();
    }
    bool started() const override { return inner_->started(); }
    void setMuted(bool muted) override
    {
        probe_->add(QStringLiteral("mute %1").arg(int(muted)));
        inner_->setMuted(muted);
    }
    bool muted() const override { return inner_->muted(); }
    std::uint64_t packetsReceived() const override { return inner_->packetsReceived(); }
    int sendDigit(int key) override
    {
        const int err = inner_->sendDigit(key);
        // Digits are noted as characters, so key code 53 gives "key 5", and a refused digit leaves
        // no line.
        if (!err)
            probe_->add(key == ua::kKeyRelease ? QStringLiteral("key release") : QStringLiteral("key %1").arg(QChar(key)));
        return err;
    }

private:
    std::unique_ptr<ua::CallMedia> inner_;
    std::shared_ptr<MediaProbe::State> probe_;
};

}  // namespace

MediaProbe::MediaProbe(EngineEvents *events)
{
    state_->events = events;
    // The factory and each wrapper share ownership of the state, so media still alive after the
    // probe is gone can call add without touching freed memory.
    ua::call_media_set_factory([state = state_](std::unique_ptr<ua::CallMedia> *out, const struct sa &laddr,
                                                ua::CallMediaEvents &events) {
        std::unique_ptr<ua::CallMedia> inner;
        const int err = ua::call_media_basic_alloc(&inner, laddr, events);
        if (!err)
            *out = std::make_unique<RecordingMedia>(std::move(inner), state);
        return err;
    });
}

MediaProbe::~MediaProbe()
{
    // The factory goes first so that new calls get no wrapper; then detaching under the lock makes
    // later add calls return early.
    ua::call_media_set_factory(nullptr);
    std::lock_guard<std::mutex> lock(state_->lock);
    state_->attached = false;
    state_->events = nullptr;
}

QStringList MediaProbe::lines() const
{
    std::lock_guard<std::mutex> lock(state_->lock);
    return state_->lines;
}

QStringList MediaProbe::keys() const
{
    // Key releases match too, as "key release".
    return lines().filter(QRegularExpression(QStringLiteral("^key ")));
}

void MediaProbe::clear()
{
    std::lock_guard<std::mutex> lock(state_->lock);
    state_->lines.clear();
}

void MediaProbe::limitStarts(int starts)
{
    state_->startsLeft = starts;
}

void MediaProbe::State::add(const QString &line)
{
    std::lock_guard<std::mutex> guard(lock);
    if (!attached)
        return;
    lines.append(line);
    // noted under the lock: the probe's end waits for it, and the events outlive the probe
    if (events)
        events->note("media " + line);
}

// Borrows the mute command as a carrier: fn runs from the trace hook when the engine takes it.
// Callers pass lambdas that write to their locals and read them right afterwards, so set_mute must
// not return before the hook has run. Any hook set earlier on the trace is replaced and left
// empty.
void onSipThread(SipTrace &trace, struct velmora_baresip *engine, const std::function<void()> &fn)
{
    trace.onCommandTaken = [&](unsigned type) {
        if (type == VELMORA_CMD_SET_MUTE)
            fn();
    };
    // a mute of a call that does not exist changes nothing
    const int result = velmora_baresip_set_mute(engine, "no-such-call", true);
    trace.onCommandTaken = nullptr;  // before a failure returns: it refers to fn
    QCOMPARE(result, int(VELMORA_ENOENT));
}

void onSipThread(CallRig &rig, const std::function<void()> &fn)
{
    onSipThread(rig.trace, rig.engine(), fn);
}

// Null when the engine has no such call. Use the pointer only inside onSipThread, as the callers
// here do, and don't keep it.
ua::Call *callOf(struct velmora_baresip *engine, const QString &callId)
{
    const QByteArray id = callId.toUtf8();
    struct velmora_baresip_call *entry = velmora_baresip_find_call(engine, id.constData());
    return entry ? entry->call : nullptr;
}

TrackedDialog trackedDialog(CallRig &rig, const QString &callId)
{
    TrackedDialog tracked;
    onSipThread(rig, [&] {
        if (ua::Call *call = callOf(rig.engine(), callId)) {
            tracked.found = true;
            tracked.dialog = call->dialog();
            tracked.nextCseq = call->nextLocalCseq();
        }
    });
    return tracked;
}

int holdCall(CallRig &rig, const QString &callId, bool held)
{
    // Stays VELMORA_ENOENT if the call is not found; otherwise sendHold's own result replaces it.
    int result = VELMORA_ENOENT;
    onSipThread(rig, [&] {
        if (ua::Call *call = callOf(rig.engine(), callId))
            result = call->sendHold(held);
    });
    return result;
}

// Writes a copy of the scenario with the status filled in, so "uas.xml" with "488" becomes
// "uas_488.xml". The copy lives in dir, which must outlast the sipp run. An empty string means a
// file could not be opened or fully written.
QString refusingHoldScenario(const QTemporaryDir &dir, const QString &status, const QString &scenario)
{
    QFile in(SippRunner::scenarioPath(scenario));
    if (!in.open(QIODevice::ReadOnly))
        return QString();
    const QString path = dir.filePath(QString(scenario).replace(".xml", "_" + status + ".xml"));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return QString();
    const QByteArray text = in.readAll().replace("REFUSAL_STATUS", status.toUtf8());
    return out.write(text) == text.size() ? path : QString();
}

QString sippFailure(const SippResult &result)
{
    const QString &out = result.output;
    const QString exit = QStringLiteral("exit %1%2\n").arg(result.exitCode).arg(result.timedOut ? " (timed out)" : "");
    // Long output keeps its two ends: of 10000 characters, the first and last 1500 remain and the
    // middle 7000 are dropped.
    return out.size() <= 3000 ? exit + out : exit + out.left(1500) + "\n[...]\n" + out.right(1500);
}

QStringList sippLog(const SippResult &result, const QString &prefix)
{
    QStringList out;
    for (const QString &line : result.output.split('\n')) {
        // Trimmed before the test, so indentation and a trailing carriage return don't matter, but
        // a prefix beginning with a space never matches.
        const QString t = line.trimmed();
        if (t.startsWith(prefix))
            out.append(t);
    }
    return out;
}

}  // namespace velmora::test
