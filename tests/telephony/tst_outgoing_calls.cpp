// Outgoing start, end, mute, DTMF and audio activation over the real executor, the call-system
// layer and a scripted engine.
#include "outgoing_rig.h"

#include "platform/log.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

using namespace velmora;
using namespace velmora::telephony;
using namespace velmora::telephony::test;

namespace {

// Forwards to a scripted engine and also notes the values of dial, mute, DTMF and audio commands.
class ValueEngine final : public SipEngine {
public:
    // Public so that the rig can script it directly. Results and holds are set on this object,
    // while the coordinator's commands reach it through the wrapper.
    std::shared_ptr<FakeSipEngine> inner = std::make_shared<FakeSipEngine>();
    // Holds the arguments as text, for example "setMuted c1 on". Whether a line is added before or
    // after forwarding differs by command, and the expected lists in the tests depend on it.
    LineLog values;

    std::shared_ptr<SipEngineDelegate> delegate() const override { return inner->delegate(); }
    void setDelegate(std::weak_ptr<SipEngineDelegate> d) override { inner->setDelegate(std::move(d)); }
    void configure(const VelmoraSipAccount &a) override { inner->configure(a); }
    void reregister() override { inner->reregister(); }
    void unregister() override { inner->unregister(); }
    void networkChanged() override { inner->networkChanged(); }
    void updateNetworkPath(bool a, bool c) override { inner->updateNetworkPath(a, c); }
    void clearPathChanges() override { inner->clearPathChanges(); }
    void claimIncomingCall(const QString &c, const QString &l) override { inner->claimIncomingCall(c, l); }
    void dial(const QString &c, const QString &to) override
    {
        // Noted before forwarding, so the line is there even while the scripted engine holds the
        // dial or when the dial fails.
        values.add("dial " + c + ' ' + to);
        inner->dial(c, to);
    }
    void answer(const QString &c) override { inner->answer(c); }
    void reject(const QString &c) override { inner->reject(c); }
    void hangUp(const QString &c) override { inner->hangUp(c); }
    void failOutgoingNetworkChange(const QString &c) override { inner->failOutgoingNetworkChange(c); }
    void setMuted(bool m, const QString &c) override
    {
        // Forwarded first: a scripted failure leaves this method by an exception, so a refused
        // mute adds no line. The "engine refuses" row of mute() expects exactly that empty list.
        inner->setMuted(m, c);
        values.add("setMuted " + c + (m ? " on" : " off"));
    }
    void setHeld(bool h, const QString &c) override { inner->setHeld(h, c); }
    void sendDTMF(const QString &d, const QString &c) override
    {
        // As with mute, digits are noted only once the scripted engine has accepted them.
        inner->sendDTMF(d, c);
        values.add("sendDTMF " + c + ' ' + d);
    }
    void transfer(const QString &c, const QString &to) override { inner->transfer(c, to); }
    void attendedTransfer(const QString &c, const QString &o) override { inner->attendedTransfer(c, o); }
    void setAudioSessionActive(bool a) override
    {
        // Noted before forwarding, so failed tries count as well. audioActivation() depends on
        // this when it expects four "audio on" lines from four failing tries.
        values.add(a ? "audio on" : "audio off");
        inner->setAudioSessionActive(a);
    }
};

struct Rig : OutgoingRig {
    std::shared_ptr<ValueEngine> values;

    // Without an engine, values stays null, which the audio tests check before reading the lines.
    // The timeout is passed on to the base rig; dialOutcomes() shortens it to see the call system
    // give up.
    explicit Rig(bool withEngine = true, std::chrono::milliseconds timeout = std::chrono::seconds(45))
        : OutgoingRig(false, timeout)
    {
        if (withEngine) {
            values = std::make_shared<ValueEngine>();
            // The base rig's engine is the scripted one inside the wrapper, while the coordinator
            // gets the wrapper itself. Both views therefore describe the same commands.
            engine = values->inner;
            coordinator->install(values, std::nullopt);
            // Lets the work caused by the installation finish, so that a test starts from a quiet
            // rig.
            settle();
        }
    }
};

// Turns a notification into a short text for comparison: state "retrying" with attempt 1 becomes
// "retrying 1", and state "active" without an attempt stays "active".
QString audioLine(const QVariantMap &info)
{
    QString line = info.value("state").toString();
    if (info.contains("attempt"))
        line += ' ' + QString::number(info.value("attempt").toInt());
    return line;
}

}  // namespace

