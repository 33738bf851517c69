/*
 * Lets a later start pass its request to the process already listening on a local socket.
 * `forwardOrServe` tries the socket, takes a lock file and tries again before it listens itself,
 * so that simultaneous starts settle on one listener. On the listening side, newline-ended
 * requests go through `read` to `deliver`, and from there to the handler or, until one is set,
 * into a queue.
 */
#include "app/single_instance.h"

#include "platform/log.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <string_view>
#include <utility>

namespace velmora::app {

namespace {

constexpr int kAnswerMs = 500;          // a running instance answers within this
constexpr int kWriteMs = 1000;
constexpr int kLockWaitMs = 3000;       // another start holding the lock
constexpr qsizetype kMaxLine = 4096;    // bytes of one request, without its newline
constexpr int kLineMs = 2000;           // a connection's time to finish its line
const char *const kSocketName = "velmora.socket";
const char *const kLockName = "velmora.lock";
const char *const kScheme = "velmora-mac";
const char *const kLoginItem = "--login-item";
constexpr std::string_view kCategory = "app";

}  // namespace

SingleInstance::SingleInstance(QObject *parent) : QObject(parent), folder_(runtimeFolder()) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::runtimeFolder()
{
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return QDir(base).filePath(QStringLiteral("velmora"));
}

QString SingleInstance::linkIn(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        // QUrl lowercases the scheme, so an upper-case spelling matches too; the argument itself
        // is returned as written.
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && url.scheme() == QLatin1String(kScheme))
            return argument;
    }
    return QString();
}

bool SingleInstance::forward(const QStringList &arguments)
{
    QLocalSocket socket;
    socket.connectToServer(QDir(folder_).filePath(QLatin1String(kSocketName)));
    if (!socket.waitForConnected(kAnswerMs))
        return false;
    // A login-item start only finds out whether someone answers. It sends nothing, so the running
    // instance gets no request to show its window.
    if (!arguments.contains(QLatin1String(kLoginItem))) {
        socket.write(linkIn(arguments).toUtf8() + '\n');
        socket.waitForBytesWritten(kWriteMs);
    }
    socket.disconnectFromServer();
    // The disconnect may already be complete here, and Qt refuses with a warning to wait on an
    // unconnected socket.
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kWriteMs);
    return true;
}

bool SingleInstance::forwardOrServe(const QStringList &arguments)
{
    if (forward(arguments))
        return true;
    if (!QDir().mkpath(folder_) ||
        !QFile::setPermissions(folder_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        log::write(kCategory, QStringLiteral("the runtime folder %1 cannot be made; no single instance").arg(folder_), log::Level::Error);
        return false;
    }
    // The lock orders simultaneous starts: the one that takes it second finds the first answering.
    QLockFile lock(QDir(folder_).filePath(QLatin1String(kLockName)));
    lock.setStaleLockTime(0);  // stale only when its process is gone
    const bool locked = lock.tryLock(kLockWaitMs);
    // Tried even without the lock, because its holder may have begun to listen during the wait of
    // up to 3000 ms.
    if (forward(arguments))
        return true;
    if (!locked) {
        log::write(kCategory, QStringLiteral("another start holds %1; running without the single-instance socket")
                       .arg(lock.fileName()), log::Level::Error);
        return false;
    }
    // The lock is held until this function returns, so a start waiting for it finds the socket
    // already listening, if `serve` succeeded.
    serve();
    return false;
}

void SingleInstance::serve()
{
    const QString path = QDir(folder_).filePath(QLatin1String(kSocketName));
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        // Nobody answered under the lock: what is there is left over.
        QLocalServer::removeServer(path);
        if (!server->listen(path)) {
            log::write(kCategory, QStringLiteral("cannot listen on %1 (%2); running without the single-instance socket")
                           .arg(path, server->errorString()), log::Level::Error);
            return;
        }
    }
    connect(server.get(), &QLocalServer::newConnection, this, &SingleInstance::accept);
    // Stored only after a successful `listen`; after a failure `isServing` stays false.
    server_ = std::move(server);
}

bool SingleInstance::isServing() const
{
    return server_ && server_->isListening();
}

void SingleInstance::accept()
{
    while (QLocalSocket *socket = server_->nextPendingConnection()) {
        // Room for 4098 bytes: a longest line with its newline takes 4097, and an overlong one can
        // still pass 4096 and be noticed in `read`.
        socket->setReadBufferSize(kMaxLine + 2);
        auto *deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        deadline->setObjectName(QStringLiteral("deadline"));
        connect(deadline, &QTimer::timeout, socket, [this, socket] { drop(socket); });
        deadline->start(kLineMs);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes that arrived before `readyRead` was connected may raise no further signal, so they
        // are read at once.
        read(socket);
    }
}

void SingleInstance::read(QLocalSocket *socket)
{
    while (socket->canReadLine()) {
        QByteArray line = socket->readLine(kMaxLine + 2);
        if (!line.endsWith('\n')) {
            drop(socket);
            return;
        }
        line.chop(1);
        deliver(QString::fromUtf8(line));
        // Each complete line restarts the countdown, so a connection may send several requests as
        // long as no gap reaches 2000 ms.
        if (auto *deadline = socket->findChild<QTimer *>(QStringLiteral("deadline")))
            deadline->start(kLineMs);
    }
    // No newline so far: 4096 bytes may still wait for theirs, but 4097 already exceed the limit.
    if (socket->bytesAvailable() > kMaxLine)
        drop(socket);
}

void SingleInstance::drop(QLocalSocket *socket)
{
    // Cutting the link to `read` first keeps `abort` from leading back into it. Deletion is
    // deferred because this can run inside a signal of the socket or of its timer.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void SingleInstance::deliver(const QString &request)
{
    if (handler_)
        handler_(request);
    else
        pending_.append(request);
}

void SingleInstance::setHandler(std::function<void(const QString &)> handler)
{
    handler_ = std::move(handler);
    // The queue is emptied before the loop, so each request is handed over once. With an empty
    // handler, `deliver` puts them back in the same order.
    const QStringList pending = std::exchange(pending_, {});
    for (const QString &request : pending)
        deliver(request);
}

}  // namespace velmora::app
