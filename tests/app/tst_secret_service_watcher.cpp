// The protected-data event's source: the Secret Service's default collection becoming usable,
// against gnome-keyring on a session bus of the test's own.
#include "app/secret_service_watcher.h"

#include "support/keyring_fixture.h"
#include "support/temp_env.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmora;

class TstSecretServiceWatcher : public QObject {
    Q_OBJECT

    test::KeyringFixture keyring;

private slots:
    void initTestCase()
    {
        test::isolateDataHome();
        QString error;
        QVERIFY2(keyring.start(test::KeyringFixture::Mode::Unlocked, &error), qPrintable(error));
    }

    // Nothing is told for the state at start, nor for a lock; the service coming back with the
    // collection unlocked is told once each time.
    void toldWhenTheCollectionBecomesUsable()
    {
        app::SecretServiceWatcher watcher;
        QSignalSpy told(&watcher, &app::SecretServiceWatcher::protectedDataAvailable);
        QVERIFY(QTest::qWaitFor([&] { return watcher.available(); }, 5000));
        QTest::qWait(200);
        QCOMPARE(told.size(), 0);

        QString error;
        QVERIFY2(keyring.lockDefaultCollection(&error), qPrintable(error));
        QVERIFY(QTest::qWaitFor([&] { return !watcher.available(); }, 5000));
        QCOMPARE(told.size(), 0);

        keyring.stopKeyring();
        QTest::qWait(200);
        QVERIFY2(keyring.restartKeyring(&error), qPrintable(error));
        QVERIFY(told.wait(5000));
        QCOMPARE(told.size(), 1);
        QVERIFY(watcher.available());

        keyring.stopKeyring();
        QVERIFY(QTest::qWaitFor([&] { return !watcher.available(); }, 5000));
        QVERIFY2(keyring.restartKeyring(&error), qPrintable(error));
        QVERIFY(QTest::qWaitFor([&] { return told.size() == 2; }, 5000));
        QTest::qWait(300);
        QCOMPARE(told.size(), 2);
    }

    // Without any Secret Service nothing is usable and nothing is told.
    void noServiceIsNotUsable()
    {
        keyring.stopKeyring();
        app::SecretServiceWatcher watcher;
        QSignalSpy told(&watcher, &app::SecretServiceWatcher::protectedDataAvailable);
        QTest::qWait(300);
        QVERIFY(!watcher.available());
        QCOMPARE(told.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TstSecretServiceWatcher)
#include "tst_secret_service_watcher.moc"
