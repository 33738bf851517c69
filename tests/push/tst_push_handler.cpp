// The push handler against a fake call coordinator: gate, decoding, the route table, reports
// and placeholders, the continuations and what each push entry gives the system.
#include "fake_call_sink.h"
#include "push_rig.h"

#include "platform/log.h"
#include "platform/serial_queue.h"

#include <QTest>

#include <thread>

using namespace velmora;
using namespace velmora::push;
using velmora::test::FakeCallSink;
using velmora::test::PostRecorder;
using velmora::test::PushRig;

namespace {

const QString kReceived = QString::fromLatin1(VelmoraPushService::pushReceivedName);

// Builds a valid payload that names either an extension or a queue, not both. An empty extension
// selects the queue form, which the tests of ends use for an event aimed at every fork.
QVariantMap eventInfo(const QString &type, const QString &eventId, const QString &extension = "201",
                      const QString &callId = "c1")
{
    QVariantMap info{{"schemaVersion", "1"}, {"eventId", eventId}, {"type", type},
                     {"callId", callId},     {"tenantId", "t1"},   {"occurredAt", "2026-01-01T10:00:00.250Z"},
                     {"callerNumber", "+351210000000"}};
    if (extension.isEmpty())
        info.insert("queue", "q");
    else
        info.insert("extension", extension);
    return info;
}

// The outcome of one push: -1 while its completion has not run. Copies share it.
struct Handled {
    // The calls counter is kept beside the value because a completion that ran twice with the same
    // result would otherwise look like one that ran once.
    struct State {
        int value = -1;
        int calls = 0;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    int value() const { return state->value; }
    int calls() const { return state->calls; }
    VelmoraPushService::HandledCompletion completion()
    {
        // Captures the shared state and not the Handled object, so the completion stays valid
        // after the object it came from has been copied or destroyed.
        return [state = state](bool handled) {
            state->value = handled ? 1 : 0;
            ++state->calls;
        };
    }
};

// Starts with every gate condition open: registration enabled, session valid, reception allowed. A
// test then closes just the one it is about.
struct HandlerRig : PushRig {
    HandlerRig()
    {
        // The hooks read the flags through this each time they are called, so a test can flip a
        // flag after construction and the next push sees it.
        service->sessionValidation = [this] { return sessionValid; };
        service->receptionAllowed = [this] { return deviceAllowed; };
        service->callSink = sink;
        test::EnableOutcome *ignored = new test::EnableOutcome;  // the 12 s waiter never fires here
        enableOutcome.reset(ignored);
        service->enableRegistration(ignored->completion());
        // Lets the enabling finish first; otherwise the first push of a test could meet a gate
        // that is still closed.
        settle();
    }

    // Runs one push and lets the main queue settle.
    Handled push(const QVariantMap &info, bool voip, bool mustReport = true)
    {
        Handled handled;
        service->handlePush(info, VelmoraPushSource{voip, mustReport}, handled.completion());
        settle();
        return handled;
    }
    // Event ids in the order the store holds them, so a comparison checks both content and order.
    QStringList pendingIds() const
    {
        QStringList ids;
        for (const VelmoraPushPayload &p : service->pendingStore().snapshot().pending)
            ids.append(p.eventId);
        return ids;
    }

    bool sessionValid = true;
    bool deviceAllowed = true;
    std::shared_ptr<FakeCallSink> sink = std::make_shared<FakeCallSink>();
    std::unique_ptr<test::EnableOutcome> enableOutcome;
};

}  // namespace

class TstPushHandler : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this once before the other test functions, so the settings are isolated before
    // the first rig is built.
    void initTestCase() { test::isolateUserDefaults(); }

