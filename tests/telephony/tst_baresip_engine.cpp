// The engine adapter over the real engine (no network): creation and release, the commands and
// their error rule, the callbacks' words, and the desktop generation that drops stale offers.
#include "telephony_fakes.h"

#include "audio/audio_devices.h"
#include "engine/velmora_baresip_command.h"
#include "engine/velmora_baresip_testing.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "support/private_network.h"
#include "support/temp_env.h"
#include "support/test_pki.h"
#include "telephony/baresip_engine.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <condition_variable>
#include <stdexcept>
#include <thread>

using namespace velmora;
using namespace velmora::telephony;
using namespace velmora::telephony::test;

namespace {

// The commands the engine freed while the capture lived, with their arguments and results.
struct PostedCommand {
    unsigned type = 0;
    QStringList texts;  // text1 .. text8, "<none>" for a missing one
    int flagA = 0;
    int flagB = 0;
    int port = 0;
    int result = -1;  // -1: never executed
};

// While one of these lives, the process-wide engine hooks point at it, so a second instance at the
// same time would replace the first and clear the hooks when it dies. Tests declare it ahead of
// the adapter, so that the adapter and its engine are gone before the hooks are removed.
class CommandCapture {
public:
    CommandCapture()
    {
        // May run on the SIP thread or on the caller's, whichever drops the record last. The
        // strings are copied here because the record is about to be freed.
        hooks_.commandFree = [this](const velmora_baresip_command *record) {
            PostedCommand c;
            c.type = record->type;
            for (const char *text : record->text)
                c.texts.append(text ? QString::fromUtf8(text) : QStringLiteral("<none>"));
            c.flagA = record->flag_a;
            c.flagB = record->flag_b;
            c.port = record->port;
            // An executed command that succeeded gives 0, so one freed before it ran needs a value
            // of its own; -1 keeps the two apart.
            c.result = record->completion.done ? record->completion.result : -1;
            {
                // The lock ends before the notification, so a woken waiter does not run straight
                // into a mutex still held here.
                std::lock_guard<std::mutex> lock(mutex_);
                commands_.push_back(c);
            }
            freed_.notify_all();
        };
        // The engine is given the address of a member, so this object must stay in place until the
        // destructor takes the hooks back.
        engine::testing::setHooks(&hooks_);
    }
    ~CommandCapture() { engine::testing::setHooks(nullptr); }

    // Returns a copy taken under the lock, because the SIP thread may append while a test is still
    // reading.
    std::vector<PostedCommand> commands() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return commands_;
    }
    // Works on the copy from commands(), so the mutex is not held while filtering, and the order
    // in which the records were freed is kept.
    std::vector<PostedCommand> ofType(unsigned type) const
    {
        std::vector<PostedCommand> out;
        for (const PostedCommand &c : commands())
            if (c.type == type)
                out.push_back(c);
        return out;
    }
    // Waits (without running the event loop) until `count` commands of `type` were freed.
    bool waitForType(unsigned type, size_t count, int timeoutMs) const
    {
        // The predicate asks for exactly the given count, not at least that many. Waiting for 1
        // when two matching records are already there runs into the timeout and returns false.
        // Counting starts at the last clear().
        std::unique_lock<std::mutex> lock(mutex_);
        return freed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return std::count_if(commands_.begin(), commands_.end(),
                                 [&](const PostedCommand &c) { return c.type == type; }) == std::ptrdiff_t(count);
        });
    }
    // Later counts and size checks start from zero; a record freed after this call is still
    // captured.
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.clear();
    }

private:
    engine::testing::Hooks hooks_;
    // Guards commands_ between the test thread and the SIP thread; mutable so that the const
    // readers can lock it.
    mutable std::mutex mutex_;
    mutable std::condition_variable freed_;
    std::vector<PostedCommand> commands_;
};

// Stands in for the platform audio session: counts each request and keeps the last accepted
// arguments. A refused request is counted too, but leaves category, mode and options as they were.
class RecordingAudioSession final : public CallAudioSession {
public:
    // A type of its own, so a test can tell that this very exception came through the creation and
    // was not turned into a BaresipEngineError.
    struct Failure : std::runtime_error {
        Failure() : std::runtime_error("audio session refused") {}
    };
    bool fail = false;
    int calls = 0;
    Category category{};
    Mode mode{};
    unsigned options = 0;

    void setCategory(Category c, Mode m, unsigned o) override
    {
        ++calls;
        if (fail)
            throw Failure();
        category = c;
        mode = m;
        options = o;
    }
};

// A folder holding the test CA as the trust resource.
ResourceBundle trustBundle()
{
    // Built on the first call and shared by later ones, so the CA is copied once per process. The
    // file name has to be the one the adapter looks up in the bundle.
    static const QString folder = [] {
        const QString dir = velmora::test::makeTempDir("trust");
        QFile::copy(velmora::test::TestPki::shared().caFile, dir + "/VelmoraSipTrust.pem");
        return dir;
    }();
    return ResourceBundle({folder});
}

