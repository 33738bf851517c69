// NativePhone's consultation and attended transfer: start, complete, cancel, the confirmation
// wait and the recovery of the calls. Every step after a wait re-reads the model and compares the
// consultation's generation before it acts.
#include "phone/native_phone.h"

#include "api/models/api_error.h"
#include "phone/failure_description.h"
#include "phone/phone_texts.h"
#include "platform/serial_queue.h"
#include "platform/uuid.h"
#include "telephony/telephony_error.h"

#include <QCoro/QCoroTimer>

#include <algorithm>

namespace velmora::phone {

namespace {

// An attended transfer runs here as a chain of call commands with checks after the waits. Starting
// holds the current call, dials the target and publishes a record joining both calls under a fresh
// generation; completing marks it submitted, asks the coordinator for the transfer and starts a
// timed wait for the outcome. Cancelling, or a recovery, tries to bring the remaining calls back
// into use. The user's operations run inside guarded(), which shows their failures, while a
// recovery reports its own and ends in finishRecovery.
bool isHeldOrActive(const NativeCall &call)
{
    return call.state == QLatin1String("held") || call.state == QLatin1String("active");
}

std::exception_ptr messageFailure(const QString &text)
{
    return std::make_exception_ptr(api::APIError::message(text));
}

// Sleeps in short steps so that a cancellation ends the sleep soon.
QCoro::Task<void> cancellableSleep(std::chrono::nanoseconds duration, CancellationToken cancellation)
{
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + duration;
    for (;;) {
        // The token is checked before the deadline, so a cancelled sleep throws even if its time
        // is up. A 250 ms sleep takes steps of about 100, 100 and 50 ms, and a cancellation is
        // noticed within about 100 ms.
        cancellation.throwIfCancelled();
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left <= milliseconds(0))
            co_return;
        co_await QCoro::sleepFor(std::min(left, milliseconds(100)));
    }
}

}  // namespace

// ---- startConsultation --------------------------------------------------------------------------

QCoro::Task<void> NativePhone::startConsultation(QString target)
{
    // Named first: g++ 12 destroys a temporary inside co_await twice.
    std::function<QCoro::Task<void>()> body = [this, target] { return startConsultationBody(target); };
    co_await guarded(std::move(body));
}

// Holds the current call, confirms the hold and only then dials, so that the two calls are not
// both live. From the hold onwards a failure goes through restoreAfterConsultationFailure, which
// tries to lift the hold and always ends by throwing.
QCoro::Task<void> NativePhone::startConsultationBody(QString target)
{
    const std::optional<NativeCall> current = currentCall();
    if (!current || !isHeldOrActive(*current) || consultation_)
        throw api::APIError::message(texts::consultNeedsCall());
    if (!current->holdMediaReady)
        throw api::APIError::message(texts::consultMediaChanging());
    const bool listed = std::any_of(transferTargets_.begin(), transferTargets_.end(),
                                    [&](const api::InternalTransferTarget &entry) { return entry.number == target; });
    if (tenant_.isEmpty() || target == origin_ || !listed)
        throw api::APIError::message(texts::consultTargetRefused());

    // These copies are compared with the model after the hold and again after the dialling, since
    // the account can change or be cleared during either wait.
    const QString tenant = tenant_;
    const QString origin = origin_;
    const QString originalId = current->id;
    const std::shared_ptr<CallDriver> driver = driver_;
    std::exception_ptr failure;

    try {
        CallCommand hold = CallCommand::hold(originalId, true);
        co_await driver->execute(std::move(hold));
    } catch (...) {
        failure = std::current_exception();
    }
    // A co_await is not allowed inside a catch handler, so the failure is carried out of it and
    // handled here.
    if (failure) {
        co_await restoreAfterConsultationFailure(originalId, failure);
        co_return;
    }

    refresh();
    const std::optional<NativeCall> held = callWithId(originalId);
    // A hold command that returned is not enough: the model must show the original call held
    // locally with its media ready, not being ended, and under the same account. Otherwise no
    // second call is placed.
    if (tenant_ != tenant || origin_ != origin || endingCalls_.contains(originalId) || !held || !held->locallyHeld ||
        !held->holdMediaReady) {
        std::exception_ptr unavailable = messageFailure(texts::consultOriginalUnavailable());
        co_await restoreAfterConsultationFailure(originalId, std::move(unavailable));
        co_return;
    }

    QString consultationId;
    try {
        QString from = origin;
        QString to = target;
        QString inTenant = tenant;
        consultationId = co_await driver->start(std::move(from), std::move(to), std::move(inTenant));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await restoreAfterConsultationFailure(originalId, failure);
        co_return;
    }

    const Consultation created{originalId, consultationId, target, uuid::generate(), false, false};
    refresh();
    if (tenant_ == tenant && origin_ == origin && hasCall(originalId)) {
        setConsultation(created);
        co_return;
    }
    // The account changed or the original call went away while the target was being dialled. The
    // new call is ended if it is listed, then its record is closed; if ending it throws, the
    // record stays published.
    setConsultation(created);
    if (hasCall(consultationId)) {
        try {
            CallCommand end = CallCommand::end(consultationId);
            co_await driver->execute(std::move(end));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            co_await restoreAfterConsultationFailure(originalId, failure);
            co_return;
        }
    }
    endConsultation(created.generation);
    std::exception_ptr ended = messageFailure(texts::consultOriginalEnded());
    co_await restoreAfterConsultationFailure(originalId, std::move(ended));
}

