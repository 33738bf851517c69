// The installed velmora (the tree tst_install leaves) started twice at once on a private bus and
// runtime folder: one runs on, the other hands its link over and exits 0; later starts do too.
#include "support/child_process.h"
#include "support/keyring_fixture.h"
#include "support/private_network.h"
#include "support/temp_env.h"

#include <QFileInfo>
#include <QTest>

#include <csignal>

using namespace velmora;

class TstInstalledStart : public QObject {
    Q_OBJECT

    test::KeyringFixture keyring;
    QString program;
    QProcessEnvironment env;

private slots:
    void initTestCase()
    {
        program = qEnvironmentVariable("VELMORA_INSTALLED_ROOT") + QStringLiteral("/usr/bin/velmora");
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
        QString error;
        QVERIFY2(keyring.start(test::KeyringFixture::Mode::Unlocked, &error), qPrintable(error));
        env = keyring.environment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), test::makeTempDir(QStringLiteral("velmora-runtime")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), test::makeTempDir(QStringLiteral("velmora-config")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }

    void oneRunsTheOtherForwards()
    {
        test::ChildProcess a, b;
        QVERIFY(a.start(program, {}, env));
        QVERIFY(b.start(program, {QStringLiteral("velmora-mac://app/perfil")}, env));
        QVERIFY(test::waitUntil([&] { return !a.isRunning() || !b.isRunning(); }, 15000));
        test::ChildProcess &secondary = a.isRunning() ? b : a;
        test::ChildProcess &primary = a.isRunning() ? a : b;
        QCOMPARE(secondary.process()->exitStatus(), QProcess::NormalExit);
        QVERIFY2(secondary.process()->exitCode() == 0, secondary.readOutput().constData());

        // The one that runs on answers later starts, links or not, and keeps running.
        for (const QStringList &arguments : {QStringList{QStringLiteral("velmora-mac://app/dial?number=%2B351912")},
                                             QStringList{}, QStringList{QStringLiteral("--login-item")}}) {
            const test::ProcessEnd end = [&] {
                test::ChildProcess later;
                test::ProcessEnd result;
                if (!later.start(program, arguments, env))
                    return result;
                result.finished = test::waitUntil([&] { return !later.isRunning(); }, 5000);
                if (result.finished)
                    result.code = later.process()->exitCode();
                return result;
            }();
            QVERIFY2(end.finished && end.code == 0, qPrintable(arguments.join(' ')));
        }
        QVERIFY(primary.isRunning());
        QCOMPARE(::kill(pid_t(primary.pid()), SIGTERM), 0);
        QVERIFY(test::waitUntil([&] { return !primary.isRunning(); }, 10000));
        QCOMPARE(primary.process()->exitCode(), 0);
    }
};

VELMORA_PRIVATE_NETWORK_TEST_MAIN(TstInstalledStart)
#include "tst_installed_start.moc"
