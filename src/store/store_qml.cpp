// AppStore: what QML reaches besides the published fields.
#include "platform/next_turn.h"
#include "store/app_store.h"
#include "phone/native_phone.h"

#include <QMetaEnum>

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

QCoro::QmlTask AppStore::startSignIn(const QString &email, const QString &password)
{
    return onNextTurn<void>(this, [this, email, password] { return signIn(email, password); });
}

QCoro::QmlTask AppStore::startLoadTransferDirectory(QObject *owner)
{
    const CancellationToken cancel;
    if (owner)
        connect(owner, &QObject::destroyed, this, [cancel] { cancel.cancel(); });
    return onNextTurn<bool>(this, [this, cancel] { return loadTransferDirectory(cancel); });
}

QCoro::QmlTask AppStore::startTransfer(const QVariant &number)
{
    const QString target = number.toString();
    return onNextTurn<void>(this, [this, target] { return startTransfer(target); });
}

QCoro::QmlTask AppStore::startLoadNumberContext(const QString &callId)
{
    return onNextTurn<void>(this, [this, callId]() -> QCoro::Task<void> {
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
    return displayName(number.toString()).value_or(QString());
}

QVariant AppStore::contactName(const QString &number) const
{
    const std::optional<api::ContactNameIndex::Entry> entry = contactNames_.entry(number);
    if (!entry)
        return QVariantMap();
    return QVariantMap{{QStringLiteral("name"), entry->name}, {QStringLiteral("isTag"), entry->isTag}};
}

}  // namespace velmora::store
