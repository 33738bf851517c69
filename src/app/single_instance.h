// One running velmora per user: the first start listens on a local socket in the user's runtime
// folder; a later start hands its request (a "velmora-mac" link, or an empty line to show the
// window) to the running one and exits.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QLocalSocket;

namespace velmora::app {

class SingleInstance final : public QObject {
    Q_OBJECT

public:
    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // "$XDG_RUNTIME_DIR/velmora", or the runtime location's "velmora" without the variable.
    static QString runtimeFolder();

    // The first argument that parses as a "velmora-mac" URL, or an empty text.
    static QString linkIn(const QStringList &arguments);

    // Forwards the request of `arguments` (the program's, without its name) to a running
    // velmora: true when it was handed over and this process should exit 0. Otherwise this
    // instance becomes the one that answers later starts (or, when its socket cannot listen,
    // logs one line and runs on without it) and returns false.
    bool forwardOrServe(const QStringList &arguments);

    // Receives every request from now on: those that came before it first, in order. An empty
    // text asks for the window; any other is a link.
    void setHandler(std::function<void(const QString &)> handler);

    // True while this instance answers on its socket.
    bool isServing() const;

private:
    struct Connection;

    bool forward(const QStringList &arguments);
    void serve();
    void accept();
    void read(QLocalSocket *socket);
    void drop(QLocalSocket *socket);
    void deliver(const QString &request);

    QString folder_;
    std::unique_ptr<QLocalServer> server_;
    std::function<void(const QString &)> handler_;
    QStringList pending_;
};

}  // namespace velmora::app
