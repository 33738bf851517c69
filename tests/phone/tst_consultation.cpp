// Consultation and attended transfer over a scripted driver: the refusals, the dial, the
// transfer and its confirmation wait (manual time), cancelling, and the recoveries.
#include "phone_rig.h"
#include "phone/phone_texts.h"

using namespace velmora;
using namespace velmora::phone;
using namespace velmora::phone::test;

namespace {

// A configured phone with the active original call c1 (from 300).
void withOriginal(PhoneRig &rig, bool held = false, bool mediaReady = true)
{
    // The driver's list is plain data and tells nobody when it is written, so refresh() has to
    // follow each change before the phone can be expected to know of it.
    rig.configure();
    // The held flag sets both the state text and locallyHeld, so the two agree. With mediaReady
    // false the call is active but its hold media is still changing, which one refusal row needs.
    NativeCall original = makeCall("c1", held ? "held" : "active", held, mediaReady);
    original.direction = "incoming";
    rig.driver->callList = {original};
    rig.phone->refresh();
}

// c1 held, the consultation n1 to 202 answered.
void consulting(PhoneRig &rig)
{
    // The scripted driver adds n1 as "dialing", so the answer is played by hand: set the state,
    // then refresh. The log is cleared last, which is why the tests built on this compare only the
    // commands sent after the consultation was up, without "hold c1 on" and "start 201 202 t1".
    withOriginal(rig);
    finish(rig.phone->startConsultation("202"));
    QVERIFY(rig.phone->consultation());
    rig.driver->find("n1")->state = "active";
    rig.phone->refresh();
    rig.driver->log.clear();
}

// c1 and n1 as the scripted driver now has them: "c1 held L", "n1 active".
QStringList legs(const PhoneRig &rig)
{
    // Reads the driver's list and not the phone's, so it shows what the commands really did to the
    // calls. The "L" mark comes from locallyHeld, which can differ from the state text.
    QStringList lines;
    for (const NativeCall &call : rig.driver->callList)
        lines << call.id + ' ' + call.state + (call.locallyHeld ? " L" : "");
    return lines;
}

}  // namespace

// Each test builds its own PhoneRig, changes the driver's calls, tells the phone through refresh()
// or an event, and compares the exact list of commands sent. Operations that return a task are run
// with finish(). Recoveries start from an event and give the test no task, so their end is awaited
// with QTRY on the phone's state.
class TstConsultation : public QObject {
    Q_OBJECT
private slots:
    void refusals_data()
    {
        // The setup word picks the branch in refusals(). "active" and "changing" share the last
        // branch and differ only in whether the hold media is ready.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("message");
        const QString needsCall = texts::consultNeedsCall();
        const QString refused = texts::consultTargetRefused();
        QTest::newRow("own extension") << "active" << "201" << refused;
        QTest::newRow("not among the targets") << "active" << "204" << refused;
        // There is an active call here, but the phone was never configured, so the expected text
        // is the one for a refused target and not the one for a missing call.
        QTest::newRow("empty tenant") << "unconfigured" << "202" << refused;
        QTest::newRow("no call") << "none" << "202" << needsCall;
        QTest::newRow("ringing call") << "ringing" << "202" << needsCall;
        QTest::newRow("a second consultation") << "consulting" << "203" << needsCall;
        QTest::newRow("media not ready") << "changing" << "202" << texts::consultMediaChanging();
    }
    void refusals()
    {
        QFETCH(QString, setup);
        QFETCH(QString, target);
        QFETCH(QString, message);
        PhoneRig rig;
        if (setup == "unconfigured") {
            rig.driver->callList = {makeCall("c1", "active")};
            rig.phone->refresh();
        } else if (setup == "none") {
            rig.configure();
        } else if (setup == "ringing") {
            rig.configure();
            rig.driver->callList = {makeCall("c1", "ringing")};
            rig.phone->refresh();
        } else if (setup == "consulting") {
            consulting(rig);
        } else {
            withOriginal(rig, false, setup != "changing");
        }
        // Taken after the setup, so in the "consulting" row it holds the running consultation,
        // which the refused second one must not replace or alter. In the other rows it is empty
        // and has to stay so.
        const std::optional<NativePhone::Consultation> before = rig.phone->consultation();
        finish(rig.phone->startConsultation(target));
        QCOMPARE(rig.error(), message);
        // An empty log means the refusal came before any command: c1 was not put on hold for a
        // consultation that could not start.
        QVERIFY(rig.driver->log.isEmpty());
        QCOMPARE(rig.phone->consultation(), before);
        QVERIFY(!rig.phone->busy());
    }

