// The phone model: refresh, presentation, notifications, configure, reconnect and stop.
#include "phone_rig.h"

#include <QSignalSpy>

using namespace velmora;
using namespace velmora::phone;
using namespace velmora::phone::test;

namespace {

// Spies on every NOTIFY signal of the model.
struct Spies {
    // QSignalSpy is a QObject and can be neither copied nor moved, so the vector holds pointers.
    // The position of a spy is that of its signal in the constructor's list.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    // The braced list gives all member pointers a single type, so a signal with another signature
    // cannot be added to it. Tests pick spies by index; add new signals at the end to keep those
    // indexes valid.
    explicit Spies(NativePhone *phone)
    {
        for (auto signal : {&NativePhone::changed, &NativePhone::callsChanged, &NativePhone::registrationChanged,
                            &NativePhone::outputsChanged, &NativePhone::selectedOutputChanged,
                            &NativePhone::busyChanged, &NativePhone::endingCallsChanged,
                            &NativePhone::mutingCallsChanged, &NativePhone::consultationChanged,
                            &NativePhone::transferTargetsChanged, &NativePhone::errorChanged,
                            &NativePhone::expandedChanged})
            spies.push_back(std::make_unique<QSignalSpy>(phone, signal));
    }
    // One sum over all spies lets a test claim silence in a single comparison, though a failure
    // does not say which signal fired.
    int total() const
    {
        int sum = 0;
        for (const auto &spy : spies)
            sum += int(spy->count());
        return sum;
    }
};

// Shared by both sides of the audio activation test: as the message already shown, and as the one
// expected afterwards.
const QString kAudioFailed =
    QString::fromUtf8("Não foi possível ativar o áudio da chamada. Verifica a saída de áudio ou termina e volta a ligar.");

}  // namespace

// Each test builds its own PhoneRig, so no calls, messages or clock changes leak from one slot or
// data row to the next. The usual path is to edit the driver's values, call refresh() or post a
// notification, and then read the model.
class TstNativePhone : public QObject {
    Q_OBJECT
private slots:
    // The model has to compare the driver's values with what it holds before it tells anyone;
    // signalling on each refresh would wake QML and the store for nothing.
    void unchangedRefreshTellsNobody()
    {
        PhoneRig rig;
        rig.configure();
        rig.driver->callList = {makeCall("c1", "active")};
        rig.driver->outputList = {{"system", "Speakers", "other"}};
        rig.driver->selected = "system";
        // Brings the model level with the driver before the callback and the spies are attached,
        // so the signals of this first load are not counted.
        rig.phone->refresh();
        int callsChanged = 0;
        rig.phone->onCallsChanged = [&] { ++callsChanged; };
        Spies spies(rig.phone.get());
        rig.phone->refresh();
        rig.phone->refresh();
        QCOMPARE(spies.total(), 0);
        QCOMPARE(callsChanged, 0);
        // a real change wakes the observers once
        rig.driver->callList[0].muted = true;
        // One changed flag on a call with the same id is enough to count as a change, so comparing
        // ids or the number of calls would not do.
        rig.phone->refresh();
        QCOMPARE(callsChanged, 1);
        // Index 1 is callsChanged, the second entry in the constructor of Spies.
        QCOMPARE(spies.spies[1]->count(), 1);
    }

    // Expansion follows the arrival of a call, not the mere presence of one: the user may collapse
    // the view while calls go on, and the next new call opens it again.
    void newCallExpandsAndLastCallGoneClears()
    {
        PhoneRig rig;
        rig.configure();
        QVERIFY(!rig.phone->expanded());
        rig.driver->callList = {makeCall("c1", "active")};
        rig.phone->refresh();
        QVERIFY(rig.phone->expanded());
        QCOMPARE(rig.phone->connectedAt().size(), size_t(1));
        // Collapsed by hand while c1 is still there, so the expansion checked below can only come
        // from c2.
        rig.phone->setExpanded(false);
        rig.driver->callList.append(makeCall("c2", "incoming"));
        rig.phone->refresh();
        QVERIFY(rig.phone->expanded());
        rig.driver->callList.clear();
        rig.phone->refresh();
        // With the last call gone, the view closes and the connection stamps are dropped too; a
        // kept stamp would give a later call with the same id a wrong duration.
        QVERIFY(!rig.phone->expanded());
        QVERIFY(rig.phone->connectedAt().empty());
    }

