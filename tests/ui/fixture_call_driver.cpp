/*
 * Plays the call service for a fixture: each command is written to a text log, in the order asked,
 * and succeeds without any telephony. Tests read the log to see what the phone requested. Only
 * start() can be kept waiting; the calls themselves come from setCalls(), not from the commands.
 */
#include "fixture_call_driver.h"

#include <QCoro/QCoroTimer>
#include <QJsonObject>

#include <chrono>

namespace velmora::test {

QCoro::Task<bool> FixtureCallDriver::configure(api::SIPCredentials)
{
    log.append(QStringLiteral("configure"));
    co_return true;
}

// Logs before waiting, so a held start can already be seen in the log. Ids are numbered after the
// wait: with started_ at 0, the first start to finish gets "fixture-call-1", even if another was
// asked earlier.
QCoro::Task<QString> FixtureCallDriver::start(QString from, QString to, QString tenant)
{
    log.append(QStringLiteral("start %1 %2 %3").arg(from, to, tenant));
    if (*holding_) {
        ++heldStarts_;
        // Sleeping yields to the event loop, which must run for the hold to be noticed as lifted.
        while (*holding_)
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        --heldStarts_;
    }
    co_return QStringLiteral("fixture-call-%1").arg(++started_);
}

QCoro::Task<void> FixtureCallDriver::execute(phone::CallCommand command)
{
    using Kind = phone::CallCommand::Kind;
    // Used by mute and hold only, as in "mute fixture-call-1 on".
    const QString onOff = command.flag ? QStringLiteral("on") : QStringLiteral("off");
    switch (command.kind) {
    case Kind::answer:
        log.append(QStringLiteral("answer ") + command.callId);
        break;
    case Kind::end:
        log.append(QStringLiteral("end ") + command.callId);
        break;
    case Kind::mute:
        log.append(QStringLiteral("mute %1 %2").arg(command.callId, onOff));
        break;
    case Kind::hold:
        log.append(QStringLiteral("hold %1 %2").arg(command.callId, onOff));
        break;
    case Kind::dtmf:
        log.append(QStringLiteral("dtmf %1 %2").arg(command.callId, command.digits));
        break;
    }
    // Makes this function a coroutine; without it no task would be returned.
    co_return;
}

QCoro::Task<void> FixtureCallDriver::registerAgain()
{
    log.append(QStringLiteral("register"));
    co_return;
}

QCoro::Task<void> FixtureCallDriver::attendedTransfer(QString callId, QString targetCallId, QString target)
{
    log.append(QStringLiteral("transfer %1 %2 %3").arg(callId, targetCallId, target));
    co_return;
}

// Replaces the whole list. Snapshots that do not parse are skipped, so three with one unreadable
// leave two calls.
void FixtureCallDriver::setCalls(const QJsonArray &snapshots)
{
    QList<phone::NativeCall> calls;
    for (const QJsonValue &value : snapshots) {
        if (const std::optional<phone::NativeCall> call = phone::NativeCall::fromSnapshot(value.toObject().toVariantMap()))
            calls.append(*call);
    }
    calls_ = std::move(calls);
}

}  // namespace velmora::test