    // Crosses three causes with three kinds of push, nine rows in all. The cause makes no
    // difference to the outcome; only a VoIP push that must report gets a placeholder and counts
    // as handled, the other two kinds yield 0 and no event.
    void closedGate_data()
    {
        QTest::addColumn<QString>("closed");  // what closes the gate
        QTest::addColumn<bool>("voip");
        QTest::addColumn<bool>("mustReport");
        QTest::addColumn<int>("handled");
        QTest::addColumn<QStringList>("events");
        const QStringList placeholder{"placeholder session-unavailable"};
        for (const QString closed : {"registration", "session", "reception"}) {
            QTest::addRow("%s, voip must report", qPrintable(closed)) << closed << true << true << 1 << placeholder;
            QTest::addRow("%s, voip", qPrintable(closed)) << closed << true << false << 0 << QStringList{};
            QTest::addRow("%s, notification", qPrintable(closed)) << closed << false << true << 0 << QStringList{};
        }
    }

    void closedGate()
    {
        QFETCH(QString, closed);
        QFETCH(bool, voip);
        QFETCH(bool, mustReport);
        QFETCH(int, handled);
        QFETCH(QStringList, events);
        HandlerRig rig;
        // Registration is the one condition without a flag in the rig, so it is closed through the
        // service and given time to settle. The other two are flags read at the moment of the
        // push.
        if (closed == "registration") {
            rig.service->disableRegistration([](std::exception_ptr) {});
            PushRig::settle();
        }
        rig.sessionValid = closed != "session";
        rig.deviceAllowed = closed != "reception";
        const Handled outcome = rig.push(eventInfo("incoming", "e1"), voip, mustReport);
        QCOMPARE(outcome.value(), handled);
        QCOMPARE(rig.sink->events, events);
        // The payload is a valid one and would normally log push.received, so an empty list shows
        // that the gate refuses before that diagnostic is written.
        QVERIFY(rig.diagnostics.isEmpty());
    }

    // Covers two kinds of refusal. A payload that cannot be decoded writes a warning; an ended
    // event sent by VoIP decodes well and writes none, but cannot ring and so gets its own
    // placeholder cause. As with the closed gate, the placeholder appears only where a report is
    // owed.
    void invalidPayloads_data()
    {
        QTest::addColumn<QVariantMap>("info");
        QTest::addColumn<bool>("voip");
        QTest::addColumn<bool>("mustReport");
        QTest::addColumn<int>("handled");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("diagnostics");
        const QStringList invalid{"push.invalid_payload warning - - -"};
        QTest::newRow("invalid, voip must report") << QVariantMap{{"aps", 1}} << true << true << 1
                                                   << QStringList{"placeholder invalid-payload"} << invalid;
        QTest::newRow("invalid, voip") << QVariantMap{{"aps", 1}} << true << false << 0 << QStringList{} << invalid;
        QTest::newRow("invalid, notification") << QVariantMap{{"aps", 1}} << false << true << 0 << QStringList{}
                                               << invalid;
        QTest::newRow("ended by voip, must report") << eventInfo("ended", "e1") << true << true << 1
                                                    << QStringList{"placeholder invalid-voip-event"} << QStringList{};
        QTest::newRow("ended by voip") << eventInfo("ended", "e1") << true << false << 0 << QStringList{}
                                       << QStringList{};
    }

    void invalidPayloads()
    {
        QFETCH(QVariantMap, info);
        QFETCH(bool, voip);
        QFETCH(bool, mustReport);
        QFETCH(int, handled);
        QFETCH(QStringList, events);
        QFETCH(QStringList, diagnostics);
        HandlerRig rig;
        const Handled outcome = rig.push(info, voip, mustReport);
        QCOMPARE(outcome.value(), handled);
        QCOMPARE(rig.sink->events, events);
        QCOMPARE(rig.diagnostics, diagnostics);
        // Equality with a default state covers more than the pending list: a refused push must
        // leave no trace in the store that could make a later one look like a repeat.
        QCOMPARE(rig.service->pendingStore().snapshot(), VelmoraPendingPushState());
    }

