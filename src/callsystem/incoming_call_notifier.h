// The desktop notification of a ringing call (org.freedesktop.Notifications on the session bus),
// with the actions "Atender" and "Recusar". Only asynchronous calls; without a notification
// server a failure is logged once per notification and nothing else happens.
#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>

namespace velmora::callsystem {

class IncomingCallNotifier : public QObject {
    Q_OBJECT
public:
    // Receives a click on "Atender" (answer true) or "Recusar" (answer false).
    using Invoked = std::function<void(const QUuid &callUUID, bool answer)>;

    explicit IncomingCallNotifier(Invoked invoked);
    ~IncomingCallNotifier() override;

    // Shows the call's notification.
    void show(const QUuid &callUUID, const QString &summary, const QString &body);
    // Closes the call's notification (also one whose server has not answered yet).
    void close(const QUuid &callUUID);

private slots:
    void actionInvoked(uint id, const QString &actionKey);
    void notificationClosed(uint id, uint reason);

private:
    struct Notification {
        QUuid callUUID;
        uint id = 0;          // the server's, once it answered
        bool closed = false;  // closed by us, or dismissed
    };

    void send(const std::shared_ptr<Notification> &notification, const QString &summary, const QString &body);
    bool listen();

    Invoked invoked_;
    bool listening_ = false;
    std::map<QUuid, std::shared_ptr<Notification>> byCall_;
    std::map<uint, std::shared_ptr<Notification>> byId_;
};

}  // namespace velmora::callsystem