    // The stamp is set when the call is first seen active and must survive the way through held
    // and back, or each resume would restart the timer at zero.
    void holdAndResumeKeepTheFirstStamp()
    {
        PhoneRig rig;
        rig.configure();
        // A copy, because the rig's clock is moved forward further down while the checks need the
        // first moment.
        const QDateTime start = rig.clock;
        rig.driver->callList = {makeCall("c1", "dialing")};
        rig.phone->refresh();
        QVERIFY(rig.phone->connectedAt().empty());
        // Without a stamp there is no duration to show, so the status text takes its place.
        QCOMPARE(rig.phone->durationText(rig.phone->calls()[0], start), QString::fromUtf8("A ligar…"));
        rig.driver->callList[0].state = "active";
        rig.phone->refresh();
        rig.clock = start.addSecs(30);
        rig.driver->callList[0] = makeCall("c1", "held", true);
        rig.phone->refresh();
        rig.clock = start.addSecs(60);
        rig.driver->callList[0] = makeCall("c1", "active");
        rig.phone->refresh();
        // The call was seen active at 0 s, held at 30 s and active again at 60 s; the stamp still
        // says 0 s.
        QCOMPARE(rig.phone->connectedAt().at("c1"), start);
        const NativeCall call = rig.phone->calls()[0];
        // 75 * 60 + 3 is 4503 seconds, shown as 75 minutes and 3 seconds: minutes run past 59 with
        // no hours part, and the extra 900 ms are cut off, not rounded up.
        QCOMPARE(rig.phone->durationText(call, start.addSecs(75 * 60 + 3).addMSecs(900)), QStringLiteral("75:03"));
        // A time five seconds before the stamp, as after a clock set back, is held at zero instead
        // of giving a negative duration.
        QCOMPARE(rig.phone->durationText(call, start.addSecs(-5)), QStringLiteral("00:00"));
    }

    void endedCallsReachTheStoreOnlyWhenConfigured_data()
    {
        QTest::addColumn<bool>("configured");
        QTest::newRow("configured") << true;
        QTest::newRow("not configured") << false;
    }
    // Configuration gates only the report of an ended call. onCallsChanged fires in both rows, so
    // the display keeps up even without an account.
    void endedCallsReachTheStoreOnlyWhenConfigured()
    {
        QFETCH(bool, configured);
        PhoneRig rig;
        if (configured)
            rig.configure();
        rig.driver->callList = {makeCall("c1", "active"), makeCall("c2", "held", true)};
        rig.phone->refresh();
        QStringList ended;
        int changes = 0;
        // The state is recorded with the id because the driver no longer lists the call by then;
        // what arrives must be the model's last copy of it.
        rig.phone->onCallEnded = [&](const NativeCall &call) { ended << call.id + ' ' + call.state; };
        rig.phone->onCallsChanged = [&] { ++changes; };
        // c2 changes and c1 disappears within one refresh, which must give one change callback,
        // not two. The edit comes before the removal, since removeFirst() moves c2 to index 0.
        rig.driver->callList[1].state = "active";
        rig.driver->callList.removeFirst();
        rig.phone->refresh();
        QCOMPARE(changes, 1);
        QCOMPARE(ended, configured ? QStringList{"c1 active"} : QStringList{});
    }

