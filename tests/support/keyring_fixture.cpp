#include "support/keyring_fixture.h"

#include "support/temp_env.h"

#include <QDir>
#include <QFile>

namespace velmora::test {

KeyringFixture::KeyringFixture() = default;

KeyringFixture::~KeyringFixture()
{
    stop();
}

QProcessEnvironment KeyringFixture::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress_);
    env.insert("XDG_RUNTIME_DIR", dir_ + "/runtime");
    env.insert("XDG_DATA_HOME", dir_ + "/data");
    env.insert("HOME", dir_);
    env.remove("DISPLAY");
    return env;
}

bool KeyringFixture::start(Mode mode, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        stop();
        return false;
    };
    dir_ = makeTempDir("velmora-keyring");
    QDir().mkpath(dir_ + "/runtime");
    QDir().mkpath(dir_ + "/data");
    QFile::setPermissions(dir_ + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString socket = dir_ + "/runtime/bus";
    busAddress_ = QStringLiteral("unix:path=") + socket;

    QFile in(dataDir() + "/dbus-session.conf.in");
    QFile conf(dir_ + "/bus.conf");
    if (!in.open(QIODevice::ReadOnly) || !conf.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write the bus configuration"));
    conf.write(QString::fromUtf8(in.readAll()).replace("@SOCKET@", socket).toUtf8());
    conf.close();

    if (!bus_.start("dbus-daemon", {"--config-file=" + dir_ + "/bus.conf", "--nofork", "--nopidfile"},
                    environment(), dir_ + "/bus.log"))
        return fail(QStringLiteral("dbus-daemon did not start"));
    auto busAnswers = [&] {
        return runCommand("dbus-send", {"--bus=" + busAddress_, "--print-reply", "--dest=org.freedesktop.DBus",
                                        "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"},
                          nullptr, 2000) == 0;
    };
    if (!waitUntil([&] { return QFile::exists(socket) && busAnswers(); }, 10000))
        return fail(QStringLiteral("the test bus did not answer"));

    if (mode == Mode::Unlocked) {
        if (!keyring_.start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"},
                            environment(), dir_ + "/keyring.log"))
            return fail(QStringLiteral("gnome-keyring-daemon did not start"));
        keyring_.process()->write("velmora-test-keyring");
        keyring_.process()->closeWriteChannel();
        auto owned = [&] {
            QByteArray out;
            runCommand("dbus-send", {"--bus=" + busAddress_, "--print-reply", "--dest=org.freedesktop.DBus",
                                     "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                     "string:org.freedesktop.secrets"},
                       &out, 2000);
            return out.contains("boolean true");
        };
        if (!waitUntil([&] { return !keyring_.isRunning() || owned(); }, 10000) || !keyring_.isRunning())
            return fail(QStringLiteral("gnome-keyring did not take org.freedesktop.secrets"));
    }

    qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.toLocal8Bit());
    qputenv("XDG_DATA_HOME", (dir_ + "/data").toLocal8Bit());
    return true;
}

void KeyringFixture::stopKeyring()
{
    keyring_.stop();
}

void KeyringFixture::stop()
{
    keyring_.stop();
    bus_.stop();
}

int KeyringFixture::secretTool(const QStringList &args, QByteArray *output, const QByteArray &input) const
{
    return runCommand("secret-tool", args, output, 10000, environment(), input);
}

}  // namespace velmora::test
