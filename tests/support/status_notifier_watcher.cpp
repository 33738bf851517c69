/*
 * Plays the desktop's tray watcher on the session bus and remembers which items registered.
 * start() exports the object from a worker thread, so registrations are answered even while the
 * test's own thread is blocked. A call reaches the Adaptor, goes through Root into items_ and is
 * read back by items(), with mutex_ guarding that list between the two threads.
 */
#include "support/status_notifier_watcher.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QMetaObject>
#include <QUuid>

namespace velmora::test {

class StatusNotifierWatcher::Root : public QObject {
public:
    explicit Root(StatusNotifierWatcher *owner) : owner_(owner) {}
    void record(const QString &service)
    {
        const QMutexLocker lock(&owner_->mutex_);
        owner_->items_.append(service);
    }

private:
    StatusNotifierWatcher *owner_;
};

class StatusNotifierWatcher::Adaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    explicit Adaptor(Root *root) : QDBusAbstractAdaptor(root), root_(root) {}
    QStringList registeredItems() const { return registered_; }
    // Items may ask for this before they show an icon, so a host is reported from the start.
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public slots:
    void RegisterStatusNotifierItem(const QString &service, const QDBusMessage &message)
    {
        // An item names its bus name, or only its path (then the sender is the bus name).
        const QString name = service.startsWith(QLatin1Char('/')) ? message.service() : service;
        // Duplicates are kept: an item that registers twice is listed twice. The path
        // "/StatusNotifierItem" sent by ":1.42" is stored as ":1.42".
        registered_.append(name);
        root_->record(name);
        emit StatusNotifierItemRegistered(name);
    }
    void RegisterStatusNotifierHost(const QString &) {}

signals:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();

private:
    Root *root_;
    // Used on the worker thread only, unlike the owner's items_, so it needs no lock.
    QStringList registered_;
};

// Qt looks up bus connections by name across the process; the random part keeps two watchers from
// sharing one.
StatusNotifierWatcher::StatusNotifierWatcher()
    : connectionName_(QStringLiteral("velmora-test-watcher-") + QUuid::createUuid().toString(QUuid::Id128))
{
}

StatusNotifierWatcher::~StatusNotifierWatcher()
{
    if (root_) {
        QDBusConnection bus(connectionName_);
        bus.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        // Root lives on the worker thread, so its deletion is handed to that thread instead of
        // being done here.
        QMetaObject::invokeMethod(root_.release(), &QObject::deleteLater);
    }
    thread_.quit();
    thread_.wait(5000);
    QDBusConnection::disconnectFromBus(connectionName_);
}

bool StatusNotifierWatcher::start(QString *error)
{
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_);
    root_ = std::make_unique<Root>(this);
    // Must exist before registerObject(), which exports the adaptors it finds. As a child of Root
    // it moves to the thread along with it.
    new Adaptor(root_.get());
    thread_.setObjectName(QStringLiteral("sni-watcher"));
    thread_.start();
    root_->moveToThread(&thread_);
    // The bus name is claimed last: clients may call as soon as they see it, and the object has to
    // be there by then.
    if (!bus.isConnected()
        || !bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), root_.get(), QDBusConnection::ExportAdaptors)
        || !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
        if (error)
            *error = bus.lastError().message();
        return false;
    }
    return true;
}

QStringList StatusNotifierWatcher::items() const
{
    const QMutexLocker lock(&mutex_);
    return items_;
}

}  // namespace velmora::test

#include "status_notifier_watcher.moc"
