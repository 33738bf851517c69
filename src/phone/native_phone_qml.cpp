// NativePhone: what QML reads besides the published fields.
#include "phone/native_phone.h"
#include "platform/next_turn.h"

namespace velmora::phone {

namespace {

// An empty optional becomes an invalid QVariant, which QML reads as undefined, so a view can tell
// a missing value from an empty string.
QVariant optionalText(const std::optional<QString> &value)
{
    return value ? QVariant(*value) : QVariant();
}

// The command a view names: "answer", "end", "mute" (value: on), "hold" (value: on) or
// "dtmf" (value: the digits); none for another kind.
std::optional<CallCommand> commandFor(const QString &kind, const QString &callId, const QVariant &value)
{
    if (kind == QLatin1String("answer"))
        return CallCommand::answer(callId);
    if (kind == QLatin1String("end"))
        return CallCommand::end(callId);
    // An invalid value converts to false, so "mute" without a value unmutes; "hold" below likewise
    // releases.
    if (kind == QLatin1String("mute"))
        return CallCommand::mute(callId, value.toBool());
    if (kind == QLatin1String("hold"))
        return CallCommand::hold(callId, value.toBool());
    if (kind == QLatin1String("dtmf"))
        return CallCommand::dtmf(callId, value.toString());
    // Matching is case-sensitive, so "Mute" ends up here too. startPerform then finishes without
    // acting, while startSend reports false.
    return std::nullopt;
}

}  // namespace

// QML looks these keys up by name, and a renamed key would read as undefined rather than fail to
// build. The map is a copy and does not follow later changes to the call.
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
    // Setting the same origin again emits nothing, which also stops a binding from re-triggering
    // itself. The field is stored before the signals so that slots read the new value.
    if (origin_ == origin)
        return;
    origin_ = origin;
    emit originChanged();
    emit changed();
}

QCoro::QmlTask NativePhone::startDial(const QString &number)
{
    // The number is captured by value because the lambda may run after this function has returned,
    // when the reference could dangle.
    return onNextTurn<void>(this, [this, number] { return dial(number); });
}

QString NativePhone::durationText(const QString &callId) const
{
    // An unknown id gives an empty text. The duration is taken at the moment of the call, so a
    // view has to ask again to see it advance.
    const std::optional<NativeCall> call = callWithId(callId);
    return call ? durationText(*call, now()) : QString();
}

QCoro::QmlTask NativePhone::startPerform(const QString &kind, const QString &callId, const QVariant &value)
{
    const std::optional<CallCommand> command = commandFor(kind, callId, value);
    return onNextTurn<void>(this, [this, command]() -> QCoro::Task<void> {
        if (command)
            co_await perform(*command);
    });
}

QCoro::QmlTask NativePhone::startSend(const QString &kind, const QString &callId, const QVariant &value)
{
    const std::optional<CallCommand> command = commandFor(kind, callId, value);
    return onNextTurn<bool>(this, [this, command]() -> QCoro::Task<bool> {
        // busy_ is read when the task runs, not when QML made the call, so work begun in between
        // also gives false.
        if (!command || busy_)
            co_return false;
        co_await send(*command);
        // Reached only when send did not throw.
        co_return true;
    });
}

QCoro::QmlTask NativePhone::startResume(const QString &callId)
{
    return onNextTurn<void>(this, [this, callId] { return resume(callId); });
}

QCoro::QmlTask NativePhone::startCompleteTransfer()
{
    // Nothing is captured but the object, so the transfer acts on the state found when the task
    // runs.
    return onNextTurn<void>(this, [this] { return completeTransfer(); });
}

QCoro::QmlTask NativePhone::startCancelConsultation()
{
    return onNextTurn<void>(this, [this] { return cancelConsultation(); });
}

}  // namespace velmora::phone
