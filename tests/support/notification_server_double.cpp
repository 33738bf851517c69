/*
 * Answers the desktop notification calls on a test bus and keeps what it received for the test to
 * inspect. Calls arrive through the public slots, which append to notifications and closed. The
 * signals go out on the service's own connection, so they come from the connection that start()
 * set up.
 */
#include "support/notification_server_double.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QTest>

namespace velmora::test {

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");

}  // namespace

NotificationServerDouble::NotificationServerDouble() : service_(serviceName, objectPath) {}

NotificationServerDouble::~NotificationServerDouble() = default;

bool NotificationServerDouble::start(const QString &address, QString *error)
{
    return service_.start(address, this, error);
}

void NotificationServerDouble::stop()
{
    service_.stop();
}

// The bus keeps the order of messages from one sender to one receiver, so a reply to this late
// call means the earlier ones were delivered. An error reply also finishes the call, so true does
// not prove that a server is present. Waiting runs the event loop, which lets a server in this
// same thread answer.
bool NotificationServerDouble::flush(int timeoutMs)
{
    QDBusMessage ping = QDBusMessage::createMethodCall(serviceName, objectPath, serviceName, QStringLiteral("GetCapabilities"));
    QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(ping);
    return QTest::qWaitFor([&] { return call.isFinished(); }, timeoutMs);
}

void NotificationServerDouble::invokeAction(uint id, const QString &key)
{
    QDBusMessage signal =
        QDBusMessage::createSignal(objectPath, QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
    signal << id << key;
    service_.connection().send(signal);
}

uint NotificationServerDouble::Notify(const QString &appName, uint replacesId, const QString &appIcon,
                                      const QString &summary, const QString &body, const QStringList &actions,
                                      const QVariantMap &hints, int expireTimeout)
{
    // Two calls with replacesId 0 get ids 1 and 2; a third that replaces 1 gets 1 again and leaves
    // nextId_ at 3. The replacement is appended as a new entry and the old one stays.
    const uint id = replacesId ? replacesId : nextId_++;
    notifications.push_back({id, appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
    return id;
}

void NotificationServerDouble::CloseNotification(uint id)
{
    closed.push_back(id);
    QDBusMessage signal = QDBusMessage::createSignal(objectPath, QStringLiteral("org.freedesktop.Notifications"),
                                                     QStringLiteral("NotificationClosed"));
    // In the notification specification reason 3 means closed by a CloseNotification call. The
    // signal is sent even for an id that was never handed out.
    signal << id << uint(3);
    service_.connection().send(signal);
}

QStringList NotificationServerDouble::GetCapabilities()
{
    return {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("persistence")};
}

// Qt D-Bus sends the return value first and the reference parameters after it, as four output
// values.
QString NotificationServerDouble::GetServerInformation(QString &vendor, QString &version, QString &specVersion)
{
    vendor = QStringLiteral("Velmora tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("velmora-test-notifications");
}

}  // namespace velmora::test
