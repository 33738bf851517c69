/*
 * Exports one object on a test bus over a connection whose name is unique to each instance.
 * start() registers the object before it takes the service name, so a client that sees the name
 * finds the object there; stop() gives the name up first for the same reason.
 */
#include "support/bus_service.h"

#include <QDBusError>
#include <QUuid>

namespace velmora::test {

BusService::BusService(QString service, QString path)
    : service_(std::move(service)),
      path_(std::move(path)),
      connectionName_(QStringLiteral("velmora-test-") + service_ + QLatin1Char('-')
                      + QUuid::createUuid().toString(QUuid::Id128))
{
}

BusService::~BusService()
{
    stop();
    // Comes after stop(), which still looks the connection up by this name.
    QDBusConnection::disconnectFromBus(connectionName_);
}

bool BusService::start(const QString &address, QObject *object, QString *error)
{
    QDBusConnection bus = QDBusConnection::connectToBus(address, connectionName_);
    if (!bus.isConnected() || !bus.registerObject(path_, object, QDBusConnection::ExportAllSlots)
        || !bus.registerService(service_)) {
        if (error)
            *error = bus.lastError().message();
        return false;
    }
    started_ = true;
    return true;
}

void BusService::stop()
{
    if (!started_)
        return;
    started_ = false;
    QDBusConnection bus = connection();
    bus.unregisterService(service_);
    bus.unregisterObject(path_);
}

}  // namespace velmora::test
