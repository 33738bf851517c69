/*
 * Follows the lock state of the default secrets collection over D-Bus. Property and collection
 * signals serve only as triggers: what they carry is not looked at, and each starts a new
 * asynchronous read of "Locked". The newest read decides `available_`, and a serial number
 * discards the replies it has overtaken.
 */
#include "app/secret_service_watcher.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace velmora::app {

namespace {

const QString service = QStringLiteral("org.freedesktop.secrets");
const QString defaultCollection = QStringLiteral("/org/freedesktop/secrets/aliases/default");
const QString collectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

}  // namespace

SecretServiceWatcher::SecretServiceWatcher(QDBusConnection bus, QObject *parent) : QObject(parent), bus_(std::move(bus))
{
    watcher_ = new QDBusServiceWatcher(service, bus_,
                                       QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration,
                                       this);
    connect(watcher_, &QDBusServiceWatcher::serviceRegistered, this, [this] { check(true); });
    connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        // Makes a read still in flight stale, so its late reply cannot set `available_` back to
        // true after the service has gone.
        ++checkSerial_;
        available_ = false;
    });
    // Any collection's properties (the default one is reached through its alias), and the
    // service's own announcements of changed collections.
    bus_.connect(service, QString(), propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                 SLOT(collectionChanged()));
    bus_.connect(service, QStringLiteral("/org/freedesktop/secrets"), serviceInterface,
                 QStringLiteral("CollectionChanged"), this, SLOT(collectionChanged()));
    // Comes after the subscriptions, so a change during this first read is noticed and starts a
    // newer one.
    check(false);
}

SecretServiceWatcher::~SecretServiceWatcher()
{
    bus_.disconnect(service, QString(), propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                    SLOT(collectionChanged()));
    bus_.disconnect(service, QStringLiteral("/org/freedesktop/secrets"), serviceInterface,
                    QStringLiteral("CollectionChanged"), this, SLOT(collectionChanged()));
}

void SecretServiceWatcher::collectionChanged()
{
    check(true);
}

void SecretServiceWatcher::check(bool announce)
{
    QDBusMessage get = QDBusMessage::createMethodCall(service, defaultCollection, propertiesInterface, QStringLiteral("Get"));
    get << collectionInterface << QStringLiteral("Locked");
    // Example: read 4 is pending when a signal starts read 5. Reply 4 then finds `checkSerial_` at
    // 5 and is dropped, whichever reply arrives first.
    const quint64 serial = ++checkSerial_;
    auto *pending = new QDBusPendingCallWatcher(bus_.asyncCall(get), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, serial, announce](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        if (serial != checkSerial_)
            return;
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // An error reply counts as unusable, just as a locked collection does; its value is not
        // looked at.
        const bool usable = !reply.isError() && !reply.value().variant().toBool();
        // Worked out before `available_` is overwritten, so repeated signals on an unlocked
        // collection announce nothing.
        const bool becameUsable = usable && !available_;
        available_ = usable;
        if (announce && becameUsable)
            emit protectedDataAvailable();
    });
}

}  // namespace velmora::app
