/*
 * Condenses the store's and the phone's state into one map, posts it when it differs from the last
 * one, and carries out the answer or decline that comes back. Change signals lead to publish(),
 * which rebuilds the whole map and compares it with previous_. Actions go through handleAction()
 * to carryOut(), which checks the call again before it commands the phone. attach() has to come
 * first: without a store both paths end early.
 */
#include "desktop/mac_tray.h"

#include "desktop/tray_contract.h"
#include "phone/native_phone.h"
#include "platform/shared_task.h"
#include "store/app_store.h"

namespace velmora::desktop {

namespace {

using phone::NativeCall;
using store::AppStore;

const QString phoneDown = QStringLiteral("phone.down");
const QString phoneSymbol = QStringLiteral("phone");

// Status text and symbol by the first rule that applies.
std::pair<QString, QString> statusOf(const AppStore &store, const std::optional<NativeCall> &ringing)
{
    // The order sets the priority: a ringing call hides an active one, either hides the offline
    // states, and presence counts only once the phone is registered.
    const phone::NativePhone &phone = store.phone();
    if (store.phase() != AppStore::Phase::signedIn)
        return {QString::fromUtf8("Sessão por iniciar"), phoneDown};
    if (ringing)
        return {ringing->statusText(), QStringLiteral("phone.arrow.down.left.fill")};
    if (const std::optional<NativeCall> current = phone.currentCall())
        return {current->statusText(), QStringLiteral("phone.fill")};
    if (store.locallyOffline())
        return {QStringLiteral("Offline neste Mac"), phoneDown};
    if (store.desktopExtensionUnavailable())
        return {QString::fromUtf8("Sem extensão ativa"), phoneDown};
    if (!store.online())
        return {QStringLiteral("Sem rede"), phoneDown};
    if (phone.registration() != QLatin1String("registered"))
        return {phone.registrationText(), phoneDown};
    if (!store.presence())
        return {phone.registrationText(), phoneSymbol};
    const QString &presence = store.presence()->effectiveState;
    if (presence == QLatin1String("nao_incomodar"))
        return {QString::fromUtf8("Não incomodar"), QStringLiteral("moon.fill")};
    if (presence == QLatin1String("ocupado") || presence == QLatin1String("em_chamada"))
        return {QStringLiteral("Ocupado"), QStringLiteral("minus.circle.fill")};
    if (presence == QLatin1String("ausente"))
        return {QStringLiteral("Ausente"), QStringLiteral("clock")};
    return {phone.registrationText(), phoneSymbol};
}

// The name the panel shows for the caller of `call`.
QString callerOf(const AppStore &store, const NativeCall &call)
{
    const QString number = AppStore::callNumber(call);
    if (number.isEmpty())
        return QString::fromUtf8("Número reservado");
    // The store's display name wins over the contact index; the bare number is the last resort.
    if (const std::optional<QString> name = store.displayName(number))
        return *name;
    if (const std::optional<api::ContactNameIndex::Entry> entry = store.contactNames().entry(number))
        return entry->name;
    return number;
}

}  // namespace

MacTray &MacTray::shared()
{
    // Never destroyed: it lives for the rest of the process.
    static MacTray *const instance = new MacTray();
    return *instance;
}

MacTray::MacTray(NotificationCenter &center, QObject *parent) : QObject(parent), center_(center) {}

MacTray::~MacTray()
{
    // The centre is not owned here and may outlive this object, so the action observer has to be
    // taken back; Qt would end only the signal connections by itself.
    dropObservers();
}

void MacTray::dropObservers()
{
    for (const QMetaObject::Connection &connection : connections_)
        QObject::disconnect(connection);
    connections_.clear();
    if (actionToken_)
        center_.removeObserver(*actionToken_);
    // Emptied so that a repeated call does not hand the centre a token it has already removed.
    actionToken_.reset();
}

void MacTray::attach(AppStore &store)
{
    if (store.isUITesting())
        return;
    // A destroyed store leaves store_ null, so a new store that happens to get the same address is
    // still attached.
    if (store_ == &store)
        return;
    dropObservers();
    store_ = &store;
    // Forgotten so that the publish() below posts the new store's state even when it equals the
    // old one's.
    previous_.reset();

    // Queued: the change signals come with each write, and publishing on a later turn reads the
    // values of that moment.
    const auto publishLater = [this] { publish(); };
    connections_.push_back(connect(&store, &AppStore::changed, this, publishLater, Qt::QueuedConnection));
    connections_.push_back(
        connect(&store.phone(), &phone::NativePhone::changed, this, publishLater, Qt::QueuedConnection));

    // The centre keeps the handler, so it holds a guarded pointer, which turns null with this
    // object, and not a bare this.
    QPointer<MacTray> self(this);
    actionToken_ = center_.addObserver(
        tray::actionName, nullptr,
        [self](const Notification &notification) {
            if (self)
                self->handleAction(notification);
        },
        NotificationCenter::Delivery::PostingThread);

    publish();
}

AppStore *MacTray::store() const
{
    return store_.data();
}

std::optional<NativeCall> MacTray::incomingCall() const
{
    if (!store_)
        return std::nullopt;
    // With two calls ringing, the first in the phone's list wins. A call whose answer was
    // requested no longer counts, so a second press on it is dropped by carryOut().
    for (const NativeCall &call : store_->phone().calls()) {
        if (call.direction == QLatin1String("incoming") && call.state == QLatin1String("incoming") &&
            !call.answerRequested)
            return call;
    }
    return std::nullopt;
}

QVariantMap MacTray::stateOf(const AppStore &store) const
{
    // Signed out, inCall is false even if the phone still lists calls. Signed in, a call that only
    // rings counts too, so inCall and the incoming keys can appear together.
    const bool signedIn = store.phase() == AppStore::Phase::signedIn;
    const std::optional<NativeCall> ringing = incomingCall();
    const auto [status, symbol] = statusOf(store, ringing);
    QVariantMap state{{tray::statusKey, status},
                      {tray::symbolKey, symbol},
                      {tray::inCallKey, signedIn && !store.phone().calls().isEmpty()}};
    if (signedIn && ringing) {
        state.insert(tray::incomingKey, ringing->id);
        state.insert(tray::callerKey, callerOf(store, *ringing));
    }
    return state;
}

void MacTray::publish()
{
    if (!store_)
        return;
    QVariantMap state = stateOf(*store_);
    if (previous_ && *previous_ == state)
        return;
    // Recorded before the post, so a publish() reached while the post is under way finds this
    // state already sent and stops.
    previous_ = state;
    center_.post(tray::stateName, nullptr, state);
}

void MacTray::handleAction(const Notification &notification)
{
    const QVariant id = notification.userInfo.value(tray::idKey);
    const QVariant answer = notification.userInfo.value(tray::answerKey);
    // The types must match exactly, with no conversion: an answer given as the text "true" or the
    // number 1 is dropped.
    if (id.typeId() != QMetaType::QString || answer.typeId() != QMetaType::Bool)
        return;
    // The id and the answer are copied out, because the notification is only a reference and the
    // work runs after this call has returned.
    startSoon(this, [bridge = QPointer<MacTray>(this), id = id.toString(), answer = answer.toBool()]() {
        return carryOut(bridge, id, answer);
    });
}

QCoro::Task<void> MacTray::carryOut(QPointer<MacTray> bridge, QString id, bool answer)
{
    if (!bridge || !bridge->store_)
        co_return;
    AppStore &store = *bridge->store_;
    if (store.phase() != AppStore::Phase::signedIn)
        co_return;
    // Between the press and this turn the call may have ended or another may have begun to ring;
    // matching the id keeps a late press from answering a different caller.
    const std::optional<NativeCall> ringing = bridge->incomingCall();
    if (!ringing || ringing->id != id)
        co_return;
    phone::NativePhone &phone = store.phone();
    // A call that is already being ended gets no second command.
    if (phone.endingCalls().contains(id))
        co_return;
    if (answer)
        phone.setExpanded(true);
    // Named first: g++ 12 destroys a temporary inside co_await twice.
    phone::CallCommand command = answer ? phone::CallCommand::answer(id) : phone::CallCommand::end(id);
    try {
        co_await phone.perform(std::move(command));
    } catch (...) {
        // the phone shows its failures in its own error state
    }
    // A state follows every action carried out, even when nothing in it changed.
    if (!bridge)
        co_return;
    // Emptied so that the comparison in publish() cannot hold the post back; the early returns
    // before the command post nothing.
    bridge->previous_.reset();
    bridge->publish();
}

}  // namespace velmora::desktop
