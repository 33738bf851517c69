// Finding the application's resources: a folder of the test's, and the build tree's data
// folder, which holds the configured SIP trust store.
#include "telephony/resource_bundle.h"

#include "support/temp_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace velmora;
using namespace velmora::telephony;

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class TstResourceBundle : public QObject {
    Q_OBJECT
private slots:
    void firstFolderWithTheFileWins()
    {
        const QString first = test::makeTempDir("bundle-a");
        const QString second = test::makeTempDir("bundle-b");
        const QString missing = first + "/missing";
        QVERIFY(QDir(first).mkdir("VelmoraSipTrust.pem"));  // a folder of that name is no resource
        writeFile(second + "/VelmoraSipTrust.pem", "second");
        const ResourceBundle bundle({missing, first, second});
        QCOMPARE(bundle.path("VelmoraSipTrust", "pem"), std::optional<QString>(second + "/VelmoraSipTrust.pem"));
        QCOMPARE(bundle.path("VelmoraSipTrust", "crt"), std::nullopt);
        QCOMPARE(ResourceBundle({missing}).path("VelmoraSipTrust", "pem"), std::nullopt);
    }

    // A test runs from the build tree, so the main bundle finds the build's copy of the
    // configured CA bundle.
    void buildTreeHoldsTheConfiguredTrustStore()
    {
        const QString source = qEnvironmentVariable("VELMORA_SIP_TRUST_SOURCE");
        if (!QFile::exists(source))
            QSKIP("the configured CA bundle does not exist on this machine");
        const ResourceBundle bundle = ResourceBundle::main();
        QCOMPARE(bundle.folders().first(),
                 QDir::cleanPath(QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath() + "/../share/velmora"));
        const std::optional<QString> path = bundle.path("VelmoraSipTrust", "pem");
        QVERIFY2(path, qPrintable(bundle.folders().join(", ")));
        QVERIFY(path->endsWith("/share/velmora/VelmoraSipTrust.pem"));
        QCOMPARE(readFile(*path), readFile(source));
    }
};

QTEST_GUILESS_MAIN(TstResourceBundle)
#include "tst_resource_bundle.moc"