    void startsAConsultation_data()
    {
        QTest::addColumn<bool>("alreadyHeld");
        QTest::newRow("active original") << false;
        QTest::newRow("original already held") << true;
    }
    void startsAConsultation()
    {
        QFETCH(bool, alreadyHeld);
        PhoneRig rig;
        withOriginal(rig, alreadyHeld);
        finish(rig.phone->startConsultation("202"));
        // The hold must come before the dial, so that the original caller is parked when the
        // second call begins. It is sent even when c1 is already held, which is why both rows
        // expect the same two lines.
        QCOMPARE(rig.driver->log, (QStringList{"hold c1 on", "start 201 202 t1"}));
        QVERIFY(!rig.phone->error());
        const auto consultation = rig.phone->consultation();
        QVERIFY(consultation);
        QCOMPARE(consultation->original, QStringLiteral("c1"));
        QCOMPARE(consultation->call, QStringLiteral("n1"));
        QCOMPARE(consultation->target, QStringLiteral("202"));
        QVERIFY(!consultation->generation.isNull());
        QVERIFY(!consultation->submitted && !consultation->autoResumeAttempted);
        // The consultation becomes the current call while it is still dialing, but the transfer is
        // offered only once n1 is active.
        QCOMPARE(rig.phone->currentCall()->id, QStringLiteral("n1"));
        QVERIFY(!rig.phone->canCompleteTransfer());
        rig.driver->find("n1")->state = "active";
        rig.phone->refresh();
        QVERIFY(rig.phone->canCompleteTransfer());
        QCOMPARE(rig.phone->property("consultation").toMap().value("target").toString(), QStringLiteral("202"));
    }

    void originalEndsWhileTheConsultationDials()
    {
        PhoneRig rig;
        withOriginal(rig);
        // A set onStart replaces the driver's default, so it has to add the dialing call itself.
        // It runs after "hold c1 on" has been applied, which places the hang-up between the hold
        // and the end of the dial. The new call then has no original to go back to and must be
        // ended.
        rig.driver->onStart = [&](const QString &id, const QString &) {
            rig.driver->remove("c1");  // the caller hangs up meanwhile
            rig.driver->callList.append(makeCall(id, "dialing"));
        };
        finish(rig.phone->startConsultation("202"));
        QCOMPARE(rig.driver->log, (QStringList{"hold c1 on", "start 201 202 t1", "end n1"}));
        QCOMPARE(rig.error(), texts::consultOriginalEnded());
        QVERIFY(!rig.phone->consultation());
        QVERIFY(rig.phone->calls().isEmpty());
    }

    void originalBeingEndedIsNotTransferred()
    {
        PhoneRig rig;
        withOriginal(rig);
        // Both commands wait in the driver, so the end of c1 is requested while the consultation
        // is still waiting for its hold. When the hold is released c1 is still in the driver's
        // list; what must stop the dial is the pending end, not a missing call.
        rig.driver->holdBack << "hold c1 on" << "end c1";
        auto consult = rig.phone->startConsultation("202");
        auto end = rig.phone->perform(CallCommand::end("c1"));
        QVERIFY(rig.driver->release("hold c1 on"));
        finish(std::move(consult));
        // There is no "start" line: the consultation gives up after the hold and takes the hold
        // back, although c1 is about to end.
        QCOMPARE(rig.driver->log, (QStringList{"hold c1 on", "end c1", "hold c1 off"}));
        QCOMPARE(rig.error(), texts::consultOriginalUnavailable());
        QVERIFY(!rig.phone->consultation());
        rig.driver->release("end c1");
        // The end task is run to its finish so that no command is left suspended when the rig goes
        // away.
        finish(std::move(end));
    }