    // The registration message is set when registration fails, but a later success does not take
    // it away, and it gives way to a message that is already there.
    void registrationFailureMessageStays()
    {
        PhoneRig rig;
        rig.configure();
        rig.driver->registrationState = "error";
        // The driver and the notification are given the same state, so the test holds whichever of
        // the two the model reads.
        rig.post("velmora.app.registrationChanged", {{"state", "error"}});
        const QString failed =
            QString::fromUtf8("Não foi possível registar o telefone na central. Verifica a rede e tenta novamente.");
        QCOMPARE(rig.error(), failed);
        QCOMPARE(rig.phone->registrationText(), QString::fromUtf8("Ligação indisponível"));
        rig.driver->registrationState = "registered";
        rig.post("velmora.app.registrationChanged", {{"state", "registered"}});
        QCOMPARE(rig.phone->registration(), QStringLiteral("registered"));
        // The registration is good again, yet the text stays until something else replaces or
        // clears it.
        QCOMPARE(rig.error(), failed);
        // an earlier message is not replaced by the registration one
        rig.driver->callList = {makeCall("c1", "active")};
        // A call message does replace the registration one. The order matters: the route message
        // must be in place before registration fails again, so the last check can show that it is
        // kept.
        rig.callChanged("c1", "failed", "audio-route-failed");
        rig.driver->registrationState = "error";
        rig.phone->refresh();
        QCOMPARE(rig.error(), QString::fromUtf8("Não foi possível mudar a saída de áudio. Tenta novamente."));
    }

    // A failure overwrites whatever is shown. The other states touch only the activation message
    // itself: "active" removes it, and "inactive" does so only when no call is left.
    void audioActivation_data()
    {
        QTest::addColumn<QString>("before");  // "-", "audio" (the activation message) or "other"
        QTest::addColumn<QVariantMap>("info");
        QTest::addColumn<bool>("withCall");
        QTest::addColumn<QString>("after");
        QTest::newRow("failed") << "-" << QVariantMap{{"state", "failed"}} << true << "audio";
        QTest::newRow("failed replaces another") << "other" << QVariantMap{{"state", "failed"}} << true << "audio";
        QTest::newRow("active clears it") << "audio" << QVariantMap{{"state", "active"}} << true << "-";
        QTest::newRow("active keeps another") << "other" << QVariantMap{{"state", "active"}} << true << "other";
        QTest::newRow("inactive without calls clears it") << "audio" << QVariantMap{{"state", "inactive"}} << false
                                                          << "-";
        // Same input as the row above except for the call, which alone decides whether the message
        // stays.
        QTest::newRow("inactive with a call keeps it") << "audio" << QVariantMap{{"state", "inactive"}} << true
                                                       << "audio";
        QTest::newRow("inactive keeps another") << "other" << QVariantMap{{"state", "inactive"}} << false << "other";
        // Run without a call on purpose: if an unknown state were handled like "inactive", the
        // message would be cleared here and the row would fail.
        QTest::newRow("unknown state") << "audio" << QVariantMap{{"state", "retrying"}} << false << "audio";
        QTest::newRow("state not text") << "audio" << QVariantMap{{"state", 3}} << false << "audio";
        QTest::newRow("no state") << "-" << QVariantMap{} << true << "-";
    }
    void audioActivation()
    {
        QFETCH(QString, before);
        QFETCH(QVariantMap, info);
        QFETCH(bool, withCall);
        QFETCH(QString, after);
        const QString other = QString::fromUtf8("A chamada falhou. Verifica a ligação e tenta novamente.");
        // Turns the short codes of the table into full texts. "-" is passed on as it is, since
        // that is what the rig's error() gives when there is no message.
        const auto message = [&](const QString &which) {
            return which == "audio" ? kAudioFailed : which == "other" ? other : QStringLiteral("-");
        };
        PhoneRig rig;
        rig.configure();
        if (withCall)
            rig.driver->callList = {makeCall("c1", "active")};
        // Lets the model learn of the call before any audio state arrives, as the "inactive" rows
        // depend on its list of calls.
        rig.phone->refresh();
        // The starting message is produced through notifications, as in real use. The "other" text
        // comes from c9, which is not among the driver's calls, so a failure is shown even for a
        // call the model does not list.
        if (before == "audio")
            rig.post("velmora.app.audioActivationChanged", {{"state", "failed"}});
        else if (before == "other")
            rig.callChanged("c9", "failed");
        // Checks the starting point first; otherwise a row that expects no change could pass with
        // the wrong message in place.
        QCOMPARE(rig.error(), message(before));
        rig.post("velmora.app.audioActivationChanged", info);
        QCOMPARE(rig.error(), message(after));
    }

