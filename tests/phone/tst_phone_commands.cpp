// The call commands: busy guard, send, perform, dial, resume and the microphone.
#include "phone_rig.h"

using namespace velmora;
using namespace velmora::phone;
using namespace velmora::phone::test;

namespace {

// Calls written as "c1:active", "c2:held:L" (L locally held, R remotely held, W media not ready).
QList<NativeCall> callsFrom(const QStringList &descriptions)
{
    QList<NativeCall> calls;
    for (const QString &description : descriptions) {
        const QStringList parts = description.split(':');
        NativeCall call = makeCall(parts.value(0), parts.value(1));
        // value() gives an empty string for a missing part, so a description without flags means
        // not held and media ready. "c2:held:LW" gives locallyHeld true, remotelyHeld false and
        // holdMediaReady false, since W is the one flag that switches a field off.
        const QString flags = parts.value(2);
        call.locallyHeld = flags.contains('L');
        call.remotelyHeld = flags.contains('R');
        call.holdMediaReady = !flags.contains('W');
        calls << call;
    }
    return calls;
}

// These texts are compared in full with what the phone model shows, so a change of wording there
// has to be repeated here.
const QString kUnavailable = QString::fromUtf8("Aguarda a ligação do telefone ou termina a chamada atual.");
const QString kInvalid = QString::fromUtf8("Introduz um número válido.");
const QString kMicrophone =
    QString::fromUtf8("Ativa Velmora em Definições do Sistema → Privacidade e Segurança → Microfone.");

}  // namespace

