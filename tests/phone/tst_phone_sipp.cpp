// The phone model through the whole call stack: kamailio, sipp peers, the real engine and a
// private sound server.
#include "support/private_network.h"
#include "../telephony/sipp_uas.h"
#include "phone_stack.h"

#include <QTest>

using namespace velmora;
using namespace velmora::phone;
using namespace velmora::phone::test;
using velmora::test::SippResult;


namespace {

QString tagOf(const QString &headerValue)
{
    // Takes what follows the first ";tag=" up to the next semicolon: "<sip:a@b>;tag=x1;p=q" gives
    // x1. A header without a tag gives an empty string.
    return headerValue.section(";tag=", 1).section(';', 0, 0);
}

// A sipp UAC through kamailio to alice.
std::unique_ptr<velmora::test::SippRunner> callAlice(PhoneStack &stack, const QString &scenario, const QStringList &keys)
{
    // The first argument is kamailio's address, so the call takes the same way as one from
    // outside, and -s puts alice into the request. With -m 1 sipp exits after one call, which lets
    // wait() return its result.
    QStringList args{QStringLiteral("127.0.0.1:%1").arg(stack.kamailio.udpPort()), "-i", "127.0.0.1", "-p",
                     QString::number(velmora::test::freeSippPort(1)), "-mi", "127.0.0.1", "-mp",
                     QString::number(velmora::test::freeSippPort(4)), "-s", "alice", "-m", "1"};
    // keys is a flat list of names and values, so {"from_user", "300"} becomes -key from_user 300.
    // The bound leaves out a last name that has no value.
    for (int i = 0; i + 1 < keys.size(); i += 2)
        args << "-key" << keys[i] << keys[i + 1];
    auto runner = std::make_unique<velmora::test::SippRunner>();
    if (!runner->start(scenario, args, 30000))
        return nullptr;
    return runner;
}

// A sipp UAS for one call that kamailio reaches as "77PPPPP", with scenario keys.
std::unique_ptr<velmora::test::SippRunner> startUas(const QString &scenario, const QStringList &keys, QString *number)
{
    // The port is picked here because it also forms the number to dial: 25060 gives "7725060".
    const quint16 port = velmora::test::freeSippPort(1);
    QStringList args{"-i", "127.0.0.1", "-p", QString::number(port), "-mi", "127.0.0.1", "-mp",
                     QString::number(velmora::test::freeSippPort(4)), "-m", "1"};
    for (int i = 0; i + 1 < keys.size(); i += 2)
        args << "-key" << keys[i] << keys[i + 1];
    auto runner = std::make_unique<velmora::test::SippRunner>();
    // A started process need not be listening yet. Waiting for the port to be bound keeps the
    // caller from dialling a peer that is not there. On failure the result is null and number
    // stays as it was.
    if (!runner->start(scenario, args, 30000) ||
        !velmora::test::waitUntil([&] { return velmora::test::udpBound(port); }, 5000))
        return nullptr;
    *number = QStringLiteral("77%1").arg(port);
    return runner;
}

// The stack started and alice registered through the phone; empty, or what failed.
QString readyStack(PhoneStack &stack)
{
    QString error;
    // configure runs only if start succeeded. An empty result means success, so a failure that
    // left no text is given one here; otherwise the caller would take it for a ready stack.
    if (!stack.start(&error) || !stack.configure(&error))
        return error.isEmpty() ? QStringLiteral("the stack did not start") : error;
    return {};
}

// Ends the consultation call, then the original.
void endBoth(PhoneStack &stack, const QString &call, const QString &original)
{
    // Each end is awaited before the next begins, so the two commands do not overlap.
    QCoro::waitFor(stack.phone->perform(CallCommand::end(call)));
    QCoro::waitFor(stack.phone->perform(CallCommand::end(original)));
}

// Alice in a call with `first`, then consulting `second` (both answered); false with a reason.
bool consult(PhoneStack &stack, const QString &first, const QString &second, QString *original, QString *call,
             QString *why)
{
    // The ids are stored as soon as they are known, so after a false result original may be set
    // while call is not; only why is meant to be read then.
    QCoro::waitFor(stack.phone->dial(first));
    *original = stack.callTo(first);
    // The call is looked up again at each poll and tested for null, since it can leave the list
    // while this waits, for instance when the peer refuses it.
    if (original->isEmpty() ||
        !QTest::qWaitFor([&] { return stack.call(*original) && stack.call(*original)->state == "active"; }, 10000)) {
        *why = "the first call did not connect";
        return false;
    }
    // The second number is entered as the extension of a directory user before the consultation
    // starts, so it is a known transfer target by then. The list is handed over under the phone's
    // own tenant.
    api::DirectoryUser target;
    target.id = 7;
    target.name = QStringLiteral("Bruno");
    target.extensions = {{second, std::nullopt}};
    stack.phone->updateTransferTargets({target}, stack.phone->tenant());
    QCoro::waitFor(stack.phone->startConsultation(second));
    // startConsultation reports a failure through the model's error and not by its return, so the
    // presence of a consultation is what tells success.
    if (!stack.phone->consultation()) {
        *why = "no consultation: " + stack.phone->error().value_or("-");
        return false;
    }
    *call = stack.phone->consultation()->call;
    // The consultation exists from the moment it is dialled; the transfer becomes possible only
    // later, once the second peer has answered. Both ids are set by then.
    if (!QTest::qWaitFor([&] { return stack.phone->canCompleteTransfer(); }, 10000)) {
        *why = "the consultation did not connect";
        return false;
    }
    return true;
}

}  // namespace