// Lifts the hold if the original call still has one, then rethrows the failure it was given. If
// lifting fails, that text is set first and guarded() keeps it, so the user learns about the call
// left on hold rather than the first cause.
QCoro::Task<void> NativePhone::restoreAfterConsultationFailure(QString originalId, std::exception_ptr failure)
{
    refresh();
    const std::optional<NativeCall> original = callWithId(originalId);
    if (original && original->locallyHeld) {
        const std::shared_ptr<CallDriver> driver = driver_;
        bool resumed = true;
        try {
            CallCommand resumeOriginal = CallCommand::hold(originalId, false);
            co_await driver->execute(std::move(resumeOriginal));
        } catch (...) {
            resumed = false;
        }
        if (!resumed)
            setError(texts::consultResumeFailed());
    }
    std::rethrow_exception(failure);
}

// ---- completeTransfer -----------------------------------------------------------------------------

QCoro::Task<void> NativePhone::completeTransfer()
{
    std::function<QCoro::Task<void>()> body = [this] { return completeTransferBody(); };
    co_await guarded(std::move(body));
}

QCoro::Task<void> NativePhone::completeTransferBody()
{
    if (!consultation_ || !canCompleteTransfer())
        throw api::APIError::message(texts::transferNeedsAnswer());
    // The flag is published before the request goes out, so cancelConsultationBody does nothing
    // while the transfer is under way.
    Consultation submitted = *consultation_;
    submitted.submitted = true;
    submitted.autoResumeAttempted = false;
    setConsultation(submitted);

    const std::shared_ptr<PhoneCoordinator> coordinator = phoneCoordinator();
    std::exception_ptr failure;
    try {
        if (!coordinator)
            throw VelmoraTelephonyError::sipEngineUnavailable();
        QString original = submitted.original;
        QString call = submitted.call;
        QString target = submitted.target;
        co_await coordinator->attendedTransfer(std::move(original), std::move(call), std::move(target));
    } catch (...) {
        failure = std::current_exception();
    }
    // The consultation may have been closed or replaced during the wait, and a record with another
    // generation must not be touched.
    const bool same = consultation_ && consultation_->generation == submitted.generation;
    if (!failure) {
        // A request that returned is not yet treated as a finished transfer: the record stays
        // submitted and a timed wait begins.
        if (same && consultation_->submitted)
            startTransferConfirmation(*consultation_);
        co_return;
    }
    // Clearing submitted lets the user cancel the consultation or try the transfer again.
    if (same) {
        Consultation reverted = *consultation_;
        reverted.submitted = false;
        setConsultation(reverted);
    }
    std::rethrow_exception(failure);
}

// ---- the confirmation wait ----------------------------------------------------------------------

void NativePhone::startTransferConfirmation(const Consultation &consultation)
{
    // One wait counts at a time. Cancelling through the stored handle is meant for the wait
    // already posted, which carries a copy of the same token.
    if (transferConfirmationTask_)
        transferConfirmationTask_->cancellation.cancel();
    const TaskHandle handle{CancellationToken(), uuid::generate()};
    transferConfirmationTask_ = handle;
    const QPointer<NativePhone> weak(this);
    MainQueue::post([weak, consultation, cancellation = handle.cancellation] {
        transferConfirmationWait(weak, consultation, cancellation);
    });
}