    void failedResumeAsksForRetomar()
    {
        PhoneRig rig;
        withOriginal(rig);
        // Failures are keyed by the exact command line. The driver logs a line before it throws,
        // so failed commands still appear in the log.
        rig.driver->failures["start 201 202 t1"] = "Sem linha.";
        rig.driver->failures["hold c1 off"] = "Também falhou.";
        finish(rig.phone->startConsultation("202"));
        QCOMPARE(rig.driver->log, (QStringList{"hold c1 on", "start 201 202 t1", "hold c1 off"}));
        QCOMPARE(rig.error(), texts::consultResumeFailed());
        // with the resume working, the dial's own failure shows and the original is back
        rig.driver->failures.erase("hold c1 off");
        // The failed resume left c1 held, so this run starts from a held original. It sends the
        // hold again, fails the dial again, and this time the resume goes through and c1 ends up
        // active.
        finish(rig.phone->startConsultation("202"));
        QCOMPARE(rig.error(), QStringLiteral("Sem linha."));
        QCOMPARE(legs(rig), QStringList{"c1 active"});
    }

    void transferWhileTheConsultationRings()
    {
        PhoneRig rig;
        withOriginal(rig);
        finish(rig.phone->startConsultation("202"));
        rig.driver->find("n1")->state = "ringing";
        rig.phone->refresh();
        rig.driver->log.clear();
        finish(rig.phone->completeTransfer());
        QCOMPARE(rig.error(), texts::transferNeedsAnswer());
        QVERIFY(rig.driver->log.isEmpty());
        QVERIFY(!rig.phone->consultation()->submitted);
    }

