// The invalidated push purposes in user defaults: known purposes only, ascending, no repeats,
// the key removed when none is left.
#include "push/push_invalidation_store.h"

#include "platform/user_defaults.h"
#include "support/temp_env.h"

#include <QTest>

using namespace velmora;
using namespace velmora::push;

namespace {
// Taken from the store's own constant, so the values these tests write and read directly sit under
// the same key the store works on.
const QString kKey = QString::fromLatin1(VelmoraPushInvalidationStore::defaultKey);
}

// Every row follows the same path: write the raw list into the defaults, act through a store, then
// read the raw key back. This checks what is persisted, not just what the store reports.
class TstPushInvalidationStore : public QObject {
    Q_OBJECT

    std::unique_ptr<UserDefaults> defaults_;

private slots:
    void init()
    {
        // Qt Test calls init() before each data row, so a key left behind by one row can't reach
        // the next. Rows that expect the key to be absent depend on this.
        defaults_ = std::make_unique<UserDefaults>(test::makeTempDir("velmora-invalidation") + "/Velmora.conf");
    }

    void insertKeepsKnownPurposesSorted_data()
    {
        QTest::addColumn<QStringList>("stored");  // written beforehand; empty: key absent
        QTest::addColumn<QString>("inserted");
        QTest::addColumn<QStringList>("after");   // empty: key absent
        QTest::newRow("first") << QStringList{} << "voip" << QStringList{"voip"};
        QTest::newRow("twice") << QStringList{"voip"} << "voip" << QStringList{"voip"};
        QTest::newRow("unknown ignored") << QStringList{} << "push" << QStringList{};
        QTest::newRow("sorted") << QStringList{"voip"} << "notifications" << QStringList{"notifications", "voip"};
        QTest::newRow("unknown stored dropped") << QStringList{"alerts", "voip"} << "voip" << QStringList{"voip"};
    }

    void insertKeepsKnownPurposesSorted()
    {
        QFETCH(QStringList, stored);
        QFETCH(QString, inserted);
        QFETCH(QStringList, after);
        // An empty list means the key stays absent. Writing an empty list would create the key and
        // break the contains() checks below.
        if (!stored.isEmpty())
            defaults_->setValue(kKey, stored);
        VelmoraPushInvalidationStore store(*defaults_);
        store.insert(inserted);
        // Reached by "unknown ignored" alone: inserting "push" into nothing must not even create
        // the key. Comparing lists would miss that, since an absent key also reads as an empty
        // list.
        if (after.isEmpty() && stored.isEmpty()) {
            QVERIFY(!defaults_->contains(kKey));
            return;
        }
        QCOMPARE(defaults_->value(kKey).toStringList(), after);
    }

    void clear_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QStringList>("cleared");
        QTest::addColumn<QStringList>("after");  // empty: key removed
        QTest::newRow("only voip") << QStringList{"voip"} << QStringList{"voip"} << QStringList{};
        QTest::newRow("both") << QStringList{"notifications", "voip"} << QStringList{"voip"}
                              << QStringList{"notifications"};
        // "alerts" is not among the cleared purposes, yet it disappears: clearing "voip" from
        // alerts and notifications leaves just notifications, because the rewritten list holds
        // known purposes only.
        QTest::newRow("unknown goes too") << QStringList{"alerts", "notifications"} << QStringList{"voip"}
                                          << QStringList{"notifications"};
        QTest::newRow("nothing stored") << QStringList{} << QStringList{"voip"} << QStringList{};
    }

    void clear()
    {
        QFETCH(QStringList, stored);
        QFETCH(QStringList, cleared);
        QFETCH(QStringList, after);
        if (!stored.isEmpty())
            defaults_->setValue(kKey, stored);
        VelmoraPushInvalidationStore store(*defaults_);
        store.clear(QSet<QString>(cleared.begin(), cleared.end()));
        if (after.isEmpty())
            QVERIFY(!defaults_->contains(kKey));
        else
            QCOMPARE(defaults_->value(kKey).toStringList(), after);
        // The store's own view must agree with the raw key, and a removed key must read as an
        // empty list.
        QCOMPARE(store.purposes(), after);
    }
};

QTEST_GUILESS_MAIN(TstPushInvalidationStore)
#include "tst_push_invalidation_store.moc"