    // The cause is looked at before the state. Media and audio causes give their text in any of
    // the states tried here, the remaining causes count only with "failed", and otherwise nothing
    // is shown.
    void callChange_data()
    {
        QTest::addColumn<QVariantMap>("info");
        QTest::addColumn<QString>("message");
        const auto row = [](const char *name, QVariantMap info, const char *message) {
            QTest::newRow(name) << info << QString::fromUtf8(message);
        };
        // media and audio causes, whatever the state
        const char *oneWay = "Não foi possível recuperar o áudio ao retomar a chamada. A chamada ficou em espera para "
                             "evitar áudio unidirecional.";
        const char *holdTimeout = "A central não confirmou a alteração de espera. A chamada foi terminada em segurança "
                                  "para evitar áudio incorreto.";
        // The call is still held and has not failed, but the user must be told why resuming did
        // not work; a check limited to "failed" would miss this.
        row("resume media error", {{"callId", "c1"}, {"state", "held"}, {"cause", "local-resume-media-error"}}, oneWay);
        row("resume media error queued",
            {{"callId", "c1"}, {"state", "active"}, {"cause", "local-resume-media-error-queued"}}, oneWay);
        row("hold timeout", {{"callId", "c1"}, {"state", "ended"}, {"cause", "local-hold-transition-timeout"}},
            holdTimeout);
        row("resume timeout", {{"callId", "c1"}, {"state", "ended"}, {"cause", "local-resume-transition-timeout"}},
            holdTimeout);
        // By its state alone this call would get the general failure text, so the route cause has
        // to be tested first.
        row("route failed while failed", {{"callId", "c1"}, {"state", "failed"}, {"cause", "audio-route-failed"}},
            "Não foi possível mudar a saída de áudio. Tenta novamente.");
        row("activation timeout", {{"callId", "c1"}, {"state", "ended"}, {"cause", "audio-activation-timeout"}},
            "O iOS não devolveu o áudio da chamada. A chamada foi terminada em segurança.");
        row("activation media error", {{"callId", "c1"}, {"state", "ended"}, {"cause", "audio-activation-media-error"}},
            "Não foi possível recuperar o áudio da chamada. A chamada foi terminada em segurança.");
        // failed calls by cause
        row("failed without cause", {{"callId", "c1"}, {"state", "failed"}},
            "A chamada falhou. Verifica a ligação e tenta novamente.");
        // A cause that is not a string counts as no cause at all, and the call still gets the
        // general text.
        row("cause not text", {{"callId", "c1"}, {"state", "failed"}, {"cause", 5}},
            "A chamada falhou. Verifica a ligação e tenta novamente.");
        row("unavailable", {{"callId", "c1"}, {"state", "failed"}, {"cause", "incoming-call-unavailable"}},
            "A chamada já não está disponível para atender.");
        row("ringing expired", {{"callId", "c1"}, {"state", "failed"}, {"cause", "incoming-ringing-expired"}},
            "A chamada deixou de estar disponível. O toque foi terminado.");
        row("outgoing network", {{"callId", "c1"}, {"state", "failed"}, {"cause", "outgoing-network-change-timeout"}},
            "A rede mudou enquanto a chamada estava a ligar e não foi possível confirmar a ligação. A tentativa foi "
            "terminada.");
        row("answer network", {{"callId", "c1"}, {"state", "failed"}, {"cause", "answer-network-change-timeout"}},
            "A rede mudou durante o atendimento e não foi possível confirmar a chamada. A tentativa foi terminada.");
        row("answer confirmation", {{"callId", "c1"}, {"state", "failed"}, {"cause", "answer-confirmation-timeout"}},
            "Não foi possível confirmar o atendimento. A tentativa foi terminada.");
        row("audio error", {{"callId", "c1"}, {"state", "failed"}, {"cause", "audio-error"}},
            "O áudio da chamada falhou. Termina a chamada e tenta novamente.");
        // A cause without a text of its own falls back to the general message, so the raw code
        // never reaches the user in this case.
        row("other cause", {{"callId", "c1"}, {"state", "failed"}, {"cause", "sip-486"}},
            "A chamada falhou. Verifica a ligação e tenta novamente.");
        // Together with the "transfer-failed while active" row below, this shows that the cause
        // has no meaning of its own without a consultation: the state decides, giving the general
        // text for "failed" and nothing for "active".
        row("transfer-failed without a consultation", {{"callId", "c1"}, {"state", "failed"}, {"cause", "transfer-failed"}},
            "A chamada falhou. Verifica a ligação e tenta novamente.");
        // other states change nothing
        row("ended with a cause", {{"callId", "c1"}, {"state", "ended"}, {"cause", "normal-clearing"}}, "-");
        row("transfer-failed while active", {{"callId", "c1"}, {"state", "active"}, {"cause", "transfer-failed"}}, "-");
        // An unreadable state is not taken for a failure, so nothing is shown.
        row("state not text", {{"callId", "c1"}, {"state", 1}}, "-");
    }
    void callChange()
    {
        QFETCH(QVariantMap, info);
        QFETCH(QString, message);
        PhoneRig rig;
        rig.configure();
        // This slot adds no call to the driver, so the message has to come from the posted values
        // and not from a lookup in the call list.
        rig.post("velmora.app.callChanged", info);
        QCOMPARE(rig.error(), message);
    }