// The tests drive the phone model over a PhoneRig whose driver writes each command to log as a
// line such as "end c1". A line put in failures makes that command fail with the given text, and a
// line put in holdBack keeps it suspended until release is called with the same line. All of these
// match on the exact text, so a typing error in a line shows up as a command that is not failed or
// held.
class TstPhoneCommands : public QObject {
    Q_OBJECT
private slots:
    // A "-" in the error column means that no message is shown. An empty startFailure means that
    // the driver accepts the start.
    void dial_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("registration");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<QString>("startFailure");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QString>("error");
        const QStringList none;
        // Spaces are stripped and a leading plus is kept, so the driver gets +351912345678. The
        // 201 and t1 around it come from the account that the rig configured, not from the dialled
        // text.
        QTest::newRow("spaces and plus") << " +351 912 345 678 " << "registered" << none << true << ""
                                         << QStringList{"start 201 +351912345678 t1"} << "-";
        QTest::newRow("service codes") << "*#21#" << "registered" << none << true << ""
                                       << QStringList{"start 201 *#21# t1"} << "-";
        QTest::newRow("31 digits after plus") << "+" + QString(31, '9') << "registered" << none << true << ""
                                              << QStringList{"start 201 +" + QString(31, '9') + " t1"} << "-";
        // The limit counts digits, not characters: a plus with 31 digits is 32 characters long and
        // passes in the row above, while 32 digits without a plus are refused.
        QTest::newRow("32 digits") << QString(32, '9') << "registered" << none << true << "" << none << kInvalid;
        QTest::newRow("nothing dialable") << " abc " << "registered" << none << true << "" << none << kInvalid;
        QTest::newRow("plus alone") << "+" << "registered" << none << true << "" << none << kInvalid;
        // A plus is accepted in first place only, and the row above shows that it is not enough by
        // itself. The refusal comes before the driver is called, so nothing is logged.
        QTest::newRow("plus inside") << "12+3" << "registered" << none << true << "" << none << kInvalid;
        QTest::newRow("not registered") << "202" << "registering" << none << true << "" << none << kUnavailable;
        QTest::newRow("a call exists") << "202" << "registered" << QStringList{"c1:ringing"} << true << "" << none
                                       << kUnavailable;
        // The number and the state are fine here, so the microphone is the one reason left to
        // refuse; it too is checked before the start is sent.
        QTest::newRow("microphone refused") << "202" << "registered" << none << false << "" << none << kMicrophone;
        // Unlike the refusals above, this start does reach the driver, so the line is logged and
        // the driver's own text is what the user sees.
        QTest::newRow("start fails") << "202" << "registered" << none << true << "Não deu."
                                     << QStringList{"start 201 202 t1"} << "Não deu.";
    }
    void dial()
    {
        QFETCH(QString, number);
        QFETCH(QString, registration);
        QFETCH(QStringList, calls);
        QFETCH(bool, microphone);
        QFETCH(QString, startFailure);
        QFETCH(QStringList, sent);
        QFETCH(QString, error);
        PhoneRig rig;
        rig.configure();
        rig.driver->registrationState = registration;
        rig.driver->callList = callsFrom(calls);
        // The lines above change the driver directly; refresh brings the registration and the
        // calls into the model before dial looks at them.
        rig.phone->refresh();
        // Collapsed on purpose, so that the check after the dial can tell that a successful one
        // opens the panel and a failed one leaves it shut.
        rig.phone->setExpanded(false);
        rig.microphoneGranted = microphone;
        // The key is the whole log line, so a row with a startFailure has to dial 202; with
        // another number the failure would not be met.
        if (!startFailure.isEmpty())
            rig.driver->failures["start 201 202 t1"] = startFailure;
        finish(rig.phone->dial(number));
        QCOMPARE(rig.driver->log, sent);
        QCOMPARE(rig.error(), error);
        QCOMPARE(rig.phone->expanded(), error == "-");
        // The guard has to be given back on every way out, refusals and a failed start included,
        // or later commands would be dropped.
        QVERIFY(!rig.phone->busy());
    }

    void endTwiceSendsOneEnd()
    {
        PhoneRig rig;
        rig.configure();
        rig.driver->callList = callsFrom({"c1:active"});
        rig.phone->refresh();
        // Keeps the first end suspended in the driver, so the next two commands arrive while c1 is
        // still being ended. Without it the first end could be over before the second is made.
        rig.driver->holdBack << "end c1";
        auto first = rig.phone->perform(CallCommand::end("c1"));
        // No event loop runs between perform and this check, so the call has to be marked before
        // perform first suspends.
        QVERIFY(rig.phone->endingCalls().contains("c1"));
        finish(rig.phone->perform(CallCommand::end("c1")));
        // muting a call being ended does nothing
        finish(rig.phone->perform(CallCommand::mute("c1", true)));
        QCOMPARE(rig.driver->log, QStringList{"end c1"});
        // An end in flight is tracked in endingCalls and does not take the busy guard, so it
        // cannot block the other commands.
        QVERIFY(!rig.phone->busy());
        QVERIFY(rig.driver->release("end c1"));
        finish(std::move(first));
        QVERIFY(rig.phone->endingCalls().isEmpty());
        QVERIFY(rig.phone->calls().isEmpty());
        QCOMPARE(rig.driver->log, QStringList{"end c1"});
    }

    void muteIsDeduplicatedAndBypassesTheGuard()
    {
        PhoneRig rig;
        rig.configure();
        rig.driver->callList = callsFrom({"c1:active"});
        rig.phone->refresh();
        // Two commands are kept in flight at once: the tone holds the busy guard, and the mute has
        // to get past it.
        rig.driver->holdBack << "dtmf c1 5" << "mute c1 on";
        auto guardedCommand = rig.phone->send(CallCommand::dtmf("c1", "5"));
        QVERIFY(rig.phone->busy());
        auto mute = rig.phone->perform(CallCommand::mute("c1", true));
        // The first mute of c1 is still held back, so this one must finish by itself without
        // waiting for it. The log at the end holds a single mute line.
        finish(rig.phone->perform(CallCommand::mute("c1", true)));
        QCOMPARE(rig.phone->mutingCalls(), QSet<QString>{"c1"});
        QVERIFY(rig.driver->release("mute c1 on"));
        finish(std::move(mute));
        QVERIFY(rig.phone->mutingCalls().isEmpty());
        QVERIFY(rig.phone->calls()[0].muted);
        // The tone is still running: the end of the mute must not clear a guard that it never
        // took.
        QVERIFY(rig.phone->busy());
        QVERIFY(rig.driver->release("dtmf c1 5"));
        finish(std::move(guardedCommand));
        QCOMPARE(rig.driver->log, (QStringList{"dtmf c1 5", "mute c1 on"}));
    }

    void guardedCommandsWhileBusyAreDropped()
    {
        PhoneRig rig;
        rig.configure();
        rig.driver->callList = callsFrom({"c1:active"});
        rig.phone->refresh();
        rig.driver->holdBack << "dtmf c1 1";
        auto running = rig.phone->perform(CallCommand::dtmf("c1", "1"));
        // The first tone holds the guard until its release, so these four must return at once. If
        // one of them waited for the guard instead, finish would be stuck, because the release
        // comes later.
        finish(rig.phone->perform(CallCommand::dtmf("c1", "2")));
        finish(rig.phone->perform(CallCommand::hold("c1", true)));
        finish(rig.phone->resume("c1"));
        finish(rig.phone->dial("202"));
        QCOMPARE(rig.driver->log, QStringList{"dtmf c1 1"});
        // Dropping is silent. The dial would otherwise be refused with kUnavailable, as a call
        // exists, so the missing error also shows that the busy check comes before the checks on
        // registration and calls.
        QVERIFY(!rig.phone->error());
        rig.driver->release("dtmf c1 1");
        finish(std::move(running));
        QVERIFY(!rig.phone->busy());
    }

    void failureTexts_data()
    {
        QTest::addColumn<bool>("notificationFirst");
        QTest::addColumn<QString>("error");
        QTest::newRow("own description") << false << "O comando falhou.";
        QTest::newRow("a more precise message is kept")
            << true << QString::fromUtf8("Não foi possível mudar a saída de áudio. Tenta novamente.");
    }
    // The hold is kept in flight so that a change notification can arrive between its start and
    // its failure. The message then comes from whichever spoke first: the notification's text
    // survives the failure of the hold, and without a notification the text of the failure itself
    // is shown.
    void failureTexts()
    {
        QFETCH(bool, notificationFirst);
        QFETCH(QString, error);
        PhoneRig rig;
        rig.configure();
        rig.driver->callList = callsFrom({"c1:active"});
        rig.phone->refresh();
        rig.driver->holdBack << "hold c1 on";
        rig.driver->failures["hold c1 on"] = "O comando falhou.";
        auto running = rig.phone->perform(CallCommand::hold("c1", true));
        // This has to come after perform, because a guarded command clears the old message when it
        // starts, and before release, because the failure arrives with it.
        if (notificationFirst)
            rig.callChanged("c1", "active", "audio-route-failed");
        rig.driver->release("hold c1 on");
        finish(std::move(running));
        QCOMPARE(rig.error(), error);
        // an end's failure replaces whatever was shown
        rig.driver->failures["end c1"] = "Fim falhou.";
        finish(rig.phone->perform(CallCommand::end("c1")));
        QCOMPARE(rig.error(), QStringLiteral("Fim falhou."));
        // the next guarded command starts with a clear message
        finish(rig.phone->send(CallCommand::dtmf("c1", "9")));
        QVERIFY(!rig.phone->error());
    }

    void answerAsksForTheMicrophone_data()
    {
        QTest::addColumn<bool>("granted");
        QTest::newRow("granted") << true;
        QTest::newRow("refused") << false;
    }
    void answerAsksForTheMicrophone()
    {
        QFETCH(bool, granted);
        PhoneRig rig;
        rig.configure();
        rig.driver->callList = callsFrom({"c1:incoming"});
        rig.phone->refresh();
        rig.microphoneGranted = granted;
        finish(rig.phone->perform(CallCommand::answer("c1")));
        // Permission is asked for before the driver is called: a refusal leaves the log empty, so
        // the call goes on ringing unanswered.
        QCOMPARE(rig.driver->log, granted ? QStringList{"answer c1"} : QStringList{});
        QCOMPARE(rig.error(), granted ? QStringLiteral("-") : kMicrophone);
        // the microphone alone
        const auto ask = [](NativePhone *phone) -> QCoro::Task<QString> {
            // The exception is turned into text inside the coroutine, so both outcomes can be
            // compared as one string. The phone comes in as a parameter, which the coroutine frame
            // keeps, while a capture would live in the closure.
            try {
                co_await phone->microphone();
            } catch (const api::APIError &e) {
                co_return e.localizedDescription();
            }
            co_return QStringLiteral("granted");
        };
        QCOMPARE(QCoro::waitFor(ask(rig.phone.get())), granted ? QStringLiteral("granted") : kMicrophone);
    }

    void resume_data()
    {
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("failing");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QString>("error");
        const QStringList none;
        const QString gone = QString::fromUtf8("Esta chamada já não está disponível.");
        // The target is looked up first by id; a call that exists but is neither held nor active,
        // as in the next row, gets the same text.
        QTest::newRow("gone") << QStringList{"c1:active"} << "c2" << none << none << gone;
        QTest::newRow("not held or active") << QStringList{"c2:ringing"} << "c2" << none << none << gone;
        // W on the target itself gives the text about resuming; W on another call, further down,
        // gives the one about switching calls. Both refuse before a command is sent.
        QTest::newRow("media changing") << QStringList{"c2:held:LW"} << "c2" << none << none
                                        << QString::fromUtf8("Espera que a alteração de áudio termine antes de "
                                                             "retomar a chamada.");
        // With R alone there is no hold of ours to lift, so nothing is sent. With LR, as in a
        // later row, our own hold can still be lifted and the command goes out.
        QTest::newRow("held by the other side only")
            << QStringList{"c2:held:R"} << "c2" << none << none
            << QString::fromUtf8("A outra pessoa colocou esta chamada em espera. Só ela a pode retomar.");
        // Nothing to do counts as success: no command and no message, although another call is
        // held.
        QTest::newRow("already active") << QStringList{"c1:held:L", "c2:active"} << "c2" << none << none << "-";
        QTest::newRow("another call's media changing")
            << QStringList{"c1:active:W", "c2:held:L"} << "c2" << none << none
            << QString::fromUtf8("Espera que a alteração de áudio termine antes de trocar de chamada.");
        // c1 is active, so it is held first; only then is c2 taken off hold, so the two are not
        // active together. c3 is merely ringing and gets no command.
        QTest::newRow("holds the active call first")
            << QStringList{"c1:active", "c2:held:L", "c3:ringing"} << "c2" << none
            << QStringList{"hold c1 on", "hold c2 off"} << "-";
        QTest::newRow("others already held") << QStringList{"c1:held:L", "c2:held:LR"} << "c2" << none
                                             << QStringList{"hold c2 off"} << "-";
        // The failed hold of c1 stops the sequence: neither c3 nor the target gets a command, so
        // c2 stays held instead of becoming active beside c1.
        QTest::newRow("hold of the other fails") << QStringList{"c1:active", "c3:held:R", "c2:held:L"} << "c2"
                                                 << QStringList{"hold c1 on"} << QStringList{"hold c1 on"}
                                                 << "Recusado.";
        QTest::newRow("resume fails") << QStringList{"c2:held:L"} << "c2" << QStringList{"hold c2 off"}
                                      << QStringList{"hold c2 off"} << "Recusado.";
    }
    void resume()
    {
        QFETCH(QStringList, calls);
        QFETCH(QString, target);
        QFETCH(QStringList, failing);
        QFETCH(QStringList, sent);
        QFETCH(QString, error);
        PhoneRig rig;
        rig.configure();
        rig.driver->callList = callsFrom(calls);
        rig.phone->refresh();
        for (const QString &line : failing)
            rig.driver->failures[line] = "Recusado.";
        finish(rig.phone->resume(target));
        QCOMPARE(rig.driver->log, sent);
        QCOMPARE(rig.error(), error);
        QVERIFY(!rig.phone->busy());
    }
};

QTEST_GUILESS_MAIN(TstPhoneCommands)
#include "tst_phone_commands.moc"
