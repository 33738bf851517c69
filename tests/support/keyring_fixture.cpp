/*
 * Runs a dbus-daemon on a socket in a fresh temporary directory and, if asked, a
 * gnome-keyring-daemon on that bus. start() sets dir_ and busAddress_ first, because the daemon
 * arguments, the log paths and environment() are all built from them. Each daemon counts as up
 * only once it has been polled successfully over D-Bus, not when its process exists. The helpers
 * then talk to the bus by running dbus-send or secret-tool as child processes.
 */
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
    // Children started with this environment do not inherit an X display from the caller.
    env.remove("DISPLAY");
    return env;
}

bool KeyringFixture::start(Mode mode, QString *error)
{
    // Stops both children as well, so a failed start leaves no daemon running; error may be null.
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        stop();
        return false;
    };
    dir_ = makeTempDir("velmora-keyring");
    QDir().mkpath(dir_ + "/runtime");
    QDir().mkpath(dir_ + "/data");
    // The XDG rules ask for a runtime directory that only its owner can access.
    QFile::setPermissions(dir_ + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString socket = dir_ + "/runtime/bus";
    busAddress_ = QStringLiteral("unix:path=") + socket;

    QFile in(dataDir() + "/dbus-session.conf.in");
    QFile conf(dir_ + "/bus.conf");
    if (!in.open(QIODevice::ReadOnly) || !conf.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write the bus configuration"));
    conf.write(QString::fromUtf8(in.readAll()).replace("@SOCKET@", socket).toUtf8());
    // Flushes the buffered text to disk before dbus-daemon reads the file.
    conf.close();

    // With --nofork the daemon stays in the process that bus_ started instead of detaching into
    // another one.
    if (!bus_.start("dbus-daemon", {"--config-file=" + dir_ + "/bus.conf", "--nofork", "--nopidfile"},
                    environment(), dir_ + "/bus.log"))
        return fail(QStringLiteral("dbus-daemon did not start"));
    auto busAnswers = [&] {
        return runCommand("dbus-send", {"--bus=" + busAddress_, "--print-reply", "--dest=org.freedesktop.DBus",
                                        "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"},
                          nullptr, 2000) == 0;
    };
    // The socket file can exist before the daemon answers, so a GetId round trip must succeed too.
    // Checking the file first avoids running dbus-send while there is nothing to connect to.
    if (!waitUntil([&] { return QFile::exists(socket) && busAnswers(); }, 10000))
        return fail(QStringLiteral("the test bus did not answer"));

    if (mode == Mode::Unlocked) {
        QString why;
        if (!startKeyring(&why))
            return fail(why);
    }

    // Done last, so a failed start leaves this process's environment as it was.
    qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.toLocal8Bit());
    qputenv("XDG_DATA_HOME", (dir_ + "/data").toLocal8Bit());
    return true;
}

bool KeyringFixture::dbusSend(const QStringList &args, QByteArray *output) const
{
    return runCommand("dbus-send", QStringList{"--bus=" + busAddress_, "--print-reply"} + args, output, 5000) == 0;
}

bool KeyringFixture::startKeyring(QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        keyring_.stop();
        return false;
    };
    if (!keyring_.start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"},
                        environment(), dir_ + "/keyring.log"))
        return fail(QStringLiteral("gnome-keyring-daemon did not start"));
    // With --unlock the daemon reads the password from standard input up to end of file, so the
    // channel must be closed. The same bytes at each start let a restarted daemon open the
    // existing keyring, and a trailing newline would count as part of the password.
    keyring_.process()->write("velmora-test-keyring");
    keyring_.process()->closeWriteChannel();
    auto owned = [&] {
        QByteArray out;
        dbusSend({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                  "string:org.freedesktop.secrets"},
                 &out);
        return out.contains("boolean true");
    };
    // A daemon that exits ends the wait at once instead of using up the ten seconds; the second
    // isRunning() check then tells that case from success.
    if (!waitUntil([&] { return !keyring_.isRunning() || owned(); }, 10000) || !keyring_.isRunning())
        return fail(QStringLiteral("gnome-keyring did not take org.freedesktop.secrets"));
    return true;
}

bool KeyringFixture::restartKeyring(QString *error)
{
    keyring_.stop();
    return startKeyring(error);
}

bool KeyringFixture::lockDefaultCollection(QString *error)
{
    // Unlike the other two fail helpers this one stops nothing: the daemons keep running after a
    // failed lock.
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    QByteArray out;
    if (!dbusSend({"--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                   "org.freedesktop.Secret.Service.ReadAlias", "string:default"},
                  &out))
        return fail(QStringLiteral("ReadAlias failed: ") + QString::fromUtf8(out));
    // The marker is 13 characters long, opening quote included. For `   object path "/a/b"` start
    // is 3, the path begins at 16, the closing quote is at 20, and 20 - 3 - 13 gives the 4
    // characters of /a/b.
    const int start = out.indexOf("object path \"");
    const int end = start < 0 ? -1 : out.indexOf('"', start + 13);
    if (end < 0)
        return fail(QStringLiteral("no default collection: ") + QString::fromUtf8(out));
    const QString path = QString::fromUtf8(out.mid(start + 13, end - start - 13));
    // The Secret Service answers "/" when no collection has the alias.
    if (path == "/")
        return fail(QStringLiteral("no default collection"));
    if (!dbusSend({"--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                   "org.freedesktop.Secret.Service.Lock", "array:objpath:" + path},
                  &out))
        return fail(QStringLiteral("Lock failed: ") + QString::fromUtf8(out));
    // A successful call is not enough: Lock replies with the objects it locked, and one that needs
    // a prompt first is not among them.
    if (!out.contains(path.toUtf8()))
        return fail(QStringLiteral("the collection was not locked: ") + QString::fromUtf8(out));
    return true;
}

qint64 KeyringFixture::keyringPid() const
{
    return keyring_.isRunning() ? keyring_.pid() : 0;
}

void KeyringFixture::stopKeyring()
{
    keyring_.stop();
}

void KeyringFixture::stop()
{
    // The keyring goes first because it is a client of the bus.
    keyring_.stop();
    bus_.stop();
}

int KeyringFixture::secretTool(const QStringList &args, QByteArray *output, const QByteArray &input) const
{
    return runCommand("secret-tool", args, output, 10000, environment(), input);
}

}  // namespace velmora::test