// The sipp peers are processes of their own, so states that depend on them are polled with a
// timeout instead of being read once. The exception is the check right after resume, which has to
// return with the media already in place.
class TstPhoneSipp : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { telephony::test::isolateTestFolders(); }
    // A phone model's waits that its end cancelled finish within one of their 100 ms steps.
    void cleanupTestCase() { QTest::qWait(250); }

    // configure, dial, the statuses of an outgoing call, and two ends sending one BYE.
    void dialsAndEndsOnce()
    {
        PhoneStack stack;
        QString error;
        QVERIFY2(stack.start(&error), qPrintable(error));
        QCOMPARE(stack.phone->registrationText(), QStringLiteral("Telefone desligado"));
        QVERIFY2(stack.configure(&error), qPrintable(error));
        QCOMPARE(stack.phone->registrationText(), QStringLiteral("Telefone ligado"));
        QVERIFY(stack.phone->canDial());

        QString number;
        // The scenario has to ring before it answers, because the status check below needs "A
        // chamar…" to appear between the other two texts.
        auto uas = velmora::test::startOneCallUas("uas_answers_late.xml", &number);
        QVERIFY(uas);
        QCoro::waitFor(stack.phone->dial(number));
        QVERIFY2(!stack.phone->error(), qPrintable(stack.phone->error().value_or("-")));
        QVERIFY(stack.phone->expanded());
        const QString id = stack.callTo(number);
        QVERIFY(!id.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(stack.call(id) && stack.call(id)->state == "active", 10000);
        // indexOf gives -1 for a missing entry. The first condition is therefore needed: without
        // "A ligar…" the positions -1, 0, 1 would still be in rising order. With it, the two
        // comparisons also prove that the other two texts are present.
        QVERIFY2(stack.statuses.indexOf(id + " A ligar…") >= 0 &&
                     stack.statuses.indexOf(id + " A ligar…") < stack.statuses.indexOf(id + " A chamar…") &&
                     stack.statuses.indexOf(id + " A chamar…") < stack.statuses.indexOf(id + " Em chamada"),
                 qPrintable(stack.statuses.join('\n')));

        // Both ends are started before either is awaited, so that the second meets the first still
        // under way. Awaiting them one by one would test an end of a call that is already gone.
        auto first = stack.phone->perform(CallCommand::end(id));
        auto second = stack.phone->perform(CallCommand::end(id));
        QCoro::waitFor(std::move(second));
        QCoro::waitFor(std::move(first));
        QTRY_VERIFY_WITH_TIMEOUT(stack.phone->calls().isEmpty(), 10000);
        // The list can be empty before a second BYE would be sent; this pause lets a late one
        // reach the trace, so the count of 1 means something.
        QTest::qWait(300);
        QCOMPARE(stack.trace.sent("BYE").size(), 1);
        QVERIFY(!stack.phone->error());
        QVERIFY(!stack.phone->expanded());
        // sipp exits with 0 only if its scenario ran through, so this checks the call from the
        // other end too.
        const SippResult r = uas->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(velmora::test::sippFailure(r)));
    }

    // An unannounced INVITE shows as a received call; answering it connects it.
    void incomingCallIsAnswered()
    {
        PhoneStack stack;
        const QString failure = readyStack(stack);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // The keys fill placeholders in the scenario: hdrs adds a whole header line and from_user
        // sets the caller.
        auto uac = callAlice(stack, "uac_linked.xml", {"hdrs", "X-Velmora-Linked-ID: phone-linked-1", "from_user", "300"});
        QVERIFY(uac);
        QTRY_VERIFY_WITH_TIMEOUT(!stack.phone->calls().isEmpty(), 10000);
        // A copy, not a reference: the model's list changes while the call is answered and ended.
        // The id stays valid, and stack.call looks up the current state by it.
        const NativeCall incoming = stack.phone->calls().first();
        QCOMPARE(incoming.direction, QStringLiteral("incoming"));
        QVERIFY2(stack.statuses.contains(incoming.id + " Chamada recebida"), qPrintable(stack.statuses.join('\n')));
        QVERIFY(stack.phone->expanded());
        QCoro::waitFor(stack.phone->perform(CallCommand::answer(incoming.id)));
        QVERIFY2(!stack.phone->error(), qPrintable(stack.phone->error().value_or("-")));
        QTRY_VERIFY_WITH_TIMEOUT(stack.call(incoming.id) && stack.call(incoming.id)->state == "active", 10000);
        QCoro::waitFor(stack.phone->perform(CallCommand::end(incoming.id)));
        QTRY_VERIFY_WITH_TIMEOUT(stack.phone->calls().isEmpty(), 10000);
        const SippResult r = uac->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(velmora::test::sippFailure(r)));
        // This line is logged by the caller's scenario, so the answer is confirmed by the far side
        // and not just by the phone's own state.
        QCOMPARE(velmora::test::sippLog(r, "ANSWERED"), QStringList{"ANSWERED"});
    }

    // With two calls, resuming the held one holds the other first; resume returns with media.
    void resumeHoldsTheOtherFirst()
    {
        PhoneStack stack;
        const QString failure = readyStack(stack);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QString first, second;
        auto peerA = velmora::test::startOneCallUas("uas_answer.xml", &first);
        auto peerB = velmora::test::startOneCallUas("uas_answer.xml", &second);
        QVERIFY(peerA && peerB);
        QString original, call, why;
        if (!consult(stack, first, second, &original, &call, &why))
            QFAIL(qPrintable(why));
        // The phone's call ids are not the SIP Call-IDs; these two are needed to tell in the trace
        // which dialog a message belongs to.
        const QString sipA = sipCallIdOf(stack.trace, original);
        const QString sipB = sipCallIdOf(stack.trace, call);
        // Setting up the two calls has already put INVITEs in the trace. Remembering their number
        // lets mid() cut them off: with 3 before, the list below starts at the fourth.
        const int invitesBefore = int(stack.trace.sent("INVITE").size());
        QCoro::waitFor(stack.phone->resume(original));
        QVERIFY2(!stack.phone->error(), qPrintable(stack.phone->error().value_or("-")));
        // back from resume only with the media ready
        QCOMPARE(stack.call(original)->state, QStringLiteral("active"));
        QVERIFY(stack.call(original)->holdMediaReady);
        QVERIFY(stack.call(call)->locallyHeld);
        const QStringList reinvites = stack.trace.sent("INVITE").mid(invitesBefore);
        QVERIFY2(reinvites.size() >= 2, qPrintable(reinvites.join("\n----\n")));
        // The consultation's dialog has to come first, as that is the call being put on hold,
        // followed by the original being resumed. The other order would leave both calls active
        // for a moment.
        QCOMPARE(velmora::test::sipHeader(reinvites[0], "Call-ID"), sipB);
        QCOMPARE(velmora::test::sipHeader(reinvites[1], "Call-ID"), sipA);
        endBoth(stack, call, original);
        QTRY_VERIFY_WITH_TIMEOUT(stack.phone->calls().isEmpty(), 10000);
    }

    // The attended transfer: REFER in the original's dialog naming the consultation's dialog.
    void transferIsConfirmedByTheCallsEnding()
    {
        PhoneStack stack;
        const QString failure = readyStack(stack);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QString first, second;
        // frag is the status that this peer reports about the transfer; the refusal test below
        // uses the same scenario with "603 Declined".
        auto transferee = startUas("uas_refer.xml", {"frag", "200 OK"}, &first);
        auto target = startUas(QStringLiteral(PHONE_TEST_DATA "/uas_answers_hangs_up_later.xml"), {}, &second);
        QVERIFY(transferee && target);
        QString original, call, why;
        if (!consult(stack, first, second, &original, &call, &why))
            QFAIL(qPrintable(why));
        // No end is sent after this. The calls have to disappear as a result of the transfer, and
        // the empty list further down is the confirmation.
        QCoro::waitFor(stack.phone->completeTransfer());
        QVERIFY2(!stack.phone->error(), qPrintable(stack.phone->error().value_or("-")));
        QTRY_VERIFY_WITH_TIMEOUT(!stack.trace.sent("REFER").isEmpty(), 5000);
        const QString refer = stack.trace.sent("REFER").first();
        QCOMPARE(velmora::test::sipHeader(refer, "Call-ID"), sipCallIdOf(stack.trace, original));
        const QString sipB = sipCallIdOf(stack.trace, call);
        // Alice placed the consultation call, so the first message sent in it is her INVITE, whose
        // From carries our tag.
        const QString ourTag = tagOf(velmora::test::sipHeader(stack.trace.sentInCall(sipB).value(0), "From"));
        QString theirTag;
        for (const QString &m : stack.trace.receivedInCall(sipB)) {
            // The peer's tag is in the To header of its answer. The CSeq test leaves out 200
            // responses to other methods; a repeated answer carries the same tag, so overwriting
            // does no harm.
            if (m.startsWith("SIP/2.0 200 ") && velmora::test::sipHeader(m, "CSeq").endsWith(" INVITE"))
                theirTag = tagOf(velmora::test::sipHeader(m, "To"));
        }
        // Replaces travels inside the Refer-To URI, so reserved characters are escaped: "@"
        // becomes %40, ";" becomes %3B and "=" becomes %3D. The Call-ID a1@h is therefore looked
        // for as Replaces=a1%40h%3Bto-tag%3D and so on. The to-tag is the peer's and the from-tag
        // ours, as seen by the target that gets the replacing call.
        QString escaped = sipB;
        escaped.replace("@", "%40");
        QVERIFY2(velmora::test::sipHeader(refer, "Refer-To")
                     .contains("Replaces=" + escaped + "%3Bto-tag%3D" + theirTag + "%3Bfrom-tag%3D" + ourTag),
                 qPrintable(refer));
        QTRY_VERIFY_WITH_TIMEOUT(stack.phone->calls().isEmpty(), 15000);
        QVERIFY(!stack.phone->consultation());
        QVERIFY2(!stack.phone->error(), qPrintable(stack.phone->error().value_or("-")));
        QCOMPARE(transferee->wait().exitCode, 0);
        QCOMPARE(target->wait().exitCode, 0);
    }

    // A refusal in the NOTIFY: the message, the original held, the consultation active.
    void refusedTransferKeepsBothCalls()
    {
        PhoneStack stack;
        const QString failure = readyStack(stack);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QString first, second;
        auto transferee = startUas("uas_refer.xml", {"frag", "603 Declined"}, &first);
        QVERIFY(transferee);
        auto target = velmora::test::startOneCallUas("uas_answer.xml", &second);
        QVERIFY(target);
        QString original, call, why;
        if (!consult(stack, first, second, &original, &call, &why))
            QFAIL(qPrintable(why));
        QCoro::waitFor(stack.phone->completeTransfer());
        const QString refused = QString::fromUtf8("A central recusou a transferência. As duas chamadas foram mantidas "
                                                  "para poderes tentar novamente ou cancelar.");
        // The refusal comes from the network, so its message is polled for; busy is polled
        // separately, because it need not change at the same moment.
        QTRY_COMPARE_WITH_TIMEOUT(stack.phone->error().value_or("-"), refused, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!stack.phone->busy(), 10000);
        // submitted has to be false again, or the consultation would still count as being
        // transferred and the retry that the message offers would not be possible.
        QVERIFY(stack.phone->consultation() && !stack.phone->consultation()->submitted);
        QVERIFY(stack.call(original)->locallyHeld);
        QCOMPARE(stack.call(call)->state, QStringLiteral("active"));
        QVERIFY(stack.phone->canCompleteTransfer());
        endBoth(stack, call, original);
        QTRY_VERIFY_WITH_TIMEOUT(stack.phone->calls().isEmpty(), 10000);
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstPhoneSipp)
#include "tst_phone_sipp.moc"
