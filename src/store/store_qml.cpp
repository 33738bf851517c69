// AppStore: what QML reaches besides the published fields.
#include "platform/next_turn.h"
#include "store/app_store.h"

#include <QMetaEnum>

#include <algorithm>

namespace velmora::store {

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

void AppStore::selectCallNote(const QString &id)
{
    const QUuid uuid(id);
    if (!uuid.isNull())
        selectCallNote(uuid);
}

void AppStore::openCallNote(const QString &historyId)
{
    const auto it = std::find_if(history_.cbegin(), history_.cend(),
                                 [&](const api::CallHistoryItem &item) { return item.id == historyId; });
    if (it != history_.cend())
        openCallNote(*it);
}

}  // namespace velmora::store
