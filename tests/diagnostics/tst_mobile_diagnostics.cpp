// The diagnostics service: capture gate, start, bind and unbind, and the recording operations.
#include "diagnostics/mobile_diagnostics.h"
#include "diagnostics/journal_file.h"

#include "diagnostics_test_support.h"
#include "api/models/json.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "storage/keychain_store.h"
#include "storage/memory_keychain_backend.h"
#include "storage/session_vault.h"
#include "support/temp_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <atomic>
#include <future>
#include <semaphore>
#include <stdexcept>

#include <sys/stat.h>

using namespace velmora;
using namespace velmora::test;
using velmora::api::MobileContext;
using velmora::api::MobileSession;

namespace {

// A session whose secrets must never reach the journal.
MobileSession sessionA()
{
    // Both tokens contain the word "secret", which journalCarriesNoSecrets searches the journal
    // file for. Tokens without it would leave that test with nothing to find.
    return makeSession("session-a", "device-1", "secret-access-token-a", "secret-refresh-token-a");
}

// Uses device-1 like session A, so going from A to B changes the session but leaves the device as
// it was.
MobileSession sessionB()
{
    return makeSession("session-b", "device-1", "secret-access-token-b", "secret-refresh-token-b");
}

// The defaults describe user tenant 7 with no selected tenant. When both are given, bind() is
// expected to take the selected one.
MobileContext contextFor(qint64 user, const QString &device, std::optional<qint64> userTenant = 7,
                         std::optional<qint64> selectedTenant = std::nullopt)
{
    return makeContext(user, device, userTenant, selectedTenant);
}

// Returns copies in journal order. Callers often pass the temporary from journal(), so references
// into it would dangle.
std::vector<MobileDiagnosticEvent> withCode(const MobileDiagnosticsJournal &journal, const QString &code)
{
    std::vector<MobileDiagnosticEvent> out;
    for (const MobileDiagnosticEvent &e : journal.events)
        if (e.code == code)
            out.push_back(e);
    return out;
}

// Flattens the journal to its codes, so that one comparison checks which events exist, how many
// there are and their order.
QStringList codes(const MobileDiagnosticsJournal &journal)
{
    QStringList out;
    for (const MobileDiagnosticEvent &e : journal.events)
        out << e.code;
    return out;
}

}  // namespace

// Each test drives a service built on a temporary journal path, a clock set by hand and a session
// loader held in members. record() only queues a unit, so tests call drain() before they look at
// the outcome, either in memory through snapshot() or on disk through fileJournal(). The effects
// of bind() and unbind() are expected in a snapshot taken straight afterwards.
class TstMobileDiagnostics : public QObject {
    Q_OBJECT

    QString path_;
    // Atomic because the service can read the clock from its queue while a test moves it.
    // Milliseconds are stored because they fit an atomic integer, which a QDateTime does not.
    std::atomic<qint64> nowMs_{0};
    // What the loader returns when start() is called without a session; nullopt means signed out.
    // Neither this nor vaultFails_ is synchronized, so change them before the service starts or
    // after a drain.
    std::optional<MobileSession> stored_;
    // Makes the loader throw, which is a different case from returning no session: start() must
    // then leave the service unstarted so that it can be tried again.
    bool vaultFails_ = false;
    // The on and off calls of the metric subscription, in the order they came.
    std::vector<bool> subscriptions_;
    // Declared last so that it is destroyed first: the callbacks from options() use the members
    // above through this.
    std::unique_ptr<MobileDiagnostics> d_;

    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(nowMs_.load(), Qt::UTC); }
    void setNow(const QDateTime &t) { nowMs_.store(t.toMSecsSinceEpoch()); }

    MobileDiagnostics::Options options()
    {
        MobileDiagnostics::Options o;
        o.journalPath = path_;
        o.now = [this] { return now(); };
        o.loadSession = [this] {
            if (vaultFails_)
                throw std::runtime_error("keychain unavailable");
            return stored_;
        };
        o.metricSubscription = [this](bool on) { subscriptions_.push_back(on); };
        return o;
    }

    // Stands for a relaunch of the app: the journal file stays, the service is new. The reset
    // comes first because assigning make_unique alone would build the new service while the old
    // one still had the same path. References from an earlier call dangle after this.
    MobileDiagnostics &fresh()
    {
        d_.reset();
        d_ = std::make_unique<MobileDiagnostics>(options());
        return *d_;
    }

    // The journal in memory. It reads through d_, so a test with its own local service must use
    // that service's snapshot instead.
    MobileDiagnosticsJournal journal() { return d_->snapshot().journal; }

    // Loads the file without going through the service, which shows what a later run would find.
    MobileDiagnosticsJournal fileJournal()
    {
        MobileDiagnosticsJournal j;
        diagnostics::loadJournalFile(path_, j);
        return j;
    }

    // Leaves a file as an earlier run would have. Call it before the service under test starts,
    // because start() is what takes the old journal into account.
    void writeJournal(MobileDiagnosticsJournal j) { diagnostics::saveJournalFile(path_, j); }

    // Started with session A and bound to user 42, tenant 7, device-1.
    MobileDiagnostics &bound()
    {
        MobileDiagnostics &d = fresh();
        d.start(sessionA());
        d.bind(contextFor(42, "device-1"), sessionA());
        // Waits for the queued work of the start, so the gate's slots are free again when a test
        // begins to count them. The journal then holds one event, "app.started".
        d.drain(bounded);
        return d;
    }

    // The unit runs later on the queue, so it owns copies of the strings and fields. The service
    // is captured by reference and has to outlive the unit.
    void append(MobileDiagnostics &d, const QString &category, const QString &code, const QString &severity,
                MobileDiagnostics::EventFields fields = {})
    {
        d.record([&d, category, code, severity, fields] { d.appendEvent(category, code, severity, fields); });
    }

    // The queued form of recordCallState, with the same rule on copies. The optional arguments are
    // the central call id and the SIP status.
    void callState(MobileDiagnostics &d, const QString &id, const QString &state,
                   std::optional<QString> central = std::nullopt, std::optional<qint64> status = std::nullopt)
    {
        d.record([&d, id, state, central, status] { d.recordCallState(id, state, central, status); });
    }