// No sound server, no keychain: the fixture audio model and a report environment of no session.
BaresipEngine::Options quietOptions()
{
    BaresipEngine::Options options;
    options.audioModel = &audio::MacAudioDevices::fixture;
    // The report environment is optional and empty by default; it has to be created before its
    // members can be set.
    options.report.emplace();
    options.report->microphonePermissionGranted = [] { return true; };
    // With no stored session a reported offer ends in a refusal instead of a ringing call, which
    // offerReachesTheReport relies on.
    options.report->loadSession = [] { return std::optional<api::MobileSession>(); };
    return options;
}

// An adapter whose engine never started.
BaresipEngine::Options withoutEngine()
{
    BaresipEngine::Options options = quietOptions();
    // Reports success but hands out a null engine, so the creation completes and the adapter is
    // left with nothing to send commands to. Event forwarding can then be tested without a running
    // engine.
    options.start = [](struct velmora_baresip **out, const char *, velmora_baresip_call_event_h *,
                       velmora_baresip_registration_event_h *, void *) {
        *out = nullptr;
        return 0;
    };
    // Replaced together with start, so that the creation cannot reach the real setter with a null
    // engine.
    options.setOfferHandler = [](struct velmora_baresip *, velmora_baresip_offer_h *) { return 0; };
    return options;
}

// Whether an engine could start now, i.e. none is running.
bool engineCanStart()
{
    // Probes by really starting an engine and stopping it again. It is null at first because the
    // stop below also runs after a failed start.
    struct velmora_baresip *engine = nullptr;
    const QByteArray ca = velmora::test::TestPki::shared().caFile.toUtf8();
    // Lambdas without captures convert to the plain C callbacks. They ignore the events, so no
    // context is needed.
    const int err = velmora_baresip_start(
        &engine, ca.constData(), [](void *, const char *, int, const char *) {}, [](void *, int, const char *) {},
        nullptr);
    velmora_baresip_stop(engine);
    return err == 0;
}

// The port is 64 bits wide so that rows can pass values outside the valid range, such as -5061 or
// 65536, without losing them on the way to configure().
VelmoraSipAccount account(const QString &transport, qint64 port = 5061)
{
    VelmoraSipAccount a;
    a.host = "127.0.0.1";
    a.port = port;
    a.transport = transport;
    a.domain = "velmora.test";
    a.username = "alice";
    a.authorizationUser = "alice";
    a.password = "alice-secret";
    a.displayName = "Alice Velmora";
    a.tenantId = "tenant-1";
    a.extensionNumber = "201";
    return a;
}

// Catches the adapter's own error type and nothing else; another exception leaves the helper and
// fails the test. The result of fn is dropped, so an adapter created inside it is released before
// this returns.
template<typename Fn>
std::optional<BaresipEngineError> errorOf(Fn &&fn)
{
    try {
        fn();
    } catch (const BaresipEngineError &e) {
        return e;
    }
    return std::nullopt;
}

// Runs everything queued on the main queue so far (and what it queues in turn, once).
void flushMainQueue()
{
    // Two nested posts give the promised depth. With A queued and A posting B, the order is A,
    // outer, B, inner, so ran turns true after both. Something that B posts would come after the
    // inner block and may still be pending.
    bool ran = false;
    MainQueue::post([&] { MainQueue::post([&] { ran = true; }); });
    QTRY_VERIFY_WITH_TIMEOUT(ran, 5000);
}

// An adapter over a running engine, once the record of the creation's own device command has
// been freed (the SIP thread may drop it after the caller): the capture then starts empty.
std::shared_ptr<BaresipEngine> startCaptured(CommandCapture &capture, CallAudioSession &session)
{
    // The creation selects the audio devices itself, and that record can be freed after create()
    // has returned. Clearing without the wait could let it slip in afterwards and break tests that
    // expect exactly one command or none.
    auto adapter = BaresipEngine::create(trustBundle(), session, quietOptions());
    const bool freed = capture.waitForType(VELMORA_CMD_SELECT_AUDIO_DEVICES, 1, 5000);
    capture.clear();
    // Null means the creation's record was not seen in time; callers check for it before they use
    // the adapter.
    return freed ? adapter : nullptr;
}

using Operation = std::function<void(BaresipEngine &)>;

// What a row expects to find in the freed record. Rows that leave out the flags expect both to be
// 0.
struct Expected {
    unsigned type;
    QStringList texts;  // the first texts of the record
    int flagA = 0;
    int flagB = 0;
};