    // Account details may be replaced only after the driver has accepted the new ones. Setting
    // them earlier would leave the phone showing 301 while it still works as 201.
    void configureFailureChangesNothing()
    {
        PhoneRig rig;
        rig.configure();
        // Makes sure there is something to lose; without targets at the start, the check after the
        // failure would prove nothing.
        QVERIFY(!rig.phone->transferTargets().empty());
        // The key names the operation and the extension, so the rig's own set-up with 201 is not
        // affected by it.
        rig.driver->failures["configure 301"] = "Falhou.";
        // The phone comes in as a parameter, which is copied into the coroutine's frame, whereas a
        // capture would stay in the lambda object. The exception is caught inside, so both
        // outcomes reach QCOMPARE as plain text.
        auto attempt = [](NativePhone *phone) -> QCoro::Task<QString> {
            try {
                api::SIPCredentials other = credentials("301", "t2");
                co_await phone->configure(std::move(other));
            } catch (const api::APIError &e) {
                co_return e.localizedDescription();
            }
            co_return QStringLiteral("ok");
        };
        QCOMPARE(QCoro::waitFor(attempt(rig.phone.get())), QStringLiteral("Falhou."));
        QCOMPARE(rig.phone->origin(), QStringLiteral("201"));
        QCOMPARE(rig.phone->tenant(), QStringLiteral("t1"));
        QVERIFY(!rig.phone->transferTargets().empty());

        // another extension clears the targets, the same keeps them
        rig.driver->callList = {makeCall("c1", "active")};
        // Puts a message on display so that the successful attempt at the end has one to clear.
        rig.callChanged("c1", "failed");
        QVERIFY(rig.phone->error());
        QCOMPARE(QCoro::waitFor(attempt(rig.phone.get())), QStringLiteral("Falhou."));
        // From here on the same attempt succeeds: number and tenant change together, the targets
        // of the old account go, and so does the message.
        rig.driver->failures.clear();
        QCOMPARE(QCoro::waitFor(attempt(rig.phone.get())), QStringLiteral("ok"));
        QCOMPARE(rig.phone->origin(), QStringLiteral("301"));
        QCOMPARE(rig.phone->tenant(), QStringLiteral("t2"));
        QVERIFY(rig.phone->transferTargets().empty());
        QVERIFY(!rig.phone->error());
    }