class TstOutgoingCalls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        isolateTestFolders();
        diagnosticEvents();
    }

    // Covers both sources of the UUID: ids that already are UUIDs, with or without braces, and
    // texts from which one has to be derived. The empty id belongs to the second group and still
    // gets a valid UUID.
    void callUUID_data()
    {
        QTest::addColumn<QString>("callId");
        QTest::newRow("uuid text") << "6f1c9a52-8f4e-4b8e-9d3a-2b7c1e5a9f00";
        QTest::newRow("braced uuid") << "{6f1c9a52-8f4e-4b8e-9d3a-2b7c1e5a9f00}";
        QTest::newRow("plain id") << "call-1";
        QTest::newRow("empty") << "";
        QTest::newRow("non-ascii") << QString::fromUtf8("chamada-ç");
    }
    void callUUID()
    {
        QFETCH(QString, callId);
        const QUuid uuid = VelmoraCallCoordinator::callUUID(callId);
        QCOMPARE(VelmoraCallCoordinator::callUUID(callId), uuid);  // stable
        // QUuid::fromString accepts the text with and without braces and returns a null UUID for
        // anything else. The first two rows therefore end here, with the same UUID, and the others
        // go on to the digest checks.
        const QUuid parsed = QUuid::fromString(callId);
        if (!parsed.isNull()) {
            QCOMPARE(uuid, parsed);
            return;
        }
        const QByteArray bytes = uuid.toRfc4122();
        // The high half of byte 6 is the version, and the top two bits of byte 8 are the variant,
        // binary 10. A byte 6 of 0x5a gives 5 and a byte 8 of 0x9f gives 2, whatever the digest
        // had in those bits.
        QCOMPARE(quint8(bytes[6]) >> 4, 5);
        QCOMPARE(quint8(bytes[8]) >> 6, 2);
        // the rest is the digest's first bytes
        const QByteArray digest = QCryptographicHash::hash(callId.toUtf8(), QCryptographicHash::Sha256);
        // Bytes 0 to 5 and 9 to 15 are compared with the same positions of the SHA-256 digest.
        // Bytes 6 and 8 are left out because the version and variant bits overwrite part of them.
        // The digest is taken over UTF-8, which matters for the "ç" row.
        QCOMPARE(bytes.left(6), digest.left(6));
        QCOMPARE(bytes.mid(9, 7), digest.mid(9, 7));
        QVERIFY(VelmoraCallCoordinator::callUUID(callId + "x") != uuid);
    }

    // The rows describe what counts as a phone number: an optional plus at the start, then at
    // least one digit, star or hash. A space, a plus further in, a plus alone or an empty text
    // makes it another type of handle.
    void handleType_data()
    {
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("phoneNumber");
        QTest::newRow("digits, star and hash") << "+351*12#" << true;
        QTest::newRow("extension") << "201" << true;
        QTest::newRow("space") << "+1 555" << false;
        QTest::newRow("plus alone") << "+" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("sip address") << "sip:201@example.com" << false;
        QTest::newRow("plus inside") << "12+3" << false;
    }
    void handleType()
    {
        QFETCH(QString, to);
        QFETCH(bool, phoneNumber);
        const CallHandle handle = VelmoraCallCoordinator::outgoingHandle(to);
        QCOMPARE(handle.type == CallHandle::Type::PhoneNumber, phoneNumber);
        // The type is the only thing decided here; the text is passed on as given, even when it is
        // empty or contains a space.
        QCOMPARE(handle.value, to);
    }

    // A start that succeeds: "dialing" posted before the requester gets its call id; the record
    // as made; the dial command.
    void startSucceeds()
    {
        Rig rig;
        StartRequester requester;
        // Filled inside the completion with the changes posted up to that moment, which proves the
        // order of post and completion. The lambda captures locals by reference, so the test has
        // to wait for the completion before it returns.
        QStringList changesAtCompletion;
        const double before = clock::uptimeSeconds();
        rig.coordinator->start("c1", "201", "+351*12#", QStringLiteral("tenant-1"),
                               [&](const QString &callId, std::exception_ptr error) {
                                   changesAtCompletion = rig.changeLines();
                                   requester.completion()(callId, error);
                               });
        // Checked without running the event loop in between, so the first post has to come from
        // inside start() itself.
        QCOMPARE(rig.changeLines(), QStringList{"c1 dialing -"});  // at once
        const auto record = rig.stored("c1");
        QVERIFY(record);
        QCOMPARE(record->uuid, VelmoraCallCoordinator::callUUID("c1"));
        // The deadline lies 30 s after a moment between the two clock readings. With a reading of
        // 100.0 before, a start at 100.2 and a check at 100.5, the deadline is 130.2 and has to
        // lie from 130.0 to 130.5.
        QVERIFY(record->signallingDeadline >= before + 30 && record->signallingDeadline <= clock::uptimeSeconds() + 30);
        QCOMPARE(record->state, QStringLiteral("dialing"));
        QCOMPARE(record->direction, QStringLiteral("outgoing"));
        // The caller passes no display name, so the dialled text takes its place.
        QCOMPARE(record->displayName, std::optional<QString>("+351*12#"));
        QCOMPARE(record->tenantId, std::optional<QString>("tenant-1"));
        QVERIFY(record->holdMediaReady);
        QVERIFY(record->isVisibleToApp);
        // The time needs exactly three decimals and a "Z", for example 2024-05-01T10:00:00.000Z.
        QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$")
                    .match(record->startedAtISO)
                    .hasMatch());

        QTRY_COMPARE_WITH_TIMEOUT(requester.count(), 1, 5000);
        QCOMPARE(requester.last(), QStringLiteral("none"));
        QCOMPARE(requester.received->back().callId, QStringLiteral("c1"));
        // The same line appears twice: one post from inside start(), as checked above, and a
        // second made before the requester heard of the success.
        QCOMPARE(changesAtCompletion, (QStringList{"c1 dialing -", "c1 dialing -"}));
        QVERIFY(rig.values->values.lines().contains("dial c1 +351*12#"));
        QVERIFY(rig.stored("c1"));
        const auto events = diagnosticEvents();
        QVERIFY(std::any_of(events.begin(), events.end(), [](const MobileDiagnosticEvent &e) {
            return e.code == QLatin1String("call.attempted") && e.call_id == std::optional<QString>("c1");
        }));
    }

    // Refusals before any transaction.
    void startRefused_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("no engine") << "no-engine" << "sipEngineUnavailable";
        QTest::newRow("duplicate call id") << "duplicate" << "invalidArgument";
        QTest::newRow("admission closed") << "closed" << "closed";
    }
    void startRefused()
    {
        QFETCH(QString, row);
        QFETCH(QString, outcome);
        // Only the "no-engine" row builds the rig without an engine; the other two have a working
        // one, so their refusal must come from the duplicate id or from the closed admission.
        Rig rig(row != "no-engine");
        const VelmoraCallRecord existing = makeCallRecord("c1");
        if (row == "duplicate")
            rig.store(existing);
        if (row == "closed") {
            // The flag is reached through the guard, which proves that the lock is held. The block
            // ends before start() is called, so the lock is not held across it.
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            rig.coordinator->commandAdmissionOpen(guard.held()) = false;
        }
        StartRequester requester;
        rig.coordinator->start("c1", "201", "202", std::nullopt, requester.completion());
        // The refusal arrives before start() returns; no event loop runs in between. A caller
        // therefore has to be ready for its completion to run inside the call.
        QCOMPARE(requester.count(), 1);  // at once
        QCOMPARE(requester.last(), outcome);
        if (row == "no-engine") {
            try {
                // The error travels as an exception_ptr, so it has to be rethrown to read its
                // text. The outcome compared above already showed which kind it is.
                std::rethrow_exception(requester.received->back().error);
            } catch (const VelmoraTelephonyError &e) {
                QCOMPARE(e.localizedDescription(), QStringLiteral("No native SIP media engine has been installed."));
            }
        }
        if (row == "duplicate") {
            try {
                std::rethrow_exception(requester.received->back().error);
            } catch (const VelmoraTelephonyError &e) {
                QCOMPARE(e.argumentName(), QStringLiteral("call ID"));
            }
            // The whole record is compared, so a refused start must leave the existing call with
            // the same id exactly as it was.
            QCOMPARE(*rig.stored("c1"), existing);
        } else {
            QVERIFY(!rig.stored("c1"));
        }
        // A refused start must not post a change later either, so pending work is allowed to run
        // before the empty list is checked.
        rig.settle();
        QCOMPARE(rig.changeLines(), QStringList());
    }

    // The dial command's outcomes other than success.
    void dialOutcomes_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<bool>("hungUp");
        // The scripted result 2 comes back to the requester as "operationFailed:2". No hang-up is
        // expected, since the engine refused the dial; the call is reported as failed and its
        // record removed.
        QTest::newRow("engine error") << "engine-error" << "operationFailed:2"
                                      << QStringList{"c1 dialing -", "c1 failed engine-failed"} << false;
        // In this row and the next, the dial still succeeds in the engine after the coordinator
        // has dropped the call. The coordinator has to send a hang-up then, or the engine would
        // keep a call with no record.
        QTest::newRow("timed out while dialling") << "timeout" << "actionTimedOut" << QStringList{"c1 dialing -"}
                                                  << true;
        QTest::newRow("removed while dialling") << "removed" << "callNotFound" << QStringList{"c1 dialing -"} << true;
    }
    void dialOutcomes()
    {
        QFETCH(QString, row);
        QFETCH(QString, outcome);
        QFETCH(QStringList, changes);
        QFETCH(bool, hungUp);
        // 200 ms replaces the rig's default of 45 s, so that the call system gives up while the
        // dial is held.
        Rig rig(true, std::chrono::milliseconds(200));
        if (row == "engine-error")
            rig.engine->setResult("dial", 2);
        else
            rig.engine->hold("dial");
        StartRequester requester;
        rig.coordinator->start("c1", "201", "202", std::nullopt, requester.completion());
        if (row != "engine-error") {
            // The dial has to be inside the engine before the call is removed or times out;
            // otherwise the rows would test a command that had not started.
            QTRY_COMPARE_WITH_TIMEOUT(rig.engine->held("dial"), 1, 5000);
            if (row == "timeout") {
                // the call system gives up first; the requester hears of it before the dial ends
                QTRY_COMPARE_WITH_TIMEOUT(requester.count(), 1, 5000);
                QCOMPARE(requester.last(), QStringLiteral("actionTimedOut"));
                QVERIFY(!rig.stored("c1"));
            } else {
                // Removes the record while the dial is still blocked, so the command finds no call
                // when it comes back.
                rig.coordinator->releaseCallResources("c1", std::nullopt, CallEndedReason::failed);
            }
            rig.engine->release("dial");
        }
        QTRY_COMPARE_WITH_TIMEOUT(requester.count(), 1, 5000);
        // Gives a late hang-up or a second completion time to appear. The count is checked again
        // after it, because the dial ends after the requester may already have been answered.
        rig.settle(100);
        QCOMPARE(requester.count(), 1);
        QCOMPARE(requester.last(), outcome);
        QCOMPARE(rig.engine->log.lines().contains("hangUp c1"), hungUp);
        QCOMPARE(rig.changeLines(), changes);
        QVERIFY(!rig.stored("c1"));
    }

    // Engine cleanup: success finishes the call; a failed command keeps it.
    void engineCleanup_data()
    {
        QTest::addColumn<bool>("reportFailure");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("kept");
        QTest::newRow("ended") << false << 0 << "c1 ended some-cause" << false;
        QTest::newRow("failed") << true << 0 << "c1 failed some-cause" << false;
        // When the hang-up fails, the call may still be up in the engine. The record is kept as
        // "active", and the post carries "engine-cleanup-failed" in place of the cause that was
        // passed in.
        QTest::newRow("cleanup failed") << true << 2 << "c1 active engine-cleanup-failed" << true;
    }
    void engineCleanup()
    {
        QFETCH(bool, reportFailure);
        QFETCH(int, result);
        QFETCH(QString, change);
        QFETCH(bool, kept);
        Rig rig;
        const VelmoraCallRecord record = makeCallRecord("c1");
        rig.store(record);
        if (result)
            rig.engine->setResult("hangUp", result);
        rig.coordinator->cleanUpEngineCall(record, false, "some-cause", reportFailure);
        rig.settle(50);
        QCOMPARE(rig.changeLines(), QStringList{change});
        QCOMPARE(bool(rig.stored("c1")), kept);
        // Expected in the failing row too: the scripted engine logs a command even when it returns
        // an error for it.
        QVERIFY(rig.engine->log.lines().contains("hangUp c1"));
    }

    // The end action's rows: command, final change and the requester's outcome.
    void endAction_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<QString>("outcome");
        // A ringing incoming call is rejected, not hung up, and its cause is "rejected" even
        // though the test stores "my-cause" for the action.
        QTest::newRow("ringing incoming") << "incoming" << "reject c1" << QStringList{"c1 ended rejected"} << "none";
        QTest::newRow("requested cause") << "requested" << "hangUp c1" << QStringList{"c1 ended my-cause"} << "none";
        // No cause was stored for this action, so the call ends with "normal-clearing".
        QTest::newRow("from the system ui") << "system" << "hangUp c1" << QStringList{"c1 ended normal-clearing"}
                                            << "none";
        // Ending a call that no longer exists counts as success: no command, no post and no error.
        QTest::newRow("record gone") << "gone" << "" << QStringList{} << "none";
        QTest::newRow("hang-up fails") << "fails" << "hangUp c1" << QStringList{"c1 active engine-end-failed"}
                                       << "operationFailed:2";
        QTest::newRow("no engine") << "no-engine" << "" << QStringList{"c1 active engine-end-failed"}
                                   << "sipEngineUnavailable";
        // The action has already failed before it is performed. The requester hears of the
        // time-out, yet the engine still gets the hang-up and the call is removed, so the user's
        // wish to end it is carried out.
        QTest::newRow("already given up") << "complete" << "hangUp c1" << QStringList{"c1 ended normal-clearing"}
                                          << "actionTimedOut";
    }
    void endAction()
    {
        QFETCH(QString, row);
        QFETCH(QString, command);
        QFETCH(QStringList, changes);
        QFETCH(QString, outcome);
        Rig rig(row != "no-engine");
        const VelmoraCallRecord record =
            row == "incoming" ? makeCallRecord("c1", "incoming", "incoming") : makeCallRecord("c1");
        if (row != "gone")
            rig.store(record);
        auto action = std::make_shared<callsystem::EndCallAction>(record.uuid);
        Requester requester;
        {
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            // Ties the requester's completion to the action, so it has to happen before the action
            // can fail or be performed. The optional cause is stored under the action's own UUID,
            // within the same lock.
            rig.coordinator->registerRequestedAction(guard.held(), action, requester.completion());
            if (row == "requested" || row == "incoming")
                rig.coordinator->pendingEndCauses(guard.held())[action->uuid()] = "my-cause";
        }
        if (row == "fails")
            rig.engine->setResult("hangUp", 2);
        if (row == "complete")
            action->fail();
        log::Capture capture;
        rig.coordinator->performEndAction(action);
        QTRY_COMPARE_WITH_TIMEOUT(requester.count(), 1, 5000);
        rig.settle(50);
        QCOMPARE(requester.last(), outcome);
        QCOMPARE(rig.changeLines(), changes);
        if (rig.engine) {
            // The log also holds commands that other steps cause, so it is narrowed to the four
            // kinds that act on a call. Comparing the full list then shows that no second command
            // was sent.
            const QStringList commands =
                rig.engine->log.lines().filter(QRegularExpression("^(hangUp|reject|setMuted|sendDTMF) "));
            QCOMPARE(commands, command.isEmpty() ? QStringList() : QStringList{command});
        }
        // The record stays exactly in the two rows where the engine could not end the call;
        // removing it there would lose track of a call that may still be up.
        QCOMPARE(bool(rig.stored("c1")), row == "fails" || row == "no-engine");
        QCOMPARE(capture.lines().filter("telephony: callkit.end.engine-cleanup-failed error=").size(),
                 row == "fails" ? 1 : 0);
        // The stored cause has to be gone after each row, including those where ending failed, so
        // that the map does not keep entries of finished actions.
        VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
        QVERIFY(rig.coordinator->pendingEndCauses(guard.held()).empty());
    }

    // A time-out of the call system never cancels a queued end command.
    void timedOutEndStillRuns()
    {
        Rig rig;
        const VelmoraCallRecord record = makeCallRecord("c1");
        rig.store(record);
        // The held re-registration blocks the executor, so the end command submitted later has to
        // wait in the queue. The test then lets the action time out while its command has not
        // begun.
        rig.engine->hold("reregister");
        rig.coordinator->commandExecutor()->submit(uuid::generate(), std::nullopt,
                                                   std::make_shared<VelmoraSipCommandToken>(),
                                                   [](SipEngine &e) { e.reregister(); }, {});
        // Without this wait the end command could be submitted before the blocking one is known to
        // be running.
        QVERIFY(rig.engine->waitUntilHeld("reregister", 5000));
        auto action = std::make_shared<callsystem::EndCallAction>(record.uuid);
        Requester requester;
        {
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            rig.coordinator->registerRequestedAction(guard.held(), action, requester.completion());
        }
        rig.coordinator->performEndAction(action);
        // The time-out is delivered by a direct call, so the test need not wait for the call
        // system's own timer.
        rig.coordinator->timedOutPerformingAction(rig.coordinator->callSystemProvider(), action);
        QCOMPARE(requester.last(), QStringLiteral("actionTimedOut"));
        rig.engine->release("reregister");
        QVERIFY(rig.engine->log.waitFor("hangUp c1", 5000));
        rig.settle(50);
        // The call ends normally after the requester was told of the time-out, and the count below
        // shows that this later success does not reach the requester a second time.
        QCOMPARE(rig.changeLines(), QStringList{"c1 ended normal-clearing"});
        QCOMPARE(requester.count(), 1);
    }

    // Mute: the record and a post follow the engine; a mute the call system gave up on while
    // it ran is put back; a record gone meanwhile fails it.
    void mute_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<bool>("muted");
        QTest::newRow("success") << "success" << "none" << QStringList{"setMuted c1 on"} << QStringList{"c1 active -"}
                                 << true;
        // The engine had already muted when the action timed out, so a second command undoes it.
        // The record stays unmuted and the post names the compensation as its cause.
        QTest::newRow("timed out while running")
            << "timeout" << "actionTimedOut" << QStringList{"setMuted c1 on", "setMuted c1 off"}
            << QStringList{"c1 active callkit-timeout-compensated"} << false;
        QTest::newRow("record gone") << "gone" << "callNotFound" << QStringList{"setMuted c1 on"} << QStringList{}
                                     << false;
        // No value is expected although the command was sent: the wrapper notes a mute only after
        // the scripted engine accepts it.
        QTest::newRow("engine refuses") << "refused" << "operationFailed:2" << QStringList{} << QStringList{} << false;
    }
    void mute()
    {
        QFETCH(QString, row);
        QFETCH(QString, outcome);
        QFETCH(QStringList, values);
        QFETCH(QStringList, changes);
        QFETCH(bool, muted);
        Rig rig;
        const VelmoraCallRecord record = makeCallRecord("c1");
        rig.store(record);
        if (row == "refused")
            rig.engine->setResult("setMuted", 2);
        // Holding the command keeps it running inside the engine while the test times the action
        // out or removes the call.
        if (row == "timeout" || row == "gone")
            rig.engine->hold("setMuted");
        Requester requester;
        auto action = std::make_shared<callsystem::SetMutedCallAction>(record.uuid, true);
        {
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            rig.coordinator->registerRequestedAction(guard.held(), action, requester.completion());
        }
        rig.coordinator->performMuteAction(action);
        if (row == "timeout") {
            // The time-out has to hit a command that is already running, because that is the case
            // in which the engine must be put back.
            QVERIFY(rig.engine->waitUntilHeld("setMuted", 5000));
            rig.coordinator->timedOutPerformingAction(rig.coordinator->callSystemProvider(), action);
            QCOMPARE(requester.last(), QStringLiteral("actionTimedOut"));
            rig.engine->release("setMuted");
        }
        if (row == "gone") {
            QVERIFY(rig.engine->waitUntilHeld("setMuted", 5000));
            rig.coordinator->releaseCallResources("c1", std::nullopt, CallEndedReason::failed);
            rig.engine->release("setMuted");
        }
        QTRY_COMPARE_WITH_TIMEOUT(requester.count(), 1, 5000);
        rig.settle(100);
        QCOMPARE(requester.count(), 1);
        QCOMPARE(requester.last(), outcome);
        QCOMPARE(rig.values->values.lines().filter("setMuted"), values);
        QCOMPARE(rig.changeLines(), changes);
        // In the "gone" row there is no record left to read, so dereferencing the result would be
        // invalid.
        if (row != "gone")
            QCOMPARE(rig.stored("c1")->muted, muted);
    }

    // Two mutes the call system gave up on while they ran: only the newest puts the engine back.
    void twoQuickMutes()
    {
        Rig rig;
        const VelmoraCallRecord record = makeCallRecord("c1");
        rig.store(record);
        // The first mute stops inside the engine and the second waits behind it, so both actions
        // can be failed before either command has finished.
        rig.engine->hold("setMuted");
        auto first = std::make_shared<callsystem::SetMutedCallAction>(record.uuid, true);
        auto second = std::make_shared<callsystem::SetMutedCallAction>(record.uuid, false);
        Requester firstRequester;
        Requester secondRequester;
        {
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            rig.coordinator->registerRequestedAction(guard.held(), first, firstRequester.completion());
            rig.coordinator->registerRequestedAction(guard.held(), second, secondRequester.completion());
        }
        rig.coordinator->performMuteAction(first);
        rig.coordinator->performMuteAction(second);
        QVERIFY(rig.engine->waitUntilHeld("setMuted", 5000));
        // Failing the actions directly has the same outcome for the requesters as a time-out
        // reported through the coordinator: "actionTimedOut".
        first->fail();
        second->fail();
        rig.engine->release("setMuted");
        QTRY_COMPARE_WITH_TIMEOUT(secondRequester.count(), 1, 5000);
        rig.settle(100);
        QCOMPARE(firstRequester.last(), QStringLiteral("actionTimedOut"));
        QCOMPARE(secondRequester.last(), QStringLiteral("actionTimedOut"));
        // the first's compensation finds a newer action and sends nothing
        QCOMPARE(rig.values->values.lines().filter("setMuted"),
                 (QStringList{"setMuted c1 on", "setMuted c1 off", "setMuted c1 off"}));
        // A single post, because only the second action compensates. The three engine lines above
        // are the first action's "on", the second's "off", and one "off" that restores the
        // record's unmuted state.
        QCOMPARE(rig.changeLines(), QStringList{"c1 active callkit-timeout-compensated"});
        QCOMPARE(rig.stored("c1")->muted, false);
    }

    // DTMF: the digits unchanged, nothing posted or logged; a refused digit fails the action.
    void dtmf_data()
    {
        QTest::addColumn<QString>("digits");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("outcome");
        // The row has several digits, yet one line "sendDTMF c1 12#" is expected: the text goes to
        // the engine in one command, not digit by digit.
        QTest::newRow("three digits") << "12#" << 0 << "none";
        QTest::newRow("letters kept as given") << "ab" << 0 << "none";
        QTest::newRow("bad digit") << "1x" << 22 << "operationFailed:22";
    }
    void dtmf()
    {
        QFETCH(QString, digits);
        QFETCH(int, result);
        QFETCH(QString, outcome);
        Rig rig;
        const VelmoraCallRecord record = makeCallRecord("c1");
        rig.store(record);
        if (result)
            rig.engine->setResult("sendDTMF", result);
        Requester requester;
        log::Capture capture;
        auto action = std::make_shared<callsystem::PlayDTMFCallAction>(record.uuid, digits);
        {
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            rig.coordinator->registerRequestedAction(guard.held(), action, requester.completion());
        }
        rig.coordinator->performDTMFAction(action);
        QTRY_COMPARE_WITH_TIMEOUT(requester.count(), 1, 5000);
        rig.settle();
        QCOMPARE(requester.last(), outcome);
        // A refused command adds no line in the wrapper, so the value is compared only in the rows
        // that succeed.
        if (!result)
            QCOMPARE(rig.values->values.lines().filter("sendDTMF"), QStringList{"sendDTMF c1 " + digits});
        QCOMPARE(rig.changeLines(), QStringList());
        QCOMPARE(capture.lines().filter("telephony:"), QStringList());
        // Playing digits must not change the call, whether the engine accepts them or not, so the
        // whole record is compared with the one stored.
        QCOMPARE(*rig.stored("c1"), record);
    }

    // Activation: the tries of command 18, the delays asked for between them, the outcomes.
    void audioActivation_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QStringList>("published");
        QTest::addColumn<int>("tries");
        QTest::newRow("succeeds") << "ok" << QStringList{"active"} << 1;
        // One first try and three retries. The published number is that of the try which failed,
        // so the last failure is "failed 4" and not "retrying 4".
        QTest::newRow("fails four times") << "fails" << QStringList{"retrying 1", "retrying 2", "retrying 3", "failed 4"}
                                          << 4;
        // A missing engine is treated like a failing one: the same four notifications follow, but
        // no command is ever sent, so the number of tries is 0.
        QTest::newRow("no engine") << "no-engine" << QStringList{"retrying 1", "retrying 2", "retrying 3", "failed 4"}
                                   << 0;
        QTest::newRow("fails once") << "once" << QStringList{"retrying 1", "active"} << 2;
    }
    void audioActivation()
    {
        QFETCH(QString, row);
        QFETCH(QStringList, published);
        QFETCH(int, tries);
        Rig rig(row != "no-engine");
        if (row == "fails" || row == "once")
            rig.engine->setResult("setAudioSessionActive", 12);
        std::vector<double> delays;
        // Replaces the real timer: the delay is written down and the retry is queued at once, so
        // the test need not wait it out. Posting, where a direct call would nest, lets the
        // scheduling code return before the next try begins.
        rig.coordinator->scheduleAudioActivationRetry = [&](double seconds, WorkItem item) {
            delays.push_back(seconds);
            // The engine starts out failing in this row and is repaired when the first retry is
            // asked for, so the second try succeeds.
            if (row == "once")
                rig.engine->setResult("setAudioSessionActive", 0);
            MainQueue::post([item] { item.perform(); });
        };
        Observed audio(VelmoraCallCoordinator::audioActivationChangedNotification);
        log::Capture capture;
        auto &provider = rig.coordinator->callSystemProvider();
        rig.coordinator->didActivateAudioSession(provider, provider.audioSession());
        // The flag follows the call system's activation at once and does not wait for the engine's
        // answer.
        QVERIFY(rig.coordinator->isCallKitAudioActive());
        QTRY_COMPARE_WITH_TIMEOUT(int(audio.received.size()), int(published.size()), 5000);
        rig.settle(50);
        QStringList lines;
        for (const QVariantMap &info : audio.received)
            lines << audioLine(info);
        QCOMPARE(lines, published);
        if (rig.values)
            QCOMPARE(int(rig.values->values.lines().filter("audio on").size()), tries);
        // One delay is expected for each notification after the first, at most three. For "fails"
        // there are four notifications, so all three delays; for "once" two, so just the first;
        // for "ok" one, so none.
        const std::vector<double> expected(std::begin(VelmoraCallCoordinator::audioActivationRetryDelays),
                                           std::begin(VelmoraCallCoordinator::audioActivationRetryDelays) +
                                               std::min<qsizetype>(published.size() - 1, 3));
        QCOMPARE(delays, expected);
        QVERIFY(capture.lines().contains("telephony: callkit.audio.activation.requested"));
        QCOMPARE(capture.lines().contains("telephony: callkit.audio.activation.ready"), published.last() == "active");
        // The log counts tries from 0 while the notifications count from 1, so attempt=3 here
        // belongs to "failed 4".
        if (row == "fails")
            QVERIFY(capture.lines().contains("telephony: callkit.audio.activation.failed attempt=3 engineCode=12"));
        // With no engine there is no engine result to report, and the log shows -1 as the code.
        if (row == "no-engine")
            QVERIFY(capture.lines().contains("telephony: callkit.audio.activation.failed attempt=0 engineCode=-1"));
    }

    // A pending output other than "system" is taken and its call told "audio-route-failed".
    void pendingAudioOutput_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("changes");
        QTest::newRow("headset") << "headset" << QStringList{"c1 active audio-route-failed"};
        // The value "system" asks for no change of route, so the call is told nothing.
        QTest::newRow("system") << "system" << QStringList{};
    }
    void pendingAudioOutput()
    {
        QFETCH(QString, output);
        QFETCH(QStringList, changes);
        Rig rig;
        rig.store(makeCallRecord("c1"));
        rig.coordinator->setPendingAudioOutput(std::make_pair(QStringLiteral("c1"), output));
        auto &provider = rig.coordinator->callSystemProvider();
        rig.coordinator->didActivateAudioSession(provider, provider.audioSession());
        rig.settle();
        QCOMPARE(rig.changeLines(), changes);
        // Clears what the first activation posted. The second one must post nothing, which shows
        // that the pending output was removed when it was used and not applied again.
        rig.changes.received.clear();
        rig.coordinator->didActivateAudioSession(provider, provider.audioSession());  // taken: once only
        rig.settle();
        QCOMPARE(rig.changeLines(), QStringList());
    }

    // The retry delays are real: at least 0.15, 0.5 and 1.0 s between the tries.
    void audioRetrySpacing()
    {
        // The scheduling hook is left alone here, unlike in audioActivation(), so the real delays
        // run.
        Rig rig;
        rig.engine->setResult("setAudioSessionActive", 12);
        Observed audio(VelmoraCallCoordinator::audioActivationChangedNotification);
        std::vector<qint64> at;
        QElapsedTimer elapsed;
        elapsed.start();
        // Delivery on the posting thread takes the time at the moment of the post; delivery
        // through the main queue would add its own waiting to the measured gaps.
        auto token = NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(VelmoraCallCoordinator::audioActivationChangedNotification), nullptr,
            [&](const Notification &) { at.push_back(elapsed.elapsed()); }, NotificationCenter::Delivery::PostingThread);
        auto &provider = rig.coordinator->callSystemProvider();
        rig.coordinator->didActivateAudioSession(provider, provider.audioSession());
        QTRY_COMPARE_WITH_TIMEOUT(int(at.size()), 4, 10000);
        // The observer's lambda refers to locals of this test, so it is removed before they go out
        // of scope.
        NotificationCenter::defaultCenter().removeObserver(token);
        // Only lower bounds are checked, since a busy machine can make the gaps longer. Together
        // they put at least 1.65 s between the first and the last notification.
        QVERIFY(at[1] - at[0] >= 150);
        QVERIFY(at[2] - at[1] >= 500);
        QVERIFY(at[3] - at[2] >= 1000);
        QCOMPARE(audioLine(audio.received.back()), QStringLiteral("failed 4"));
    }

    // Deactivation: "inactive", never retried; it cancels a waiting retry.
    void audioDeactivation_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QStringList>("published");
        QTest::newRow("succeeds") << "ok" << QStringList{"inactive"};
        // A failed deactivation is reported as plain "failed", without an attempt number, because
        // it is tried once.
        QTest::newRow("no engine") << "no-engine" << QStringList{"failed"};
        QTest::newRow("command fails") << "fails" << QStringList{"failed"};
        QTest::newRow("during a retry wait") << "retry-wait" << QStringList{"retrying 1", "inactive"};
    }
    void audioDeactivation()
    {
        QFETCH(QString, row);
        QFETCH(QStringList, published);
        Rig rig(row != "no-engine");
        std::vector<WorkItem> retries;
        // The retries are collected but not run, which keeps the activation waiting for as long as
        // the test needs.
        rig.coordinator->scheduleAudioActivationRetry = [&](double, WorkItem item) { retries.push_back(item); };
        Observed audio(VelmoraCallCoordinator::audioActivationChangedNotification);
        auto &provider = rig.coordinator->callSystemProvider();
        if (row == "fails")
            rig.engine->setResult("setAudioSessionActive", 5);
        if (row == "retry-wait") {
            rig.engine->setResult("setAudioSessionActive", 12);
            rig.coordinator->didActivateAudioSession(provider, provider.audioSession());
            // The retry has to be scheduled before the deactivation starts; only then is there
            // something to cancel. The engine is repaired after that, so the deactivation itself
            // succeeds.
            QTRY_COMPARE_WITH_TIMEOUT(int(retries.size()), 1, 5000);
            rig.engine->setResult("setAudioSessionActive", 0);
        }
        log::Capture capture;
        rig.coordinator->didDeactivateAudioSession(provider, provider.audioSession());
        // The flag is cleared at once and in every row, even where the engine is missing or
        // refuses the command.
        QVERIFY(!rig.coordinator->isCallKitAudioActive());
        QTRY_COMPARE_WITH_TIMEOUT(int(audio.received.size()), int(published.size()), 5000);
        // Performing a cancelled item must have no effect. If it started another try, its
        // notification would arrive during the following settle and break the comparison of the
        // published lines.
        for (const WorkItem &item : retries) {
            QVERIFY(item.isCancelled());
            item.perform();
        }
        rig.settle(50);
        QStringList lines;
        for (const QVariantMap &info : audio.received)
            lines << audioLine(info);
        QCOMPARE(lines, published);
        QVERIFY(capture.lines().contains("telephony: callkit.audio.deactivation.requested"));
        // Exactly one "audio off", also in the row where the command fails, which shows that there
        // is no retry.
        if (rig.values)
            QCOMPARE(int(rig.values->values.lines().filter("audio off").size()), 1);
        if (published.last() != "failed")
            return;  // info events are kept only under a policy
        const auto events = diagnosticEvents();
        // Searches for a matching event, since the list may hold others as well. The failure has
        // to be recorded as an error in the "audio" category with the state "failed".
        QVERIFY(std::any_of(events.begin(), events.end(), [&](const MobileDiagnosticEvent &e) {
            return e.code == QLatin1String("audio.activation") && e.category == QLatin1String("audio") &&
                   e.state == std::optional<QString>("failed") && e.severity == QLatin1String("error");
        }));
    }
};

QTEST_GUILESS_MAIN(TstOutgoingCalls)
#include "tst_outgoing_calls.moc"
