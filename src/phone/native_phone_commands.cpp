// NativePhone's call commands: the busy guard, send, perform, dial, resume and the microphone.
#include "phone/native_phone.h"

#include "api/models/api_error.h"
#include "api/models/phone_number.h"
#include "phone/failure_description.h"
#include "phone/phone_texts.h"

#include <QRegularExpression>

namespace velmora::phone {

namespace {

// Dialling, resuming and the general call commands pass through one busy guard, which admits a
// single operation, turns a thrown failure into the error text and refreshes at the end, so their
// bodies refuse simply by throwing. Ending and muting run outside that guard and are tracked by
// call id, so a call can be hung up while another command still waits. The driver carries out the
// commands.
bool isHeldOrActive(const NativeCall &call)
{
    return call.state == QLatin1String("held") || call.state == QLatin1String("active");
}

// A dialable number after cleaning: an optional "+" and 1 to 31 digits, "*" or "#".
bool isDialable(const QString &number)
{
    // A lone "+" fails and so does a 32nd digit, while "+4930*1" passes. The static object
    // compiles the pattern once.
    static const QRegularExpression pattern(QStringLiteral("^\\+?[0-9*#]{1,31}$"));
    return pattern.match(number).hasMatch();
}

}  // namespace

// An operation that arrives while busy_ is set is dropped silently, and the earlier error text
// stays.
QCoro::Task<void> NativePhone::guarded(std::function<QCoro::Task<void>()> body)
{
    if (busy_)
        co_return;
    setBusy(true);
    setError(std::nullopt);
    std::exception_ptr failure;
    try {
        co_await body();
    } catch (...) {
        failure = std::current_exception();
    }
    // A body may set a more specific error before it throws, as restoreAfterConsultationFailure
    // does; that text wins over the thrown failure.
    if (failure && !error_)
        setError(failureDescription(failure));
    setBusy(false);
    refresh();
}

QCoro::Task<void> NativePhone::send(CallCommand command)
{
    // Named first: g++ 12 destroys a temporary inside co_await twice.
    std::function<QCoro::Task<void>()> body = [this, command] { return sendBody(command); };
    co_await guarded(std::move(body));
}

QCoro::Task<void> NativePhone::sendBody(CallCommand command)
{
    // A refused microphone throws here, so the answer is never sent to the driver.
    if (command.kind == CallCommand::Kind::answer)
        co_await microphone();
    const std::shared_ptr<CallDriver> driver = driver_;
    co_await driver->execute(command);
}

QCoro::Task<void> NativePhone::perform(CallCommand command)
{
    const bool ending = command.kind == CallCommand::Kind::end;
    if (ending) {
        if (endingCalls_.contains(command.callId))
            co_return;
        QSet<QString> calls = endingCalls_;
        calls.insert(command.callId);
        setEndingCalls(calls);
    } else if (command.kind == CallCommand::Kind::mute) {
        if (endingCalls_.contains(command.callId) || mutingCalls_.contains(command.callId))
            co_return;
        QSet<QString> calls = mutingCalls_;
        calls.insert(command.callId);
        setMutingCalls(calls);
    } else {
        co_await send(command);
        co_return;
    }

    const std::shared_ptr<CallDriver> driver = driver_;
    try {
        co_await driver->execute(command);
    } catch (...) {
        setError(failureDescription(std::current_exception()));
    }
    if (ending) {
        // The set is read again because it may have changed during the wait: if A was ending and B
        // joined, {A, B} minus A leaves {B}, while a copy from before the wait would lose B.
        QSet<QString> calls = endingCalls_;
        calls.remove(command.callId);
        setEndingCalls(calls);
    } else {
        QSet<QString> calls = mutingCalls_;
        calls.remove(command.callId);
        setMutingCalls(calls);
    }
    refresh();
}

QCoro::Task<void> NativePhone::dial(QString number)
{
    std::function<QCoro::Task<void>()> body = [this, number] { return dialBody(number); };
    co_await guarded(std::move(body));
}

QCoro::Task<void> NativePhone::dialBody(QString number)
{
    if (registration_ != QLatin1String("registered") || !calls().isEmpty())
        throw api::APIError::message(texts::dialUnavailable());
    const QString cleaned = api::sanitizedDialString(number);
    if (!isDialable(cleaned))
        throw api::APIError::message(texts::invalidNumber());
    // Permission comes before start(), so a refusal places no call. The account fields are read
    // only after this wait.
    co_await microphone();
    const std::shared_ptr<CallDriver> driver = driver_;
    QString from = origin_;
    QString tenant = tenant_;
    co_await driver->start(std::move(from), cleaned, std::move(tenant));
    setExpanded(true);
}

QCoro::Task<void> NativePhone::resume(QString callId)
{
    std::function<QCoro::Task<void>()> body = [this, callId] { return resumeBody(callId); };
    co_await guarded(std::move(body));
}

QCoro::Task<void> NativePhone::resumeBody(QString callId)
{
    std::optional<NativeCall> target;
    for (const NativeCall &call : calls()) {
        if (call.id == callId && isHeldOrActive(call)) {
            target = call;
            break;
        }
    }
    if (!target)
        throw api::APIError::message(texts::resumeGone());
    if (!target->holdMediaReady)
        throw api::APIError::message(texts::resumeMediaChanging());
    // Only the far side holds this call, so lifting a local hold would not bring it back. With
    // both holds set, the local one is still lifted.
    if (target->remotelyHeld && !target->locallyHeld)
        throw api::APIError::message(texts::resumeRemotelyHeld());
    if (!target->locallyHeld)
        co_return;  // already the active call

    QList<NativeCall> others;
    for (const NativeCall &call : calls()) {
        if (call.id != callId && isHeldOrActive(call))
            others.append(call);
    }
    // All other calls are checked before the first hold is sent, so a refusal here leaves every
    // call as it was.
    for (const NativeCall &other : others) {
        if (!other.holdMediaReady)
            throw api::APIError::message(texts::switchMediaChanging());
    }
    const std::shared_ptr<CallDriver> driver = driver_;
    for (const NativeCall &other : others) {
        // With A active and B and C locally held, resume(B) holds A, skips C and then lifts B's
        // hold. A hold that throws stops the sequence, so the target stays held.
        if (other.locallyHeld)
            continue;
        CallCommand hold = CallCommand::hold(other.id, true);
        co_await driver->execute(std::move(hold));
    }
    CallCommand resumeTarget = CallCommand::hold(callId, false);
    co_await driver->execute(std::move(resumeTarget));
}

QCoro::Task<void> NativePhone::microphone()
{
    const MicrophoneAccess access = environment_.microphone;
    const bool granted = co_await access.requestRecordPermission();
    if (!granted)
        throw api::APIError::message(texts::microphoneRefused());
}

}  // namespace velmora::phone