    // The checks run in order: no account or a call in progress refuses, even when forced; a phone
    // that is registered or busy registering answers true without asking the driver, unless
    // forced; the rest leads to one register request.
    void reconnect_data()
    {
        QTest::addColumn<bool>("configured");
        QTest::addColumn<bool>("withCall");
        QTest::addColumn<QString>("registration");
        QTest::addColumn<bool>("force");
        QTest::addColumn<QString>("registerOutcome");  // "ok", a failure text, or "-" for not asked
        QTest::addColumn<bool>("result");
        QTest::newRow("not configured") << false << false << "disconnected" << true << "-" << false;
        // Forcing must not override this check, as registering anew could disturb the running
        // call.
        QTest::newRow("call in progress, forced") << true << true << "error" << true << "-" << false;
        // True here means that the phone needs nothing, not that a registration was carried out;
        // the empty log checked below tells the two apart.
        QTest::newRow("registered") << true << false << "registered" << false << "-" << true;
        QTest::newRow("registering") << true << false << "registering" << false << "-" << true;
        QTest::newRow("registered, forced") << true << false << "registered" << true << "ok" << true;
        QTest::newRow("disconnected") << true << false << "disconnected" << false << "ok" << true;
        QTest::newRow("error, register fails") << true << false << "error" << false << "Sem rede." << false;
    }
    void reconnect()
    {
        QFETCH(bool, configured);
        QFETCH(bool, withCall);
        QFETCH(QString, registration);
        QFETCH(bool, force);
        QFETCH(QString, registerOutcome);
        QFETCH(bool, result);
        PhoneRig rig;
        if (configured)
            rig.configure();
        if (withCall)
            rig.driver->callList = {makeCall("c1", "active")};
        rig.driver->registrationState = registration;
        rig.phone->refresh();
        // Only a real failure text is planted in the driver; "-" and "ok" are codes of the table.
        if (registerOutcome != "-" && registerOutcome != "ok")
            rig.driver->failures["register"] = registerOutcome;
        // Emptied right before the call, so that the log holds only what reconnect() itself asks
        // for.
        rig.driver->log.clear();
        const bool answered = QCoro::waitFor(rig.phone->reconnect(force));
        QCOMPARE(answered, result);
        QCOMPARE(rig.driver->log, registerOutcome == "-" ? QStringList{} : QStringList{"register"});
        if (registerOutcome == "ok")
            QVERIFY(!rig.phone->error());
        else if (registerOutcome != "-")
            QCOMPARE(rig.error(), registerOutcome);
        // The flag must drop after a failed attempt too; left set, it would block each later
        // reconnect.
        QVERIFY(!rig.phone->reconnecting());
    }

    // Two register requests must not overlap. The second caller gets false at once instead of
    // waiting for the result of the first.
    void secondReconnectWhileOneRuns()
    {
        PhoneRig rig;
        rig.configure();
        rig.driver->registrationState = "error";
        rig.phone->refresh();
        // Keeps the register request open until release(), which gives the test a moment in which
        // the first reconnect is still under way.
        rig.driver->holdBack << "register";
        // A QCoro task starts running when it is called, up to its first real wait, so the flag is
        // already set on the next line although nothing has been awaited yet.
        auto first = rig.phone->reconnect(true);
        QVERIFY(rig.phone->reconnecting());
        QCOMPARE(QCoro::waitFor(rig.phone->reconnect(true)), false);
        // Has to come before the wait on the first task, which could not finish while the request
        // is held back.
        QVERIFY(rig.driver->release("register"));
        QCOMPARE(QCoro::waitFor(std::move(first)), true);
        QCOMPARE(rig.driver->log, QStringList{"register"});
    }

    // `origin` tells QML of each change: a new account's number, the phone stopped; not of the
    // same number applied again.
    void originChangeIsTold()
    {
        PhoneRig rig;
        // Set up before the first configure(), so the step from no number to 201 is counted as
        // well.
        QSignalSpy spy(rig.phone.get(), &NativePhone::originChanged);
        rig.configure();
        QCOMPARE(spy.count(), 1);
        // Read by name through the meta-object, the way QML does it, so the property declaration
        // is tested along with the value.
        QCOMPARE(rig.phone->property("origin").toString(), QStringLiteral("201"));
        rig.configure();
        QCOMPARE(spy.count(), 1);
        rig.phone->stop();
        QCOMPARE(spy.count(), 2);
        QCOMPARE(rig.phone->property("origin").toString(), QString());
        // The number is already empty, so a second stop changes nothing and must stay silent.
        rig.phone->stop();
        QCOMPARE(spy.count(), 2);
    }

