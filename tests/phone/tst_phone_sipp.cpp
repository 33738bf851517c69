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

class TstPhoneSipp : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { telephony::test::isolateTestFolders(); }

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
        auto uas = velmora::test::startOneCallUas("uas_answers_late.xml", &number);
        QVERIFY(uas);
        QCoro::waitFor(stack.phone->dial(number));
        QVERIFY2(!stack.phone->error(), qPrintable(*stack.phone->error()));
        QVERIFY(stack.phone->expanded());
        const QString id = stack.callTo(number);
        QVERIFY(!id.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(stack.call(id) && stack.call(id)->state == "active", 10000);
        QVERIFY2(stack.statuses.indexOf(id + " A ligar…") >= 0 &&
                     stack.statuses.indexOf(id + " A ligar…") < stack.statuses.indexOf(id + " A chamar…") &&
                     stack.statuses.indexOf(id + " A chamar…") < stack.statuses.indexOf(id + " Em chamada"),
                 qPrintable(stack.statuses.join('\n')));

        auto first = stack.phone->perform(CallCommand::end(id));
        auto second = stack.phone->perform(CallCommand::end(id));
        QCoro::waitFor(std::move(second));
        QCoro::waitFor(std::move(first));
        QTRY_VERIFY_WITH_TIMEOUT(stack.phone->calls().isEmpty(), 10000);
        QTest::qWait(300);
        QCOMPARE(stack.trace.sent("BYE").size(), 1);
        QVERIFY(!stack.phone->error());
        QVERIFY(!stack.phone->expanded());
        const SippResult r = uas->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(velmora::test::sippFailure(r)));
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstPhoneSipp)
#include "tst_phone_sipp.moc"
