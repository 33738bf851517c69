// The demo tenant's history as the program reads it: about thirty calls, each labelled with
// its outcome, of every kind a newcomer should see.
#include "api/models/history.h"
#include "support/demo_tenant.h"

#include <QSet>
#include <QTest>

using namespace velmora;

class TstDemoTenant : public QObject {
    Q_OBJECT

private slots:
    void everyCallHasItsOutcome()
    {
        const api::HistoryResponse history = api::HistoryResponse::fromJson(test::demo::historyJson());
        QVERIFY(history.recents.size() >= 25);
        QSet<QString> labels;
        bool outgoing = false, missed = false, withheld = false;
        for (const api::CallHistoryItem &item : history.recents) {
            const QString label = item.outcomeLabel();
            QVERIFY2(label != QStringLiteral("Sem resultado disponível"), qPrintable(item.id));
            QCOMPARE(label == QStringLiteral("Não atendida"), item.isMissed());
            labels.insert(label);
            outgoing |= item.direction == QLatin1String("out");
            missed |= item.isMissed();
            withheld |= item.number.isEmpty();
        }
        QCOMPARE(labels, (QSet<QString>{QStringLiteral("Atendida"), QStringLiteral("Não atendida")}));
        QVERIFY(outgoing && missed && withheld);
    }
};

QTEST_GUILESS_MAIN(TstDemoTenant)
#include "tst_demo_tenant.moc"