// Static with a QPointer, as the model may be destroyed before the posted start or during the
// sleep; the pointer is tested after both.
QCoro::Task<void> NativePhone::transferConfirmationWait(QPointer<NativePhone> model, Consultation consultation,
                                                        CancellationToken cancellation)
{
    if (!model || cancellation.isCancelled())
        co_return;
    const NativePhoneSleep sleep = model->environment_.sleep ? model->environment_.sleep : cancellableSleep;
    const std::chrono::nanoseconds timeout(model->transferConfirmationTimeoutNanoseconds_);
    try {
        co_await sleep(timeout, cancellation);
    } catch (const CancellationError &) {
        co_return;
    }
    if (cancellation.isCancelled() || !model)
        co_return;
    model->transferConfirmationTimedOut(consultation.generation);
}

void NativePhone::transferConfirmationTimedOut(const QUuid &generation)
{
    // The refresh may reveal that the consultation is over by now, in which case no error is
    // shown. Otherwise, with a 20 s time-out, the error appears about 20 s after the request was
    // accepted, and the consultation stays submitted.
    refresh();
    if (!consultation_ || consultation_->generation != generation || !consultation_->submitted)
        return;
    transferConfirmationTask_.reset();
    transferStatusErrorGeneration_ = generation;
    setError(texts::transferUnconfirmed());
}

// ---- cancelConsultation -----------------------------------------------------------------------------

QCoro::Task<void> NativePhone::cancelConsultation()
{
    std::function<QCoro::Task<void>()> body = [this] { return cancelConsultationBody(); };
    co_await guarded(std::move(body));
}

QCoro::Task<void> NativePhone::cancelConsultationBody()
{
    if (!consultation_ || consultation_->submitted)
        co_return;
    const Consultation consultation = *consultation_;
    const std::shared_ptr<CallDriver> driver = driver_;
    if (hasCall(consultation.call)) {
        CallCommand end = CallCommand::end(consultation.call);
        co_await driver->execute(std::move(end));
    }
    refresh();
    if (!consultation_ || consultation_->generation != consultation.generation)
        co_return;
    // The original call stays on hold while the consultation call is still listed, so that two
    // calls do not become active together.
    if (hasCall(consultation.call))
        throw api::APIError::message(texts::consultEndUnconfirmed());
    const std::optional<NativeCall> original = callWithId(consultation.original);
    if (original && original->locallyHeld) {
        CallCommand resumeOriginal = CallCommand::hold(consultation.original, false);
        // A throw here skips endConsultation, so the record survives and the cancellation can be
        // tried again.
        co_await driver->execute(std::move(resumeOriginal));
        if (consultation_ && consultation_->generation == consultation.generation)
            endConsultation(consultation.generation);
        co_return;
    }
    if (consultation_ && consultation_->generation == consultation.generation)
        endConsultation(consultation.generation);
}

// ---- recovery ------------------------------------------------------------------------------------------

QCoro::Task<void> NativePhone::runRecovery(QPointer<NativePhone> model, QUuid operationId, QUuid generation,
                                           ConsultationRecovery reason, CancellationToken cancellation)
{
    if (!model)
        co_return;
    // Even a recovery that no longer applies must pass through finishRecovery, which clears
    // recovering_ and busy.
    if (cancellation.isCancelled() || !model->consultation_ || model->consultation_->generation != generation) {
        model->finishRecovery(operationId);
        co_return;
    }
    const Consultation consultation = *model->consultation_;
    std::exception_ptr failure;
    try {
        if (reason == ConsultationRecovery::transferFailed)
            co_await model->restoreAfterTransferFailure(consultation, cancellation);
        else
            co_await model->resumeOriginalAfterConsultation(consultation, cancellation);
    } catch (const CancellationError &) {
    } catch (...) {
        failure = std::current_exception();
    }
    if (!model)
        co_return;
    // A cancelled recovery leaves failure empty, and a failure for a consultation that has since
    // closed is not shown.
    if (failure && model->consultation_ && model->consultation_->generation == generation) {
        const QString prefix = reason == ConsultationRecovery::transferFailed ? texts::recoveryTransferPrefix()
                                                                               : texts::recoveryConsultationPrefix();
        model->setError(prefix + failureDescription(failure));
    }
    model->finishRecovery(operationId);
}

