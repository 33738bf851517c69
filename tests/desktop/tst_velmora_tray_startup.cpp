// The tray loader over its seams: the stops, a missing plug-in, the real one.
#include "desktop/velmora_tray_startup.h"
#include "platform/log.h"
#include "support/temp_env.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

using velmora::desktop::VelmoraTrayStartup;

namespace {

// What the loader did through its seams: how often the checker was started, and the lines it wrote
// to the log.
struct Run {
    int checkers = 0;
    QStringList logged;
};

// The two callbacks hold `run` by reference, so it must outlive every call made through the
// returned seams.
VelmoraTrayStartup::Seams seamsFor(Run &run, const QString &pluginPath)
{
    VelmoraTrayStartup::Seams seams;
    // An empty environment, not the process's own, so variables set around the test run cannot
    // trigger a stop.
    seams.environment = QProcessEnvironment();
    seams.arguments = {QStringLiteral("velmora")};
    seams.pluginPath = pluginPath;
    seams.startChecker = [&run] { ++run.checkers; };
    seams.writeLog = [&run](const QString &line) { run.logged.append(line); };
    return seams;
}

// The real library's path, taken from the environment; a null string when the variable is unset.
QString plugin()
{
    return qEnvironmentVariable("VELMORA_TRAY_PLUGIN");
}

}  // namespace

class TestVelmoraTrayStartup : public QObject {
    Q_OBJECT

private slots:
    void stopsLoadNothing_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("probe");
        QTest::newRow("a test runner") << "XCTestConfigurationFilePath" << QStringList() << false;
        QTest::newRow("an empty test runner variable") << "XCTestConfigurationFilePath=" << QStringList() << false;
        QTest::newRow("--ui-testing") << QString() << QStringList{"--ui-testing"} << false;
        QTest::newRow("the admission probe") << QString() << QStringList() << true;
    }

    void stopsLoadNothing()
    {
        QFETCH(QString, variable);
        QFETCH(QStringList, arguments);
        QFETCH(bool, probe);
        Run run;
        // The real plug-in's path, so a null result comes from the stop and not from a failed
        // load.
        VelmoraTrayStartup::Seams seams = seamsFor(run, plugin());
        // Rows with a null string add no variable, which leaves the argument or the probe flag as
        // the only cause of the stop.
        if (!variable.isEmpty())
            seams.environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
        seams.arguments += arguments;
        seams.admissionProbe = probe;
        QVERIFY(!VelmoraTrayStartup::start(seams));
        QVERIFY(!VelmoraTrayStartup::instance());
        // A stop is silent and comes before the checker, unlike a failed load, which starts the
        // checker once and logs one line.
        QCOMPARE(run.checkers, 0);
        QVERIFY(run.logged.isEmpty());
    }

    void noPlugin_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing") << velmora::test::makeTempDir(QStringLiteral("velmora-plugins")) + "/libvelmora-tray.so";
        const QString other = velmora::test::makeTempDir(QStringLiteral("velmora-plugins")) + "/libvelmora-tray.so";
        // Here the file exists but holds plain text, so loading fails on its content instead of
        // its absence.
        QFile file(other);
        if (file.open(QIODevice::WriteOnly))
            file.write("not a library\n");
        QTest::newRow("not a plug-in") << other;
    }

    void noPlugin()
    {
        QFETCH(QString, path);
        Run run;
        QVERIFY(!VelmoraTrayStartup::start(seamsFor(run, path)));
        QVERIFY(!VelmoraTrayStartup::instance());
        QCOMPARE(run.checkers, 1);
        // The text is spelled out rather than taken from `unavailableLine`, so a change to the
        // wording fails here.
        QCOMPARE(run.logged, QStringList{QString::fromUtf8("Velmora: menu da barra de estado indisponível.")});
    }

    void theLineGoesToTheSystemLog()
    {
        // Must exist before the write below to catch its line.
        velmora::log::Capture capture;
        VelmoraTrayStartup::processSeams().writeLog(VelmoraTrayStartup::unavailableLine);
        QCOMPARE(capture.lines().size(), 1);
        // Only the end is compared, which leaves room for a prefix before the message.
        QVERIFY(capture.lines().first().endsWith(VelmoraTrayStartup::unavailableLine));
    }

    void theBuildTreesPlugin()
    {
        // canonicalFilePath() resolves symbolic links and gives an empty string for a file that
        // does not exist.
        QCOMPARE(VelmoraTrayStartup::pluginPath(), QFileInfo(plugin()).canonicalFilePath());
        QCOMPARE(VelmoraTrayStartup::processSeams().admissionProbe, false);
    }

    // Stays the last slot: Qt Test runs them in declaration order, the earlier ones expect a null
    // instance(), and nothing here unloads the tray.
    void loadsThePlugin()
    {
        Run run;
        QObject *tray = VelmoraTrayStartup::start(seamsFor(run, plugin()));
        QVERIFY(tray);
        // The class is checked by its meta-object name, which needs no header from the plug-in.
        QCOMPARE(tray->metaObject()->className(), "VelmoraTray");
        QCOMPARE(VelmoraTrayStartup::instance(), tray);
        QCOMPARE(run.checkers, 1);
        QVERIFY(run.logged.isEmpty());
    }
};

int main(int argc, char **argv)
{
    velmora::test::isolateUserDefaults();
    QApplication application(argc, argv);
    TestVelmoraTrayStartup test;
    // qExec() gives 0 only when no test failed, and that becomes the exit code.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_velmora_tray_startup.moc"