    void unconfirmedTransferThenTheCallsEnd()
    {
        PhoneRig rig;
        consulting(rig);
        // The task ends once the transfer request is accepted, without waiting for the
        // confirmation. The consultation stays, marked as submitted, and the transfer cannot be
        // requested twice.
        finish(rig.phone->completeTransfer());
        QCOMPARE(rig.driver->log, QStringList{"transfer c1 n1 202"});
        QVERIFY(!rig.phone->error());
        QVERIFY(rig.phone->consultation()->submitted);
        QVERIFY(!rig.phone->canCompleteTransfer());
        settle();
        QCOMPARE(rig.sleep.pending.size(), size_t(1));
        // 20'000'000'000 ns is 20 seconds. The manual sleep only records the duration, so the test
        // does not really wait that long.
        QCOMPARE(rig.sleep.pending[0].duration, std::chrono::nanoseconds(20'000'000'000));
        // cancelling does nothing while submitted
        finish(rig.phone->cancelConsultation());
        QCOMPARE(rig.driver->log, QStringList{"transfer c1 n1 202"});

        // Resuming the sleep lets the confirmation wait run out; the event loop then gets a moment
        // to carry the message to the phone. Running out of time is not a refusal, so no call is
        // touched.
        rig.sleep.elapse();
        settle();
        QCOMPARE(rig.error(), texts::transferUnconfirmed());
        // The message is tied to the consultation it belongs to by its generation, so it can be
        // told apart from an error of another consultation.
        QCOMPARE(rig.phone->transferStatusErrorGeneration(), std::optional<QUuid>(rig.phone->consultation()->generation));
        QCOMPARE(legs(rig), (QStringList{"c1 held L", "n1 active"}));  // left alone
        // Both calls vanish before the event is posted, as after a transfer that did go through.
        // The consultation and its message must go without any command, since nothing is left to
        // resume.
        rig.driver->callList.clear();
        rig.post("velmora.app.callChanged", {{"callId", "n1"}, {"state", "ended"}});
        QVERIFY(!rig.phone->consultation());
        QVERIFY(!rig.phone->error());
        QCOMPARE(rig.driver->log, QStringList{"transfer c1 n1 202"});
    }

    void refusalAfterTheTimeOutRestoresTheCalls()
    {
        PhoneRig rig;
        consulting(rig);
        finish(rig.phone->completeTransfer());
        settle();
        rig.sleep.elapse();
        settle();
        QCOMPARE(rig.error(), texts::transferUnconfirmed());
        // the exchange refuses; the engine had put the consultation on hold for the transfer
        NativeCall *consultation = rig.driver->find("n1");
        // The scripted transfer only logs its line and changes no call, so the hold that goes with
        // it is written by hand.
        consultation->state = "held";
        consultation->locallyHeld = true;
        rig.driver->log.clear();
        rig.callChanged("c1", "held", "transfer-failed");
        QTRY_VERIFY_WITH_TIMEOUT(!rig.phone->busy(), 2000);
        QCOMPARE(rig.error(), texts::transferRefused());
        // Only n1 is resumed. c1 stays held, so the user is back in the consultation and can try
        // the transfer again.
        QCOMPARE(rig.driver->log, QStringList{"hold n1 off"});
        QCOMPARE(legs(rig), (QStringList{"c1 held L", "n1 active"}));
        QVERIFY(rig.phone->consultation());
        QVERIFY(!rig.phone->consultation()->submitted);
        QVERIFY(!rig.phone->transferStatusErrorGeneration());
        QVERIFY(!rig.phone->recovering());
        QVERIFY(rig.phone->canCompleteTransfer());
    }

    void refusalWithTheOriginalResumedHoldsItAgain_data()
    {
        QTest::addColumn<bool>("holdConfirmed");
        QTest::addColumn<QString>("message");
        QTest::newRow("hold confirmed") << true << texts::transferRefused();
        QTest::newRow("hold not confirmed")
            << false << texts::recoveryTransferPrefix() + texts::originalHoldUnconfirmed();
    }
    void refusalWithTheOriginalResumedHoldsItAgain()
    {
        QFETCH(bool, holdConfirmed);
        QFETCH(QString, message);
        PhoneRig rig;
        consulting(rig);
        finish(rig.phone->completeTransfer());
        *rig.driver->find("c1") = makeCall("c1", "active");
        // Returning true makes the driver skip its default, so the hold command succeeds but c1
        // stays active. The phone must look at the call afterwards instead of relying on the
        // command having returned.
        if (!holdConfirmed)
            rig.driver->apply = [](const CallCommand &command) { return command.kind == CallCommand::Kind::hold; };
        rig.driver->log.clear();
        rig.callChanged("c1", "active", "transfer-failed");
        QTRY_VERIFY_WITH_TIMEOUT(!rig.phone->busy(), 2000);
        // After the refusal c1 and n1 are both active. The original is put back on hold and n1 is
        // left as it is, with no command of its own.
        QCOMPARE(rig.driver->log, QStringList{"hold c1 on"});
        QCOMPARE(rig.error(), message);
        QVERIFY(rig.phone->consultation());
    }

    void consultationHangsUpAndTheOriginalComesBack()
    {
        PhoneRig rig;
        consulting(rig);
        rig.driver->remove("n1");
        rig.callChanged("n1", "ended");
        QTRY_VERIFY_WITH_TIMEOUT(!rig.phone->consultation(), 2000);
        QCOMPARE(rig.driver->log, QStringList{"hold c1 off"});
        QCOMPARE(legs(rig), QStringList{"c1 active"});
        QVERIFY(!rig.phone->error());
        QVERIFY(!rig.phone->busy());
        // Another refresh with the consultation gone must not send a second resume, so the log is
        // compared again after the event loop has run.
        rig.phone->refresh();
        settle();
        QCOMPARE(rig.driver->log, QStringList{"hold c1 off"});
    }

    void unconfirmedResumeIsReportedOnce()
    {
        PhoneRig rig;
        consulting(rig);
        // the exchange answers the resume but the call stays held
        rig.driver->apply = [](const CallCommand &command) { return command.kind == CallCommand::Kind::hold; };
        rig.driver->remove("n1");
        rig.callChanged("n1", "ended");
        QTRY_VERIFY_WITH_TIMEOUT(rig.phone->error().has_value(), 2000);
        QCOMPARE(rig.error(), texts::recoveryConsultationPrefix() + texts::originalResumeUnconfirmed());
        // Spelled out in full, unlike the check above, so that it also covers how the prefix and
        // the reason read once joined.
        QCOMPARE(rig.error(), QString::fromUtf8("A consulta terminou. Não foi possível retomar: a central não "
                                                "confirmou a retoma da chamada original"));
        QVERIFY(rig.phone->consultation());
        QVERIFY(rig.phone->consultation()->autoResumeAttempted);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.phone->busy(), 2000);
        // n1 is still missing and c1 still held, the same picture that started the first resume.
        // autoResumeAttempted is what keeps each refresh from sending the command again.
        rig.phone->refresh();
        settle();
        QCOMPARE(rig.driver->log, QStringList{"hold c1 off"});
        // the user can still cancel: the original is resumed by hand
        rig.driver->apply = nullptr;
        finish(rig.phone->cancelConsultation());
        // The second resume comes from the cancel. There is no "end n1" because that call is
        // already gone.
        QCOMPARE(rig.driver->log, (QStringList{"hold c1 off", "hold c1 off"}));
        QVERIFY(!rig.phone->consultation());
    }

    void consultationBackAllowsAnotherAutomaticResume()
    {
        PhoneRig rig;
        consulting(rig);
        rig.driver->apply = [](const CallCommand &command) { return command.kind == CallCommand::Kind::hold; };
        // A copy, not the pointer from find(): remove() erases the element, and the same call is
        // appended again later.
        const NativeCall consultation = *rig.driver->find("n1");
        rig.driver->remove("n1");
        rig.callChanged("n1", "ended");
        QTRY_VERIFY_WITH_TIMEOUT(rig.phone->error().has_value() && !rig.phone->busy(), 2000);
        QVERIFY(rig.phone->consultation()->autoResumeAttempted);
        // the consultation call shows up again, then goes for good: one more automatic resume
        rig.driver->callList.append(consultation);
        rig.phone->refresh();
        // Seeing n1 again clears the mark, so its next loss counts as a new one. The log therefore
        // ends with two resumes, the first unconfirmed and the second effective.
        QVERIFY(!rig.phone->consultation()->autoResumeAttempted);
        rig.driver->apply = nullptr;
        rig.driver->remove("n1");
        rig.callChanged("n1", "ended");
        QTRY_VERIFY_WITH_TIMEOUT(!rig.phone->consultation(), 2000);
        QCOMPARE(rig.driver->log, (QStringList{"hold c1 off", "hold c1 off"}));
        QCOMPARE(legs(rig), QStringList{"c1 active"});
    }

    void mediaNotReadyPostponesTheRecovery()
    {
        PhoneRig rig;
        consulting(rig);
        rig.driver->find("c1")->holdMediaReady = false;
        rig.driver->remove("n1");
        rig.callChanged("n1", "ended");
        // The recovery is remembered but not started: no command is sent and the phone is not
        // busy. The refresh that finds the media ready sets it off.
        QVERIFY(rig.phone->pendingRecovery());
        QVERIFY(!rig.phone->busy());
        QVERIFY(rig.driver->log.isEmpty());
        rig.driver->find("c1")->holdMediaReady = true;
        rig.phone->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.phone->consultation(), 2000);
        QCOMPARE(rig.driver->log, QStringList{"hold c1 off"});
    }