    // The full path of a new call by notification: stored as pending, reported, posted, completed
    // and removed from pending again.
    void newIncomingNotification()
    {
        HandlerRig rig;
        PostRecorder posts(kReceived);
        log::Capture logs;
        QVariantMap info = eventInfo("incoming", "e1");
        info.insert("linkedId", "L1");
        Handled outcome;
        // The event sits under a "data" key here, unlike in the other tests, so this also covers
        // the wrapped form of the payload.
        rig.service->handlePush({{"data", info}}, VelmoraPushSource{false, true}, outcome.completion());
        // Checked before settle() on purpose: the entry has to be stored within handlePush()
        // itself, ahead of the report's answer.
        QCOMPARE(rig.pendingIds(), QStringList{"e1"});  // pending while the report runs
        PushRig::settle();
        QCOMPARE(outcome.value(), 1);
        QCOMPARE(rig.diagnostics, QStringList{"push.received info c1 L1 incoming"});
        QCOMPARE(rig.sink->events,
                 QStringList{"report c1 visible=1 prepare=1 announce=1 correlation=L1 to=201"});
        QCOMPARE(logs.linesStartingWith("incoming.report.submit").size(), 1);
        const FakeCallSink::Record &record = rig.sink->calls.at("c1");
        QCOMPARE(record.from, QString("+351210000000"));
        QCOMPARE(record.state, QString("incoming"));
        // The start is the event's own time, milliseconds included, and not the moment the push
        // arrived.
        QCOMPARE(record.startedAtISO, QString("2026-01-01T10:00:00.250Z"));
        QVERIFY(record.holdMediaReady);
        // The uuid given to the system must be the stored record's, or later actions on the system
        // call would not find the record.
        QCOMPARE(rig.sink->reportedUuids.front(), record.uuid);
        QCOMPARE(posts.posts.size(), std::size_t(1));
        QCOMPARE(posts.posts.front().userInfo.value("linkedId").toString(), QString("L1"));
        QVERIFY(rig.pendingIds().isEmpty());
    }

    void queueOnlyEventRingsTheQueue()
    {
        HandlerRig rig;
        QVariantMap info = eventInfo("incoming", "e1", "");
        // Replaces the "q" that eventInfo() inserts when the extension is empty, so the expected
        // name can come only from this line.
        info.insert("queue", "Vendas");
        QCOMPARE(rig.push(info, false).value(), 1);
        QCOMPARE(rig.sink->calls.at("c1").to, QString("Vendas"));
    }

    // A VoIP push completes later than a notification: the report and the post are done at once,
    // but the completion and the pending entry wait until the sink's gate calls back.
    void newIncomingVoipWaitsForTheGate()
    {
        HandlerRig rig;
        PostRecorder posts(kReceived);
        Handled outcome = rig.push(eventInfo("incoming", "e1"), true);
        QCOMPARE(rig.sink->events,
                 (QStringList{"report c1 visible=1 prepare=1 announce=1 correlation=c1 to=201", "gate c1"}));
        QCOMPARE(outcome.value(), -1);
        QCOMPARE(posts.posts.size(), std::size_t(1));
        QCOMPARE(rig.pendingIds(), QStringList{"e1"});  // kept until the gate releases it

        // The same push again while the first is in flight: onto the stored record.
        Handled again = rig.push(eventInfo("incoming", "e1"), true);
        // Two reports with one uuid: the repeat reuses the stored record, so the system sees the
        // same call again and not a second one.
        QCOMPARE(rig.sink->reportedUuids.size(), std::size_t(2));
        QCOMPARE(rig.sink->reportedUuids[1], rig.sink->reportedUuids[0]);

        // Running the stored continuation stands for the gate opening. The first one completes
        // only the first push and clears the pending entry; the repeat has a continuation of its
        // own and is completed by it further down.
        rig.sink->gates.front()();
        QCOMPARE(outcome.value(), 1);
        QCOMPARE(outcome.calls(), 1);
        QVERIFY(rig.pendingIds().isEmpty());
        rig.sink->gates.back()();
        QCOMPARE(again.value(), 1);
    }

