// A notification server (org.freedesktop.Notifications) on a test bus: it records what it is
// asked and sends ActionInvoked when the test clicks an action.
#pragma once

#include "support/bus_service.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace velmora::test {

class NotificationServerDouble : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notification {
        uint id = 0;
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = -1;
    };

    NotificationServerDouble();
    ~NotificationServerDouble() override;

    // Connects to the bus at `address` and takes the server's name.
    bool start(const QString &address, QString *error = nullptr);
    // Gives the name up; the bus then has no notification server.
    void stop();

    // Waits (at most `timeoutMs`) until what this process sent on its session bus before the
    // call has reached the server.
    static bool flush(int timeoutMs = 5000);

    // Sends ActionInvoked(id, key) as a user's click would.
    void invokeAction(uint id, const QString &key);

    std::vector<Notification> notifications;  // every Notify, in order
    std::vector<uint> closed;                 // every CloseNotification id, in order

public slots:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout);
    void CloseNotification(uint id);
    QStringList GetCapabilities();
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion);

private:
    BusService service_;
    uint nextId_ = 1;
};

}  // namespace velmora::test
