// AppStore: what QML reaches besides the published fields.
#include "platform/next_turn.h"
#include "store/app_store.h"
#include "phone/native_phone.h"

#include <QMetaEnum>

#include <algorithm>

namespace velmora::store {

namespace {

// The id of the draft named by `text`, or none when it is not a UUID or names no draft.
std::optional<QUuid> draftNamed(const std::vector<api::CallNoteDraft> &drafts, const QString &text)
{
    // Malformed text and the all-zero UUID both give a null QUuid, so both end as none.
    const QUuid id = QUuid::fromString(text);
    if (id.isNull())
        return std::nullopt;
    const bool known = std::any_of(drafts.begin(), drafts.end(), [&](const api::CallNoteDraft &d) { return d.id == id; });
    return known ? std::optional<QUuid>(id) : std::nullopt;
}

}  // namespace

QString AppStore::phaseName() const
{
    // QML receives the enumerator's own name, such as "signedIn", so renaming an enumerator
    // changes the text that QML compares with.
    return QString::fromLatin1(QMetaEnum::fromType<Phase>().valueToKey(int(phase_)));
}

QString AppStore::tenantSlugView() const
{
    return tenantSlug().value_or(QString());
}

// The automatic restore, which takes effect once per store; startRestore() neither reads nor sets
// the flag and so can repeat it after a failure.
QCoro::QmlTask AppStore::startRestoreOnce()
{
    return onNextTurn<void>(this, [this]() -> QCoro::Task<void> {
        if (bootstrapped_)
            co_return;
        // Set before the wait, so a second call during a running restore does nothing.
        bootstrapped_ = true;
        co_await restore();
    });
}

QCoro::QmlTask AppStore::startRestore()
{
    return onNextTurn<void>(this, [this] { return restore(); });
}

QCoro::QmlTask AppStore::startSignOut()
{
    return onNextTurn<void>(this, [this] { return signOut(); });
}

QCoro::QmlTask AppStore::startActivate(bool renewRegistration)
{
    return onNextTurn<void>(this, [this, renewRegistration] { return activate(renewRegistration); });
}

QCoro::QmlTask AppStore::startRefresh()
{
    return onNextTurn<void>(this, [this] { return refresh(); });
}

// The steps run one after the other, and an exception in one ends the tick before the next. The
// store may be destroyed during a wait, hence the test before each further step.
QCoro::Task<void> AppStore::lightTick()
{
    QPointer<AppStore> self(this);
    co_await refreshDesktopPhone();
    if (!self)
        co_return;
    co_await sendPresenceHeartbeat();
    if (!self)
        co_return;
    co_await refresh();
}

QCoro::QmlTask AppStore::startLightTick()
{
    return onNextTurn<void>(this, [this] { return lightTick(); });
}

QCoro::QmlTask AppStore::startSignIn(const QString &email, const QString &password)
{
    // The texts are captured as copies, because the caller's references need not outlive this call
    // while the sign-in runs later.
    return onNextTurn<void>(this, [this, email, password] { return signIn(email, password); });
}

QCoro::QmlTask AppStore::startLoadTransferDirectory(QObject *owner)
{
    const CancellationToken cancel;
    // Destroying the owner, such as a closed screen, cancels the load through the shared token.
    // Without an owner nothing here cancels it.
    if (owner)
        connect(owner, &QObject::destroyed, this, [cancel] { cancel.cancel(); });
    return onNextTurn<bool>(this, [this, cancel] { return loadTransferDirectory(cancel); });
}

QCoro::QmlTask AppStore::startTransfer(const QVariant &number)
{
    // Converted at once to a QString, which also makes the call in the lambda pick the QString
    // overload and not this method again.
    const QString target = number.toString();
    return onNextTurn<void>(this, [this, target] { return startTransfer(target); });
}

QCoro::QmlTask AppStore::startChoosePresence(const QString &state)
{
    return onNextTurn<bool>(this, [this, state] { return choosePresence(state); });
}

QCoro::QmlTask AppStore::startPermissions()
{
    return onNextTurn<void>(this, [this] { return permissions(); });
}

QCoro::QmlTask AppStore::startSyncPush()
{
    return onNextTurn<void>(this, [this] { return syncPush(); });
}

QCoro::QmlTask AppStore::startLoadNumberContext(const QString &callId)
{
    return onNextTurn<void>(this, [this, callId]() -> QCoro::Task<void> {
        // The call is copied out of the list because the list may change while the context loads.
        // An id that names no current call does nothing.
        std::optional<phone::NativeCall> listed;
        for (const phone::NativeCall &call : phone_.calls()) {
            if (call.id == callId)
                listed = call;
        }
        if (listed)
            co_await loadNumberContext(*listed);
    });
}

QString AppStore::displayName(const QVariant &number) const
{
    // QML has no optional, so a number without a name gives an empty text.
    return displayName(number.toString()).value_or(QString());
}

QVariant AppStore::contactName(const QString &number) const
{
    const std::optional<api::ContactNameIndex::Entry> entry = contactNames_.entry(number);
    // An empty map and not an invalid value, because reading a property of undefined is an error
    // in QML, while a missing key merely reads as undefined.
    if (!entry)
        return QVariantMap();
    return QVariantMap{{QStringLiteral("name"), entry->name}, {QStringLiteral("isTag"), entry->isTag}};
}

QVariantList AppStore::mobileExtensionsView() const
{
    QVariantList out;
    for (const api::UserExtension &extension : mobileExtensions())
        out.append(QVariantMap{{QStringLiteral("id"), extension.id},
                               {QStringLiteral("number"), extension.number.value_or(QString())},
                               {QStringLiteral("databaseId"),
                                extension.database_id ? QVariant(*extension.database_id) : QVariant()}});
    return out;
}

QVariantList AppStore::favoriteContactsView() const
{
    QVariantList out;
    const QVariantList all = contactsView();
    for (qsizetype i = 0; i < all.size(); ++i) {
        // Relies on contactsView() having one entry per contact in the order of contacts_. With
        // the favorite flags false, true, only all[1] is taken.
        if (contacts_[std::size_t(i)].favorite)
            out.append(all[i]);
    }
    return out;
}

// The id is looked up when the turn comes and not when QML calls, so an extension that has gone by
// then gives false without a selection.
QCoro::QmlTask AppStore::startSelectExtension(const QString &id)
{
    return onNextTurn<bool>(this, [this, id]() -> QCoro::Task<bool> {
        for (const api::UserExtension &extension : mobileExtensions()) {
            if (extension.id == id)
                co_return co_await selectExtension(extension);
        }
        co_return false;
    });
}

QCoro::QmlTask AppStore::startReconnectPhone()
{
    return onNextTurn<void>(this, [this] { return reconnectPhone(); });
}

void AppStore::updateCallNote(const QString &id, const QString &text)
{
    // Text that names no present draft is ignored. The parsed id selects the QUuid overload, which
    // does the work.
    if (const std::optional<QUuid> draft = draftNamed(callNoteDrafts_, id))
        updateCallNote(*draft, text);
}

void AppStore::discardCallNote(const QString &id)
{
    if (const std::optional<QUuid> draft = draftNamed(callNoteDrafts_, id))
        discardCallNote(*draft);
}

QCoro::QmlTask AppStore::startSaveCallNote(const QString &id)
{
    return onNextTurn<void>(this, [this, id]() -> QCoro::Task<void> {
        // Looked up inside the turn, so a draft discarded since the call is not saved.
        if (const std::optional<QUuid> draft = draftNamed(callNoteDrafts_, id))
            co_await saveCallNote(*draft);
    });
}

QCoro::QmlTask AppStore::startSaveContact(qint64 id, const QString &name, const QString &number, bool favorite)
{
    // A negative id stands for no id, since QML cannot pass an empty optional: -1 becomes none,
    // while 0 is kept as an id.
    const std::optional<qint64> contactId = id < 0 ? std::nullopt : std::optional<qint64>(id);
    return onNextTurn<bool>(this, [this, contactId, name, number, favorite] {
        return runScreenAction([this, contactId, name, number, favorite] {
            return saveContact(contactId, name, number, favorite);
        });
    });
}

// The whole contact is needed for the deletion, so it is found by id first; an unknown id gives
// false and nothing is deleted.
QCoro::QmlTask AppStore::startDeleteContact(qint64 id)
{
    return onNextTurn<bool>(this, [this, id]() -> QCoro::Task<bool> {
        for (const api::PersonalContact &contact : contacts_) {
            if (contact.id == id)
                co_return co_await deleteContact(contact);
        }
        co_return false;
    });
}

QVariant AppStore::contactById(qint64 id) const
{
    for (std::size_t i = 0; i < contacts_.size(); ++i) {
        // The index is used in both lists, so contactsView() must keep the order of contacts_. An
        // unknown id gives an invalid value.
        if (contacts_[i].id == id)
            return contactsView().at(qsizetype(i));
    }
    return QVariant();
}

void AppStore::selectCallNote(const QString &id)
{
    const QUuid uuid(id);
    // Only the form is checked here: unlike updating or discarding, selecting does not require
    // that the id names a draft.
    if (!uuid.isNull())
        selectCallNote(uuid);
}

void AppStore::openCallNote(const QString &historyId)
{
    const auto it = std::find_if(history_.cbegin(), history_.cend(),
                                 [&](const api::CallHistoryItem &item) { return item.id == historyId; });
    // An id that is not in the loaded history opens nothing.
    if (it != history_.cend())
        openCallNote(*it);
}

}  // namespace velmora::store