private slots:
    void initTestCase()
    {
        // Comes before any service is built, because defaultJournalInDataHome takes its expected
        // path from XDG_DATA_HOME.
        isolateDataHome();
        isolateUserDefaults();
    }

    void init()
    {
        // The Diagnostics folder is not created here, so the first save has to make it;
        // fifoAtJournalPath creates it itself because it needs the folder earlier.
        path_ = makeTempDir("diagnostics") + "/Diagnostics/journal-v1.json";
        // A fixed start time lets tests compare recorded times exactly.
        setNow(QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0), Qt::UTC));
        stored_.reset();
        vaultFails_ = false;
        subscriptions_.clear();
        d_.reset();
    }

    // Ends the service before the next init() replaces the path and the members its callbacks
    // read.
    void cleanup() { d_.reset(); }

    // --- capture gate ---

    void fullGateRefusesAtOnce()
    {
        MobileDiagnostics &d = bound();
        // Counts runs of a unit that the gate refuses. It must stay at 0: a refused unit is
        // dropped, not kept for later.
        std::atomic<int> refusedRan{0};
        {
            QueueHold hold(d);
            // Counting starts at 1 because the hold itself takes a slot. With 128 slots this
            // queues 127 units, which fills the gate without a refusal.
            for (int i = 1; i < MobileDiagnosticCaptureGate::slotCount; ++i)
                append(d, "call", "call.test", "warning");
            QCOMPARE(d.droppedCount(), std::int64_t(0));

            // Another thread records while the queue is held: it must come back without waiting.
            auto next = std::async(std::launch::async, [&] {
                d.record([&] { refusedRan.fetch_add(1); });
                append(d, "call", "call.test", "warning");
            });
            QCOMPARE(next.wait_for(bounded), std::future_status::ready);
            // Both units from the other thread found the gate full, and each one adds 1 to the
            // count.
            QCOMPARE(d.droppedCount(), std::int64_t(2));
        }
        QVERIFY(d.drain(bounded));
        QCOMPARE(refusedRan.load(), 0);
        // The 128 slots less the one used by the hold. The append made while the gate was full is
        // not among them.
        QCOMPARE(withCode(journal(), "call.test").size(), std::size_t(127));

        // Every slot came back: the next unit runs.
        append(d, "call", "call.after", "warning");
        QVERIFY(d.drain(bounded));
        QCOMPARE(withCode(journal(), "call.after").size(), std::size_t(1));
        // The count is a running total: a later accepted unit does not lower it.
        QCOMPARE(d.droppedCount(), std::int64_t(2));
    }

    void failingUnitKeepsQueueAndSlot()
    {
        MobileDiagnostics &d = bound();
        // Three rounds of 100 make 300 failures, more than the 128 slots. If a throwing unit kept
        // its slot, the second round would overflow the gate and show up in droppedCount().
        // Draining after each round keeps the units in flight below the limit.
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 100; ++i)
                d.record([] { throw std::runtime_error("unit failed"); });
            QVERIFY(d.drain(bounded));
        }
        QCOMPARE(d.droppedCount(), std::int64_t(0));
        append(d, "call", "call.after", "warning");
        QVERIFY(d.drain(bounded));
        QCOMPARE(withCode(journal(), "call.after").size(), std::size_t(1));
    }

    // --- start ---

    void startRunsOnce()
    {
        // A second start() of a started service must change nothing, or the run would be reported
        // twice.
        MobileDiagnostics &d = fresh();
        d.start(sessionA());
        d.start(sessionA());
        QVERIFY(d.drain(bounded));
        QCOMPARE(withCode(journal(), "app.started").size(), std::size_t(1));
        const MobileDiagnosticsJournal file = fileJournal();
        QCOMPARE(file.lastRunID, std::optional<QString>(d.runID()));
        // Stays false while the run lasts; recording the "terminated" lifecycle is what turns it
        // true.
        QVERIFY(!file.cleanTermination);
        QCOMPARE(file.lastActivityAt, std::optional<QDateTime>(now()));
        QCOMPARE(withCode(file, "app.started").front().run_id, std::optional<QString>(d.runID()));
    }

    void startRetriesAfterVaultFailure()
    {
        // With the loader throwing, start() must leave no trace: the service is not started and no
        // file is written. The later call then does the full start.
        vaultFails_ = true;
        MobileDiagnostics &d = fresh();
        d.start();
        QVERIFY(d.drain(bounded));
        QVERIFY(!d.snapshot().started);
        QVERIFY(!QFileInfo::exists(path_));
        append(d, "call", "call.lost", "error");  // not started: nothing recorded

        vaultFails_ = false;
        stored_ = sessionA();
        d.start();
        QVERIFY(d.drain(bounded));
        QVERIFY(d.snapshot().started);
        // The unit recorded between the two starts is gone for good; it is not held back and
        // replayed.
        QCOMPARE(codes(fileJournal()), QStringList{"app.started"});
    }

    void startChecksStoredBinding_data()
    {
        QTest::addColumn<QString>("startWith");  // "A", "B", "none", "otherDevice"
        QTest::addColumn<bool>("kept");
        // The stored binding names session-a on device-1, and both must match. The last row keeps
        // the session id and changes only the device, which is enough to lose the journal.
        QTest::newRow("same session") << "A" << true;
        QTest::newRow("other session") << "B" << false;
        QTest::newRow("no session") << "none" << false;
        QTest::newRow("other device") << "otherDevice" << false;
    }
    void startChecksStoredBinding()
    {
        QFETCH(QString, startWith);
        QFETCH(bool, kept);
        MobileDiagnosticsJournal old;
        old.binding = MobileDiagnosticsBinding{42, 7, "device-1", "session-a"};
        // makeEvent needs a service, so one is built just for this and destroyed before the old
        // journal is written.
        old.events.push_back(fresh().makeEvent("call", "call.old", "warning", now()));
        d_.reset();
        // A pending call holds its id, the optional central id, the run that saw it and the time
        // it was last seen.
        old.calls["c1"] = {"c1", std::nullopt, "run-old", now()};
        writeJournal(old);

        std::optional<MobileSession> session;
        if (startWith == "A")
            session = sessionA();
        else if (startWith == "B")
            session = sessionB();
        else if (startWith == "otherDevice")
            session = makeSession("session-a", "device-2", "t", "r");
        // start() is called without a session below, so it gets this one through the loader.
        stored_ = session;

        MobileDiagnostics &d = fresh();
        d.start();
        QVERIFY(d.drain(bounded));
        const MobileDiagnosticsJournal file = fileJournal();
        if (kept) {
            // Old events come first, then the report on pending call c1, then the new run's own
            // event.
            QCOMPARE(codes(file), QStringList({"call.old", "call.interrupted_unconfirmed", "app.started"}));
            QVERIFY(!file.blockedUntilBind);
        } else {
            // Emptied and blocked; not even "app.started" is written.
            QVERIFY(file.events.empty());
            QVERIFY(file.calls.empty());
            QVERIFY(!file.binding);
            QVERIFY(file.blockedUntilBind);
            append(d, "call", "call.blocked", "error");
            QVERIFY(d.drain(bounded));
            QVERIFY(journal().events.empty());
        }
    }

    void startReadsSessionVault()
    {
        // The session vault over an in-memory keychain, past its first-run reset.
        UserDefaults defaults(makeTempDir("defaults") + "/Velmora.conf");
        defaults.setValue(storage::VelmoraKeychainStore::installationInitializedKey, true);
        auto keychain = std::make_shared<storage::MemoryKeychainBackend>();
        storage::VelmoraKeychainStore store(storage::VelmoraKeychainStore::defaultService, keychain, defaults);
        // Puts the encoded session straight into the backend, under the service and account the
        // vault reads.
        keychain->put(storage::VelmoraKeychainStore::defaultService, storage::KeychainSessionVault::sessionAccount,
                      json::encode(sessionA()));
        // Makes reads fail as they do on a locked keychain. The vault must pass this on as an
        // error; reported as "no session", it would make start() empty the bound journal.
        keychain->failWith(storage::MemoryKeychainBackend::Operation::Copy, storage::keychain_status::interactionNotAllowed);

        MobileDiagnosticsJournal old;
        old.binding = MobileDiagnosticsBinding{42, 7, "device-1", "session-a"};
        old.calls["call-1"] = {"call-1", std::nullopt, "run-old", now()};
        writeJournal(old);

        MobileDiagnostics::Options o = options();
        // The loader refers to the local store and defaults, so the service is declared after them
        // and destroyed before them.
        o.loadSession = [&] { return storage::KeychainSessionVault(store, defaults).load(); };
        MobileDiagnostics d(o);
        d.start();
        QVERIFY(d.drain(bounded));
        QVERIFY(!d.snapshot().started);  // locked keychain: not started, journal untouched
        // Comparing the whole journal shows that the failed start neither reported call-1 nor
        // cleared it, so the retry can still do so.
        QCOMPARE(fileJournal(), old);

        keychain->clearFailures();
        d.start();
        QVERIFY(d.drain(bounded));
        const MobileDiagnosticsJournal j = d.snapshot().journal;
        QCOMPARE(codes(j), QStringList({"call.interrupted_unconfirmed", "app.started"}));
        QCOMPARE(j.binding, old.binding);
    }

    void unboundJournalOpenWithSession()
    {
        // A fresh installation with a session: the journal is not blocked, records "app.started",
        // and the first bind keeps what was recorded.
        stored_ = sessionA();
        // An unbound journal counts as open when a session exists, unlike the emptied one in
        // startChecksStoredBinding, which waits for a bind.
        MobileDiagnostics &d = fresh();
        d.start();
        append(d, "sip", "sip.registration", "warning");
        d.bind(contextFor(42, "device-1"), sessionA());
        QVERIFY(d.drain(bounded));
        const MobileDiagnosticsJournal j = journal();
        // Going from no binding to a first one is not a change of scope, so both earlier events
        // survive the bind.
        QCOMPARE(codes(j), QStringList({"app.started", "sip.registration"}));
        QCOMPARE(j.binding, std::optional(MobileDiagnosticsBinding{42, 7, "device-1", "session-a"}));
        QCOMPARE(j.scopeStartedAt, std::optional<QDateTime>(now()));
    }

    void interruptedCallsOfLastRun()
    {
        MobileDiagnosticsJournal old;
        old.binding = MobileDiagnosticsBinding{42, 7, "device-1", "session-a"};
        old.lastRunID = "run-old";
        old.calls["call-1"] = {"call-1", QStringLiteral("central-1"), "run-old", now().addSecs(-60)};
        // Seen three days ago: still reported, the one-day limit applies only to trims.
        old.calls["call-2"] = {"call-2", std::nullopt, "run-older", now().addDays(-3)};
        writeJournal(old);

        MobileDiagnostics &d = fresh();
        d.start(sessionA());
        QVERIFY(d.drain(bounded));
        const MobileDiagnosticsJournal j = fileJournal();
        // The reports follow the call ids, not the times: call-2 was seen earlier than call-1 and
        // still comes second.
        QCOMPARE(codes(j), QStringList({"call.interrupted_unconfirmed", "call.interrupted_unconfirmed", "app.started"}));
        // Reported calls are removed, so the next start does not report them again.
        QVERIFY(j.calls.empty());
        const MobileDiagnosticEvent &first = j.events.at(0);
        QCOMPARE(first.category, QStringLiteral("call"));
        QCOMPARE(first.severity, QStringLiteral("warning"));
        // The event belongs to the run that saw the call, not to the one reporting it. Its time,
        // checked below, is the moment of the report, because the real end of the call is unknown.
        QCOMPARE(first.run_id, std::optional<QString>("run-old"));
        QCOMPARE(first.call_id, std::optional<QString>("call-1"));
        QCOMPARE(first.central_call_id, std::optional<QString>("central-1"));
        QCOMPARE(first.state, std::optional<QString>("interrupted_unconfirmed"));
        QCOMPARE(first.occurred_at, diagnostics::formatEventDate(now()));
        QCOMPARE(j.events.at(1).run_id, std::optional<QString>("run-older"));
        QVERIFY(!j.events.at(1).central_call_id);
        QCOMPARE(j.events.at(2).run_id, std::optional<QString>(d.runID()));
        QCOMPARE(j.lastRunID, std::optional<QString>(d.runID()));
    }

    void terminatedRunLeavesNoPendingCalls()
    {
        MobileDiagnostics &d = bound();
        callState(d, "call-1", "ringing");
        // Recording "terminated" clears the pending calls and marks the run as ended cleanly, in
        // the file as well. Without the clearing, the next start would report call-1 as
        // interrupted.
        d.record([&d] { d.recordLifecycle("terminated"); });
        QVERIFY(d.drain(bounded));
        MobileDiagnosticsJournal j = fileJournal();
        QVERIFY(j.calls.empty());
        QVERIFY(j.cleanTermination);

        MobileDiagnostics &next = fresh();
        next.start(sessionA());
        QVERIFY(next.drain(bounded));
        QVERIFY(withCode(journal(), "call.interrupted_unconfirmed").empty());
    }

    void offPolicyClosesCapture()
    {
        MobileDiagnosticsJournal old;
        old.binding = MobileDiagnosticsBinding{42, 7, "device-1", "session-a"};
        // The policy is stored in the journal, so it applies from the start of the next run,
        // before that run's first event.
        old.policy = MobileDiagnosticsPolicy{"off", "3", std::nullopt, 60, 50};
        old.calls["call-1"] = {"call-1", std::nullopt, "run-old", now()};
        writeJournal(old);

        MobileDiagnostics &d = fresh();
        d.start(sessionA());
        // Even the severity "critical" does not get past a policy that is off.
        append(d, "call", "call.test", "critical");
        callState(d, "call-2", "ringing");
        d.record([&d] { d.recordNetwork("wifi"); });
        QVERIFY(d.drain(bounded));
        const MobileDiagnostics::State s = d.snapshot();
        QVERIFY(s.journal.events.empty());
        QCOMPARE(s.journal.calls.size(), std::size_t(1));  // start leaves them while capture is off
        // The network kind is tracked although nothing is recorded, so events captured later can
        // carry the right value.
        QCOMPARE(s.network, QStringLiteral("wifi"));
        QVERIFY(s.lastCallStates.empty());
        QVERIFY(!s.metricsSubscribed);
    }

    // --- bind and unbind ---

    void bindIsRefused_data()
    {
        // A refused bind must leave no mark: not authenticated, the same generation, and a journal
        // equal to the one before.
        QTest::addColumn<QString>("contextDevice");
        QTest::addColumn<qint64>("userTenant");      // -1: none
        QTest::addColumn<qint64>("selectedTenant");  // -1: none
        QTest::addColumn<bool>("startFirst");
        QTest::newRow("device differs from the session's") << "device-2" << qint64(7) << qint64(-1) << true;
        QTest::newRow("no tenant") << "device-1" << qint64(-1) << qint64(-1) << true;
        QTest::newRow("tenant 0") << "device-1" << qint64(0) << qint64(-1) << true;
        // The selected tenant is taken first and checked afterwards. A selected 0 therefore
        // refuses the bind and does not fall back to user tenant 7.
        QTest::newRow("selected tenant 0 over user tenant") << "device-1" << qint64(7) << qint64(0) << true;
        QTest::newRow("not started") << "device-1" << qint64(7) << qint64(-1) << false;
    }
    void bindIsRefused()
    {
        QFETCH(QString, contextDevice);
        QFETCH(qint64, userTenant);
        QFETCH(qint64, selectedTenant);
        QFETCH(bool, startFirst);
        MobileDiagnostics &d = fresh();
        if (startFirst)
            d.start(sessionA());
        QVERIFY(d.drain(bounded));
        // A started service already holds "app.started", so the comparison is with the state
        // before the bind and not with an empty journal.
        const MobileDiagnostics::State before = d.snapshot();
        d.bind(contextFor(42, contextDevice, userTenant < 0 ? std::nullopt : std::optional(userTenant),
                          selectedTenant < 0 ? std::nullopt : std::optional(selectedTenant)),
               sessionA());
        const MobileDiagnostics::State after = d.snapshot();
        QVERIFY(!after.authenticated);
        QCOMPARE(after.generation, before.generation);
        QVERIFY(!after.journal.binding);
        QCOMPARE(after.journal, before.journal);
    }

    void bindTakesTenant_data()
    {
        // A value of -1 stands for an absent tenant, since the columns hold plain integers. With 7
        // and 9 the selected 9 is bound; with the user tenant absent, 3 is.
        QTest::addColumn<qint64>("userTenant");
        QTest::addColumn<qint64>("selectedTenant");
        QTest::addColumn<qint64>("bound");
        QTest::newRow("user tenant") << qint64(7) << qint64(-1) << qint64(7);
        QTest::newRow("selected tenant first") << qint64(7) << qint64(9) << qint64(9);
        QTest::newRow("selected tenant alone") << qint64(-1) << qint64(3) << qint64(3);
    }
    void bindTakesTenant()
    {
        QFETCH(qint64, userTenant);
        QFETCH(qint64, selectedTenant);
        QFETCH(qint64, bound);
        MobileDiagnostics &d = fresh();
        d.start(sessionA());
        d.bind(contextFor(42, "device-1", userTenant < 0 ? std::nullopt : std::optional(userTenant),
                          selectedTenant < 0 ? std::nullopt : std::optional(selectedTenant)),
               sessionA());
        const MobileDiagnostics::State s = d.snapshot();
        QVERIFY(s.authenticated);
        QCOMPARE(s.generation, qint64(1));
        QCOMPARE(s.journal.binding, std::optional(MobileDiagnosticsBinding{42, bound, "device-1", "session-a"}));
        // There is no drain before this read: the binding has to be on disk by the time the
        // snapshot has returned.
        QCOMPARE(fileJournal().binding, s.journal.binding);
    }

    // Rebinding after a first bind (user 42, tenant 7, device-1, session A) with 3 refused units.
    void rebind_data()
    {
        // Two rules are told apart here. A change in the binding raises the generation, while only
        // a change of user or tenant empties the journal and resets the count. A new session for
        // user 42 and tenant 7 therefore gives generation 2 with events and count kept.
        QTest::addColumn<qint64>("user");
        QTest::addColumn<qint64>("tenant");
        QTest::addColumn<QString>("session");
        QTest::addColumn<bool>("eventsKept");
        QTest::addColumn<bool>("droppedKept");
        QTest::addColumn<qint64>("generation");
        QTest::newRow("same binding") << qint64(42) << qint64(7) << "A" << true << true << qint64(1);
        QTest::newRow("new session, same scope") << qint64(42) << qint64(7) << "B" << true << true << qint64(2);
        QTest::newRow("other user") << qint64(43) << qint64(7) << "A" << false << false << qint64(2);
        QTest::newRow("other tenant") << qint64(42) << qint64(8) << "B" << false << false << qint64(2);
    }
    void rebind()
    {
        QFETCH(qint64, user);
        QFETCH(qint64, tenant);
        QFETCH(QString, session);
        QFETCH(bool, eventsKept);
        QFETCH(bool, droppedKept);
        QFETCH(qint64, generation);
        MobileDiagnostics &d = bound();
        callState(d, "call-1", "ringing", QStringLiteral("central-1"));
        d.record([&d] { d.recordLifecycle("foreground"); });
        // Pushes three units past the full gate, so the test can tell a kept count from a reset
        // one.
        refuseUnits(d, 3);
        QVERIFY(d.drain(bounded));
        QCOMPARE(d.droppedCount(), std::int64_t(3));
        const QDateTime scopeStart = now();
        // Moves the clock 90 seconds on, from 12:00:00 to 12:01:30. Otherwise a kept scope start
        // and a new one would be the same time and the check below would prove nothing.
        setNow(now().addSecs(90));

        const MobileSession s = session == "A" ? sessionA() : sessionB();
        d.bind(contextFor(user, "device-1", tenant), s);
        const MobileDiagnostics::State after = d.snapshot();
        QVERIFY(after.authenticated);
        QCOMPARE(after.generation, generation);
        // The binding follows the new session even where the events stay, so the next start
        // compares against the latest session id.
        QCOMPARE(after.journal.binding, std::optional(MobileDiagnosticsBinding{user, tenant, "device-1", s.sessionId}));
        QCOMPARE(d.droppedCount(), std::int64_t(droppedKept ? 3 : 0));
        QCOMPARE(!withCode(after.journal, "call.state").empty(), eventsKept);
        QCOMPARE(after.journal.calls.contains("call-1"), eventsKept);
        // The remembered call and lifecycle states have to go together with the events. If they
        // stayed, the first state of the new scope could be taken for a repeat and skipped.
        QCOMPARE(after.lastCallStates.contains("call-1"), eventsKept);
        QCOMPARE(after.lastLifecycleState.has_value(), eventsKept);
        QCOMPARE(after.journal.scopeStartedAt, std::optional<QDateTime>(eventsKept ? scopeStart : now()));
        QVERIFY(!after.journal.blockedUntilBind);
    }

    void unbindEmptiesAndBlocks()
    {
        MobileDiagnostics &d = bound();
        callState(d, "call-1", "ringing");
        refuseUnits(d, 2);
        QVERIFY(d.drain(bounded));
        d.unbind();
        const MobileDiagnostics::State s = d.snapshot();
        // Comparing with the whole empty, blocked journal also covers the binding, the pending
        // calls and the scope start, and the next line asks the same of the file.
        QCOMPARE(s.journal, MobileDiagnosticsJournal::empty(true));
        QCOMPARE(fileJournal(), MobileDiagnosticsJournal::empty(true));
        QCOMPARE(d.droppedCount(), std::int64_t(0));
        // The bind in bound() made it 1 and unbind() makes it 2; the bind further down makes it 3.
        QCOMPARE(s.generation, qint64(2));
        QVERIFY(!s.authenticated);
        QVERIFY(s.lastCallStates.empty());
        // One switch on and one off: starting and then binding must not subscribe twice.
        QCOMPARE(subscriptions_, std::vector<bool>({true, false}));

        // Nothing is recorded until the next bind, which resets the count and opens capture.
        append(d, "call", "call.blocked", "error");
        // Units are still refused and counted while capture is blocked; the bind below sets that
        // count back to 0.
        refuseUnits(d, 1);
        QVERIFY(d.drain(bounded));
        QVERIFY(journal().events.empty());
        d.bind(contextFor(42, "device-1"), sessionB());
        QVERIFY(d.drain(bounded));
        QCOMPARE(d.droppedCount(), std::int64_t(0));
        append(d, "call", "call.open", "error");
        QVERIFY(d.drain(bounded));
        // "app.started" does not return after the bind, because it is recorded once by start() and
        // unbind() erased it.
        QCOMPARE(codes(journal()), QStringList{"call.open"});
        QCOMPARE(d.snapshot().generation, qint64(3));
    }

    // --- recording operations ---

    void appendEventRules_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("severity");
        QTest::addColumn<bool>("kept");
        // An event is dropped as a whole if its category, code or severity fails the check. Names
        // are compared with case, so "API" is not "api".
        QTest::newRow("valid") << "api" << "api.request_failed" << "error" << true;
        QTest::newRow("unknown category") << "video" << "api.request_failed" << "error" << false;
        QTest::newRow("category in upper case") << "API" << "api.request_failed" << "error" << false;
        QTest::newRow("unknown severity") << "api" << "api.request_failed" << "fatal" << false;
        QTest::newRow("code with blank") << "api" << "api request" << "error" << false;
        QTest::newRow("code of 81 bytes") << "api" << QString(81, 'c') << "error" << false;
        // The limit is inclusive: 80 bytes pass and 81 do not.
        QTest::newRow("code of 80 bytes") << "api" << QString(80, 'c') << "error" << true;
        // Without a policy, the severity "info" is kept for call events but not for this completed
        // request. The next row is the counterpart that is kept.
        QTest::newRow("minor info, no policy") << "api" << "api.request_completed" << "info" << false;
        QTest::newRow("call info, no policy") << "call" << "callkit.answer" << "info" << true;
    }
    void appendEventRules()
    {
        QFETCH(QString, category);
        QFETCH(QString, code);
        QFETCH(QString, severity);
        QFETCH(bool, kept);
        MobileDiagnostics &d = bound();
        append(d, category, code, severity);
        QVERIFY(d.drain(bounded));
        QCOMPARE(withCode(journal(), code).size(), std::size_t(kept ? 1 : 0));
    }

    void appendEventFields_data()
    {
        QTest::addColumn<qint64>("sipStatus");
        QTest::addColumn<qint64>("expectedStatus");  // -1: absent
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<qint64>("expectedDuration");
        QTest::newRow("in range") << qint64(486) << qint64(486) << qint64(1200) << qint64(1200);
        // The two numbers are treated differently: a status outside 100 to 699 is left out, while
        // a duration is moved to the nearest limit, so -5 becomes 0.
        QTest::newRow("status 99, duration -5") << qint64(99) << qint64(-1) << qint64(-5) << qint64(0);
        // 90,000,000 ms is cut to 86,400,000 ms, which is 24 hours; a status of 700 is just past
        // the upper limit.
        QTest::newRow("status 700, duration 90,000,000") << qint64(700) << qint64(-1) << qint64(90'000'000)
                                                         << qint64(86'400'000);
        QTest::newRow("status 100, duration 86,400,000") << qint64(100) << qint64(100) << qint64(86'400'000)
                                                         << qint64(86'400'000);
        QTest::newRow("status 699") << qint64(699) << qint64(699) << qint64(0) << qint64(0);
    }
    void appendEventFields()
    {
        QFETCH(qint64, sipStatus);
        QFETCH(qint64, expectedStatus);
        QFETCH(qint64, duration);
        QFETCH(qint64, expectedDuration);
        MobileDiagnostics &d = bound();
        // Set first so that the event below picks up "ethernet". The network is not among the
        // fields a caller passes.
        d.record([&d] { d.recordNetwork("ethernet"); });
        // Mixes valid and invalid fields. A bad one is left out by itself and the event stays: the
        // 160-byte call id is kept, while the 161-byte central id, the state with a blank and the
        // 65-byte exception code are left out.
        append(d, "sip", "sip.call_failed", "error",
               {.callID = QString(160, 'k'),
                .centralCallID = QString(161, 'k'),
                .state = QStringLiteral("ringing"),
                .previousState = QStringLiteral("not valid"),
                .errorType = QStringLiteral("sip_engine"),
                .sipStatus = sipStatus,
                .durationMs = duration,
                .exceptionCode = QString(65, 'e')});
        QVERIFY(d.drain(bounded));
        const std::vector<MobileDiagnosticEvent> events = withCode(journal(), "sip.call_failed");
        QCOMPARE(events.size(), std::size_t(1));
        const MobileDiagnosticEvent &e = events.front();
        QCOMPARE(e.call_id, std::optional(QString(160, 'k')));
        QVERIFY(!e.central_call_id);
        QCOMPARE(e.state, std::optional<QString>("ringing"));
        QVERIFY(!e.previous_state);
        QCOMPARE(e.error_type, std::optional<QString>("sip_engine"));
        QVERIFY(!e.exception_code);
        QCOMPARE(e.sip_status, expectedStatus < 0 ? std::nullopt : std::optional(expectedStatus));
        QCOMPARE(e.duration_ms, std::optional(expectedDuration));
        QCOMPARE(e.network, std::optional<QString>("ethernet"));
        QCOMPARE(e.run_id, std::optional<QString>(d.runID()));
        QVERIFY(e.app_version && e.app_build && e.os_version && e.device_model);
        // Event ids are checked for the 36 characters of a hyphenated UUID and for lower case.
        QCOMPARE(e.id.size(), 36);
        QCOMPARE(e.id, e.id.toLower());
    }

    void lifecycleOnceEach()
    {
        MobileDiagnostics &d = bound();
        // A state is compared with the last one only, not with all earlier ones: the second
        // "foreground" is skipped, the one after "background" is recorded.
        for (const char *state : {"foreground", "foreground", "background", "foreground"})
            d.record([&d, state] { d.recordLifecycle(state); });
        QVERIFY(d.drain(bounded));
        QStringList states;
        // The loop depends on withCode returning copies, because the temporary from journal() may
        // be gone when the first pass begins.
        for (const MobileDiagnosticEvent &e : withCode(journal(), "app.lifecycle"))
            states << e.state.value_or("?");
        QCOMPARE(states, QStringList({"foreground", "background", "foreground"}));
    }

    void callStates()
    {
        MobileDiagnostics &d = bound();
        callState(d, "call-1", "ringing");
        callState(d, "call-1", "ringing");                                      // duplicate
        callState(d, "call-1", "ringing", QStringLiteral("central-1"));         // correlation
        callState(d, "call-1", "ringing", QStringLiteral("central-1"));         // duplicate
        callState(d, "call-1", "active");                                       // correlation unchanged
        QVERIFY(d.drain(bounded));
        MobileDiagnosticsJournal j = journal();
        // Five units leave three call events. A repeat is dropped unless it brings a new central
        // id, which gives a "call.correlation"; "active" without a central id is a plain change of
        // state.
        QCOMPARE(codes(j), QStringList({"app.started", "call.state", "call.correlation", "call.state"}));
        const MobileDiagnosticEvent &correlation = j.events.at(2);
        QCOMPARE(correlation.state, std::optional<QString>("ringing"));
        // A correlation changes no state, so the previous state equals the current one.
        QCOMPARE(correlation.previous_state, std::optional<QString>("ringing"));
        QCOMPARE(correlation.central_call_id, std::optional<QString>("central-1"));
        QCOMPARE(j.events.at(3).previous_state, std::optional<QString>("ringing"));
        QVERIFY(!j.events.at(1).previous_state);
        // The pending entry carries the current run and time, which a later start uses to report
        // the call as interrupted.
        QCOMPARE(j.calls.at("call-1").runID, d.runID());
        QCOMPARE(j.calls.at("call-1").observedAt, now());

        // "failed" ends the call: the pending entry goes, so a restart has nothing to report. The
        // event becomes an error, and 486 lies within 100 to 699, so it is kept.
        callState(d, "call-1", "failed", std::nullopt, 486);
        QVERIFY(d.drain(bounded));
        j = journal();
        QVERIFY(j.calls.empty());
        QCOMPARE(j.events.back().severity, QStringLiteral("error"));
        QCOMPARE(j.events.back().sip_status, std::optional<qint64>(486));
    }

    void callStateRefusals_data()
    {
        QTest::addColumn<QString>("callID");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("kept");
        // Ids of up to 160 bytes are accepted. An id that is too long, empty or holds a slash
        // refuses the whole call state, whereas appendEvent only leaves out the field.
        QTest::newRow("160-byte id") << QString(160, 'c') << "incoming" << true;
        QTest::newRow("161-byte id") << QString(161, 'c') << "incoming" << false;
        QTest::newRow("empty id") << "" << "incoming" << false;
        QTest::newRow("id with slash") << "a/b" << "incoming" << false;
        QTest::newRow("unknown state") << "call-1" << "connecting" << false;
        QTest::newRow("terminal state") << "call-1" << "ended" << true;
    }
    void callStateRefusals()
    {
        QFETCH(QString, callID);
        QFETCH(QString, state);
        QFETCH(bool, kept);
        MobileDiagnostics &d = bound();
        // Status 700 is out of range in every row, so an accepted state must appear without a
        // status instead of being refused.
        callState(d, callID, state, std::nullopt, 700);
        QVERIFY(d.drain(bounded));
        const std::vector<MobileDiagnosticEvent> events = withCode(journal(), "call.state");
        QCOMPARE(events.size(), std::size_t(kept ? 1 : 0));
        if (kept)
            QVERIFY(!events.front().sip_status);
        // A refused state must not be remembered either. The "ended" row still has its entry here:
        // finished calls are not removed at once, but pruned later.
        QCOMPARE(d.snapshot().lastCallStates.size(), std::size_t(kept ? 1 : 0));
    }

    void lastCallStatesPrunedToPendingCalls()
    {
        // 100 finished calls and one live call make 101 units, below the 128 slots, so none is
        // refused. Without pruning, the map of last states would grow with each call made.
        MobileDiagnostics &d = bound();
        for (int i = 0; i < 100; ++i)
            callState(d, QStringLiteral("ended-%1").arg(i), "ended");
        callState(d, "live", "active");
        QVERIFY(d.drain(bounded));
        const MobileDiagnostics::State s = d.snapshot();
        QCOMPARE(s.lastCallStates.size(), std::size_t(1));
        QVERIFY(s.lastCallStates.contains("live"));
    }

    void networkKinds()
    {
        MobileDiagnostics &d = fresh();
        d.start(sessionA());
        // Signing out blocks capture, but the network kind must still be followed, so that the
        // first events after the next bind carry the right one.
        d.unbind();  // signed out
        d.record([&d] { d.recordNetwork("wifi"); });
        // An unknown kind is ignored and "wifi" stays in place.
        d.record([&d] { d.recordNetwork("bluetooth"); });
        QVERIFY(d.drain(bounded));
        QCOMPARE(d.snapshot().network, QStringLiteral("wifi"));
        QVERIFY(journal().events.empty());

        d.bind(contextFor(42, "device-1"), sessionA());
        append(d, "push", "push.received", "warning");
        d.record([&d] { d.recordNetwork("offline"); });
        d.record([&d] { d.recordNetwork("offline"); });
        QVERIFY(d.drain(bounded));
        const MobileDiagnosticsJournal j = journal();
        // The change to "wifi" came while capture was blocked and left no event, and the second
        // "offline" is a repeat. That leaves one change, from "wifi" to "offline".
        QCOMPARE(codes(j), QStringList({"push.received", "network.changed"}));
        QCOMPARE(j.events.at(0).network, std::optional<QString>("wifi"));
        const MobileDiagnosticEvent &change = j.events.at(1);
        QCOMPARE(change.severity, QStringLiteral("warning"));
        QCOMPARE(change.state, std::optional<QString>("offline"));
        QCOMPARE(change.previous_state, std::optional<QString>("wifi"));
        // The change event already carries the new network, so the stored kind is updated before
        // the event is built.
        QCOMPARE(change.network, std::optional<QString>("offline"));
    }

    void nothingRecordedBeforeStart()
    {
        // The network kind is the exception: it is kept before the start, while events, calls and
        // lifecycle states are dropped and no file is created.
        MobileDiagnostics &d = fresh();
        append(d, "call", "call.early", "error");
        callState(d, "call-1", "ringing");
        d.record([&d] { d.recordLifecycle("foreground"); });
        d.record([&d] { d.recordNetwork("wifi"); });
        QVERIFY(d.drain(bounded));
        const MobileDiagnostics::State s = d.snapshot();
        QVERIFY(s.journal.events.empty());
        QCOMPARE(s.network, QStringLiteral("wifi"));
        QVERIFY(!QFileInfo::exists(path_));
    }

    // A FIFO at the journal path neither stops the queue nor costs later events.
    void fifoAtJournalPath()
    {
        // mkfifo does not create parent folders, so the path to the journal has to exist first.
        QVERIFY(QDir().mkpath(QFileInfo(path_).absolutePath()));
        // Opening a FIFO to read blocks until a writer appears, so a plain open in start() would
        // stop the queue and let the gate fill up.
        QCOMPARE(::mkfifo(QFile::encodeName(path_).constData(), 0600), 0);
        MobileDiagnostics &d = bound();
        QVERIFY(d.drain(bounded));
        for (int i = 0; i < 3; ++i)
            append(d, "call", QStringLiteral("call.after_fifo_%1").arg(i), "error");
        QVERIFY(d.drain(bounded));
        QCOMPARE(withCode(journal(), "call.after_fifo_2").size(), std::size_t(1));
        QCOMPARE(d.droppedCount(), std::int64_t(0));
        // Saving must have replaced the FIFO with a regular file, and the next check reads the
        // events back from it.
        QVERIFY(QFileInfo(path_).isFile());
        QCOMPARE(withCode(fileJournal(), "call.after_fifo_2").size(), std::size_t(1));
    }

    void journalCarriesNoSecrets()
    {
        MobileDiagnostics &d = bound();
        callState(d, "call-1", "ringing", QStringLiteral("central-1"));
        append(d, "api", "api.request_failed", "error", {.errorType = QStringLiteral("unauthorized")});
        QVERIFY(d.drain(bounded));
        // Reads the raw bytes instead of loading the journal, so a token is found under whatever
        // key it was written. If the file cannot be opened, the result is empty and the first
        // check fails.
        const QByteArray file = [&] {
            QFile f(path_);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        QVERIFY(file.contains("session-a"));  // the binding's session identifier is kept
        QVERIFY(!file.contains("secret"));
    }

    void defaultJournalInDataHome()
    {
        const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
        QCOMPARE(diagnostics::defaultJournalPath(), dataHome + "/Velmora/Diagnostics/journal-v1.json");
        // No journal path is given, so the service has to choose the default one itself.
        MobileDiagnostics d(MobileDiagnostics::Options{.loadSession = [] { return std::optional<MobileSession>(); }});
        QCOMPARE(d.journalPath(), diagnostics::defaultJournalPath());
        QVERIFY(uuid::isStrict(d.runID()) && d.runID() == d.runID().toLower());
        // The run id is made anew for each service, which is what lets a journal tell one run from
        // another.
        QVERIFY(MobileDiagnostics(MobileDiagnostics::Options{}).runID() != d.runID());
    }
};

QTEST_GUILESS_MAIN(TstMobileDiagnostics)
#include "tst_mobile_diagnostics.moc"