// Brings the original call back once the consultation call is gone. The consultation is closed
// only when a refresh shows the original without a local hold and with its media ready; a returned
// command alone does not count. An original that has vanished also ends in the throw, unless the
// consultation became stale.
QCoro::Task<void> NativePhone::resumeOriginalAfterConsultation(Consultation consultation, CancellationToken cancellation)
{
    const auto stale = [&] {
        return cancellation.isCancelled() || !consultation_ || consultation_->generation != consultation.generation;
    };
    refresh();
    if (stale() || hasCall(consultation.call))
        co_return;
    const std::optional<NativeCall> original = callWithId(consultation.original);
    if (original && original->locallyHeld) {
        const std::shared_ptr<CallDriver> driver = driver_;
        CallCommand resumeOriginal = CallCommand::hold(consultation.original, false);
        co_await driver->execute(std::move(resumeOriginal));
    }
    refresh();
    if (stale() || hasCall(consultation.call))
        co_return;
    const std::optional<NativeCall> resumed = callWithId(consultation.original);
    if (resumed && !resumed->locallyHeld && resumed->holdMediaReady) {
        endConsultation(consultation.generation);
        co_return;
    }
    throw api::APIError::message(texts::originalResumeUnconfirmed());
}

// After a failed transfer, aims for the original call on hold and the consultation call active.
// With original A live and consultation B held, it holds A, confirms that, then lifts B's hold and
// confirms again. If B is gone, A is resumed instead; if A is gone, nothing is done.
QCoro::Task<void> NativePhone::restoreAfterTransferFailure(Consultation consultation, CancellationToken cancellation)
{
    const auto stale = [&] {
        return cancellation.isCancelled() || !consultation_ || consultation_->generation != consultation.generation;
    };
    refresh();
    if (stale() || !hasCall(consultation.original))
        co_return;
    if (!hasCall(consultation.call)) {
        co_await resumeOriginalAfterConsultation(consultation, cancellation);
        co_return;
    }
    const std::shared_ptr<CallDriver> driver = driver_;
    const NativeCall original = *callWithId(consultation.original);
    // While the media is not ready no command is sent: the attempt is scheduled again and this run
    // ends. finishRecovery then calls startPendingRecovery.
    if (!original.holdMediaReady) {
        scheduleRecovery(ConsultationRecovery::transferFailed, consultation);
        co_return;
    }
    if (!original.locallyHeld) {
        CallCommand holdOriginal = CallCommand::hold(consultation.original, true);
        co_await driver->execute(std::move(holdOriginal));
        refresh();
        if (stale())
            co_return;
        const std::optional<NativeCall> held = callWithId(consultation.original);
        if (!held || !held->locallyHeld || !held->holdMediaReady)
            throw api::APIError::message(texts::originalHoldUnconfirmed());
    }
    const std::optional<NativeCall> consulting = callWithId(consultation.call);
    if (consulting && !consulting->holdMediaReady) {
        scheduleRecovery(ConsultationRecovery::transferFailed, consultation);
        co_return;
    }
    if (!consulting || !consulting->locallyHeld)
        co_return;
    CallCommand resumeConsultation = CallCommand::hold(consultation.call, false);
    co_await driver->execute(std::move(resumeConsultation));
    refresh();
    if (stale())
        co_return;
    const std::optional<NativeCall> resumed = callWithId(consultation.call);
    if (!resumed || resumed->state != QLatin1String("active") || resumed->locallyHeld || !resumed->holdMediaReady)
        throw api::APIError::message(texts::consultationResumeUnconfirmed());
}

void NativePhone::finishRecovery(const QUuid &operationId)
{
    // An older recovery that finishes late has a different id and must not clear the state of the
    // one running now.
    if (recoveryOperationId_ != operationId)
        return;
    recoveryOperationId_.reset();
    recoveryTask_.reset();
    recovering_ = false;
    setBusy(false);
    refresh();
    // Starting the pending recovery comes last, once the operation id, task, recovering_ and busy
    // are cleared and the calls are refreshed.
    startPendingRecovery();
}

}  // namespace velmora::phone