// Shared by the test with an engine and the one without, so a new operation added here is checked
// for both its command and its failure. The type numbers are written out, which makes a
// renumbering of the engine's commands show up as a failure.
void addOperationRows()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<unsigned>("type");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("flagA");
    QTest::addColumn<int>("flagB");
    auto row = [](const char *name, Operation op, Expected e) {
        // The values must follow the order of the columns above, since QTest matches them by
        // position and type.
        QTest::newRow(name) << op << e.type << e.texts << e.flagA << e.flagB;
    };
    // configure: host, transport, domain, user, auth user, password (wiped), display name
    row("configure", [](BaresipEngine &e) { e.configure(account("TLS")); },
        {1, {"127.0.0.1", "TLS", "velmora.test", "alice", "alice", "", "Alice Velmora"}});
    row("reregister", [](BaresipEngine &e) { e.reregister(); }, {2, {}});
    row("unregister", [](BaresipEngine &e) { e.unregister(); }, {3, {}});
    row("networkChanged", [](BaresipEngine &e) { e.networkChanged(); }, {4, {}});
    // This row and the next set one argument each, so swapping available and changed on the way to
    // the record would fail both.
    row("updateNetworkPath available", [](BaresipEngine &e) { e.updateNetworkPath(true, false); }, {5, {}, 1, 0});
    row("updateNetworkPath changed", [](BaresipEngine &e) { e.updateNetworkPath(false, true); }, {5, {}, 0, 1});
    row("clearPathChanges", [](BaresipEngine &e) { e.clearPathChanges(); }, {6, {}});
    row("claimIncomingCall", [](BaresipEngine &e) { e.claimIncomingCall("call-1", "link-1"); }, {7, {"call-1", "link-1"}});
    row("dial", [](BaresipEngine &e) { e.dial("call-1", "351210000001"); }, {8, {"call-1", "351210000001"}});
    row("answer", [](BaresipEngine &e) { e.answer("call-1"); }, {9, {"call-1"}});
    row("reject", [](BaresipEngine &e) { e.reject("call-1"); }, {10, {"call-1"}});
    row("hangUp", [](BaresipEngine &e) { e.hangUp("call-1"); }, {11, {"call-1"}});
    row("failOutgoingNetworkChange", [](BaresipEngine &e) { e.failOutgoingNetworkChange("call-1"); }, {12, {"call-1"}});
    // The call id is the last argument of the method but the first text of the record; setHeld and
    // sendDTMF turn the order round in the same way.
    row("setMuted", [](BaresipEngine &e) { e.setMuted(true, "call-1"); }, {13, {"call-1"}, 1});
    row("setHeld", [](BaresipEngine &e) { e.setHeld(true, "call-1"); }, {14, {"call-1"}, 1});
    row("sendDTMF", [](BaresipEngine &e) { e.sendDTMF("12#", "call-1"); }, {15, {"call-1", "12#"}});
    row("transfer", [](BaresipEngine &e) { e.transfer("call-1", "351210000002"); }, {16, {"call-1", "351210000002"}});
    row("attendedTransfer", [](BaresipEngine &e) { e.attendedTransfer("held-1", "active-1"); },
        {17, {"held-1", "active-1"}});
    row("setAudioSessionActive", [](BaresipEngine &e) { e.setAudioSessionActive(true); }, {18, {}, 1});
    row("selectAudioDevices", [](BaresipEngine &e) { e.selectAudioDevices("mic", "", false); }, {19, {"mic", ""}, 0});
    row("activeAudioDevices", [](BaresipEngine &e) { e.activeAudioDevices(); }, {20, {}});
}

// Writes each event as one line of text, so a test can compare the words and the number of events
// in a single check.
class RecordingDelegate final : public SipEngineDelegate {
public:
    LineLog log;
    void engineCallStateDidChange(const QString &callId, const QString &state,
                                  const std::optional<QString> &cause) override
    {
        log.add(QStringLiteral("call %1 %2 %3").arg(callId, state, cause ? "[" + *cause + "]" : "<none>"));
    }
    void engineRegistrationDidChange(const QString &state, const std::optional<QString> &cause) override
    {
        log.add(QStringLiteral("reg %1 %2").arg(state, cause ? "[" + *cause + "]" : "<none>"));
    }
};

// The step offerGeneration takes after an offer has arrived and before the main queue gets to
// handle it.
enum class Between { Nothing, Unregister, ConfigureTls, ConfigureUdp, ReleaseAdapter };

}  // namespace

// QTest keeps its data columns as meta types, so both types must be known to Qt for QFETCH. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(Between)

