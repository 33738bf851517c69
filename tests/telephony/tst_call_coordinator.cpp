// The call coordinator's state and construction: a fresh coordinator, record currency, the error
// texts, start(), the registration state and its notification, call snapshots, finishing a call,
// the engine's first events, and the checks that stop the process.
#include "telephony_fakes.h"
#include "stored_calls.h"

#include "callsystem/call_system_error.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/uuid.h"
#include "storage/memory_keychain_backend.h"
#include "support/child_process.h"
#include "telephony/coordinator/call_coordinator.h"

#include <QTest>

#include <thread>

using namespace velmora;
using namespace velmora::telephony;
using namespace velmora::telephony::test;

using Reason = VelmoraIncomingExecutionLease::FinishReason;

namespace {

// A path source the test drives; counts how often it was made, started and cancelled.
struct PathSourceCounts {
    // The counts live outside the source because the coordinator owns the FakePathSource and
    // destroys it; a test can still read them after that.
    int made = 0;
    int started = 0;
    int cancelled = 0;
    // Holds the callback given to start(), so a test can report a path from a thread of its
    // choice. It is empty before start() and again after cancel(), and calling an empty
    // std::function throws.
    std::function<void(const VelmoraSignallingPath &)> report;
};

// start() and cancel() do no work of their own: they count the call and store or drop the
// callback. A second start() would overwrite the first callback, but the started count would still
// show it.
class FakePathSource final : public VelmoraSignallingPathSource {
public:
    explicit FakePathSource(std::shared_ptr<PathSourceCounts> counts) : counts_(std::move(counts)) {}
    void start(std::function<void(const VelmoraSignallingPath &)> report) override
    {
        ++counts_->started;
        counts_->report = std::move(report);
    }
    void cancel() override
    {
        ++counts_->cancelled;
        // Dropping the callback also frees whatever the coordinator captured in it, so the counts,
        // which outlive the source, do not keep those captures alive.
        counts_->report = nullptr;
    }

private:
    std::shared_ptr<PathSourceCounts> counts_;
};

// Collects the notifications of one name while it lives.
class Observed {
public:
    // With the default delivery the handler runs inside the posting call, so a test that posts on
    // its own thread can check `received` on the next line without waiting. `also` runs after the
    // vectors are filled.
    explicit Observed(const char *name, NotificationCenter::Delivery delivery = NotificationCenter::Delivery::PostingThread,
                      std::function<void()> also = {})
    {
        // The handler captures `this`, so an Observed must stay at its address until the
        // destructor removes the token. The vectors have no lock; read them on the thread where
        // the notifications are delivered.
        token_ = NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(name), nullptr,
            [this, also](const Notification &n) {
                received.push_back(n.userInfo);
                // Pushed together with `received`, so onMain[i] tells on which thread received[i]
                // was delivered.
                onMain.push_back(MainQueue::isMainThread());
                if (also)
                    also();
            },
            delivery);
    }
    // The notification centre is shared by the whole process. Without the removal, a post from a
    // later row would run a handler whose object is gone.
    ~Observed() { NotificationCenter::defaultCenter().removeObserver(token_); }

    std::vector<QVariantMap> received;
    std::vector<bool> onMain;

private:
    NotificationCenter::Token token_;
};

// Each call draws a new uuid and lifecycle generation, so two records made with the same callId
// still count as different calls. A test that needs the same identity twice must copy the record,
// as isCurrent() and admitIncomingCall() do.
VelmoraCallRecord makeRecord(const QString &callId, const QString &direction = QStringLiteral("incoming"))
{
    VelmoraCallRecord r;
    r.signallingDeadline = clock::uptimeSeconds() + 30;  // rings for a minute, as a new intake does
    r.callId = callId;
    r.uuid = uuid::generate();
    r.lifecycleGeneration = uuid::generate();
    r.state = QStringLiteral("ringing");
    r.direction = direction;
    r.from = QStringLiteral("+351912345678");
    r.to = QStringLiteral("201");
    r.startedAtISO = QStringLiteral("2024-05-01T10:00:00Z");
    // Visibility decides whether postCallChanged() posts at all, so a record for a hidden call has
    // to clear this flag itself.
    r.isVisibleToApp = true;
    r.holdMediaReady = true;
    return r;
}