    void stopDuringARecovery()
    {
        PhoneRig rig;
        consulting(rig);
        rig.driver->holdBack << "hold c1 off";
        rig.driver->remove("n1");
        rig.callChanged("n1", "ended");
        // An entry in waiting shows that the recovery has sent its command and is suspended inside
        // it, which is the moment stop() has to handle.
        QTRY_VERIFY_WITH_TIMEOUT(rig.driver->waiting.count("hold c1 off"), 2000);
        QVERIFY(rig.phone->busy() && rig.phone->recovering());
        rig.phone->stop();
        QVERIFY(!rig.phone->busy());
        QVERIFY(!rig.phone->recovering());
        QVERIFY(!rig.phone->hasRecoveryTask());
        QVERIFY(!rig.phone->consultation());
        // The driver looks up failures after the wait, so setting this now still makes the
        // released command throw. The error reaches a recovery that was already stopped and must
        // neither show a message nor make the phone busy again.
        rig.driver->failures["hold c1 off"] = "Falhou.";
        rig.driver->release("hold c1 off");
        settle(50);
        QVERIFY(!rig.phone->error());
        QVERIFY(!rig.phone->busy());
    }

    void recoveryOfAReplacedConsultationIsSilent()
    {
        PhoneRig rig;
        consulting(rig);
        rig.driver->holdBack << "hold c1 off";
        // The failure is set from the start but takes effect only after the release, by which time
        // the consultation is gone. Its message would concern calls that no longer exist.
        rig.driver->failures["hold c1 off"] = "Falhou.";
        rig.driver->remove("n1");
        rig.callChanged("n1", "ended");
        QTRY_VERIFY_WITH_TIMEOUT(rig.driver->waiting.count("hold c1 off"), 2000);
        // the last call goes: the consultation ends under the running recovery
        rig.driver->callList.clear();
        rig.phone->refresh();
        QVERIFY(!rig.phone->consultation());
        rig.driver->release("hold c1 off");
        QTRY_VERIFY_WITH_TIMEOUT(!rig.phone->busy(), 2000);
        QVERIFY(!rig.phone->error());
        QVERIFY(!rig.phone->recovering());
    }