    // Stopping wipes the account, the targets, the message and the expanded view, even while the
    // driver still lists a call.
    void stopClearsTheSession()
    {
        PhoneRig rig;
        rig.configure();
        rig.driver->callList = {makeCall("c1", "active")};
        rig.callChanged("c1", "failed");
        QVERIFY(rig.phone->error());
        QVERIFY(rig.phone->expanded());
        // Moves time on, so that a stamp left over from before the stop could not be mistaken for
        // the new one.
        rig.clock = rig.clock.addSecs(90);
        rig.phone->stop();
        QVERIFY(rig.phone->origin().isEmpty());
        QVERIFY(rig.phone->tenant().isEmpty());
        QVERIFY(rig.phone->transferTargets().empty());
        QVERIFY(!rig.phone->expanded());
        // the call the coordinator still shows is stamped afresh by the closing refresh
        QCOMPARE(rig.phone->connectedAt().size(), size_t(1));
        QCOMPARE(rig.phone->connectedAt().at("c1"), rig.clock);
        QVERIFY(!rig.phone->error());
        // Stopping works on the model's own state; no request to the driver is logged.
        QVERIFY(rig.driver->log.isEmpty());
        QVERIFY(!rig.phone->canDial());
    }

    // Targets belong to one tenant, and a directory of another must not offer numbers that this
    // account should not see.
    void transferTargetsFollowTheTenant()
    {
        PhoneRig rig;
        rig.configure();
        QStringList numbers;
        for (const auto &target : rig.phone->transferTargets())
            numbers << target.number;
        // Sorted because the test is about which numbers are offered, not their order.
        numbers.sort();
        QCOMPARE(numbers, (QStringList{"202", "203"}));
        // The phone is on t1, so a list for t2 is not just ignored: the targets from before are
        // emptied as well.
        rig.phone->updateTransferTargets({directoryUser(1, "Bruno", "202")}, "t2");
        QVERIFY(rig.phone->transferTargets().empty());
        rig.phone->updateTransferTargets({directoryUser(1, "Bruno", "202")}, "t1");
        QCOMPARE(rig.phone->transferTargets().size(), size_t(1));
        // An empty tenant matches no account and also clears the list, even though the same entry
        // was accepted one step earlier.
        rig.phone->updateTransferTargets({directoryUser(1, "Bruno", "202")}, "");
        QVERIFY(rig.phone->transferTargets().empty());
    }

    // The current call is chosen by state, not by position: an active call comes first, and a
    // ringing one goes before a held one.
    void currentCallAndCanDial()
    {
        PhoneRig rig;
        QVERIFY(!rig.phone->canDial());
        rig.configure();
        QVERIFY(rig.phone->canDial());
        QVERIFY(!rig.phone->currentCall());
        rig.driver->callList = {makeCall("c1", "held", true), makeCall("c2", "active"), makeCall("c3", "ringing")};
        rig.phone->refresh();
        // c1 stands first in the list but is held, so the active c2 is taken.
        QCOMPARE(rig.phone->currentCall()->id, QStringLiteral("c2"));
        // An account alone is not enough to dial; with calls in the list it is refused.
        QVERIFY(!rig.phone->canDial());
        rig.driver->callList = {makeCall("c1", "held", true), makeCall("c3", "ringing")};
        rig.phone->refresh();
        QCOMPARE(rig.phone->currentCall()->id, QStringLiteral("c3"));
    }

    // Nothing is compared here: the test passes if no callback reaches the destroyed model, which
    // would show as a crash.
    void notificationAfterTheModelIsGone()
    {
        auto rig = std::make_unique<PhoneRig>();
        // Posted while the model still exists, but it is destroyed before settle() runs, so a
        // delivery still waiting would find it gone.
        rig->center.post("velmora.app.callChanged", nullptr, {{"callId", "c1"}, {"state", "failed"}});
        // Only the phone is reset; the rig and its center live on, which keeps this reference
        // valid for the second post.
        NotificationCenter &center = rig->center;
        rig->phone.reset();
        settle();
        center.post("velmora.app.registrationChanged", nullptr, {});
        settle();
    }
};

// A QCoreApplication is enough, as no window is shown, but it is needed: QCoro::waitFor runs an
// event loop.
QTEST_GUILESS_MAIN(TstNativePhone)
#include "tst_native_phone.moc"