// The coordinator gets a plain pointer to the keychain. Members are destroyed in reverse order, so
// the keychain must stay declared before the coordinator to outlive it.
struct Rig {
    storage::VelmoraKeychainStore keychain{QStringLiteral("velmora.test.coordinator"),
                                           std::make_shared<storage::MemoryKeychainBackend>()};
    std::shared_ptr<VelmoraCallCoordinator> coordinator;

    Rig()
    {
        VelmoraCallCoordinator::Fixed fixed;
        fixed.keychain = &keychain;
        coordinator = VelmoraCallCoordinator::make(fixed);
    }

    void store(const VelmoraCallRecord &record) { storeCall(*coordinator, record); }
};

// The checks under test end the process, so they run in a separate program; in this one they would
// take the remaining tests down with them. The mode is its single argument and picks the check to
// provoke.
velmora::test::ProcessEnd runChild(const QString &mode)
{
    return velmora::test::runToEnd(QStringLiteral(COORDINATOR_CHILD), {mode}, 20000);
}

}  // namespace

// Each row builds its own Rig, so no stored call carries over from one row to the next. The
// notification centre is the exception, which is why observers are scoped to a test.
class TstCallCoordinator : public QObject {
    Q_OBJECT
private slots:
    void freshCoordinator()
    {
        Rig rig;
        VelmoraCallCoordinator &c = *rig.coordinator;
        {
            // The map accessors want guard.held() as proof that the lock is taken. The block ends
            // before registrationState() is called below, because that takes the lock itself and a
            // second locking by the same thread stops the process.
            VelmoraCoordinatorLockGuard guard(c.lock());
            QVERIFY(c.calls(guard.held()).empty());
            QVERIFY(c.callIdsByUUID(guard.held()).empty());
            QVERIFY(c.incomingRejections(guard.held()).empty());
            QVERIFY(c.incomingRingingLeases(guard.held()).empty());
            QVERIFY(c.holdTransitionReservations(guard.held()).empty());
        }
        QVERIFY(c.isCommandAdmissionOpen());
        QVERIFY(!c.currentAdmissionEpoch().isNull());
        QCOMPARE(c.registrationState().first, QStringLiteral("disconnected"));
        QVERIFY(!c.registrationState().second);
        QVERIFY(!c.engine());
        QVERIFY(!c.commandExecutor());
        QVERIFY(!c.appliedEngineAccount());
        QVERIFY(!c.signallingPath());
        QCOMPARE(c.accountKey(), QStringLiteral("sip-account-v1"));
        QCOMPARE(c.holdActionConfirmationTimeout(), 5.0);
        QCOMPARE(c.answerConfirmationTimeout(), 10.0);
        // Compares addresses: the coordinator must use the rig's own store and not a copy, or
        // entries written through one would be missing from the other.
        QCOMPARE(&c.keychain(), &rig.keychain);
        QVERIFY(c.receptionAllowed());
        // The hook is called without the test having set it, so this covers the default a new
        // coordinator comes with. The next two checks only ask whether a default is present.
        QVERIFY(!c.injected.applicationIsBackground());
        QVERIFY(c.injected.checkIncomingTerminal);
        QVERIFY(c.injected.watchIncomingRealtime);

        const callsystem::ProviderConfiguration &p = c.callSystemProvider().configuration();
        QVERIFY(p.localizedName.isEmpty());
        QVERIFY(!p.supportsVideo);
        QCOMPARE(p.maximumCallsPerCallGroup, 1);
        QCOMPARE(p.maximumCallGroups, 4);
        // The extra parentheses around the set are needed: the macro would otherwise split its
        // arguments at the comma between the braces.
        QCOMPARE(p.supportedHandleTypes,
                 (std::set<CallHandle::Type>{CallHandle::Type::PhoneNumber, CallHandle::Type::Generic}));
        QVERIFY(!p.includesCallsInRecents);
        // A record that was never stored is not current, even though nothing contradicts it.
        QVERIFY(!c.isCurrent(makeRecord("c1")));
        QVERIFY(!c.hasIncomingRealtimeObserver());
        QVERIFY(!c.hasSignallingPathSource());
    }

    // Two fresh coordinators do not share an admission epoch or an audio generation.
    void freshEpochs()
    {
        Rig a, b;
        QVERIFY(a.coordinator->currentAdmissionEpoch() != b.coordinator->currentAdmissionEpoch());
    }