    // What a second or late incoming event may do. With a live call it is reported again in full;
    // without one nothing rings. A VoIP push that must report then gets a hidden report
    // (visible=0, prepare=0, announce=0) cancelled straight after, which meets the duty to report
    // without showing a call. The cancel reason tells a repeat from an earlier end.
    void repeatsAndEndedCalls_data()
    {
        QTest::addColumn<QString>("before");  // event applied beforehand: "repeat" or "ended"
        QTest::addColumn<bool>("liveCall");
        QTest::addColumn<bool>("voip");
        QTest::addColumn<bool>("mustReport");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<int>("posts");
        QTest::newRow("repeat, live call, notification")
            << "repeat" << true << false << true
            << QStringList{"report c1 visible=1 prepare=1 announce=1 correlation=c1 to=201"} << 0;
        QTest::newRow("repeat, no call, notification") << "repeat" << false << false << true << QStringList{} << 0;
        QTest::newRow("repeat, no call, voip") << "repeat" << false << true << false << QStringList{} << 0;
        QTest::newRow("repeat, no call, voip must report")
            << "repeat" << false << true << true
            << QStringList{"report c1 visible=0 prepare=0 announce=0 correlation=c1 to=201",
                           "cancel c1 duplicate-after-end announce=0"}
            << 0;
        QTest::newRow("ended, voip must report")
            << "ended" << false << true << true
            << QStringList{"report c1 visible=0 prepare=0 announce=0 correlation=c1 to=201",
                           "cancel c1 ended-before-incoming announce=0"}
            << 0;
        QTest::newRow("ended, voip") << "ended" << false << true << false << QStringList{} << 0;
        QTest::newRow("ended, notification does not ring") << "ended" << false << false << true << QStringList{} << 0;
    }

    void repeatsAndEndedCalls()
    {
        QFETCH(QString, before);
        QFETCH(bool, liveCall);
        QFETCH(bool, voip);
        QFETCH(bool, mustReport);
        QFETCH(QStringList, events);
        QFETCH(int, posts);
        HandlerRig rig;
        // "repeat" stores the very event that is pushed later (e1); "ended" stores a different
        // event (e0) of the same call, so that push is new by its id but late for its call.
        const VelmoraPushPayload first =
            *VelmoraPushPayload::decode(before == "repeat" ? eventInfo("incoming", "e1") : eventInfo("ended", "e0"));
        rig.service->pendingStore().update([&](VelmoraPendingPushState &s) { return s.apply(first); });
        // Removes only the pending entry. The store still remembers what was applied, so the push
        // below meets a settled event and not one that is in flight.
        rig.service->pendingStore().removePending(first.eventId);
        if (liveCall)
            rig.sink->calls.emplace("c1", FakeCallSink::ringing("c1"));
        PostRecorder recorder(kReceived);
        const Handled outcome = rig.push(eventInfo("incoming", "e1"), voip, mustReport);
        // The same for every row: a repeat or a late event counts as taken in even when it causes
        // no report.
        QCOMPARE(outcome.value(), 1);
        QCOMPARE(rig.sink->events, events);
        QCOMPARE(int(recorder.posts.size()), posts);
    }

