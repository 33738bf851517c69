#include "callsystem/incoming_call_notifier.h"

#include "platform/log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace velmora::callsystem {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage notifyMessage(const QString &summary, const QString &body)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    const QStringList actions{QStringLiteral("answer"), QStringLiteral("Atender"), QStringLiteral("decline"),
                              QStringLiteral("Recusar")};
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(2));
    hints.insert(QStringLiteral("resident"), true);
    hints.insert(QStringLiteral("suppress-sound"), true);
    message << QStringLiteral("Velmora") << uint(0) << QString() << summary << body << actions << hints
            << qint32(0);
    return message;
}

void closeMessage(uint id)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("CloseNotification"));
    message << id;
    QDBusConnection::sessionBus().asyncCall(message);
}

}  // namespace

IncomingCallNotifier::IncomingCallNotifier(Invoked invoked) : invoked_(std::move(invoked)) {}

IncomingCallNotifier::~IncomingCallNotifier()
{
    for (const auto &[call, notification] : byCall_)
        if (notification->id && !notification->closed)
            closeMessage(notification->id);
}

bool IncomingCallNotifier::listen()
{
    if (listening_)
        return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                SLOT(actionInvoked(uint, QString)));
    bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                SLOT(notificationClosed(uint, uint)));
    listening_ = true;
    return true;
}

void IncomingCallNotifier::show(const QUuid &callUUID, const QString &summary, const QString &body)
{
    close(callUUID);
    auto notification = std::make_shared<Notification>();
    notification->callUUID = callUUID;
    byCall_[callUUID] = notification;
    if (!listen()) {
        log::write("callsystem",
                   QStringLiteral("incoming.notification.unavailable error=%1")
                       .arg(QDBusConnection::sessionBus().lastError().name().isEmpty()
                                ? QStringLiteral("no-session-bus")
                                : QDBusConnection::sessionBus().lastError().name()),
                   log::Level::Error);
        notification->closed = true;
        return;
    }
    send(notification, summary, body);
}

void IncomingCallNotifier::send(const std::shared_ptr<Notification> &notification, const QString &summary,
                                const QString &body)
{
    QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(notifyMessage(summary, body));
    auto *watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, notification](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            log::write("callsystem",
                       QStringLiteral("incoming.notification.unavailable error=%1").arg(reply.error().name()),
                       log::Level::Error);
            notification->closed = true;
            return;
        }
        notification->id = reply.value();
        if (notification->closed) {
            closeMessage(notification->id);
            return;
        }
        byId_[notification->id] = notification;
    });
}

void IncomingCallNotifier::close(const QUuid &callUUID)
{
    auto it = byCall_.find(callUUID);
    if (it == byCall_.end())
        return;
    auto notification = it->second;
    byCall_.erase(it);
    if (notification->closed)
        return;
    notification->closed = true;
    if (notification->id) {
        byId_.erase(notification->id);
        closeMessage(notification->id);
    }
}

void IncomingCallNotifier::actionInvoked(uint id, const QString &actionKey)
{
    auto it = byId_.find(id);
    if (it == byId_.end() || it->second->closed)
        return;
    const QUuid callUUID = it->second->callUUID;
    if (actionKey == QLatin1String("answer"))
        invoked_(callUUID, true);
    else if (actionKey == QLatin1String("decline"))
        invoked_(callUUID, false);
}

void IncomingCallNotifier::notificationClosed(uint id, uint)
{
    auto it = byId_.find(id);
    if (it == byId_.end())
        return;
    // Dismissed by the user: the call keeps ringing, only the notification is gone.
    it->second->closed = true;
    byId_.erase(it);
}

}  // namespace velmora::callsystem