    // A record is current when its callId, uuid and lifecycle generation all match the stored one.
    // Each row changes one thing, so a failing row names the part of the comparison that broke;
    // the state is left out of it on purpose of the second row.
    void isCurrent_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("current");
        QTest::newRow("same record") << "" << true;
        QTest::newRow("changed state only") << "state" << true;
        QTest::newRow("other uuid") << "uuid" << false;
        QTest::newRow("other lifecycle generation") << "generation" << false;
        QTest::newRow("other call id") << "callId" << false;
        QTest::newRow("not stored") << "removed" << false;
    }
    void isCurrent()
    {
        QFETCH(QString, change);
        QFETCH(bool, current);
        Rig rig;
        const VelmoraCallRecord stored = makeRecord("c1");
        rig.store(stored);
        // The probe starts as an exact copy. In most rows one field of the copy changes while the
        // store stays as it is; in the "removed" row the copy stays equal and the store loses the
        // call.
        VelmoraCallRecord probe = stored;
        if (change == "state")
            probe.state = "active";
        else if (change == "uuid")
            probe.uuid = uuid::generate();
        else if (change == "generation")
            probe.lifecycleGeneration = uuid::generate();
        else if (change == "callId")
            probe.callId = "c2";
        else if (change == "removed")
            rig.coordinator->releaseCallResources("c1", std::nullopt, CallEndedReason::remoteEnded);
        QCOMPARE(rig.coordinator->isCurrent(probe), current);
    }

    // The index column points into the vector built in errorTexts(), so rows and vector entries
    // must keep the same order. Insert a new error at the same position in both, and renumber the
    // rows that follow.
    void errorTexts_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        const char *transactionNotEntitled =
            "O sistema não autorizou a chamada. Atualiza a app; se o problema continuar, contacta o suporte.";
        const char *transactionOther = "Não foi possível executar esta ação na chamada. Tenta novamente.";
        QTest::newRow("invalidArgument") << 0 << "A valid callId is required.";
        QTest::newRow("audioRouteFailed") << 1 << "The device audio route could not be changed.";
        // Rows 2 to 4 show that the domain and the code are both examined. The entitlement text
        // needs the unentitled code in the request-transaction domain; row 3 has another code, and
        // row 4 has the unentitled code of the incoming-call domain, so both get the general text.
        QTest::newRow("transactionFailed not entitled") << 2 << QString::fromUtf8(transactionNotEntitled);
        QTest::newRow("transactionFailed other code") << 3 << QString::fromUtf8(transactionOther);
        QTest::newRow("transactionFailed other domain") << 4 << QString::fromUtf8(transactionOther);
        QTest::newRow("sipEngineUnavailable") << 5 << "No native SIP media engine has been installed.";
        QTest::newRow("accountNotConfigured") << 6 << "The native SIP account has not been configured.";
        QTest::newRow("callNotFound") << 7 << QString::fromUtf8("A chamada já não está ativa.");
        QTest::newRow("incomingCallAdmissionClosed") << 8 << "Incoming call admission is closed.";
        QTest::newRow("incomingCallIdentityConflict") << 9 << "The incoming call identity conflicts with an active call.";
        QTest::newRow("incomingCallUnavailable") << 10 << QString::fromUtf8("A chamada já não está disponível para atender.");
        QTest::newRow("actionFailed") << 11 << QString::fromUtf8("Não foi possível concluir esta ação na chamada. Tenta novamente.");
        QTest::newRow("actionTimedOut") << 12 << QString::fromUtf8("A ação demorou demasiado tempo. Verifica a ligação e tenta novamente.");
    }
    void errorTexts()
    {
        QFETCH(int, index);
        QFETCH(QString, text);
        // underlying() hands over the domain and code of a call-system error, which is what
        // transactionFailed() carries and what its text is chosen from.
        const auto entitlement = callsystem::CallSystemError::requestTransaction(
            callsystem::RequestTransactionErrorCode::unentitled);
        const auto unknownCall = callsystem::CallSystemError::requestTransaction(
            callsystem::RequestTransactionErrorCode::unknownCallUUID);
        const auto incomingUnentitled =
            callsystem::CallSystemError::incomingCall(callsystem::IncomingCallErrorCode::unentitled);
        // Entry n belongs to the row with index n: errors[7], for example, is callNotFound() and
        // must give the text of row 7.
        const std::vector<VelmoraTelephonyError> errors{
            VelmoraTelephonyError::invalidArgument("callId"),
            VelmoraTelephonyError::audioRouteFailed({"audio", 3, "busy"}),
            VelmoraTelephonyError::transactionFailed(entitlement.underlying()),
            VelmoraTelephonyError::transactionFailed(unknownCall.underlying()),
            VelmoraTelephonyError::transactionFailed(incomingUnentitled.underlying()),
            VelmoraTelephonyError::sipEngineUnavailable(),
            VelmoraTelephonyError::accountNotConfigured(),
            VelmoraTelephonyError::callNotFound(),
            VelmoraTelephonyError::incomingCallAdmissionClosed(),
            VelmoraTelephonyError::incomingCallIdentityConflict(),
            VelmoraTelephonyError::incomingCallUnavailable(),
            VelmoraTelephonyError::actionFailed(),
            VelmoraTelephonyError::actionTimedOut(),
        };
        QCOMPARE(errors.at(index).localizedDescription(), text);
        // what() has to give the same text as UTF-8, so code that catches a plain std::exception
        // shows the same message, accents included.
        QCOMPARE(QString::fromUtf8(errors.at(index).what()), text);
    }

    // start() twice: one scope-ended observer and one path source in all; none of the
    // observer when watchIncomingRealtime was removed; the source's reports reach the main
    // thread; destruction cancels the source.
    void startTwice_data()
    {
        QTest::addColumn<bool>("watch");
        QTest::newRow("with the realtime watch") << true;
        QTest::newRow("without the realtime watch") << false;
    }
    void startTwice()
    {
        QFETCH(bool, watch);
        Rig rig;
        auto counts = std::make_shared<PathSourceCounts>();
        // The factory must be in place before start(), which is where the source is made. It
        // captures the shared counts by value, so they stay valid for as long as the coordinator
        // keeps the factory.
        rig.coordinator->injected.makeSignallingPathSource = [counts] {
            ++counts->made;
            return std::make_unique<FakePathSource>(counts);
        };
        // Clearing the hook leaves the observer out. It has to happen before the first start(),
        // since that call decides whether to register.
        if (!watch)
            rig.coordinator->injected.watchIncomingRealtime = nullptr;
        rig.coordinator->start();
        // Kept from between the two calls, so the check below can tell an observer registered by
        // the first start() from one that appears only with the second.
        const bool observerAfterFirst = rig.coordinator->hasIncomingRealtimeObserver();
        rig.coordinator->start();
        QCOMPARE(rig.coordinator->hasIncomingRealtimeObserver(), watch);
        QCOMPARE(observerAfterFirst, watch);
        QCOMPARE(counts->made, 1);
        QCOMPARE(counts->started, 1);

        const VelmoraSignallingPath path{true, {"eth0", "wlan0"}};
        // The thread works on its own copy of the callback. join() ends the report itself, but the
        // path reaches the coordinator later on the main thread, so the next line polls for it.
        std::thread([report = counts->report, path] { report(path); }).join();
        QVERIFY(velmora::test::waitUntil([&] { return rig.coordinator->signallingPath() == path; }, 5000));

        NotificationCenter::defaultCenter().post(VelmoraCallCoordinator::incomingRealtimeEndedNotification);
        QTest::qWait(20);  // the observer's delivery is harmless

        // Releases the rig's reference so that the destructor runs here, where its effect can be
        // checked. The count must be exactly 1: a missing cancel and a double one both fail.
        rig.coordinator.reset();
        QCOMPARE(counts->cancelled, 1);
    }

    // Equal state and cause post once; a change of either posts again; "cause" is in the user
    // info only when there is one.
    void registrationState_data()
    {
        // The two lists run in parallel, and each pair is one setRegistrationState() call. The
        // expected posts are the pairs that differ from the one before, counted from the initial
        // "disconnected" without a cause. In "state changes" the pairs are registering,
        // registered, registered, which gives 2.
        QTest::addColumn<QStringList>("states");
        QTest::addColumn<QStringList>("causes");  // "-" for none
        QTest::addColumn<int>("posts");
        QTest::newRow("same twice") << QStringList{"registering", "registering"} << QStringList{"network-recovery", "network-recovery"} << 1;
        // The pair equals what a fresh coordinator already holds, so even the first call posts
        // nothing.
        QTest::newRow("initial state") << QStringList{"disconnected"} << QStringList{"-"} << 0;
        QTest::newRow("cause added") << QStringList{"error", "error"} << QStringList{"-", "register-command-failed"} << 2;
        QTest::newRow("cause dropped") << QStringList{"error", "error"} << QStringList{"register-command-failed", "-"} << 2;
        QTest::newRow("state changes") << QStringList{"registering", "registered", "registered"} << QStringList{"-", "-", "-"} << 2;
    }
    void registrationState()
    {
        QFETCH(QStringList, states);
        QFETCH(QStringList, causes);
        QFETCH(int, posts);
        Rig rig;
        Observed observed(VelmoraCallCoordinator::registrationChangedNotification);
        for (int i = 0; i < states.size(); ++i) {
            // The "-" of the table becomes an absent cause, which is not the same as a cause with
            // that text.
            const std::optional<QString> cause = causes[i] == "-" ? std::nullopt : std::optional<QString>(causes[i]);
            rig.coordinator->setRegistrationState(states[i], cause);
        }
        QCOMPARE(int(observed.received.size()), posts);
        // Without a post `received` is empty, and back() on an empty vector is undefined
        // behaviour.
        if (posts == 0)
            return;
        const QVariantMap &last = observed.received.back();
        QCOMPARE(last.value("state").toString(), states.back());
        QCOMPARE(last.contains("cause"), causes.back() != "-");
        if (causes.back() != "-")
            QCOMPARE(last.value("cause").toString(), causes.back());
        // Counting the keys proves that an absent cause leaves its key out, instead of adding it
        // with an empty value: 1 key without a cause, 2 with one.
        QCOMPARE(last.size(), causes.back() != "-" ? 2 : 1);
        QCOMPARE(rig.coordinator->registrationState().first, states.back());
    }

    // The post happens after unlocking: an observer that takes the lock does not deadlock.
    void registrationObserverMayTakeTheLock()
    {
        Rig rig;
        VelmoraCallCoordinator *c = rig.coordinator.get();
        QString seen;
        // The callback runs on the posting thread, inside setRegistrationState(), and
        // registrationState() takes the lock. Posting with the lock held would therefore lock it
        // twice on one thread. `seen` also shows that the new state is stored before the post goes
        // out.
        Observed observed(VelmoraCallCoordinator::registrationChangedNotification,
                          NotificationCenter::Delivery::PostingThread, [c, &seen] { seen = c->registrationState().first; });
        rig.coordinator->setRegistrationState("registering", QStringLiteral("network-recovery"));
        QCOMPARE(int(observed.received.size()), 1);
        QCOMPARE(seen, QStringLiteral("registering"));
    }

    // The locked variant stores at once and hands back the post for after the unlock.
    void registrationStateLocked()
    {
        Rig rig;
        Observed observed(VelmoraCallCoordinator::registrationChangedNotification);
        std::optional<Notification> post;
        std::optional<Notification> repeat;
        {
            // Both calls run under one lock. The first stores the pair and returns a notification;
            // the second finds the same pair already stored and returns nothing.
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            post = rig.coordinator->setRegistrationStateLocked(guard.held(), "error", QStringLiteral("device-offline-cleanup-failed"));
            repeat = rig.coordinator->setRegistrationStateLocked(guard.held(), "error", QStringLiteral("device-offline-cleanup-failed"));
        }
        QVERIFY(post);
        QVERIFY(!repeat);
        // Nothing was sent while the lock was held. The caller owns the returned notification and
        // must pass it to postNotification() after unlocking, or observers miss the change.
        QVERIFY(observed.received.empty());
        VelmoraCallCoordinator::postNotification(post);
        // An empty optional is accepted and posts nothing, so callers can pass on the result of
        // the locked variant unchecked.
        VelmoraCallCoordinator::postNotification(repeat);
        QCOMPARE(int(observed.received.size()), 1);
        QCOMPARE(observed.received[0].value("cause").toString(), QStringLiteral("device-offline-cleanup-failed"));
    }

    // The bare record has 12 keys: the eight in the loop of callSnapshot() plus callId,
    // startedAtIso, muted and holdMediaReady. A cause adds one, giving 13, and centralCallId,
    // displayName and tenantId add three more, giving 16.
    void callSnapshot_data()
    {
        QTest::addColumn<bool>("optionals");
        QTest::addColumn<bool>("cause");
        QTest::addColumn<int>("keys");
        QTest::newRow("bare record") << false << false << 12;
        QTest::newRow("with a cause") << false << true << 13;
        QTest::newRow("everything") << true << true << 16;
    }
    void callSnapshot()
    {
        QFETCH(bool, optionals);
        QFETCH(bool, cause);
        QFETCH(int, keys);
        VelmoraCallRecord r = makeRecord("c1");
        r.muted = true;
        if (optionals) {
            r.centralCallId = "central-1";
            r.displayName = "Ana";
            r.tenantId = "tenant-1";
        }
        const QVariantMap s =
            VelmoraCallCoordinator::callSnapshot(r, cause ? std::optional<QString>("sip-486") : std::nullopt);
        QCOMPARE(s.size(), keys);
        QCOMPARE(s.value("callId").toString(), QStringLiteral("c1"));
        // The key ends in "Iso" although the record's field ends in "ISO"; readers of the snapshot
        // depend on the key's spelling.
        QCOMPARE(s.value("startedAtIso").toString(), r.startedAtISO);
        QCOMPARE(s.value("muted").toBool(), true);
        QCOMPARE(s.value("holdMediaReady").toBool(), true);
        // toBool() would also accept a number or a text, so the stored type is checked separately
        // to be a real bool.
        QCOMPARE(s.value("muted").typeId(), QMetaType::Bool);
        for (const char *key : {"state", "direction", "from", "to", "speaker", "answerRequested", "locallyHeld", "remotelyHeld"})
            QVERIFY2(s.contains(key), key);
        QCOMPARE(s.contains("cause"), cause);
        if (optionals)
            QCOMPARE(s.value("tenantId").toString(), QStringLiteral("tenant-1"));
    }

    void postCallChangedOnlyForVisibleCalls()
    {
        Rig rig;
        Observed observed(VelmoraCallCoordinator::callChangedNotification);
        VelmoraCallRecord hidden = makeRecord("hidden");
        hidden.isVisibleToApp = false;
        // The hidden record goes first. If it slipped through, the count would be 2 and
        // received[0] would name the wrong call.
        rig.coordinator->postCallChanged(hidden, QStringLiteral("normal-clearing"));
        rig.coordinator->postCallChanged(makeRecord("shown"), QStringLiteral("normal-clearing"));
        QCOMPARE(int(observed.received.size()), 1);
        QCOMPARE(observed.received[0].value("callId").toString(), QStringLiteral("shown"));
        QCOMPARE(observed.received[0].value("cause").toString(), QStringLiteral("normal-clearing"));
    }

    // finish() posts the stored call in its final state, then forgets it and what it held;
    // its ringing lease ends with nativeEnded. An unknown call changes nothing.
    void finishReleasesTheCall_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("ended") << "ended";
        QTest::newRow("failed") << "failed";
    }
    void finishReleasesTheCall()
    {
        QFETCH(QString, state);
        Rig rig;
        const VelmoraCallRecord record = makeRecord("c1");
        rig.store(record);
        // This second call must survive: the count of 1 at the end proves that finish() removes
        // the named call and not the whole table.
        rig.store(makeRecord("other"));
        std::vector<Reason> finished;
        // its finish hands on to the coordinator, as the leases the coordinator makes do
        VelmoraCallCoordinator *coordinator = rig.coordinator.get();
        // The time source stands at 0.0 and the scheduling callback drops its work, so no timer
        // can finish this lease. A recorded finish can therefore only come from the coordinator.
        auto lease = VelmoraIncomingExecutionLease::make(
            1e9, [] { return 0.0; }, [](std::function<void()>) { return VelmoraBackgroundTaskId(7); },
            [](VelmoraBackgroundTaskId) {}, [](double, WorkItem) {}, [&finished, coordinator, record](Reason r) {
                // The coordinator is captured as a plain pointer: it will hold the lease in its
                // map, and a shared pointer back to it would keep both alive for ever.
                finished.push_back(r);
                coordinator->incomingRingingLeaseDidFinish(r, record);
            });
        lease->start();
        {
            // Gives "c1" an entry in each per-call collection checked at the end; an empty
            // collection afterwards would prove nothing if it had been empty before.
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            rig.coordinator->incomingRingingLeases(guard.held())["c1"] = {record, lease};
            rig.coordinator->sipReadyIncomingCallIds(guard.held()).insert("c1");
            rig.coordinator->wakeRegistrationCallIds(guard.held()).insert("c1");
            rig.coordinator->changedIncomingPaths(guard.held())["c1"] = record.lifecycleGeneration;
            rig.coordinator->holdTransitionReservations(guard.held())["c1"] = {uuid::generate(), record.lifecycleGeneration, true};
        }
        Observed observed(VelmoraCallCoordinator::callChangedNotification);
        // No call has this id, so finish() must return without a post. Doing this first also shows
        // that "c1" is untouched by it.
        rig.coordinator->finish("unknown", state, QStringLiteral("x"));
        QVERIFY(observed.received.empty());

        rig.coordinator->finish("c1", state, QStringLiteral("sip-486"));
        QCOMPARE(int(observed.received.size()), 1);
        QCOMPARE(observed.received[0].value("state").toString(), state);
        QCOMPARE(observed.received[0].value("cause").toString(), QStringLiteral("sip-486"));
        QVERIFY(!rig.coordinator->isCurrent(record));
        // Exactly one entry: the lease finishes once, even though its callback leads back into the
        // coordinator while the call is being released.
        QCOMPARE(finished, std::vector<Reason>{Reason::nativeEnded});
        VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
        QCOMPARE(int(rig.coordinator->calls(guard.held()).size()), 1);
        QVERIFY(!rig.coordinator->callIdsByUUID(guard.held()).count(record.uuid));
        QVERIFY(rig.coordinator->incomingRingingLeases(guard.held()).empty());
        QVERIFY(rig.coordinator->sipReadyIncomingCallIds(guard.held()).empty());
        QVERIFY(rig.coordinator->wakeRegistrationCallIds(guard.held()).empty());
        QVERIFY(rig.coordinator->changedIncomingPaths(guard.held()).empty());
        QVERIFY(rig.coordinator->holdTransitionReservations(guard.held()).empty());
    }

    // A release naming another call-system id leaves the stored call alone.
    void releaseChecksTheExpectedUUID()
    {
        Rig rig;
        const VelmoraCallRecord record = makeRecord("c1");
        rig.store(record);
        // The expected uuid guards against a late release that was meant for an earlier call with
        // the same callId. Passing std::nullopt, as isCurrent() does, releases without this
        // comparison.
        rig.coordinator->releaseCallResources("c1", uuid::generate(), CallEndedReason::failed);
        QVERIFY(rig.coordinator->isCurrent(record));
        rig.coordinator->releaseCallResources("c1", record.uuid, CallEndedReason::failed);
        QVERIFY(!rig.coordinator->isCurrent(record));
    }

    // Engine events arrive on the SIP thread and are handled on the main thread.
    void engineRegistrationEventHopsToMain()
    {
        Rig rig;
        log::Capture capture;
        Observed observed(VelmoraCallCoordinator::registrationChangedNotification);
        // The thread holds a shared pointer of its own, so the coordinator stays alive during both
        // calls. "bogus" comes second: it must neither post nor replace the "registered" state.
        std::thread([c = rig.coordinator] {
            c->engineRegistrationDidChange("registered", std::nullopt);
            c->engineRegistrationDidChange("bogus", std::nullopt);
        }).join();
        QVERIFY(velmora::test::waitUntil([&] { return !observed.received.empty(); }, 5000));
        // The wait above ends with the first post. This pause gives the second event time to be
        // handled, so that a wrong extra post would be seen by the count.
        QTest::qWait(20);
        QCOMPARE(int(observed.received.size()), 1);
        QVERIFY(observed.onMain[0]);
        QCOMPARE(rig.coordinator->registrationState().first, QStringLiteral("registered"));
        // An absent cause is written as the word "none" in the log line.
        QVERIFY(capture.lines().contains("telephony: sip.registration.state=registered cause=none"));
    }

    void engineCallStateIsApplied()
    {
        Rig rig;
        const VelmoraCallRecord record = makeRecord("c1");
        rig.store(record);
        Observed observed(VelmoraCallCoordinator::callChangedNotification);
        std::thread([c = rig.coordinator] { c->engineCallStateDidChange("c1", "incoming", std::nullopt); }).join();
        QVERIFY(velmora::test::waitUntil([&] { return observed.received.size() == 1; }, 5000));
        QCOMPARE(observed.received[0].value("state").toString(), QStringLiteral("incoming"));
        {
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            // The engine's "incoming" does two things: it updates the stored state and marks the
            // call as ready on the SIP side.
            QVERIFY(rig.coordinator->sipReadyIncomingCallIds(guard.held()).count("c1"));
            QCOMPARE(rig.coordinator->calls(guard.held()).at("c1").state, QStringLiteral("incoming"));
        }
        // Called on the main thread this time, and checked without waiting: here the event is
        // handled before the call returns. A final state also releases the record, as the last
        // check shows.
        rig.coordinator->engineCallStateDidChange("c1", "ended", QStringLiteral("sip-487"));
        QCOMPARE(int(observed.received.size()), 2);
        QCOMPARE(observed.received[1].value("state").toString(), QStringLiteral("ended"));
        QVERIFY(!rig.coordinator->isCurrent(record));
    }

    // Admission of incoming calls: closed admission and a conflicting identity are refused; the
    // same identity gets the stored record back.
    void admitIncomingCall()
    {
        Rig rig;
        const VelmoraCallRecord first = makeRecord("c1");
        // A repeated report of the same call may carry a new uuid, and that is no conflict.
        // `conflicting` differs in centralCallId, which does belong to the identity compared.
        VelmoraCallRecord again = first;
        again.uuid = uuid::generate();
        VelmoraCallRecord conflicting = first;
        conflicting.centralCallId = "other";
        VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
        QCOMPARE(rig.coordinator->admitIncomingCall(guard.held(), "c1", first), first);
        // The answer is the record stored first, with its uuid, and not the one passed in. A
        // caller must go on with the returned record, because the new uuid is not the one in use.
        QCOMPARE(rig.coordinator->admitIncomingCall(guard.held(), "c1", again), first);
        QVERIFY_THROWS_EXCEPTION(VelmoraTelephonyError,
                                 rig.coordinator->admitIncomingCall(guard.held(), "c1", conflicting));
        // The report is tracked by lifecycle generation and not by callId; the returned generation
        // is the key under which the pending count of 1 is found.
        QCOMPARE(rig.coordinator->beginIncomingReport(guard.held(), first), first.lifecycleGeneration);
        QCOMPARE(rig.coordinator->incomingReportStates(guard.held()).at(first.lifecycleGeneration).pending, 1);
    }

    // Re-locking by the holder and main-only calls from another thread stop the process with
    // a message naming what went wrong.
    void fatalChecks_data()
    {
        // The mode is handed to the child program, and the message has to appear somewhere in its
        // output, so a changed wording in the checks must be changed here too.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("message");
        QTest::newRow("lock taken again") << "coordinator-relock"
                                          << "VelmoraCallCoordinator.lock taken again by the thread that holds it";
        QTest::newRow("start off the main thread") << "start-off-main"
                                                   << "VelmoraCallCoordinator.start() must run on the main thread";
        QTest::newRow("finish off the main thread") << "finish-off-main"
                                                    << "VelmoraCallCoordinator.finish(_:state:cause:) must run on the main thread";
        QTest::newRow("unwatch off the main thread") << "unwatch-off-main"
                                                     << "VelmoraCallCoordinator.unwatchIncomingRealtime must run on the main thread";
        QTest::newRow("lease start off the main thread") << "lease-off-main"
                                                         << "VelmoraIncomingExecutionLease.start() must run on the main thread";
    }
    void fatalChecks()
    {
        QFETCH(QString, mode);
        QFETCH(QString, message);
        // Only the relock row depends on lock checking being built in. The main-thread rows run in
        // either kind of build.
        if (mode == "coordinator-relock" && !VelmoraCoordinatorLock::isChecking())
            QSKIP("this build does not check the lock");
        const velmora::test::ProcessEnd end = runChild(mode);
        QVERIFY2(end.finished, end.output.constData());
        // Either kind of ending counts, a crash or a non-zero exit code, because how an aborted
        // process is reported differs between systems. The message check then makes sure that it
        // ended for the expected reason.
        QVERIFY2(end.crashed || end.code != 0, end.output.constData());
        QVERIFY2(end.output.contains(message.toUtf8()), end.output.constData());
        QVERIFY2(!end.output.contains("reached"), end.output.constData());
    }
};

QTEST_GUILESS_MAIN(TstCallCoordinator)
#include "tst_call_coordinator.moc"
