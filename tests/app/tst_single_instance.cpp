// One velmora per user: a later start hands its request to the running one over the socket in
// a private runtime folder and exits 0; the running one reads bounded lines.
#include "app/single_instance.h"

#include "support/child_process.h"
#include "support/temp_env.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTest>

#include <csignal>

using namespace velmora;

namespace {

// The environment of a child start: the given runtime folder, no display needed.
QProcessEnvironment startEnvironment(const QString &runtimeDir)
{
    // Copies the whole environment and changes two values. insert replaces a value already there,
    // so the child gets the given folder even while a test has set XDG_RUNTIME_DIR for this
    // process.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// The tests listen and connect at this one path, so it has to be the path the program derives from
// XDG_RUNTIME_DIR. If the two differ, connections to the instance fail and a forwarding start
// never reaches the test's server.
QString socketIn(const QString &runtimeDir)
{
    return runtimeDir + QStringLiteral("/velmora/velmora.socket");
}

// A connection to the running instance at `runtimeDir`.
std::unique_ptr<QLocalSocket> connectTo(const QString &runtimeDir)
{
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(socketIn(runtimeDir));
    // A Unix socket connects as soon as the server listens, before it accepts. So this blocking
    // wait succeeds even when the instance lives in this same thread and cannot run its event loop
    // meanwhile. After 2 seconds the result is null, which callers check before use.
    if (!socket->waitForConnected(2000))
        return nullptr;
    return socket;
}

}  // namespace

// The tests take each side of the protocol in turn: a bare QLocalServer against the installed
// program, an instance in this process against plain sockets, and child processes against each
// other. Each test has a runtime folder of its own, so no socket of one test is found by the next.
class TstSingleInstance : public QObject {
    Q_OBJECT

private slots:
    // The installed program as a later start, the test as the running one: it sends exactly
    // one request, or nothing for a login item, and exits 0.
    void programForwardsAndExits_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // The raw bytes up to the close of the connection, newline included. A lone newline is an
        // empty request, while an empty array means that nothing was sent.
        QTest::addColumn<QByteArray>("received");
        QTest::newRow("link") << QStringList{QStringLiteral("velmora-mac://app/perfil")}
                              << QByteArray("velmora-mac://app/perfil\n");
        // The percent-encoding has to survive: %2B arrives as %2B and not as a plus sign.
        QTest::newRow("dial link") << QStringList{QStringLiteral("velmora-mac://app/dial?number=%2B351912")}
                                   << QByteArray("velmora-mac://app/dial?number=%2B351912\n");
        QTest::newRow("no argument") << QStringList{} << QByteArray("\n");
        // Neither a bare word nor a link of another scheme is passed on, so the start counts as
        // one without an argument.
        QTest::newRow("not a link") << QStringList{QStringLiteral("perfil"), QStringLiteral("https://x.example/")}
                                    << QByteArray("\n");
        // The link is searched for among all the arguments; an unknown one before it does not end
        // the search.
        QTest::newRow("link after another argument")
            << QStringList{QStringLiteral("--x"), QStringLiteral("velmora-mac://app/chamadas")}
            << QByteArray("velmora-mac://app/chamadas\n");
        // Nothing is sent, yet the test below still waits for a connection: a login item has to
        // connect to learn that another instance is running.
        QTest::newRow("login item") << QStringList{QStringLiteral("--login-item")} << QByteArray();
    }
    void programForwardsAndExits()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, received);
        const QString runtimeDir = test::makeTempDir(QStringLiteral("velmora-runtime"));
        // The server does not create missing folders, so listen would fail without this one.
        QVERIFY(QDir().mkpath(runtimeDir + QStringLiteral("/velmora")));
        QLocalServer server;
        // Has to come before listen, which creates the socket with these access rights.
        server.setSocketOptions(QLocalServer::UserAccessOption);
        QVERIFY(server.listen(socketIn(runtimeDir)));

        test::ChildProcess program;
        QVERIFY(program.start(qEnvironmentVariable("VELMORA_APP"), arguments, startEnvironment(runtimeDir)));
        QVERIFY(server.waitForNewConnection(5000));
        // The socket belongs to the server and is deleted with it.
        QLocalSocket *peer = server.nextPendingConnection();
        QByteArray got;
        // The program's side has to close the connection by itself, which is what ends this wait.
        // Bytes are gathered on the way because a request may arrive in pieces.
        QVERIFY(test::waitUntil([&] {
            got += peer->readAll();
            return peer->state() == QLocalSocket::UnconnectedState;
        }, 5000));
        // Takes what arrived between the last read and the check of the state. The comparison is
        // exact, so a second request or a missing newline fails.
        got += peer->readAll();
        QCOMPARE(got, received);
        QVERIFY(test::waitUntil([&] { return !program.isRunning(); }, 5000));
        // Checked before the exit code, which means something only after a normal exit.
        QCOMPARE(program.process()->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process()->exitCode(), 0);
    }

    // The running instance: lines in order, a line too long or too slow closes only its own
    // connection, and the instance goes on serving.
    void primaryReadsBoundedLines()
    {
        const QString runtimeDir = test::makeTempDir(QStringLiteral("velmora-runtime"));
        // The instance runs in this process, so it gets its folder through the process's own
        // environment, set before the instance is made.
        qputenv("XDG_RUNTIME_DIR", runtimeDir.toUtf8());
        app::SingleInstance instance;
        // False means that nobody was there to take the request, so this instance serves. In a
        // later start true would mean that the request was handed over.
        QVERIFY(!instance.forwardOrServe({}));
        QVERIFY(instance.isServing());
        // The mask 0x0077 covers the group and other bits of QFileDevice. A folder with mode 0700
        // has bits only in 0x7700 and leaves nothing here; mode 0750 would leave 0x0050 and fail.
        QCOMPARE(QFileInfo(runtimeDir + QStringLiteral("/velmora")).permissions() & 0x0077, QFileDevice::Permissions());
        QStringList requests;
        instance.setHandler([&](const QString &request) { requests.append(request); });

        auto first = connectTo(runtimeDir);
        QVERIFY(first);
        // Three lines in one write: the reader has to split them, and the empty one in the middle
        // counts as a request, which makes three.
        first->write("velmora-mac://app/dial?number=%2B351912\n\nvelmora-mac://app/pessoas\n");
        QVERIFY(test::waitUntil([&] { return requests.size() == 3; }, 5000));
        QCOMPARE(requests, (QStringList{QStringLiteral("velmora-mac://app/dial?number=%2B351912"), QString(),
                                        QStringLiteral("velmora-mac://app/pessoas")}));

        auto tooLong = connectTo(runtimeDir);
        QVERIFY(tooLong);
        tooLong->write(QByteArray(5000, 'a') + '\n');
        // This side never closes, so the unconnected state can only come from the instance. The
        // line of 5000 bytes is over the limit of 4096 that the last part of this test reaches.
        QVERIFY(test::waitUntil([&] { return tooLong->state() == QLocalSocket::UnconnectedState; }, 5000));

        auto slow = connectTo(runtimeDir);
        QVERIFY(slow);
        // No newline, so the line never completes and only the instance's time limit can end the
        // connection. The wait of 6 seconds below has to stay longer than that limit.
        slow->write("velmora-mac://app/perfil");
        QVERIFY(slow->waitForBytesWritten(1000));
        QVERIFY(test::waitUntil([&] { return slow->state() == QLocalSocket::UnconnectedState; }, 6000));

        auto exact = connectTo(runtimeDir);
        QVERIFY(exact);
        // The longest line still accepted: 4096 bytes without the newline, 4097 on the wire.
        const QByteArray longest(4096, 'b');
        exact->write(longest + '\n');
        // The three requests from before plus this one. Had the line that was too long or the
        // unfinished one been delivered, the last request or the count would be wrong below.
        QVERIFY(test::waitUntil([&] { return requests.size() == 4; }, 5000));
        QCOMPARE(requests.last(), QString::fromLatin1(longest));
        QCOMPARE(requests.size(), 4);
        qunsetenv("XDG_RUNTIME_DIR");
    }

    // Requests that come before the window exists are kept for it, in order.
    void requestsBeforeTheHandlerAreKept()
    {
        const QString runtimeDir = test::makeTempDir(QStringLiteral("velmora-runtime"));
        qputenv("XDG_RUNTIME_DIR", runtimeDir.toUtf8());
        app::SingleInstance instance;
        QVERIFY(!instance.forwardOrServe({}));
        auto peer = connectTo(runtimeDir);
        QVERIFY(peer);
        peer->write("velmora-mac://app/perfil\n\n");
        QVERIFY(peer->waitForBytesWritten(1000));
        // Runs the event loop so that the instance reads both lines while it has no handler.
        // Without this pause they might be read only after setHandler, and the test would pass
        // without anything being kept.
        QTest::qWait(300);
        QStringList requests;
        instance.setHandler([&](const QString &request) { requests.append(request); });
        QVERIFY(test::waitUntil([&] { return requests.size() == 2; }, 5000));
        QCOMPARE(requests, (QStringList{QStringLiteral("velmora-mac://app/perfil"), QString()}));
        qunsetenv("XDG_RUNTIME_DIR");
    }

    // Two starts at once: one serves, the other hands its link over and exits 0; a start after
    // the serving one was killed serves in its place.
    void twoStartsAtOnce()
    {
        const QString runtimeDir = test::makeTempDir(QStringLiteral("velmora-runtime"));
        const QString probe = qEnvironmentVariable("VELMORA_SINGLE_INSTANCE_PROBE");
        test::ChildProcess a, b;
        // The two links differ in their number, which later shows whose request reached the
        // serving start.
        QVERIFY(a.start(probe, {QStringLiteral("velmora-mac://app/dial?number=1")}, startEnvironment(runtimeDir)));
        QVERIFY(b.start(probe, {QStringLiteral("velmora-mac://app/dial?number=2")}, startEnvironment(runtimeDir)));
        QByteArray outA, outB;
        // Either start may win, so both outputs are watched until one reports that it forwarded.
        // Text is appended because a word may be split between two reads.
        QVERIFY(test::waitUntil([&] {
            outA += a.readOutput();
            outB += b.readOutput();
            return outA.contains("forwarded") || outB.contains("forwarded");
        }, 10000));
        const bool aForwarded = outA.contains("forwarded");
        test::ChildProcess &primary = aForwarded ? b : a;
        test::ChildProcess &secondary = aForwarded ? a : b;
        // A reference, so what the loop above already read stays in front of what is read next.
        QByteArray &primaryOut = aForwarded ? outB : outA;
        // The serving start has to print the other one's link: if a forwarded, b prints number=1.
        const QByteArray expected = aForwarded ? "request <velmora-mac://app/dial?number=1>"
                                               : "request <velmora-mac://app/dial?number=2>";
        QVERIFY(test::waitUntil([&] { return !secondary.isRunning(); }, 5000));
        QCOMPARE(secondary.process()->exitCode(), 0);
        QVERIFY(test::waitUntil([&] {
            primaryOut += primary.readOutput();
            return primaryOut.contains(expected);
        }, 5000));
        // Serving has to be reported before any request is printed.
        QVERIFY2(primaryOut.startsWith("serving\n"), primaryOut.constData());
        QVERIFY(primary.isRunning());

        ::kill(static_cast<pid_t>(primary.pid()), SIGKILL);
        // SIGKILL leaves no chance to remove the socket file. The next start has to come after the
        // death, so that it finds a leftover socket and not a live instance.
        QVERIFY(test::waitUntil([&] { return !primary.isRunning(); }, 5000));
        test::ChildProcess next;
        QVERIFY(next.start(probe, {}, startEnvironment(runtimeDir)));
        QByteArray outNext;
        QVERIFY(test::waitUntil([&] {
            outNext += next.readOutput();
            return outNext.contains("\n");
        }, 10000));
        // The exact match also shows that the killed instance's request is not handed on again.
        QCOMPARE(outNext, QByteArray("serving\n"));
        next.stop();
    }
};

QTEST_GUILESS_MAIN(TstSingleInstance)
#include "tst_single_instance.moc"
