/*
 * Runs a PulseAudio server from a configuration written into a temporary directory and drives it
 * with pactl or its command socket. start() creates the directory and the configuration once;
 * launch() does the rest for both start() and restart(). The server address depends only on dir_,
 * so it stays the same over a restart. A restart therefore needs an earlier start() that got as
 * far as writing the configuration.
 */
#include "support/pulse_fixture.h"

#include "support/temp_env.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>

namespace velmora::test {

PulseFixture::PulseFixture() = default;

PulseFixture::~PulseFixture()
{
    stop();
}

QString PulseFixture::server() const
{
    return QStringLiteral("unix:") + dir_ + "/native";
}

QProcessEnvironment PulseFixture::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir_);
    env.insert("XDG_RUNTIME_DIR", dir_ + "/runtime");
    env.insert("XDG_CONFIG_HOME", dir_ + "/config");
    env.insert("PULSE_SERVER", server());
    return env;
}

bool PulseFixture::start(QString *error)
{
    dir_ = makeTempDir("velmora-pulse");
    QDir().mkpath(dir_ + "/runtime");
    QFile::setPermissions(dir_ + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile in(dataDir() + "/pulse.pa.in");
    QFile out(dir_ + "/ci.pa");
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("cannot write the PulseAudio configuration");
        return false;
    }
    out.write(QString::fromUtf8(in.readAll()).replace("@SOCKET@", dir_ + "/native").toUtf8());
    // Flushes the script to disk before the server reads it.
    out.close();
    return launch(error);
}

bool PulseFixture::restart(QString *error)
{
    stop();
    return launch(error);
}

bool PulseFixture::launch(QString *error)
{
    // A new server process has not loaded the command module, whatever the previous one had.
    commandSocket_ = false;
    // These options keep the server in the foreground and stop it from exiting when idle or when a
    // client asks.
    QStringList args{"-n", "-F", dir_ + "/ci.pa", "--daemonize=no", "--exit-idle-time=-1",
                     "--disallow-exit", "--use-pid-file=no", "--log-target=stderr"};
    if (!process_.start("pulseaudio", args, environment(), dir_ + "/pulse.log")) {
        if (error)
            *error = QStringLiteral("pulseaudio did not start");
        return false;
    }
    // Ends early if the server dies; otherwise it is ready once pactl gets an answer.
    bool ready = waitUntil([&] { return !process_.isRunning() || pactl({"info"}) == 0; }, 10000);
    if (!ready || !process_.isRunning()) {
        // The log is put into the message so that a failed test shows why the server gave up.
        if (error)
            *error = QStringLiteral("pulseaudio is not serving; log:\n") + log();
        process_.stop();
        return false;
    }
    // Set only when it changes: threads of the test may be reading the environment.
    if (qgetenv("PULSE_SERVER") != server().toLocal8Bit())
        qputenv("PULSE_SERVER", server().toLocal8Bit());
    return true;
}

void PulseFixture::stop()
{
    process_.stop();
}

int PulseFixture::pactl(const QStringList &args, QString *output) const
{
    QByteArray bytes;
    // The environment carries PULSE_SERVER, so this works during launch(), before the variable is
    // set in this process.
    int rc = runCommand("pactl", args, &bytes, 10000, environment());
    if (output)
        *output = QString::fromUtf8(bytes);
    return rc;
}

bool PulseFixture::command(const QString &lines)
{
    const QString path = dir_ + "/cli";
    // The module is loaded once per server process; a failed load leaves the flag false, so the
    // next call tries again.
    if (!commandSocket_) {
        if (pactl({"load-module", "module-cli-protocol-unix", "socket=" + path}) != 0)
            return false;
        commandSocket_ = true;
    }
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(5000))
        return false;
    // The added newline ends the last command; earlier ones in the text are separated by their
    // own.
    socket.write((lines + "\n").toUtf8());
    // True means the bytes were handed to the socket, not that the server has carried the commands
    // out.
    bool written = socket.waitForBytesWritten(5000);
    socket.disconnectFromServer();
    return written;
}

QString PulseFixture::log() const
{
    QFile f(dir_ + "/pulse.log");
    // A log that cannot be opened gives a null string, the same as no output for most callers.
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

}  // namespace velmora::test
