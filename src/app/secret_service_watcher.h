// Tells when the Secret Service's default collection becomes usable: its "Locked" property
// turning false, or the service (re)appearing with the collection unlocked. Nothing is told
// for the state found at start. Asynchronous QtDBus on the session bus; main thread.
#pragma once

#include <QDBusConnection>
#include <QObject>

class QDBusServiceWatcher;

namespace velmora::app {

class SecretServiceWatcher final : public QObject {
    Q_OBJECT

public:
    explicit SecretServiceWatcher(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~SecretServiceWatcher() override;

    // Whether the default collection was last seen present and unlocked.
    bool available() const { return available_; }

signals:
    // The default collection became usable.
    void protectedDataAvailable();

private slots:
    void collectionChanged();

private:
    // Reads the default collection's "Locked"; `announce`: tell a change to usable.
    void check(bool announce);

    QDBusConnection bus_;
    QDBusServiceWatcher *watcher_ = nullptr;
    bool available_ = false;
    quint64 checkSerial_ = 0;
};

}  // namespace velmora::app
