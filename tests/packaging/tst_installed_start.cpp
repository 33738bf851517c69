// The installed velmora (the tree tst_install leaves, or the one VELMORA_INSTALLED_ROOT names: an
// unpacked package, or / after the package's install) on a private bus and runtime folder, its
// tree first on PATH and XDG_DATA_DIRS. Under Xvfb with a fake status-notifier watcher it shows its
// window and registers its tray item: the installed plug-in and the private library were found.
// Started twice at once, one runs on, the other hands its link over and exits 0; later starts too.
#include "support/child_process.h"
#include "support/keyring_fixture.h"
#include "support/private_network.h"
#include "support/status_notifier_watcher.h"
#include "support/temp_env.h"
#include "support/xvfb_server.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <algorithm>
#include <csignal>

using namespace velmora;

namespace {

// The visible top-level windows of process `pid` on the display of `env`, by xdotool.
QStringList windowsOf(qint64 pid, const QProcessEnvironment &env)
{
    QByteArray output;
    if (test::runCommand(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                     QStringLiteral("--pid"), QString::number(pid)},
                         &output, 5000, env) != 0)
        return {};
    return QString::fromLatin1(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// What `tool` (xwininfo or xprop) says of window `id`.
QByteArray describe(const QString &tool, const QString &id, const QProcessEnvironment &env)
{
    QByteArray output;
    test::runCommand(tool, {QStringLiteral("-id"), id}, &output, 5000, env);
    return output;
}

}  // namespace

class TstInstalledStart : public QObject {
    Q_OBJECT

    test::KeyringFixture keyring;
    test::XvfbServer xvfb;
    test::StatusNotifierWatcher watcher;
    QString program;
    QProcessEnvironment env;

private slots:
    void initTestCase()
    {
        const QString usr = QDir::cleanPath(qEnvironmentVariable("VELMORA_INSTALLED_ROOT") + QStringLiteral("/usr"));
        program = usr + QStringLiteral("/bin/velmora");
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
        QString error;
        QVERIFY2(keyring.start(test::KeyringFixture::Mode::Unlocked, &error), qPrintable(error));
        QVERIFY2(watcher.start(&error), qPrintable(error));
        QVERIFY(xvfb.start());
        env = keyring.environment();
        env.insert(QStringLiteral("PATH"), usr + QStringLiteral("/bin:") + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("XDG_DATA_DIRS"), usr + QStringLiteral("/share:/usr/share"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), test::makeTempDir(QStringLiteral("velmora-runtime")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), test::makeTempDir(QStringLiteral("velmora-config")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }

    void showsItsWindowAndTrayItem()
    {
        QProcessEnvironment shown = env;
        shown.insert(QStringLiteral("XDG_RUNTIME_DIR"), test::makeTempDir(QStringLiteral("velmora-runtime")));
        shown.insert(QStringLiteral("DISPLAY"), xvfb.display());
        shown.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        test::ChildProcess velmora;
        QVERIFY(velmora.start(program, {}, shown));
        QStringList windows;
        test::waitUntil([&] { return !(windows = windowsOf(velmora.pid(), shown)).isEmpty() || !velmora.isRunning(); },
                        30000);
        QVERIFY2(!windows.isEmpty(), velmora.readOutput().constData());
        const QByteArray info = describe(QStringLiteral("xwininfo"), windows.first(), shown);
        QVERIFY2(info.contains("Map State: IsViewable"), info.constData());
        // The class the desktop entry's StartupWMClass names.
        const QByteArray properties = describe(QStringLiteral("xprop"), windows.first(), shown);
        QVERIFY2(properties.contains("WM_CLASS(STRING) = \"velmora\""), properties.constData());
        // The tray item, registered by this process's connection.
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        const auto fromVelmora = [&] {
            const QStringList items = watcher.items();
            return std::count_if(items.begin(), items.end(), [&](const QString &name) {
                return bus->servicePid(name).value() == uint(velmora.pid());
            });
        };
        QVERIFY2(test::waitUntil([&] { return fromVelmora() == 1; }, 30000),
                 qPrintable(watcher.items().join(' ') + QLatin1Char('\n') + QString::fromLocal8Bit(velmora.readOutput())));
        QVERIFY(velmora.isRunning());
        QCOMPARE(::kill(pid_t(velmora.pid()), SIGTERM), 0);
        QVERIFY(test::waitUntil([&] { return !velmora.isRunning(); }, 10000));
        QCOMPARE(velmora.process()->exitCode(), 0);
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
