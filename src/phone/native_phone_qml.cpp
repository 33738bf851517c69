// NativePhone: what QML reads besides the published fields.
#include "phone/native_phone.h"
#include "platform/next_turn.h"

namespace velmora::phone {

namespace {

QVariant optionalText(const std::optional<QString> &value)
{
    return value ? QVariant(*value) : QVariant();
}

}  // namespace

QVariantMap NativePhone::callView(const NativeCall &call)
{
    return {{QStringLiteral("id"), call.id},
            {QStringLiteral("state"), call.state},
            {QStringLiteral("statusText"), call.statusText()},
            {QStringLiteral("startedAtIso"), optionalText(call.startedAtIso)},
            {QStringLiteral("centralCallId"), optionalText(call.centralCallId)},
            {QStringLiteral("tenantId"), optionalText(call.tenantId)},
            {QStringLiteral("direction"), call.direction},
            {QStringLiteral("from"), call.from},
            {QStringLiteral("to"), call.to},
            {QStringLiteral("muted"), call.muted},
            {QStringLiteral("answerRequested"), call.answerRequested},
            {QStringLiteral("locallyHeld"), call.locallyHeld},
            {QStringLiteral("remotelyHeld"), call.remotelyHeld},
            {QStringLiteral("holdMediaReady"), call.holdMediaReady}};
}

QVariantMap NativePhone::currentCallView() const
{
    const std::optional<NativeCall> call = currentCall();
    return call ? callView(*call) : QVariantMap();
}

void NativePhone::setOrigin(const QString &origin)
{
    if (origin_ == origin)
        return;
    origin_ = origin;
    emit originChanged();
    emit changed();
}

QCoro::QmlTask NativePhone::startDial(const QString &number)
{
    return onNextTurn<void>(this, [this, number] { return dial(number); });
}

}  // namespace velmora::phone