    // Which events cancel a call. One without an extension concerns every fork and cancels
    // outright. A cancelled event for extension 201 acts only if the stored call rings at 201:
    // with 202, or with no record, the sink gets nothing. An answered event cancels even though it
    // names an extension and no record exists.
    void endsOfCalls_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("storedTo");  // empty: no record
        QTest::addColumn<QStringList>("events");
        QTest::newRow("cancelled, every fork") << "cancelled" << "" << "" << QStringList{"cancel c1 cancelled announce=1"};
        QTest::newRow("cancelled, ringing fork") << "cancelled" << "201" << "201"
                                                 << QStringList{"cancel c1 cancelled announce=1"};
        QTest::newRow("cancelled, another fork") << "cancelled" << "201" << "202" << QStringList{};
        QTest::newRow("cancelled, no record") << "cancelled" << "201" << "" << QStringList{};
        QTest::newRow("answered") << "answered" << "201" << "" << QStringList{"cancel c1 answered announce=1"};
        QTest::newRow("ended") << "ended" << "" << "" << QStringList{"cancel c1 ended announce=1"};
    }

    void endsOfCalls()
    {
        QFETCH(QString, type);
        QFETCH(QString, extension);
        QFETCH(QString, storedTo);
        QFETCH(QStringList, events);
        HandlerRig rig;
        // An empty storedTo leaves the sink without a record, which is a different case from a
        // record for another extension.
        if (!storedTo.isEmpty())
            rig.sink->calls.emplace("c1", FakeCallSink::ringing("c1", storedTo));
        PostRecorder posts(kReceived);
        const Handled outcome = rig.push(eventInfo(type, "e1", extension), false);
        QCOMPARE(outcome.value(), 1);
        QCOMPARE(rig.sink->events, events);
        // The post is made in every row, also where the cancel was withheld: listeners hear of the
        // event whether or not it touches a call here.
        QCOMPARE(posts.posts.size(), std::size_t(1));
        QVERIFY(rig.pendingIds().isEmpty());
    }

    // Five ways an incoming push can fail, each by VoIP and by notification. VoIP answers with a
    // placeholder and is handled; a notification owes the system nothing and returns 0.
    void failuresBeforeTheReport_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("voip");
        QTest::addColumn<int>("handled");
        QTest::addColumn<QStringList>("events");
        const QStringList placeholder{"placeholder incoming-pre-report-failed"};
        for (const QString failure : {"reception", "admission closed", "identity conflict", "other rejection",
                                      "admission closed after report"}) {
            QStringList voipEvents = placeholder;
            // This failure comes only with the report's answer, so the report has already been
            // recorded and stands ahead of the placeholder.
            if (failure == "admission closed after report")
                voipEvents.prepend("report c1 visible=1 prepare=1 announce=1 correlation=c1 to=201");
            QTest::addRow("%s, voip", qPrintable(failure)) << failure << true << 1 << voipEvents;
            // Turns the VoIP list into the notification's: taking out the placeholder leaves the
            // report alone for the last failure and an empty list for the other four.
            voipEvents.removeAll(placeholder.first());
            QTest::addRow("%s, notification", qPrintable(failure)) << failure << false << 0 << voipEvents;
        }
    }

    void failuresBeforeTheReport()
    {
        QFETCH(QString, failure);
        QFETCH(bool, voip);
        QFETCH(int, handled);
        QFETCH(QStringList, events);
        HandlerRig rig;
        // Same call id but tenant t2, while the push is for t1. As a live call it is an identity
        // conflict; as a recorded rejection it belongs to some other call.
        const FakeCallSink::Record other = FakeCallSink::ringing("c1", "201", "t2");
        // Each branch arms one failure in the fake sink and leaves the rest at their defaults, so
        // the expected events can have one cause only.
        if (failure == "reception")
            rig.sink->reception = false;
        else if (failure == "admission closed")
            rig.sink->admissionClosed = true;
        else if (failure == "identity conflict")
            rig.sink->calls.emplace("c1", other);
        else if (failure == "other rejection")
            rig.sink->rejections.emplace("c1", other);
        else
            rig.sink->resultError = std::make_exception_ptr(VelmoraTelephonyError::incomingCallAdmissionClosed());
        const Handled outcome = rig.push(eventInfo("incoming", "e1"), voip);
        QCOMPARE(outcome.value(), handled);
        QCOMPARE(rig.sink->events, events);
        // A failed push must not stay pending, in contrast to a refused report, which keeps its
        // entry.
        QVERIFY(rig.pendingIds().isEmpty());
    }

    // Here the recorded rejection matches the pushed call, unlike the t2 record in the failure
    // table. The call must not ring again, so even a notification gets a placeholder, no record is
    // created, and the push still counts as handled and is posted.
    void rejectionOfThisCallGetsThePlaceholder()
    {
        HandlerRig rig;
        rig.sink->rejections.emplace("c1", FakeCallSink::ringing("c1"));
        PostRecorder posts(kReceived);
        const Handled outcome = rig.push(eventInfo("incoming", "e1"), false);
        QCOMPARE(outcome.value(), 1);
        QCOMPARE(rig.sink->events, QStringList{"placeholder local-rejection-pending"});
        QVERIFY(rig.sink->calls.empty());
        QCOMPARE(posts.posts.size(), std::size_t(1));
    }

    // When the report itself is refused, the rejection is recorded and the push is completed as
    // handled, but the gate is not entered and no post is made. The pending entry stays, so the
    // event is not lost with the failed report.
    void refusedReportKeepsThePendingEntry()
    {
        HandlerRig rig;
        rig.sink->reportError = std::make_exception_ptr(VelmoraTelephonyError::actionFailed());
        PostRecorder posts(kReceived);
        const Handled outcome = rig.push(eventInfo("incoming", "e1"), true);
        QCOMPARE(outcome.value(), 1);
        // Only the first event is fixed, since what follows the recorded rejection is not the
        // point of this test; the next check rules out the gate alone.
        QCOMPARE(rig.sink->events.first(), QString("rejection-recorded"));
        QVERIFY(!rig.sink->events.contains("gate c1"));
        QCOMPARE(rig.pendingIds(), QStringList{"e1"});
        QVERIFY(posts.posts.empty());
    }

    // In both rows the report goes out under the old registration. Normally the first would go on
    // to a post and the second to a cancel with ended-before-incoming; here the list must stop at
    // the report.
    void registrationChangedDuringTheReport_data()
    {
        QTest::addColumn<bool>("endedBefore");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("new call, notification")
            << false << QStringList{"report c1 visible=1 prepare=1 announce=1 correlation=c1 to=201"};
        QTest::newRow("ended before, voip")
            << true << QStringList{"report c1 visible=0 prepare=0 announce=0 correlation=c1 to=201"};
    }

    void registrationChangedDuringTheReport()
    {
        QFETCH(bool, endedBefore);
        QFETCH(QStringList, events);
        HandlerRig rig;
        if (endedBefore) {
            const VelmoraPushPayload ended = *VelmoraPushPayload::decode(eventInfo("ended", "e0"));
            // The end is applied but, unlike in repeatsAndEndedCalls(), its pending entry is left
            // in place.
            rig.service->pendingStore().update([&](VelmoraPendingPushState &s) { return s.apply(ended); });
        }
        PostRecorder posts(kReceived);
        Handled outcome;
        // Nothing settles between this push and the two registration changes, so the report's
        // answer is still outstanding when they happen. endedBefore also selects VoIP, as in the
        // row names.
        rig.service->handlePush(eventInfo("incoming", "e1"), VelmoraPushSource{endedBefore, true},
                                outcome.completion());
        // Disable and enable again before the report's answer arrives.
        rig.service->disableRegistration([](std::exception_ptr) {});
        test::EnableOutcome again;
        rig.service->enableRegistration(again.completion());
        PushRig::settle();
        // The system's completion is still owed and runs, although the follow-up work for the old
        // registration is dropped.
        QCOMPARE(outcome.value(), 1);
        QVERIFY(posts.posts.empty());
        QCOMPARE(rig.sink->events, events);  // no post, and no cancel of the hidden call
    }

    void callReportedFromItsInviteIsNotReportedAgain()
    {
        HandlerRig rig;
        FakeCallSink::Record fromInvite = FakeCallSink::ringing("sip-abc");
        // The only link to the push is L1: the record is stored under sip-abc, the push names c1.
        // The match must therefore be made on the central id, or a second call would ring for the
        // same caller.
        fromInvite.centralCallId = "L1";
        rig.sink->calls.emplace("sip-abc", fromInvite);
        QVariantMap info = eventInfo("incoming", "e1");
        info.insert("linkedId", "L1");
        const Handled outcome = rig.push(info, false);
        QCOMPARE(outcome.value(), 1);
        QVERIFY(rig.sink->events.isEmpty());
        // Still one record, so no entry was made for c1 either.
        QCOMPARE(rig.sink->calls.size(), std::size_t(1));
        QVERIFY(rig.pendingIds().isEmpty());
    }

    void pushOffTheMainThreadRunsOnIt()
    {
        HandlerRig rig;
        Handled outcome;
        bool onMain = false;
        // Capturing the locals by reference works because the thread is joined here and the test
        // waits for the completion before it returns.
        std::thread([&] {
            rig.service->handlePush(eventInfo("ended", "e1", ""), VelmoraPushSource{false, true},
                                    [&](bool handled) {
                                        onMain = MainQueue::isMainThread();
                                        outcome.state->value = handled;
                                    });
        }).join();
        // The main thread was blocked in join(), so work handed to it cannot have run yet. Any
        // other value would mean the push was handled on the calling thread.
        QCOMPARE(outcome.value(), -1);
        QTRY_COMPARE_WITH_TIMEOUT(outcome.value(), 1, 5000);
        QVERIFY(onMain);
    }

    // Each system entry wants its answer in a different form, and this checks the translation from
    // the one handled result. The variables start at values the entries do not produce, so a
    // completion that never runs cannot pass.
    void entriesAdaptTheCompletion()
    {
        HandlerRig rig;
        int options = -1;
        rig.service->willPresent({{"not", "telephony"}}, [&](int o) { options = o; });
        QTRY_COMPARE_WITH_TIMEOUT(options, 26, 5000);

        int fetch = -1;
        // A payload that is not for telephony gives 1, while the ended event below, which is
        // handled, gives 0. The wait for 0 can only be met by the second completion, because the
        // variable still holds 1.
        rig.service->didReceiveRemoteNotification({{"not", "telephony"}}, [&](int f) { fetch = f; });
        QTRY_COMPARE_WITH_TIMEOUT(fetch, 1, 5000);
        rig.service->didReceiveRemoteNotification(eventInfo("ended", "e9", ""), [&](int f) { fetch = f; });
        QTRY_COMPARE_WITH_TIMEOUT(fetch, 0, 5000);

        int responses = 0;
        // The same event e9 a second time, now as a tap: a repeat must still complete the
        // response, or the system would go on waiting for it.
        rig.service->didReceive(eventInfo("ended", "e9", ""), [&] { ++responses; });
        QTRY_COMPARE_WITH_TIMEOUT(responses, 1, 5000);

        // VoIP: the lease holds a background task and PushKit's completion runs once.
        int pushKit = 0;
        rig.service->handleVoipPush({{"aps", 1}}, false, [&] { ++pushKit; });
        QTRY_COMPARE_WITH_TIMEOUT(pushKit, 1, 5000);
        // Exactly one name after four pushes: only the VoIP entry took a background task, and the
        // next check shows that it was given back.
        QCOMPARE(rig.app->taskNames, QStringList{"velmora.app.incoming-sip"});
        QCOMPARE(rig.app->endedTasks.size(), std::size_t(1));

        // The older entry with another push type: completed at once, nothing handled.
        rig.diagnostics.clear();
        int other = 0;
        rig.service->didReceiveIncomingPush({{"aps", 1}}, "PKPushTypeComplication", [&] { ++other; });
        // Compared without waiting, because this entry must complete before it returns. The
        // settle() that follows gives any handling queued by mistake the chance to show up in the
        // diagnostics.
        QCOMPARE(other, 1);
        PushRig::settle();
        QVERIFY(rig.diagnostics.isEmpty());
    }
};

// No GUI application is needed, but the core event loop is: settling and the timed waits rely on
// it to run what the service queues on the main thread.
QTEST_GUILESS_MAIN(TstPushHandler)
#include "tst_push_handler.moc"
