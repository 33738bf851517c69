// NativePhone: fields, refresh, notifications, configure, reconnect, stop and the derived values.
#include "phone/native_phone.h"

#include "audio/audio_devices.h"
#include "phone/failure_description.h"
#include "phone/phone_texts.h"
#include "phone/system_call_driver.h"
#include "platform/serial_queue.h"
#include "platform/uuid.h"
#include "telephony/telephony_error.h"

#include <QCoro/QCoroTimer>

#include <algorithm>

namespace velmora::phone {

namespace {

// handleCallNotification compares these names to choose its extra work. The registration name has
// no branch there, so it leads only to a refresh.
const QString kCallChanged = QStringLiteral("velmora.app.callChanged");
const QString kRegistrationChanged = QStringLiteral("velmora.app.registrationChanged");
const QString kAudioActivationChanged = QStringLiteral("velmora.app.audioActivationChanged");
// The system's output route changed (the audio model's output signals).
const QString kRouteChanged = QStringLiteral("velmora.audio.routeChanged");

// A held call counts as connected too, so a call first seen as "held" still gets a start time for
// its duration.
bool isConnected(const NativeCall &call)
{
    return call.state == QLatin1String("active") || call.state == QLatin1String("held");
}

std::optional<QString> textOf(const QVariantMap &map, const char *key)
{
    const auto it = map.constFind(QLatin1String(key));
    if (it == map.constEnd() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

// The message of a media or audio failure cause, whatever the state.
std::optional<QString> mediaFailureMessage(const QString &cause)
{
    // applyCallChange asks for these messages before it looks at the state, so a cause listed here
    // is reported even for a call that goes on.
    if (cause == QLatin1String("local-resume-media-error") || cause == QLatin1String("local-resume-media-error-queued"))
        return QString::fromUtf8("Não foi possível recuperar o áudio ao retomar a chamada. A chamada ficou em espera "
                                 "para evitar áudio unidirecional.");
    if (cause == QLatin1String("local-hold-transition-timeout") ||
        cause == QLatin1String("local-resume-transition-timeout"))
        return QString::fromUtf8("A central não confirmou a alteração de espera. A chamada foi terminada em segurança "
                                 "para evitar áudio incorreto.");
    if (cause == QLatin1String("audio-route-failed"))
        return QString::fromUtf8("Não foi possível mudar a saída de áudio. Tenta novamente.");
    if (cause == QLatin1String("audio-activation-timeout"))
        return QString::fromUtf8("O iOS não devolveu o áudio da chamada. A chamada foi terminada em segurança.");
    if (cause == QLatin1String("audio-activation-media-error"))
        return QString::fromUtf8("Não foi possível recuperar o áudio da chamada. A chamada foi terminada em segurança.");
    return std::nullopt;
}

// The message of a failed call by its cause.
QString failedCallMessage(const std::optional<QString> &cause, const std::optional<QString> &callId,
                          const std::optional<NativePhone::Consultation> &consultation)
{
    // Asked only for the state "failed", once mediaFailureMessage had no text for the cause. A
    // missing or unknown cause gives the general text.
    if (!cause)
        return texts::callFailed();
    if (*cause == QLatin1String("incoming-call-unavailable"))
        return VelmoraTelephonyError::incomingCallUnavailable().localizedDescription();
    if (*cause == QLatin1String("incoming-ringing-expired"))
        return QString::fromUtf8("A chamada deixou de estar disponível. O toque foi terminado.");
    if (*cause == QLatin1String("outgoing-network-change-timeout"))
        return QString::fromUtf8("A rede mudou enquanto a chamada estava a ligar e não foi possível confirmar a "
                                 "ligação. A tentativa foi terminada.");
    if (*cause == QLatin1String("answer-network-change-timeout"))
        return QString::fromUtf8("A rede mudou durante o atendimento e não foi possível confirmar a chamada. A "
                                 "tentativa foi terminada.");
    if (*cause == QLatin1String("answer-confirmation-timeout"))
        return QString::fromUtf8("Não foi possível confirmar o atendimento. A tentativa foi terminada.");
    if (*cause == QLatin1String("audio-error")) {
        // With original "A" and consultation call "B", a failure of "B" says that the original
        // stays on hold, and a failure of any other id is told as the original's. Without an id or
        // a consultation the plain audio text applies.
        if (callId && consultation) {
            if (*callId == consultation->call)
                return QString::fromUtf8("O áudio da consulta de transferência falhou. A chamada original permanece "
                                         "protegida em espera.");
            return QString::fromUtf8("O áudio da chamada original falhou durante a transferência. A consulta foi "
                                     "mantida para poderes terminar em segurança.");
        }
        return QString::fromUtf8("O áudio da chamada falhou. Termina a chamada e tenta novamente.");
    }
    return texts::callFailed();
}

}  // namespace

// Wires the phone to its sources of change and then loads the first state with refresh(). Members
// are initialised in the order of their declaration, so environment_ has to be declared ahead of
// notifications_, which reads it.
NativePhone::NativePhone(std::shared_ptr<CallDriver> driver, std::int64_t transferConfirmationTimeoutNanoseconds,
                         Environment environment, QObject *parent)
    : QObject(parent),
      driver_(std::move(driver)),
      environment_(std::move(environment)),
      notifications_(environment_.notifications ? environment_.notifications : &NotificationCenter::defaultCenter()),
      callModel_(new CallListModel(this)),
      transferConfirmationTimeoutNanoseconds_(transferConfirmationTimeoutNanoseconds)
{
    // A coordinator given in the environment wins over the driver's own. With any other kind of
    // driver it stays null, and reconnect() then reports the engine as unavailable.
    if (!environment_.coordinator) {
        if (const auto system = std::dynamic_pointer_cast<SystemCallDriver>(driver_))
            environment_.coordinator = system->coordinatorOperations();
    }
    // Deliveries go through the main queue and may run late, so the closures hold a QPointer,
    // which turns null when this object is destroyed, and not a plain `this`.
    const QPointer<NativePhone> weak(this);
    for (const QString &name : {kCallChanged, kRegistrationChanged, kAudioActivationChanged}) {
        observers_.push_back(notifications_->addObserver(
            name, nullptr,
            [weak](const Notification &notification) {
                if (weak)
                    weak->handleCallNotification(notification);
            },
            NotificationCenter::Delivery::MainQueue));
    }
    if (environment_.audioDevices) {
        // The three device signals share one synthetic notification. Its name has no branch in
        // handleCallNotification, so each signal amounts to a refresh. The queued connections run
        // it from the event loop and not inside the device model's own emission.
        const auto routeChanged = [weak] {
            if (weak)
                weak->handleCallNotification(Notification{kRouteChanged, nullptr, {}});
        };
        auto *devices = environment_.audioDevices;
        connect(devices, &audio::MacAudioDevices::outputsChanged, this, routeChanged, Qt::QueuedConnection);
        connect(devices, &audio::MacAudioDevices::selectedOutputIDChanged, this, routeChanged, Qt::QueuedConnection);
        connect(devices, &audio::MacAudioDevices::currentOutputNameChanged, this, routeChanged, Qt::QueuedConnection);
    }
    refresh();
}

NativePhone::~NativePhone()
{
    // Each token from the constructor is given back, so the notification center keeps no closure
    // of this object. The tasks below are told to cancel but are not waited for.
    for (const NotificationCenter::Token token : observers_)
        notifications_->removeObserver(token);
    if (recoveryTask_)
        recoveryTask_->cancellation.cancel();
    if (transferConfirmationTask_)
        transferConfirmationTask_->cancellation.cancel();
}

// ---- published writes ------------------------------------------------------------------------

void NativePhone::setCalls(const QList<NativeCall> &calls)
{
    // refresh() runs on every notification, often with nothing new, so equal lists must stop here
    // or each one would reset the rows. The setters below follow the same pattern: compare, store,
    // emit the specific signal, then changed(). Storing comes first so that a slot reads the new
    // value.
    if (callModel_->calls() == calls)
        return;
    callModel_->setCalls(calls);
    emit callsChanged();
    emit changed();
}

void NativePhone::setRegistration(const QString &registration)
{
    if (registration_ == registration)
        return;
    registration_ = registration;
    emit registrationChanged();
    emit changed();
}

void NativePhone::setOutputs(const QList<AudioOutput> &outputs)
{
    if (outputs_ == outputs)
        return;
    outputs_ = outputs;
    emit outputsChanged();
    emit changed();
}

void NativePhone::setSelectedOutput(const QString &selectedOutput)
{
    if (selectedOutput_ == selectedOutput)
        return;
    selectedOutput_ = selectedOutput;
    emit selectedOutputChanged();
    emit changed();
}

void NativePhone::setBusy(bool busy)
{
    if (busy_ == busy)
        return;
    busy_ = busy;
    emit busyChanged();
    emit changed();
}

void NativePhone::setEndingCalls(const QSet<QString> &calls)
{
    if (endingCalls_ == calls)
        return;
    endingCalls_ = calls;
    emit endingCallsChanged();
    emit changed();
}

void NativePhone::setMutingCalls(const QSet<QString> &calls)
{
    if (mutingCalls_ == calls)
        return;
    mutingCalls_ = calls;
    emit mutingCallsChanged();
    emit changed();
}

void NativePhone::setConsultation(const std::optional<Consultation> &consultation)
{
    if (consultation_ == consultation)
        return;
    consultation_ = consultation;
    emit consultationChanged();
    emit changed();
}

void NativePhone::setTransferTargets(const std::vector<api::InternalTransferTarget> &targets)
{
    if (transferTargets_ == targets)
        return;
    transferTargets_ = targets;
    emit transferTargetsChanged();
    emit changed();
}

void NativePhone::setError(const std::optional<QString> &error)
{
    if (error_ == error)
        return;
    error_ = error;
    emit errorChanged();
    emit changed();
}

void NativePhone::setExpanded(bool expanded)
{
    if (expanded_ == expanded)
        return;
    expanded_ = expanded;
    emit expandedChanged();
    emit changed();
}

// ---- QML views -------------------------------------------------------------------------------

QVariantList NativePhone::outputsList() const
{
    QVariantList list;
    for (const AudioOutput &output : outputs_)
        list.append(QVariantMap{{QStringLiteral("id"), output.id},
                                {QStringLiteral("label"), output.label},
                                {QStringLiteral("kind"), output.kind}});
    return list;
}

QStringList NativePhone::endingCallsList() const
{
    // A QSet has no stable order; sorting keeps the list the same for the same calls.
    QStringList list(endingCalls_.begin(), endingCalls_.end());
    list.sort();
    return list;
}

QStringList NativePhone::mutingCallsList() const
{
    QStringList list(mutingCalls_.begin(), mutingCalls_.end());
    list.sort();
    return list;
}

QVariantMap NativePhone::consultationMap() const
{
    // No consultation is an empty map, so a reader finds none of the keys below.
    if (!consultation_)
        return {};
    return {{QStringLiteral("original"), consultation_->original},
            {QStringLiteral("call"), consultation_->call},
            {QStringLiteral("target"), consultation_->target},
            {QStringLiteral("generation"), consultation_->generation.toString(QUuid::WithoutBraces)},
            {QStringLiteral("submitted"), consultation_->submitted},
            {QStringLiteral("autoResumeAttempted"), consultation_->autoResumeAttempted}};
}

QVariantList NativePhone::transferTargetsList() const
{
    QVariantList list;
    for (const api::InternalTransferTarget &target : transferTargets_)
        list.append(QVariantMap{{QStringLiteral("name"), target.name},
                                {QStringLiteral("number"), target.number},
                                {QStringLiteral("presence"), target.presence}});
    return list;
}

// ---- helpers -----------------------------------------------------------------------------------

std::optional<NativeCall> NativePhone::callWithId(const QString &callId) const
{
    // Gives a copy, which stays valid when a later setCalls replaces the list.
    for (const NativeCall &call : calls()) {
        if (call.id == callId)
            return call;
    }
    return std::nullopt;
}

bool NativePhone::hasCall(const QString &callId) const
{
    return callWithId(callId).has_value();
}

QDateTime NativePhone::now() const
{
    // A clock in the environment replaces the system's; the fallback is in UTC, so a change of the
    // local time zone does not matter.
    return environment_.now ? environment_.now() : QDateTime::currentDateTimeUtc();
}

std::shared_ptr<PhoneCoordinator> NativePhone::phoneCoordinator() const
{
    return environment_.coordinator;
}

// ---- refresh -------------------------------------------------------------------------------------

void NativePhone::refresh()
{
    // The old list has to be copied before setCalls replaces it: new calls, ended calls and the
    // change report below all come from comparing the two.
    const QList<NativeCall> previous = calls();
    setCalls(driver_->calls());
    setRegistration(driver_->registration());
    // Fills in the general text only when no error is set, so a more exact message put there
    // before the refresh survives.
    if (registration_ == QLatin1String("error") && !error_)
        setError(texts::registrationFailed());
    setOutputs(driver_->outputs());
    setSelectedOutput(driver_->selectedOutput());

    const QList<NativeCall> current = calls();
    for (const NativeCall &call : current) {
        // Only the first refresh that sees the call connected stores a time. Going from "active"
        // to "held" and back therefore keeps the duration running from the first connection.
        if (isConnected(call) && !connectedAt_.count(call.id))
            connectedAt_[call.id] = now();
    }
    for (const NativeCall &call : current) {
        // Calls are matched by id, so a new call opens the phone while a mere change of state
        // leaves it as the user had it.
        const bool seen = std::any_of(previous.begin(), previous.end(),
                                      [&](const NativeCall &old) { return old.id == call.id; });
        if (!seen) {
            setExpanded(true);
            break;
        }
    }
    if (current.isEmpty()) {
        setExpanded(false);
        if (consultation_)
            endConsultation(consultation_->generation);
        connectedAt_.clear();
    }
    // stop() clears the tenant before it refreshes, so calls that disappear in that refresh are
    // not reported as ended.
    if (!tenant_.isEmpty() && onCallEnded) {
        for (const NativeCall &old : previous) {
            const bool remains = std::any_of(current.begin(), current.end(),
                                             [&](const NativeCall &call) { return call.id == old.id; });
            // The handler is tested again on each turn because a call to it may have cleared it.
            if (!remains && onCallEnded)
                onCallEnded(old);
        }
    }
    // The comparison covers every field and the order, so a changed mute flag is reported as well
    // as a call that came or went.
    if (current != previous && onCallsChanged)
        onCallsChanged();

    // The consultation call is present, so the mark of an earlier resume attempt is taken back. If
    // that call ends later, the original can be recovered once more.
    if (consultation_ && !consultation_->submitted && consultation_->autoResumeAttempted &&
        hasCall(consultation_->call)) {
        Consultation updated = *consultation_;
        updated.autoResumeAttempted = false;
        setConsultation(updated);
    }
    // The consultation call is gone but the original remains: the original needs to be resumed.
    // The attempted mark, set when the recovery starts, keeps the next refresh from scheduling the
    // same work again.
    if (consultation_ && !consultation_->submitted && !consultation_->autoResumeAttempted &&
        !hasCall(consultation_->call) && hasCall(consultation_->original))
        scheduleRecovery(ConsultationRecovery::consultationEnded, *consultation_);
    // Called on every refresh, because a recovery may still be waiting from an earlier one that
    // found the phone busy or the media unsettled.
    startPendingRecovery();
}

// ---- consultation upkeep ----------------------------------------------------------------------

void NativePhone::endConsultation(const QUuid &generation)
{
    // The generation tells consultations apart: a late caller that still holds the generation of a
    // finished one cannot end its successor.
    if (!consultation_ || consultation_->generation != generation)
        return;
    setConsultation(std::nullopt);
    if (transferConfirmationTask_) {
        transferConfirmationTask_->cancellation.cancel();
        transferConfirmationTask_.reset();
    }
    if (transferStatusErrorGeneration_ == generation) {
        transferStatusErrorGeneration_.reset();
        setError(std::nullopt);
    }
    if (pendingRecovery_ && pendingRecovery_->first == generation)
        pendingRecovery_.reset();
}

void NativePhone::scheduleRecovery(ConsultationRecovery reason, const Consultation &consultation)
{
    // A reason that belongs to a consultation already replaced or ended is dropped.
    if (!consultation_ || consultation_->generation != consultation.generation)
        return;
    // There is one pending slot. Within a generation a reason replaces the waiting one only if its
    // enum value is higher, so the order of ConsultationRecovery's values is its priority. An
    // entry of another generation is overwritten.
    if (pendingRecovery_ && pendingRecovery_->first == consultation.generation &&
        static_cast<int>(pendingRecovery_->second) >= static_cast<int>(reason))
        return;
    pendingRecovery_ = std::make_pair(consultation.generation, reason);
}

void NativePhone::startPendingRecovery()
{
    // One recovery runs at a time, and not during another busy operation. These early returns
    // leave the pending entry in place, so a later refresh tries again.
    if (recoveryTask_ || busy_ || recovering_ || !pendingRecovery_ || !consultation_)
        return;
    if (consultation_->generation != pendingRecovery_->first)
        return;
    // Waits until neither call of the consultation is in the middle of a hold or resume; the call
    // change that settles the media brings the next refresh.
    for (const NativeCall &call : calls()) {
        if ((call.id == consultation_->original || call.id == consultation_->call) && !call.holdMediaReady)
            return;
    }
    // The values are copied out before the slot is emptied. Emptying it lets a new reason queue up
    // while this recovery runs.
    const auto [generation, reason] = *pendingRecovery_;
    pendingRecovery_.reset();
    // The mark is set before the work begins, so refreshes during the recovery do not schedule it
    // again. A failed transfer leaves the mark alone.
    if (reason == ConsultationRecovery::consultationEnded) {
        Consultation updated = *consultation_;
        updated.autoResumeAttempted = true;
        setConsultation(updated);
    }
    // Set before setBusy emits, so a slot that refreshes at once is turned back by the guard
    // above. It also tells stop() that the busy state belongs to a recovery.
    recovering_ = true;
    setBusy(true);
    // The same id goes into the task handle, recoveryOperationId_ and the posted closure, which
    // ties the three to this one run.
    const QUuid operationId = uuid::generate();
    recoveryOperationId_ = operationId;
    const TaskHandle handle{CancellationToken(), operationId};
    recoveryTask_ = handle;
    const QPointer<NativePhone> weak(this);
    // The closure carries copies and a weak pointer only, as the phone may be gone by the time it
    // runs.
    MainQueue::post([weak, operationId, generation, reason, cancellation = handle.cancellation] {
        runRecovery(weak, operationId, generation, reason, cancellation);
    });
}

// ---- notifications ------------------------------------------------------------------------------

void NativePhone::handleCallNotification(const Notification &notification)
{
    // "failed" raises the activation error. "active" removes it, and "inactive" does so only with
    // no calls left. Both compare the text first, so an error from another source stays on screen.
    if (notification.name == kAudioActivationChanged) {
        if (const std::optional<QString> state = textOf(notification.userInfo, "state")) {
            if (*state == QLatin1String("failed"))
                setError(texts::audioActivationFailed());
            else if (*state == QLatin1String("active") && error_ == texts::audioActivationFailed())
                setError(std::nullopt);
            else if (*state == QLatin1String("inactive") && calls().isEmpty() && error_ == texts::audioActivationFailed())
                setError(std::nullopt);
        }
    }
    // Has to come before refresh(). The failure message may depend on a consultation that the
    // refresh ends when the list is empty, and a recovery scheduled here is started by that same
    // refresh.
    if (notification.name == kCallChanged)
        applyCallChange(notification);
    refresh();
}

void NativePhone::applyCallChange(const Notification &notification)
{
    const std::optional<QString> state = textOf(notification.userInfo, "state");
    const std::optional<QString> cause = textOf(notification.userInfo, "cause");
    const std::optional<QString> callId = textOf(notification.userInfo, "callId");

    if (cause) {
        // Returns whatever the state is: "audio-route-failed" on an "active" call still shows its
        // text.
        if (const std::optional<QString> message = mediaFailureMessage(*cause)) {
            setError(*message);
            return;
        }
    }
    // Counts only for the original call of a transfer already submitted. An absent cause compares
    // unequal to the text, so it does not get in here.
    if (cause == QStringLiteral("transfer-failed") && callId && consultation_ && consultation_->original == *callId &&
        consultation_->submitted) {
        // The outcome is known, so the wait for a confirmation has nothing left to wait for.
        if (transferConfirmationTask_) {
            transferConfirmationTask_->cancellation.cancel();
            transferConfirmationTask_.reset();
        }
        transferStatusErrorGeneration_.reset();
        // The copy is changed and then published in one step, so observers see both flags change
        // together. With submitted false, canCompleteTransfer() can allow another try.
        Consultation updated = *consultation_;
        updated.submitted = false;
        updated.autoResumeAttempted = false;
        setConsultation(updated);
        setError(texts::transferRefused());
        scheduleRecovery(ConsultationRecovery::transferFailed, updated);
        return;
    }
    // An absent state also returns here, since an empty optional differs from any text.
    if (state != QStringLiteral("failed"))
        return;
    setError(failedCallMessage(cause, callId, consultation_));
}

// ---- configure, reconnect, stop, targets --------------------------------------------------------

QCoro::Task<bool> NativePhone::configure(api::SIPCredentials credentials)
{
    // The local pointer keeps the driver alive while the coroutine is suspended in it.
    const std::shared_ptr<CallDriver> driver = driver_;
    // If this throws, nothing below runs: the tenant, number, targets and error stay as they were.
    const bool applied = co_await driver->configure(credentials);
    // The targets were built for one tenant and one own number, so a change of either makes them
    // stale. The comparison must precede the assignments below.
    if (tenant_ != credentials.tenant || origin_ != credentials.number)
        setTransferTargets({});
    tenant_ = credentials.tenant;
    setOrigin(credentials.number);
    setError(std::nullopt);
    refresh();
    co_return applied;
}

QCoro::Task<bool> NativePhone::reconnect(bool force)
{
    // Needs an account from configure(), and no calls at all, since registering again is not done
    // under a running call.
    if (origin_.isEmpty() || tenant_.isEmpty() || !calls().isEmpty())
        co_return false;
    // True here means that nothing had to be done; a registration still under way is enough.
    // `force` skips this check.
    if (!force && (registration_ == QLatin1String("registered") || registration_ == QLatin1String("registering")))
        co_return true;
    // A second request during the wait gives up. There is no suspension between this test and
    // setting the flag, so two requests cannot both pass.
    if (reconnecting_)
        co_return false;
    const std::shared_ptr<PhoneCoordinator> coordinator = phoneCoordinator();
    reconnecting_ = true;
    // The failure is kept and handled after the try block, so that one line resets reconnecting_
    // for both outcomes.
    std::exception_ptr failure;
    try {
        // Thrown inside the try so that a missing coordinator takes the same way out as a failed
        // registration.
        if (!coordinator)
            throw VelmoraTelephonyError::sipEngineUnavailable();
        co_await coordinator->registerAgain();
    } catch (...) {
        failure = std::current_exception();
    }
    reconnecting_ = false;
    if (!failure) {
        setError(std::nullopt);
        refresh();
        co_return true;
    }
    // The precise message is set before refresh(), which would otherwise fill in the general
    // registration text. The refresh then replaces the registration with what the driver reports.
    setRegistration(QStringLiteral("error"));
    setError(failureDescription(failure));
    refresh();
    co_return false;
}

void NativePhone::stop()
{
    // Cancels the background work first and clears the account afterwards. The driver is not told
    // to end its calls; the refresh at the end shows whatever it still has.
    if (recoveryTask_) {
        recoveryTask_->cancellation.cancel();
        recoveryTask_.reset();
    }
    recoveryOperationId_.reset();
    if (transferConfirmationTask_) {
        transferConfirmationTask_->cancellation.cancel();
        transferConfirmationTask_.reset();
    }
    transferStatusErrorGeneration_.reset();
    pendingRecovery_.reset();
    // recovering_ must be read before it is reset: busy is lifted only if a recovery set it, and
    // another operation's busy state is left to that operation.
    if (recovering_)
        setBusy(false);
    recovering_ = false;
    // Must stay ahead of refresh(), which reports ended calls only while a tenant is set.
    tenant_.clear();
    setOrigin(QString());
    setConsultation(std::nullopt);
    setTransferTargets({});
    connectedAt_.clear();
    setExpanded(false);
    setError(std::nullopt);
    refresh();
}

void NativePhone::updateTransferTargets(const std::vector<api::DirectoryUser> &users, const QString &tenant)
{
    // A list for another tenant empties the targets instead of keeping the old ones. After stop()
    // the tenant is empty, so a directory answer that arrives late has no effect.
    if (!tenant.isEmpty() && tenant == tenant_)
        setTransferTargets(api::InternalTransferTarget::targets(users, origin_));
    else
        setTransferTargets({});
}

// ---- derived values ------------------------------------------------------------------------------

std::optional<NativeCall> NativePhone::currentCall() const
{
    const QList<NativeCall> &list = calls();
    // An active call of the pair wins, and the consultation call wins a tie. With the original
    // held and the consultation dialing, the consultation is current; once the original is active
    // and the consultation held, the original is.
    if (consultation_) {
        const std::optional<NativeCall> consulting = callWithId(consultation_->call);
        const std::optional<NativeCall> original = callWithId(consultation_->original);
        if (consulting && consulting->state == QLatin1String("active"))
            return consulting;
        if (original && original->state == QLatin1String("active"))
            return original;
        if (consulting)
            return consulting;
        if (original)
            return original;
    }
    // Reached without a consultation, or when neither of its calls is listed any more: the first
    // active call, otherwise the last of the list.
    for (const NativeCall &call : list) {
        if (call.state == QLatin1String("active"))
            return call;
    }
    if (!list.isEmpty())
        return list.back();
    return std::nullopt;
}

bool NativePhone::canDial() const
{
    // Dialling needs an empty call list, so a consultation call is not covered by this answer.
    return registration_ == QLatin1String("registered") && !busy_ && calls().isEmpty() && !origin_.isEmpty();
}

bool NativePhone::canCompleteTransfer() const
{
    // A submitted transfer cannot be sent twice; a "transfer-failed" change clears the mark again.
    if (!consultation_ || consultation_->submitted)
        return false;
    const std::optional<NativeCall> original = callWithId(consultation_->original);
    const std::optional<NativeCall> consulting = callWithId(consultation_->call);
    // The original must be on hold by this side, with the change of media finished. Whether the
    // other side holds it too makes no difference.
    if (!original || original->state != QLatin1String("held") || !original->locallyHeld || !original->holdMediaReady)
        return false;
    // The consultation has to be a live conversation: active, settled and held by neither side.
    return consulting && consulting->state == QLatin1String("active") && consulting->holdMediaReady &&
           !consulting->locallyHeld && !consulting->remotelyHeld;
}

QString NativePhone::registrationText(const QString &registration)
{
    if (registration == QLatin1String("registered"))
        return QStringLiteral("Telefone ligado");
    if (registration == QLatin1String("registering"))
        return QString::fromUtf8("A ligar à central…");
    if (registration == QLatin1String("error"))
        return QString::fromUtf8("Ligação indisponível");
    // Every other value ends here, the empty text included.
    return QStringLiteral("Telefone desligado");
}

QString NativePhone::registrationText() const
{
    return registrationText(registration_);
}

QString NativePhone::durationText(const NativeCall &call, const QDateTime &now) const
{
    const auto it = connectedAt_.find(call.id);
    // A call with no recorded connection shows its status in place of a time.
    if (it == connectedAt_.end())
        return call.statusText();
    // Whole seconds, never below 0 should the clock have gone back. 125999 ms gives 125 and
    // "02:05"; minutes do not roll over into hours, so 3725 s gives "62:05".
    const qint64 elapsed = std::max<qint64>(0, it->second.msecsTo(now) / 1000);
    return QString::asprintf("%02lld:%02lld", static_cast<long long>(elapsed / 60), static_cast<long long>(elapsed % 60));
}

}  // namespace velmora::phone