class TstBaresipEngine : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once before the first test function, so the isolation is in place before
    // any creation reads the saved devices.
    void initTestCase()
    {
        velmora::test::isolateUserDefaults();
    }

    void creationConfiguresTheAudioSession()
    {
        CommandCapture capture;
        RecordingAudioSession session;
        auto adapter = BaresipEngine::create(trustBundle(), session, quietOptions());
        QCOMPARE(session.calls, 1);
        QCOMPARE(session.category, CallAudioSession::Category::PlayAndRecord);
        QCOMPARE(session.mode, CallAudioSession::Mode::VoiceChat);
        QCOMPARE(session.options, 4u);
        // A second start is refused while an engine runs, so the failing probe is the evidence
        // that the creation started one.
        QVERIFY(!engineCanStart());  // it runs
        adapter.reset();
        // Probed right after the reset with no waiting: the release must have stopped the engine
        // by the time it returns.
        QVERIFY(engineCanStart());  // released: stopped
    }

    void missingTrustStore()
    {
        RecordingAudioSession session;
        const QString empty = velmora::test::makeTempDir("no-trust");
        std::optional<BaresipEngineError> error =
            errorOf([&] { BaresipEngine::create(ResourceBundle({empty}), session, quietOptions()); });
        QVERIFY(error);
        QCOMPARE(error->kind(), BaresipEngineError::Kind::TrustStoreUnavailable);
        QCOMPARE(error->localizedDescription(), QStringLiteral("The production SIP trust store is unavailable."));
        QCOMPARE(error->startupFailureCause(), QStringLiteral("sip-engine-startup-failed:trust-store-unavailable"));
        // No call at all shows that the trust store is checked before the audio session is
        // touched.
        QCOMPARE(session.calls, 0);
        QVERIFY(engineCanStart());
    }

    void audioSessionErrorIsThrownUnchanged()
    {
        RecordingAudioSession session;
        session.fail = true;
        QVERIFY_THROWS_EXCEPTION(RecordingAudioSession::Failure,
                                 BaresipEngine::create(trustBundle(), session, quietOptions()));
        // An engine left behind by the throwing creation would make this probe fail.
        QVERIFY(engineCanStart());
    }

    void engineStartFailure()
    {
        RecordingAudioSession session;
        // Has to stay alive through the second creation, because its running engine is what makes
        // that one fail.
        auto first = BaresipEngine::create(trustBundle(), session, quietOptions());
        std::optional<BaresipEngineError> error =
            errorOf([&] { BaresipEngine::create(trustBundle(), session, quietOptions()); });
        QVERIFY(error);
        QCOMPARE(error->kind(), BaresipEngineError::Kind::OperationFailed);
        QCOMPARE(error->code(), int(VELMORA_EBUSY));
        // The cause ends in the engine's error number in decimal, here 16, the same value as the
        // code checked above.
        QCOMPARE(error->startupFailureCause(), QStringLiteral("sip-engine-startup-failed:native:16"));
        // the first engine is untouched: it still takes commands
        error = errorOf([&] { first->reregister(); });
        // Other codes are accepted because no account was configured; this one would mean that the
        // first adapter had lost its engine.
        QVERIFY(!error || error->code() != VELMORA_ENOTCONN);
    }

    // The offer handler cannot be set after the engine started: the creation throws, and the
    // engine it started is stopped again.
    void throwingCreationStopsTheEngine()
    {
        RecordingAudioSession session;
        BaresipEngine::Options options = quietOptions();
        bool started = false;
        // Calls the real start and notes the outcome. Without that flag the last check would also
        // pass if no engine had ever run.
        options.start = [&](struct velmora_baresip **out, const char *ca, velmora_baresip_call_event_h *call,
                            velmora_baresip_registration_event_h *reg, void *context) {
            const int err = velmora_baresip_start(out, ca, call, reg, context);
            started = err == 0;
            return err;
        };
        options.setOfferHandler = [](struct velmora_baresip *, velmora_baresip_offer_h *) { return int(VELMORA_EIO); };
        std::optional<BaresipEngineError> error =
            errorOf([&] { BaresipEngine::create(trustBundle(), session, options); });
        QVERIFY(started);
        QVERIFY(error);
        QCOMPARE(error->code(), int(VELMORA_EIO));
        QVERIFY(engineCanStart());
    }

    void operationsReachTheEngine_data() { addOperationRows(); }

    // Each operation posts its own command with its arguments; a non-zero result is thrown
    // with its number, zero returns.
    void operationsReachTheEngine()
    {
        QFETCH(Operation, operation);
        QFETCH(unsigned, type);
        QFETCH(QStringList, texts);
        QFETCH(int, flagA);
        QFETCH(int, flagB);
        // Declared before the adapter, so the hooks are still set while the engine shuts down.
        CommandCapture capture;
        RecordingAudioSession session;
        auto adapter = startCaptured(capture, session);
        QVERIFY(adapter);
        const std::optional<BaresipEngineError> error = errorOf([&] { operation(*adapter); });
        // Releasing the adapter stops the engine, so a record the SIP thread still held is freed
        // before the capture is read. It also shows that the release adds no command of its own.
        adapter.reset();

        const std::vector<PostedCommand> posted = capture.commands();
        QCOMPARE(posted.size(), size_t(1));
        const PostedCommand &c = posted[0];
        QCOMPARE(c.type, type);
        // Compares as many texts as the row lists. For dial that is two of the eight; a row with
        // an empty list checks none.
        QCOMPARE(c.texts.mid(0, texts.size()), texts);
        QCOMPARE(c.flagA, flagA);
        QCOMPARE(c.flagB, flagB);
        if (type == VELMORA_CMD_CONFIGURE_ACCOUNT)
            QCOMPARE(c.port, 5061);
        // Rules out the -1 of a record that was freed without being executed.
        QVERIFY(c.result >= 0);
        // Whether the engine accepts an operation depends on its state, so the rows do not fix an
        // outcome. What must hold is that the adapter's answer agrees with the result in the
        // record.
        if (c.result == 0) {
            QVERIFY(!error);
        } else {
            QVERIFY(error);
            QCOMPARE(error->kind(), BaresipEngineError::Kind::OperationFailed);
            QCOMPARE(error->code(), c.result);
        }
    }

    void withoutAnEngineEveryOperationFails_data() { addOperationRows(); }

    void withoutAnEngineEveryOperationFails()
    {
        QFETCH(Operation, operation);
        RecordingAudioSession session;
        auto adapter = BaresipEngine::create(trustBundle(), session, withoutEngine());
        const std::optional<BaresipEngineError> error = errorOf([&] { operation(*adapter); });
        QVERIFY(error);
        QCOMPARE(error->kind(), BaresipEngineError::Kind::OperationFailed);
        // No engine was there to return a code, so this one comes from the adapter itself and must
        // be the same for every operation.
        QCOMPARE(error->code(), 57);
        QCOMPARE(error->localizedDescription(), QStringLiteral("The native SIP engine failed with code 57."));
    }

    // Arguments the engine would take as something else are refused before it is touched.
    void argumentsRefusedBeforeTheEngine_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<int>("code");
        // In the code column -1 is not an error number but a mark for the unsupported transport
        // kind.
        QTest::newRow("udp") << Operation([](BaresipEngine &e) { e.configure(account("udp")); }) << -1;
        QTest::newRow("no transport") << Operation([](BaresipEngine &e) { e.configure(account("")); }) << -1;
        // The lower-case transport passes the transport check, otherwise this row would end in the
        // other error kind. The upper-case spelling passes in the operation rows.
        QTest::newRow("port 0") << Operation([](BaresipEngine &e) { e.configure(account("tls", 0)); }) << 22;
        // Cut to 16 bits, 65536 would become 0.
        QTest::newRow("port 65536") << Operation([](BaresipEngine &e) { e.configure(account("tls", 65536)); }) << 22;
        // Cut to 16 bits, 70000 would become 4464, a port that looks valid, so the range must be
        // checked before any narrowing.
        QTest::newRow("port 70000") << Operation([](BaresipEngine &e) { e.configure(account("tls", 70000)); }) << 22;
        QTest::newRow("negative port") << Operation([](BaresipEngine &e) { e.configure(account("tls", -5061)); }) << 22;
        // A C string ends at the first NUL, so the engine would see the password "alice" and not
        // the one given.
        QTest::newRow("NUL in a password") << Operation([](BaresipEngine &e) {
            VelmoraSipAccount a = account("tls");
            a.password = QStringLiteral("alice") + QChar(u'\0') + QStringLiteral("tail");
            e.configure(a);
        }) << 22;
        QTest::newRow("NUL in the display name") << Operation([](BaresipEngine &e) {
            VelmoraSipAccount a = account("tls");
            a.displayName = QStringLiteral("Bad") + QChar(u'\0') + QStringLiteral("Name");
            e.configure(a);
        }) << 22;
        // Cut at the NUL this would dial 351, a different number.
        QTest::newRow("NUL in a number") << Operation([](BaresipEngine &e) {
            e.dial("call-1", QStringLiteral("351") + QChar(u'\0') + QStringLiteral("999"));
        }) << 22;
        // Cut at the NUL this id would equal "call-1" and could reject a call the caller did not
        // name.
        QTest::newRow("NUL in a call id") << Operation([](BaresipEngine &e) {
            e.reject(QStringLiteral("call-1") + QChar(u'\0'));
        }) << 22;
    }

    void argumentsRefusedBeforeTheEngine()
    {
        QFETCH(Operation, operation);
        QFETCH(int, code);  // -1: unsupportedTransport
        CommandCapture capture;
        RecordingAudioSession session;
        auto adapter = startCaptured(capture, session);
        QVERIFY(adapter);
        const std::optional<BaresipEngineError> error = errorOf([&] { operation(*adapter); });
        QVERIFY(error);
        if (code < 0) {
            QCOMPARE(error->kind(), BaresipEngineError::Kind::UnsupportedTransport);
            QCOMPARE(error->localizedDescription(), QStringLiteral("Only SIP over TLS is supported."));
            QCOMPARE(error->startupFailureCause(), QStringLiteral("sip-engine-startup-failed:unsupported-transport"));
        } else {
            QCOMPARE(error->kind(), BaresipEngineError::Kind::OperationFailed);
            QCOMPARE(error->code(), code);
        }
        adapter.reset();
        // Read after the release, so a command that was still on its way would have been captured
        // by now.
        QVERIFY(capture.commands().empty());
    }

    // Transport other than TLS is refused even without an engine (no 57 for it).
    void transportCheckedFirst()
    {
        RecordingAudioSession session;
        auto adapter = BaresipEngine::create(trustBundle(), session, withoutEngine());
        // The missing engine and the wrong transport both apply here; the error kind shows which
        // check comes first.
        const std::optional<BaresipEngineError> error = errorOf([&] { adapter->configure(account("udp")); });
        QVERIFY(error);
        QCOMPARE(error->kind(), BaresipEngineError::Kind::UnsupportedTransport);
    }

    void callEvents_data()
    {
        // QByteArray() is null while QByteArray("") is empty but not null. The tests turn the
        // first into a null pointer and pass the second as an empty string.
        QTest::addColumn<QByteArray>("callId");  // null: missing
        QTest::addColumn<int>("state");
        QTest::addColumn<QByteArray>("cause");  // null: missing
        QTest::addColumn<QString>("line");      // empty: dropped
        const QByteArray id = "call-1";
        // States count from 1 and the array from 0, so state 1 is "incoming" and state 7 is
        // "failed". States 0 and 8 lie just outside the table.
        const char *words[] = {"incoming", "dialing", "ringing", "active", "held", "ended", "failed"};
        for (int state = 1; state <= 7; ++state)
            QTest::addRow("state %d", state) << id << state << QByteArray("cause") << QStringLiteral("call call-1 %1 [cause]").arg(words[state - 1]);
        QTest::newRow("state 0") << id << 0 << QByteArray() << QString();
        QTest::newRow("state 8") << id << 8 << QByteArray() << QString();
        QTest::newRow("negative state") << id << -1 << QByteArray() << QString();
        // Uses state 4, which is valid, so the missing id is the one reason to drop the event.
        QTest::newRow("no call id") << QByteArray() << 4 << QByteArray() << QString();
        QTest::newRow("no cause") << id << 5 << QByteArray() << QStringLiteral("call call-1 held <none>");
        QTest::newRow("empty cause") << id << 6 << QByteArray("") << QStringLiteral("call call-1 ended []");
    }

    void callEvents()
    {
        QFETCH(QByteArray, callId);
        QFETCH(int, state);
        QFETCH(QByteArray, cause);
        QFETCH(QString, line);
        RecordingAudioSession session;
        auto adapter = BaresipEngine::create(trustBundle(), session, withoutEngine());
        auto delegate = std::make_shared<RecordingDelegate>();
        adapter->setDelegate(delegate);
        QCOMPARE(adapter->delegate(), std::shared_ptr<SipEngineDelegate>(delegate));
        // The events come from a foreign thread, as they do with a running engine. No event loop
        // runs before the log is read, so the delegate must have been called directly on that
        // thread.
        std::thread sip([&] {
            BaresipEngine::forwardCallEvent(adapter.get(), callId.isNull() ? nullptr : callId.constData(), state,
                                            cause.isNull() ? nullptr : cause.constData());
        });
        sip.join();
        QCOMPARE(delegate->log.lines(), line.isEmpty() ? QStringList() : QStringList{line});
    }

    void registrationEvents_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QByteArray>("cause");
        QTest::addColumn<QString>("line");
        // Same numbering from 1 as for the calls: state 3 is "registered".
        const char *words[] = {"disconnected", "registering", "registered", "error"};
        for (int state = 1; state <= 4; ++state)
            QTest::addRow("state %d", state) << state << QByteArray("403") << QStringLiteral("reg %1 [403]").arg(words[state - 1]);
        QTest::newRow("state 0") << 0 << QByteArray() << QString();
        QTest::newRow("state 5") << 5 << QByteArray() << QString();
        QTest::newRow("no cause") << 3 << QByteArray() << QStringLiteral("reg registered <none>");
    }

    void registrationEvents()
    {
        QFETCH(int, state);
        QFETCH(QByteArray, cause);
        QFETCH(QString, line);
        RecordingAudioSession session;
        auto adapter = BaresipEngine::create(trustBundle(), session, withoutEngine());
        auto delegate = std::make_shared<RecordingDelegate>();
        adapter->setDelegate(delegate);
        BaresipEngine::forwardRegistrationEvent(adapter.get(), state, cause.isNull() ? nullptr : cause.constData());
        QCOMPARE(delegate->log.lines(), line.isEmpty() ? QStringList() : QStringList{line});
    }

    // The delegate is held weakly; events without one (or without a context) go nowhere.
    void eventsWithoutADelegate()
    {
        RecordingAudioSession session;
        auto adapter = BaresipEngine::create(trustBundle(), session, withoutEngine());
        auto delegate = std::make_shared<RecordingDelegate>();
        adapter->setDelegate(delegate);
        // Drops the last strong reference. If the adapter kept one too, delegate() below would
        // still return the object.
        delegate.reset();
        QCOMPARE(adapter->delegate(), nullptr);
        // The events from here on have no visible effect to compare; the test passes when every
        // call returns normally.
        BaresipEngine::forwardCallEvent(adapter.get(), "call-1", 4, nullptr);
        BaresipEngine::forwardRegistrationEvent(adapter.get(), 3, nullptr);
        BaresipEngine::forwardCallEvent(nullptr, "call-1", 4, nullptr);
        BaresipEngine::forwardRegistrationEvent(nullptr, 3, nullptr);
        BaresipEngine::receiveIncomingOffer(nullptr, "a", "b", "c", "d", "e");
    }

    // An offer is reported only while the generation it arrived under is current.
    void offerGeneration_data()
    {
        QTest::addColumn<Between>("between");
        QTest::addColumn<bool>("reported");
        QTest::newRow("nothing") << Between::Nothing << true;
        QTest::newRow("unregister") << Between::Unregister << false;
        QTest::newRow("configure TLS") << Between::ConfigureTls << false;
        QTest::newRow("configure udp") << Between::ConfigureUdp << false;
        QTest::newRow("adapter released") << Between::ReleaseAdapter << false;
    }

    void offerGeneration()
    {
        QFETCH(Between, between);
        QFETCH(bool, reported);
        RecordingAudioSession session;
        auto adapter = BaresipEngine::create(trustBundle(), session, quietOptions());
        // The report asks the coordinator for its engine, which leaves one "engine" line in the
        // log. That line is how the test sees whether a report ran.
        auto coordinator = std::make_shared<FakeCoordinator>();  // no engine installed: the report stops at once
        adapter->setDelegate(coordinator);
        const QByteArray callId = uuid::lowerString(uuid::generate()).toUtf8();
        std::thread sip([&] {
            BaresipEngine::receiveIncomingOffer(adapter.get(), callId, "link-1", "351210000001", "alice", "velmora.test");
        });
        // After the join the offer is queued but not handled, because the main queue has not run
        // yet. The step below therefore falls between arrival and report.
        sip.join();
        switch (between) {
        case Between::Nothing:
            break;
        case Between::Unregister:
            // The result is ignored on purpose: the offer must be dropped whether or not the
            // engine accepts the command.
            errorOf([&] { adapter->unregister(); });
            break;
        case Between::ConfigureTls:
            QVERIFY(!errorOf([&] { adapter->configure(account("TLS")); }));
            break;
        case Between::ConfigureUdp:
            // Even a refused configuration drops the waiting offer, so the generation has to move
            // on before the transport is checked.
            QCOMPARE(errorOf([&] { adapter->configure(account("udp")); })->kind(),
                     BaresipEngineError::Kind::UnsupportedTransport);
            break;
        case Between::ReleaseAdapter:
            // The coordinator stays alive, so a report made in spite of the release would still
            // show in its log.
            adapter.reset();
            break;
        }
        flushMainQueue();
        // Counts the lines instead of looking for one, so an offer reported twice fails as well.
        QCOMPARE(coordinator->log.lines().count("engine"), reported ? 1 : 0);
    }

    void offerWithAMissingTextIsIgnored()
    {
        RecordingAudioSession session;
        auto adapter = BaresipEngine::create(trustBundle(), session, quietOptions());
        auto coordinator = std::make_shared<FakeCoordinator>();
        adapter->setDelegate(coordinator);
        // A well-formed id, so that the missing text is what stops each of the three offers: first
        // the link, then the number, then the domain.
        const char *id = "0f8fad5b-d9cb-469f-a165-70867728950e";
        BaresipEngine::receiveIncomingOffer(adapter.get(), id, nullptr, "1", "alice", "velmora.test");
        BaresipEngine::receiveIncomingOffer(adapter.get(), id, "link-1", nullptr, "alice", "velmora.test");
        BaresipEngine::receiveIncomingOffer(adapter.get(), id, "link-1", "1", "alice", nullptr);
        flushMainQueue();
        QVERIFY(coordinator->log.lines().isEmpty());
    }

    // The report runs on the main queue with the adapter as the offering engine: a coordinator
    // that installed it refuses the call (no stored session) through its executor.
    void offerReachesTheReport()
    {
        // Declared first and so destroyed last: the coordinator keeps a plain pointer to it.
        SerialQueue executor("velmora.test.executor");
        RecordingAudioSession session;
        auto adapter = BaresipEngine::create(trustBundle(), session, quietOptions());
        auto coordinator = std::make_shared<FakeCoordinator>();
        coordinator->commandQueue = &executor;
        // Makes the adapter the coordinator's current engine. In offerGeneration this step is left
        // out and the report ends early.
        coordinator->install(adapter, account("tls"));
        adapter->setDelegate(coordinator);
        const QString callId = uuid::lowerString(uuid::generate());
        const QByteArray id = callId.toUtf8();
        std::thread sip([&] {
            BaresipEngine::receiveIncomingOffer(adapter.get(), id, "link-1", "351210000001", "alice", "velmora.test");
        });
        sip.join();
        // The offer call has returned by now, so a report made directly on the calling thread
        // would already have left lines here.
        QVERIFY(coordinator->log.lines().isEmpty());  // not on the SIP thread
        flushMainQueue();
        QCOMPARE(coordinator->submissions.size(), size_t(1));
        // The submission holds its engine weakly. Locking it must give this adapter, which shows
        // that the report carried the offering engine along.
        QCOMPARE(coordinator->submissions[0].engine.lock(), std::shared_ptr<SipEngine>(adapter));
        // on the executor's thread; a reject of an unknown call id succeeds in the engine
        QVERIFY(coordinator->log.waitFor("command done", 5000));
        // Lets the executor finish its work before the locals that work may use are destroyed.
        QVERIFY(executor.drain(std::chrono::milliseconds(5000)));
    }

    // At creation the saved devices are applied with fallback; then the live model takes the
    // adapter as its backend and refreshes through it.
    void savedDevicesAndTheAudioModel()
    {
        // Must be stored before the creation, which reads the saved devices once while it runs.
        UserDefaults::standard().setValue(audio::MacAudioDevices::inputKey, "usb-mic");
        UserDefaults::standard().setValue(audio::MacAudioDevices::outputKey, audio::MacAudioDevices::systemDefaultID);
        CommandCapture capture;
        audio::MacAudioInventory inventory;
        auto model = std::make_unique<audio::MacAudioDevices>(
            false, UserDefaults::standard(), std::weak_ptr<audio::MacAudioNativeBackend>(),
            [inventory] { return inventory; }, false);
        // Attached before the adapter exists, so the refresh caused by the creation cannot be
        // missed.
        QSignalSpy refreshed(model.get(), &audio::MacAudioDevices::errorChanged);
        RecordingAudioSession session;
        BaresipEngine::Options options = quietOptions();
        // Captures a plain pointer, so the model has to outlive the adapter; the resets at the end
        // keep that order.
        options.audioModel = [m = model.get()]() -> audio::MacAudioDevices & { return *m; };
        auto adapter = BaresipEngine::create(trustBundle(), session, options);

        // This wait does not run the event loop, so nothing posted to the main queue can have made
        // the selection.
        QVERIFY(capture.waitForType(VELMORA_CMD_SELECT_AUDIO_DEVICES, 1, 5000));  // made by the creation itself
        std::vector<PostedCommand> selections = capture.ofType(VELMORA_CMD_SELECT_AUDIO_DEVICES);
        // The saved system default for the output reaches the engine as an empty name, while a
        // chosen device keeps its id.
        QCOMPARE(selections[0].texts.mid(0, 2), QStringList({"usb-mic", ""}));
        QCOMPARE(selections[0].flagA, 1);

        // Runs the event loop, which gives the queued hand-over to the model its turn. The refresh
        // then sends a selection through the adapter.
        QVERIFY(refreshed.wait(5000));
        // The capture was not cleared, so the count of 2 includes the selection made by the
        // creation.
        QVERIFY(capture.waitForType(VELMORA_CMD_SELECT_AUDIO_DEVICES, 2, 5000));
        selections = capture.ofType(VELMORA_CMD_SELECT_AUDIO_DEVICES);
        QCOMPARE(selections[1].flagA, 1);
        adapter.reset();
        model.reset();
        // Removes both keys so that creations in later tests do not pick up these devices.
        UserDefaults::standard().remove(audio::MacAudioDevices::inputKey);
        UserDefaults::standard().remove(audio::MacAudioDevices::outputKey);
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstBaresipEngine)
#include "tst_baresip_engine.moc"
