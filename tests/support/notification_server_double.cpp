#include "support/notification_server_double.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QUuid>

namespace velmora::test {

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");

}  // namespace

NotificationServerDouble::NotificationServerDouble()
    : connectionName_(QStringLiteral("velmora-test-notifications-") + QUuid::createUuid().toString(QUuid::Id128))
{
}

NotificationServerDouble::~NotificationServerDouble()
{
    stop();
    QDBusConnection::disconnectFromBus(connectionName_);
}

bool NotificationServerDouble::start(const QString &address, QString *error)
{
    QDBusConnection bus = QDBusConnection::connectToBus(address, connectionName_);
    if (!bus.isConnected() || !bus.registerObject(objectPath, this, QDBusConnection::ExportAllSlots)
        || !bus.registerService(serviceName)) {
        if (error)
            *error = bus.lastError().message();
        return false;
    }
    started_ = true;
    return true;
}

void NotificationServerDouble::stop()
{
    if (!started_)
        return;
    started_ = false;
    QDBusConnection bus(connectionName_);
    bus.unregisterService(serviceName);
    bus.unregisterObject(objectPath);
}

void NotificationServerDouble::invokeAction(uint id, const QString &key)
{
    QDBusMessage signal =
        QDBusMessage::createSignal(objectPath, QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
    signal << id << key;
    QDBusConnection(connectionName_).send(signal);
}

uint NotificationServerDouble::Notify(const QString &appName, uint replacesId, const QString &appIcon,
                                      const QString &summary, const QString &body, const QStringList &actions,
                                      const QVariantMap &hints, int expireTimeout)
{
    const uint id = replacesId ? replacesId : nextId_++;
    notifications.push_back({id, appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
    return id;
}

void NotificationServerDouble::CloseNotification(uint id)
{
    closed.push_back(id);
    QDBusMessage signal = QDBusMessage::createSignal(objectPath, QStringLiteral("org.freedesktop.Notifications"),
                                                     QStringLiteral("NotificationClosed"));
    signal << id << uint(3);
    QDBusConnection(connectionName_).send(signal);
}

QStringList NotificationServerDouble::GetCapabilities()
{
    return {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("persistence")};
}

QString NotificationServerDouble::GetServerInformation(QString &vendor, QString &version, QString &specVersion)
{
    vendor = QStringLiteral("Velmora tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("velmora-test-notifications");
}

}  // namespace velmora::test
