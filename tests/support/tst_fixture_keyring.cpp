/*
 * Checks the keyring fixture through its secret-tool calls: in unlocked mode a secret can be
 * stored, looked up and cleared, and with no secret service a lookup fails. Each test starts its
 * own fixture.
 */
#include "support/keyring_fixture.h"

#include <QTest>

using namespace velmora::test;

class TstFixtureKeyring : public QObject {
    Q_OBJECT
private slots:
    void storesReadsAndDeletesASecret()
    {
        KeyringFixture keyring;
        QString error;
        QVERIFY2(keyring.start(KeyringFixture::Mode::Unlocked, &error), qPrintable(error));
        // Attribute and value pairs; store, lookup and clear must be given the same ones to reach
        // the same item.
        const QStringList attrs{"service", "velmora.test.fixture", "account", "probe"};
        QCOMPARE(keyring.secretTool(QStringList{"store", "--label=fixture"} + attrs, nullptr, "value-1"), 0);
        QByteArray value;
        QCOMPARE(keyring.secretTool(QStringList{"lookup"} + attrs, &value), 0);
        QCOMPARE(value, QByteArray("value-1"));
        QCOMPARE(keyring.secretTool(QStringList{"clear"} + attrs), 0);
        // A nonzero exit is how lookup reports that nothing was found.
        QVERIFY(keyring.secretTool(QStringList{"lookup"} + attrs, &value) != 0);
    }

    void withoutSecretServiceNothingAnswers()
    {
        KeyringFixture keyring;
        QString error;
        QVERIFY2(keyring.start(KeyringFixture::Mode::NoSecretService, &error), qPrintable(error));
        QByteArray out;
        QVERIFY(keyring.secretTool({"lookup", "service", "velmora.test.fixture"}, &out) != 0);
    }
};

QTEST_GUILESS_MAIN(TstFixtureKeyring)
#include "tst_fixture_keyring.moc"
