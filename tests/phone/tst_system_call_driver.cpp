// SystemCallDriver over the real coordinator and call-system layer with a scripted engine.
#include "../telephony/coordinator_rig.h"
#include "../telephony/outgoing_rig.h"

#include "api/models/api_error.h"
#include "phone/system_call_driver.h"
#include "telephony/coordinator/call_coordinator.h"

#include <QTest>

using namespace velmora;
using namespace velmora::phone;
using namespace velmora::telephony;
using namespace velmora::telephony::test;

namespace {

// Runs the task to its end and reduces the outcome to one string for comparison: "none" for
// success, the user's text for an APIError, and the name of the error for anything else. The empty
// catch is needed so that other exceptions reach the last line instead of leaving the test.
template<typename T>
QString outcomeOf(QCoro::Task<T> &&task)
{
    const auto ran = runTask(std::move(task));
    if (!ran.failure)
        return QStringLiteral("none");
    try {
        std::rethrow_exception(ran.failure);
    } catch (const api::APIError &e) {
        return e.localizedDescription();
    } catch (...) {
    }
    return errorName(ran.failure);
}

// Apart from the transport the credentials are the same on each call, so two calls with "tls"
// describe one account; configureRegistersOnce depends on that.
api::SIPCredentials credentialsFor(const QString &transport)
{
    api::SIPCredentials c;
    c.number = "201";
    c.tenant = "t1";
    c.host = "127.0.0.1";
    c.port = 5061;
    c.transport = transport;
    c.domain = "sip.example.test";
    c.username = "alice";
    c.authorization_user = "alice";
    c.password = "not-a-real-secret";
    c.display_name = "Alice";
    return c;
}

// The engine's commands, without the network path updates of installation.
QStringList commandsOf(const FakeSipEngine &engine)
{
    QStringList lines = engine.log.lines();
    lines.removeIf([](const QString &line) {
        return line == QLatin1String("updateNetworkPath") || line == QLatin1String("clearPathChanges");
    });
    return lines;
}

bool isLowerCaseUuid(const QString &text)
{
    // fromString also accepts upper case and braces, so both are ruled out separately: "{...}"
    // around a valid id parses but is refused here.
    return !QUuid::fromString(text).isNull() && text == text.toLower() && !text.startsWith('{');
}

}  // namespace