    void cancel_data()
    {
        QTest::addColumn<bool>("exchangeEnds");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("consultationLeft");
        // "-" is the expected text when there is no error. In the second row the end command
        // succeeds but n1 stays listed, so c1 must not be resumed next to a consultation that is
        // still up.
        QTest::newRow("ended and resumed") << true << QStringList{"end n1", "hold c1 off"} << "-" << false;
        QTest::newRow("the exchange keeps the call") << false << QStringList{"end n1"} << texts::consultEndUnconfirmed()
                                                     << true;
    }
    void cancel()
    {
        QFETCH(bool, exchangeEnds);
        QFETCH(QStringList, sent);
        QFETCH(QString, error);
        QFETCH(bool, consultationLeft);
        PhoneRig rig;
        consulting(rig);
        if (!exchangeEnds)
            rig.driver->apply = [](const CallCommand &command) { return command.kind == CallCommand::Kind::end; };
        finish(rig.phone->cancelConsultation());
        QCOMPARE(rig.driver->log, sent);
        QCOMPARE(rig.error(), error);
        QCOMPARE(bool(rig.phone->consultation()), consultationLeft);
        // c1 is resumed only when the consultation really ended: exchangeEnds true gives
        // locallyHeld false, and false leaves it true.
        QCOMPARE(rig.driver->find("c1")->locallyHeld, !exchangeEnds);
    }

    void heldCallerHangsUpDuringTheConsultation()
    {
        PhoneRig rig;
        consulting(rig);
        rig.driver->remove("c1");
        rig.callChanged("c1", "ended");
        settle();
        // Losing the held original is not a case for recovery, since n1 is still a working call.
        // The consultation stays until the user cancels it.
        QVERIFY(rig.phone->consultation());
        QVERIFY(!rig.phone->pendingRecovery());
        QCOMPARE(rig.phone->currentCall()->id, QStringLiteral("n1"));
        finish(rig.phone->completeTransfer());
        // n1 is active here, yet the same text as for an unanswered consultation is expected,
        // because the transfer lacks its original call.
        QCOMPARE(rig.error(), texts::transferNeedsAnswer());
        finish(rig.phone->cancelConsultation());
        QCOMPARE(rig.driver->log, QStringList{"end n1"});
        QVERIFY(!rig.phone->consultation());
        QVERIFY(!rig.phone->error());
    }

    void transferRequestFailure()
    {
        PhoneRig rig;
        consulting(rig);
        rig.driver->failures["transfer c1 n1 202"] = "A central não aceitou.";
        finish(rig.phone->completeTransfer());
        QCOMPARE(rig.error(), QStringLiteral("A central não aceitou."));
        // A refused request takes the submitted mark back and starts no confirmation wait, so the
        // transfer can be tried again at once.
        QVERIFY(!rig.phone->consultation()->submitted);
        settle();
        QVERIFY(rig.sleep.pending.empty());
        QVERIFY(rig.phone->canCompleteTransfer());
    }

    void audioErrorsDuringAConsultation_data()
    {
        QTest::addColumn<QString>("callId");
        QTest::addColumn<QString>("message");
        QTest::newRow("consultation call")
            << "n1" << QString::fromUtf8("O áudio da consulta de transferência falhou. A chamada original permanece "
                                         "protegida em espera.");
        QTest::newRow("original call")
            << "c1" << QString::fromUtf8("O áudio da chamada original falhou durante a transferência. A consulta foi "
                                         "mantida para poderes terminar em segurança.");
    }
    void audioErrorsDuringAConsultation()
    {
        QFETCH(QString, callId);
        QFETCH(QString, message);
        PhoneRig rig;
        consulting(rig);
        // The event reports a failure, but both calls are still in the driver's list. The phone
        // must only choose the message by which leg failed, and must not resume or end either
        // call.
        rig.callChanged(callId, "failed", "audio-error");
        QCOMPARE(rig.error(), message);
        QVERIFY(!rig.phone->pendingRecovery());
        QVERIFY(rig.driver->log.isEmpty());
    }
};

// This main creates a core application without a GUI. The tests need its event loop for finish(),
// settle() and the QTRY waits, but no display.
QTEST_GUILESS_MAIN(TstConsultation)
#include "tst_consultation.moc"
