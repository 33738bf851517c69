// MacTray: the application's side of the tray plug-in. Attached to the state store, it condenses
// the store's and the phone's state into "VelmoraTrayState" and posts it whenever it changes; it
// turns the plug-in's "VelmoraTrayAction" into an answer or a decline of the ringing call through
// NativePhone::perform(). Main thread only.
#pragma once

#include "phone/native_call.h"
#include "platform/notification_center.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace velmora::store {
class AppStore;
}

namespace velmora::desktop {

class MacTray final : public QObject {
    Q_OBJECT

public:
    // The process's one bridge, made on first use and kept for the rest of the process.
    static MacTray &shared();

    // A bridge of its own on `center` (the process uses shared(), on the default centre).
    explicit MacTray(NotificationCenter &center = NotificationCenter::defaultCenter(), QObject *parent = nullptr);
    ~MacTray() override;

    // Binds the bridge to `store`: nothing for a store made for UI tests or for the store already
    // attached; otherwise the old subscriptions end, the store's and its phone's changes publish
    // on a later turn, actions are observed, and the state is posted at once.
    void attach(store::AppStore &store);

    // Builds the state and posts it when it differs from the last one posted; nothing without a
    // live store.
    void publish();

    // Reads one "VelmoraTrayAction" and carries it out on the next turn; a payload without a text
    // "id" and a Boolean "answer" is dropped.
    void handleAction(const Notification &notification);

    // The ringing call: the first incoming call still ringing whose answer was not requested.
    std::optional<phone::NativeCall> incomingCall() const;

    // The attached store; null before attaching and once it is gone.
    store::AppStore *store() const;
    // The last state posted; none before the first and after an action or a re-attach.
    const std::optional<QVariantMap> &previous() const { return previous_; }

private:
    // The state dictionary of `store`.
    QVariantMap stateOf(const store::AppStore &store) const;
    // Ends the subscriptions of the attached store.
    void dropObservers();
    // The answer or decline of `id`, if that call still rings when it runs.
    static QCoro::Task<void> carryOut(QPointer<MacTray> bridge, QString id, bool answer);

    NotificationCenter &center_;
    QPointer<store::AppStore> store_;
    std::vector<QMetaObject::Connection> connections_;     // the store's and the phone's changes
    std::optional<NotificationCenter::Token> actionToken_;  // "VelmoraTrayAction"
    std::optional<QVariantMap> previous_;                  // the last state posted
};

}  // namespace velmora::desktop