// OutgoingRig supplies the coordinator and the scripted engine, and the driver is built over that
// coordinator. The last test puts its own together, with a FakeCallSurface whose shown calls it
// sets itself.
class TstSystemCallDriver : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateTestFolders(); }

    void snapshotsOfTheCoordinator()
    {
        OutgoingRig rig;
        SystemCallDriver driver(rig.coordinator);
        QCOMPARE(driver.registration(), QStringLiteral("disconnected"));
        // c2 is stored before c1 and still comes out second below, so the list does not follow the
        // order of storing.
        VelmoraCallRecord later = makeCallRecord("c2");
        later.startedAtISO = "2024-05-01T10:00:05.000Z";
        later.state = "held";
        later.locallyHeld = true;
        later.holdMediaReady = false;
        rig.store(later);
        rig.store(makeCallRecord("c1"));
        VelmoraCallRecord hidden = makeCallRecord("c3");
        // An invisible record is left out of the snapshot, and so is the ended one stored after
        // it: four records give two calls.
        hidden.isVisibleToApp = false;
        rig.store(hidden);
        rig.store(makeCallRecord("c4", "outgoing", "ended"));
        const QList<NativeCall> calls = driver.calls();
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls[0].id, QStringLiteral("c1"));
        QCOMPARE(calls[0].state, QStringLiteral("active"));
        QCOMPARE(calls[0].to, QStringLiteral("+351912345678"));
        QCOMPARE(calls[1].id, QStringLiteral("c2"));
        QVERIFY(calls[1].locallyHeld);
        QVERIFY(!calls[1].holdMediaReady);
        // A locally held call whose media is not ready reads as still being put on hold, which is
        // why holdMediaReady has to be carried over into the snapshot.
        QCOMPARE(calls[1].statusText(), QString::fromUtf8("A colocar em espera…"));
        // The driver was built before this change, so the new value shows that it asks the
        // coordinator on each call and keeps no copy.
        rig.coordinator->setRegistrationState("registering", std::nullopt);
        QCOMPARE(driver.registration(), QStringLiteral("registering"));
    }

    void configureRefusesAnotherTransportBeforeTheCoordinator()
    {
        OutgoingRig rig;
        SystemCallDriver driver(rig.coordinator);
        QCOMPARE(outcomeOf(driver.configure(credentialsFor("udp"))),
                 QString::fromUtf8("A configuração SIP recebida não é válida."));
        // Lets queued work run first; otherwise an empty command list could mean that nothing had
        // been sent yet.
        rig.settle();
        QVERIFY(commandsOf(*rig.engine).isEmpty());
        QVERIFY(!rig.coordinator->appliedEngineAccount());
        // The refused account must be neither applied nor stored, or a later start could pick it
        // up again.
        QVERIFY(!rig.coordinator->hasStoredAccount());
    }

    void configureRegistersOnce()
    {
        OutgoingRig rig;
        SystemCallDriver driver(rig.coordinator);
        const auto first = runTask(driver.configure(credentialsFor("tls")));
        QVERIFY(!first.failure);
        // The result tells whether anything was applied: true for the new account, false below for
        // the same one given again.
        QCOMPARE(first.value, std::optional<bool>(true));
        rig.settle();
        QCOMPARE(commandsOf(*rig.engine), (QStringList{"configure alice", "reregister"}));
        // The scripted engine has reported no success, so the state stays at "registering"; the
        // second configure has to recognise the account in this state as well.
        QCOMPARE(driver.registration(), QStringLiteral("registering"));
        // the same account while "registering": nothing is sent again
        const auto second = runTask(driver.configure(credentialsFor("tls")));
        QVERIFY(!second.failure);
        QCOMPARE(second.value, std::optional<bool>(false));
        rig.settle();
        QCOMPARE(commandsOf(*rig.engine), (QStringList{"configure alice", "reregister"}));
    }

    void startPlacesACallWithANewId()
    {
        OutgoingRig rig;
        SystemCallDriver driver(rig.coordinator);
        const auto started = runTask(driver.start("201", "300", "t1"));
        QVERIFY(!started.failure);
        // The caller gets the id back and finds the call again by exact comparison with the ids in
        // calls(), so its spelling matters.
        QVERIFY2(isLowerCaseUuid(*started.value), qPrintable(*started.value));
        // start can return before the engine has been told to dial, so the log is waited on. The
        // same holds for the commands further down.
        QVERIFY(rig.engine->log.waitFor("dial " + *started.value, 5000));
        QTRY_COMPARE_WITH_TIMEOUT(driver.calls().size(), 1, 5000);
        QCOMPARE(driver.calls()[0].id, *started.value);
        QCOMPARE(driver.calls()[0].tenantId, std::optional<QString>("t1"));

        // mute goes through the driver's own transaction to the engine
        CallCommand mute = CallCommand::mute(*started.value, true);
        QCOMPARE(outcomeOf(driver.execute(mute)), QStringLiteral("none"));
        QVERIFY(rig.engine->log.waitFor("setMuted " + *started.value, 5000));
        QTRY_VERIFY_WITH_TIMEOUT(driver.calls().value(0).muted, 5000);
        // dtmf and end go through the coordinator's requests
        QCOMPARE(outcomeOf(driver.execute(CallCommand::dtmf(*started.value, "5"))), QStringLiteral("none"));
        QVERIFY(rig.engine->log.waitFor("sendDTMF " + *started.value, 5000));
        QCOMPARE(outcomeOf(driver.execute(CallCommand::end(*started.value))), QStringLiteral("none"));
        QVERIFY(rig.engine->log.waitFor("hangUp " + *started.value, 5000));
        // Success of the end command says only that the request was taken; this line shows that
        // the call really ended, and with which reason.
        QVERIFY(rig.changeLines().contains(*started.value + " ended normal-clearing"));
    }

    void startRefusedWhileReceptionIsNotAllowed()
    {
        OutgoingRig rig;
        rig.coordinator->injected.receptionAllowed = [] { return false; };
        SystemCallDriver driver(rig.coordinator);
        QCOMPARE(outcomeOf(driver.start("201", "300", "t1")), QStringLiteral("incomingCallAdmissionClosed"));
        rig.settle();
        // The refusal comes before the call system hears of the call, so there is no entry left
        // over there and no dial at the engine.
        QVERIFY(rig.coordinator->systemCallSurface().calls().empty());
        QVERIFY(commandsOf(*rig.engine).isEmpty());
    }

    // In each of the first three rows one condition is missing. In the last all three hold, but
    // the record was stored straight into the coordinator, so the call system was never told of c1
    // and refuses with an error of its own.
    void answerAndMuteRefusals_data()
    {
        QTest::addColumn<bool>("withEngine");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("admissionOpen");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("no engine") << false << true << true << "sipEngineUnavailable";
        QTest::newRow("no record") << true << false << true << "callNotFound";
        QTest::newRow("admission closed") << true << true << false << "closed";
        QTest::newRow("the call system does not know the call") << true << true << true << "other";
    }
    void answerAndMuteRefusals()
    {
        QFETCH(bool, withEngine);
        QFETCH(bool, stored);
        QFETCH(bool, admissionOpen);
        QFETCH(QString, outcome);
        // Each command gets a new rig, so nothing left by the answer can affect the mute.
        for (const CallCommand &command : {CallCommand::answer("c1"), CallCommand::mute("c1", true)}) {
            OutgoingRig rig(withEngine);
            if (stored)
                rig.store(makeCallRecord("c1", "incoming", "incoming"));
            if (!admissionOpen) {
                // The inner block gives the lock back before the driver runs.
                // closeCommandAdmission takes guard.held() as proof that the caller has the lock.
                VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
                rig.coordinator->closeCommandAdmission(guard.held());
            }
            SystemCallDriver driver(rig.coordinator);
            QCOMPARE(outcomeOf(driver.execute(command)), outcome);
            rig.settle();
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            // A refused command must not leave its action behind as pending, as nothing would come
            // to complete it. Reading the list needs the lock as well.
            QVERIFY(rig.coordinator->pendingRequestedActions(guard.held()).empty());
        }
    }

    void holdWaitsForTheMedia_data()
    {
        QTest::addColumn<bool>("mediaComes");
        QTest::newRow("media ready again") << true;
        QTest::newRow("media never ready") << false;
    }
    void holdWaitsForTheMedia()
    {
        QFETCH(bool, mediaComes);
        // Handed to the coordinator as a plain pointer, so it is declared first and destroyed
        // after it.
        storage::VelmoraKeychainStore keychain(QStringLiteral("velmora.test.driver"),
                                               std::make_shared<storage::MemoryKeychainBackend>());
        auto surface = std::make_shared<FakeCallSurface>();
        VelmoraCallCoordinator::Fixed fixed;
        fixed.keychain = &keychain;
        fixed.systemCallSurface = surface;
        auto coordinator = VelmoraCallCoordinator::make(fixed);
        coordinator->injected.makeSignallingPathSource = nullptr;
        coordinator->start();
        auto engine = std::make_shared<FakeSipEngine>();
        coordinator->install(engine, std::nullopt);
        // Gives the installation of the engine time to finish before a call is stored.
        QTest::qWait(30);

        VelmoraCallRecord held = makeCallRecord("c1", "outgoing", "held");
        held.locallyHeld = true;
        storeCall(*coordinator, held);
        // the call system already shows the call resumed: the coordinator resumes it directly
        surface->shown = {callsystem::Call{held.uuid, true, false, true, false}};
        SystemCallDriver driver(coordinator);
        bool finished = false;
        std::exception_ptr failure;
        // The closure outlives the coroutine: it is named.
        const auto resumeCall = [&]() -> QCoro::Task<void> {
            // Both ways out set finished, so the test can tell a command that ended with an error
            // from one that is still waiting; failure is set before it.
            try {
                CallCommand resume = CallCommand::hold("c1", false);
                co_await driver.execute(std::move(resume));
            } catch (...) {
                failure = std::current_exception();
            }
            finished = true;
        };
        auto task = resumeCall();
        QVERIFY(engine->log.waitFor("setHeld c1", 5000));
        // The engine has already received setHeld, yet the record still says held. A driver that
        // returned as soon as the command was sent would be finished after these 400 ms.
        QTest::qWait(400);
        QVERIFY2(!finished, qPrintable(errorName(failure)));
        if (mediaComes) {
            // A stored record that is active and no longer locally held is what ends the wait; the
            // engine's command alone is not enough.
            VelmoraCallRecord resumed = held;
            resumed.state = "active";
            resumed.locallyHeld = false;
            storeCall(*coordinator, resumed);
            QTRY_VERIFY_WITH_TIMEOUT(finished, 2000);
            QCOMPARE(errorName(failure), QStringLiteral("none"));
        } else {
            // The driver gives up by itself with actionTimedOut. The 8 seconds here have to be
            // longer than its own limit, so a longer limit there needs a longer wait here.
            QTRY_VERIFY_WITH_TIMEOUT(finished, 8000);
            QCOMPARE(errorName(failure), QStringLiteral("actionTimedOut"));
        }
        // The resume went straight to the engine; no action was requested from the call system.
        QVERIFY(surface->requested.empty());
    }
};

QTEST_GUILESS_MAIN(TstSystemCallDriver)
#include "tst_system_call_driver.moc"
