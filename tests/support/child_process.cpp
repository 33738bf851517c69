/*
 * Runs helper programs for tests and watches the loopback ports they serve. ChildProcess puts a
 * long-lived service in a process group of its own, so that stop() also reaches the workers it
 * forked. runToEnd() wraps it for a program that ends by itself, while runCommand() drives a plain
 * QProcess and can feed it input. waitUntil() polls conditions such as tcpListening() and
 * udpBound(), which read the kernel's socket tables and so never disturb the service with a
 * connection.
 */
#include "support/child_process.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTextStream>
#include <QThread>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <set>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::test {

namespace {
// Largest file a service started by a test may write (its log among them).
constexpr rlim_t kMaxServiceFileBytes = rlim_t(512) << 20;
}  // namespace

ChildProcess::~ChildProcess()
{
    stop(2000);
}

bool ChildProcess::start(const QString &program, const QStringList &args,
                         const QProcessEnvironment &env, const QString &logFile)
{
    process_ = std::make_unique<QProcess>();
    process_->setProgram(program);
    process_->setArguments(args);
    process_->setProcessEnvironment(env);
    process_->setProcessChannelMode(QProcess::MergedChannels);
    if (!logFile.isEmpty())
        process_->setStandardOutputFile(logFile, QIODevice::Append);
    // Runs in the forked child before exec, where only async-signal-safe calls are allowed.
    // setpgid(0, 0) makes the group id equal to the child's pid, which is why processId() can be
    // stored as group_ below.
    process_->setChildProcessModifier([] {
        setpgid(0, 0);
        // The kernel sends this signal when the thread that forked the child ends, so start()
        // belongs on a thread that outlives the service.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A service orphaned by a killed test must not fill the disk with its log.
        const rlimit fileSize{kMaxServiceFileBytes, kMaxServiceFileBytes};
        setrlimit(RLIMIT_FSIZE, &fileSize);
    });
    process_->start();
    if (!process_->waitForStarted(5000))
        return false;
    group_ = process_->processId();
    return true;
}

void ChildProcess::stop(int graceMs)
{
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(graceMs)) {
            process_->kill();
            process_->waitForFinished(2000);
        }
    }
    // kamailio's TCP workers can outlive their main process and spin on its closed socket
    if (group_ > 0)
        ::kill(-pid_t(group_), SIGKILL);
    // Cleared so that a second stop(), such as the destructor's, cannot signal a group id the
    // system has since given to other processes.
    group_ = 0;
}

bool ChildProcess::isRunning() const
{
    return process_ && process_->state() == QProcess::Running;
}

qint64 ChildProcess::pid() const
{
    return process_ ? process_->processId() : 0;
}

QByteArray ChildProcess::readOutput()
{
    return process_ ? process_->readAll() : QByteArray();
}

bool waitUntil(const std::function<bool()> &ready, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Tested before the deadline, so a timeout of 0 still checks the condition once.
        if (ready())
            return true;
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(10);
    }
}

ProcessEnd runToEnd(const QString &program, const QStringList &args, int timeoutMs)
{
    ChildProcess child;
    ProcessEnd end;
    // A program that cannot be started leaves the defaults: finished false and code -1.
    if (!child.start(program, args))
        return end;
    end.finished = child.process()->waitForFinished(timeoutMs);
    end.crashed = child.process()->exitStatus() == QProcess::CrashExit;
    end.code = child.process()->exitCode();
    end.output = child.readOutput();
    return end;
}

int runCommand(const QString &program, const QStringList &args, QByteArray *output, int timeoutMs,
               const QProcessEnvironment &env, const QByteArray &input)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    p.start(program, args);
    if (!p.waitForStarted(5000))
        return -1;
    if (!input.isEmpty())
        p.write(input);
    // Lets a command that reads its standard input see the end of it; otherwise it would wait for
    // more until the timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        if (output)
            *output = p.readAll();
        return -1;
    }
    if (output)
        *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

namespace {

int bindLoopback(int type, quint16 port)
{
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool procNetHas(const char *file, quint16 port, bool listenOnly)
{
    QFile f(QString::fromLatin1(file));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // The table writes ports as four upper-case hex digits after a colon: 5060 is looked for as
    // ":13C4".
    const QString wanted = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    QTextStream in(&f);
    in.readLine();
    while (!in.atEnd()) {
        QStringList cols = in.readLine().simplified().split(' ');
        if (cols.size() < 4)
            continue;
        if (!cols[1].endsWith(wanted))
            continue;
        // Column 1 is the local address and column 3 the socket state, where 0A means listening.
        // UDP has no such state, so udpBound() accepts every state.
        if (!listenOnly || cols[3] == QStringLiteral("0A"))
            return true;
    }
    return false;
}

}  // namespace

quint16 freeLoopbackPort()
{
    // The kernel may offer a port again once its sockets are closed; the set keeps two callers in
    // this process from getting the same one.
    static std::set<quint16> handedOut;
    for (int attempt = 0; attempt < 50; ++attempt) {
        int tcp = bindLoopback(SOCK_STREAM, 0);
        if (tcp < 0)
            continue;
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        getsockname(tcp, reinterpret_cast<sockaddr *>(&addr), &len);
        quint16 port = ntohs(addr.sin_port);
        // Tried while the TCP socket still holds the number, so both protocols are known to be
        // free at the same moment.
        int udp = bindLoopback(SOCK_DGRAM, port);
        ::close(tcp);
        if (udp < 0)
            continue;
        ::close(udp);
        if (handedOut.insert(port).second)
            return port;
    }
    qFatal("no free loopback port");
    return 0;
}

bool tcpListening(quint16 port)
{
    return procNetHas("/proc/net/tcp", port, true);
}

bool udpBound(quint16 port)
{
    return procNetHas("/proc/net/udp", port, false);
}

}  // namespace velmora::test
