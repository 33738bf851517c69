/*
 * Holds a logind inhibitor for as long as its file descriptor stays open, with at most one request
 * under way; a late answer is judged by the latest wish.
 */
#include "callsystem/sleep_inhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace velmora::callsystem {

SleepInhibitor::~SleepInhibitor() = default;

void SleepInhibitor::setWanted(bool wanted)
{
    wanted_ = wanted;
    if (!wanted) {
        descriptor_ = QDBusUnixFileDescriptor();  // closes our copy, which ends the inhibitor
        return;
    }
    if (pending_ || descriptor_.isValid())
        return;
    QDBusConnection bus = QDBusConnection::systemBus();
    // Nothing is marked pending here, so a later setWanted(true) tries again.
    if (!bus.isConnected())
        return;
    QDBusMessage message =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                       QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    message << QStringLiteral("sleep") << QStringLiteral("Velmora") << QStringLiteral("Chamada em curso")
            << QStringLiteral("block");
    pending_ = true;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(message), this);
    // With `this` as context, the handler does not run after the inhibitor object is destroyed.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        pending_ = false;
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        if (reply.isError())
            return;
        // After true, false, true during one request, the single reply is still kept.
        if (wanted_) {
            descriptor_ = reply.value();
            return;
        }
        // The calls went while logind answered; the reply's descriptor closes here.
    });
}

}  // namespace velmora::callsystem
