// AppStore: what QML reaches besides the published fields.
#include "platform/next_turn.h"
#include "store/app_store.h"

#include <QMetaEnum>

#include <algorithm>

namespace velmora::store {

namespace {

// The id of the draft named by `text`, or none when it is not a UUID or names no draft.
std::optional<QUuid> draftNamed(const std::vector<api::CallNoteDraft> &drafts, const QString &text)
{
    const QUuid id = QUuid::fromString(text);
    if (id.isNull())
        return std::nullopt;
    const bool known = std::any_of(drafts.begin(), drafts.end(), [&](const api::CallNoteDraft &d) { return d.id == id; });
    return known ? std::optional<QUuid>(id) : std::nullopt;
}

}  // namespace

QString AppStore::phaseName() const
{
    return QString::fromLatin1(QMetaEnum::fromType<Phase>().valueToKey(int(phase_)));
}

QString AppStore::tenantSlugView() const
{
    return tenantSlug().value_or(QString());
}

QCoro::QmlTask AppStore::startRestoreOnce()
{
    return onNextTurn<void>(this, [this]() -> QCoro::Task<void> {
        if (bootstrapped_)
            co_return;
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
    return onNextTurn<void>(this, [this, email, password] { return signIn(email, password); });
}

QString AppStore::displayName(const QVariant &number) const
{
    return displayName(number.toString()).value_or(QString());
}

QVariant AppStore::contactName(const QString &number) const
{
    const std::optional<api::ContactNameIndex::Entry> entry = contactNames_.entry(number);
    if (!entry)
        return QVariantMap();
    return QVariantMap{{QStringLiteral("name"), entry->name}, {QStringLiteral("isTag"), entry->isTag}};
}

void AppStore::updateCallNote(const QString &id, const QString &text)
{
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
        if (const std::optional<QUuid> draft = draftNamed(callNoteDrafts_, id))
            co_await saveCallNote(*draft);
    });
}

}  // namespace velmora::store
