// VelmoraCallCoordinator: the one object between the phone controller, the push service and the
// call system on one side and the SIP engine on the other. It owns the call-system provider, the
// engine and its command executor and every piece of per-call state.
//
// Guards of the stored fields: "lock" fields are used only with lock_ held (functions that need
// it take a VelmoraLockHeld); "main" fields only on the main thread; "fixed" ones are set by the
// constructor; the functions in `injected` get their defaults there and tests replace them
// before start(). The lock is never held while the call system, the executor, a completion, a
// notification or the log is called.
#pragma once

#include "callsystem/provider.h"
#include "platform/cancellation.h"
#include "platform/notification_center.h"
#include "platform/serial_queue.h"
#include "platform/shared_task.h"
#include "storage/keychain_store.h"
#include "telephony/call_coordinator_interface.h"
#include "telephony/coordinator/coordinator_records.h"
#include "telephony/coordinator/execution_lease.h"
#include "telephony/coordinator/signalling_path_source.h"
#include "telephony/coordinator/system_call_surface.h"
#include "telephony/telephony_error.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QVariantList>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace velmora::audio {
class MacAudioDevices;
}

namespace velmora::telephony {

// One audio output as the phone controller lists it.
struct VelmoraAudioOutput {
    QString id;
    QString label;
    QString kind;
    bool operator==(const VelmoraAudioOutput &) const = default;
};

// Main thread: the current outputs, one "system" output labelled with the description of the
// output device in use ("Áudio do Mac" when none is known).
std::vector<VelmoraAudioOutput> currentSystemAudioOutputs(const audio::MacAudioDevices &devices);

class VelmoraCallCoordinator final : public VelmoraCallCoordinatorInterface,
                                     public callsystem::ProviderDelegate,
                                     public std::enable_shared_from_this<VelmoraCallCoordinator> {
public:
    static constexpr const char *callChangedNotification = "velmora.app.callChanged";
    static constexpr const char *registrationChangedNotification = "velmora.app.registrationChanged";
    static constexpr const char *audioActivationChangedNotification = "velmora.app.audioActivationChanged";
    static constexpr const char *incomingRealtimeEndedNotification = "velmora.native.incomingRealtimeEnded";

    // Runs a work item after the given number of seconds.
    using Schedule = std::function<void(double seconds, WorkItem item)>;
    using Clock = std::function<double()>;
    using BeginBackgroundTask = VelmoraIncomingExecutionLease::Begin;
    using EndBackgroundTask = VelmoraIncomingExecutionLease::End;

    // The replaceable functions, each with its default from the constructor.
    struct Injected {
        // Terminal evidence of a ringing call, from the realtime feed; empty: none is sought.
        std::function<QCoro::Task<std::optional<VelmoraIncomingAttemptEvidence>>(VelmoraIncomingCallIdentity,
                                                                                 QString extension)>
            checkIncomingTerminal;
        // Asks the realtime feed to follow a call's scope under a watch id; empty: no
        // scope-ended observer is added by start().
        std::function<void(const VelmoraIncomingCallIdentity &, const QString &extension, const QUuid &watchId)>
            watchIncomingRealtime;
        // Ends such a watch (main thread only).
        std::function<void(const QUuid &watchId)> unwatchIncomingRealtime;
        // Tells the push side that a call attempt ended.
        std::function<void(const VelmoraIncomingCallIdentity &, const QString &extension,
                           const VelmoraIncomingAttemptEvidence &)>
            incomingAttemptObserved;
        Schedule scheduleIncomingPreflightTimeout;
        // Whether this device may receive calls.
        std::function<bool()> receptionAllowed;
        Schedule scheduleAnswerConfirmationTimeout;
        Clock networkRecoveryNow;
        Schedule scheduleOutgoingNetworkTimeout;
        BeginBackgroundTask beginRejectionBackgroundTask;
        EndBackgroundTask endRejectionBackgroundTask;
        BeginBackgroundTask beginRingingBackgroundTask;
        EndBackgroundTask endRingingBackgroundTask;
        Clock ringingNow;
        std::function<bool()> applicationIsBackground;
        Schedule scheduleRingingTimeout;
        // Makes the source of signalling path reports; empty: start() follows no path.
        std::function<std::unique_ptr<VelmoraSignallingPathSource>()> makeSignallingPathSource;
    };

    // Fixed collaborators; defaults: the shared keychain store, the call system's controller
    // and the shared audio devices.
    struct Fixed {
        storage::VelmoraKeychainStore *keychain = nullptr;
        std::shared_ptr<VelmoraSystemCallSurface> systemCallSurface;
        audio::MacAudioDevices *audioDevices = nullptr;
        // Adjusts the call-system provider's configuration before it is made (tests, tools).
        std::function<void(callsystem::ProviderConfiguration &)> adjustProviderConfiguration;
    };

    // Sleeps between the checks of waitForHoldState().
    using HoldStateSleep = std::function<QCoro::Task<void>(std::chrono::nanoseconds)>;

    // The single instance, made on first use (main thread); it lives until the process ends.
    static std::shared_ptr<VelmoraCallCoordinator> shared();
    // A separate coordinator (tests, tools). Main thread.
    static std::shared_ptr<VelmoraCallCoordinator> make();
    static std::shared_ptr<VelmoraCallCoordinator> make(Fixed fixed);

    VelmoraCallCoordinator(const VelmoraCallCoordinator &) = delete;
    VelmoraCallCoordinator &operator=(const VelmoraCallCoordinator &) = delete;
    // Cancels the path source.
    ~VelmoraCallCoordinator() override;

    Injected injected;

    // Main thread: becomes the provider's delegate, observes the realtime feed's scope ends
    // (when watchIncomingRealtime is set) and starts following the signalling path. A second
    // call adds neither observer nor path source.
    void start();

    // Takes the lock itself: whether `calls` holds a record with this call id, uuid and
    // lifecycle generation.
    bool isCurrent(const VelmoraCallRecord &record);

    // Under the lock: stores the registration state and cause; false when both were already
    // stored (an absent cause equals only an absent cause).
    bool storeRegistrationState(const VelmoraLockHeld &, const QString &state, const std::optional<QString> &cause);
    // Stores the state and, when it changed, posts "velmora.app.registrationChanged" on the
    // calling thread after unlocking. Must not be called with the lock held.
    void setRegistrationState(const QString &state, const std::optional<QString> &cause);
    // Under the lock: stores the state and returns the notification to post once the caller
    // unlocks (postNotification), or none when nothing changed.
    std::optional<Notification> setRegistrationStateLocked(const VelmoraLockHeld &, const QString &state,
                                                           const std::optional<QString> &cause);
    // Posts a notification handed back by a locked variant on the default centre.
    static void postNotification(const std::optional<Notification> &notification);

    // The call snapshot of a record: what the phone controller reads and the user info of
    // "velmora.app.callChanged".
    static QVariantMap callSnapshot(const VelmoraCallRecord &record, const std::optional<QString> &cause = {});
    // Main queue: for a visible record, records its call state for diagnostics and posts
    // "velmora.app.callChanged" with its snapshot.
    void postCallChanged(const VelmoraCallRecord &record, const std::optional<QString> &cause = {});
    // Main queue: posts the stored call's change in its final state and releases the call.
    void finish(const QString &callId, const QString &state, const std::optional<QString> &cause);
    // Main queue: forgets everything held for the call when it is still stored (under
    // `expectedUUID` when one is given), then re-evaluates network recovery and handover.
    void releaseCallResources(const QString &callId, const std::optional<QUuid> &expectedUUID,
                              CallEndedReason reason);
    // Main queue hooks of network recovery and the active handover.
    void startNetworkRecovery();
    void startActiveHandover();

    // Installation and registration.

    // Takes the lock itself: the stored SIP account, or none; throws keychain and decoding errors.
    std::optional<VelmoraSipAccount> loadStoredAccount();
    bool hasStoredAccount();
    // Registers again (engine command 2) under the current epoch, which must be
    // `expectedAdmissionEpoch` when one is given. ("register" is a keyword.)
    QCoro::Task<void> register_(std::optional<QUuid> expectedAdmissionEpoch = std::nullopt);
    // On the executor's queue: one argument-less engine command (the engine throws 57 while it
    // does not run, and the command's own code otherwise).
    static void runEngineCommand(SipEngine &engine, void (SipEngine::*command)());
    // Under the lock: closes the coordinator's admission and rotates its epoch; returns the
    // epoch it had (sign-out and termination then close the executor with it).
    QUuid closeCommandAdmission(const VelmoraLockHeld &);
    // Opens admission under a fresh epoch, the executor's first, then the coordinator's.
    QUuid reopenCommandAdmission(const std::shared_ptr<VelmoraSipCommandExecutor> &executor);
    // Main thread: finishes every rejection lease / ringing lease (and stops lifecycle checks).
    void finishRejectionLeases(VelmoraIncomingExecutionLease::FinishReason reason);
    void finishRingingLeases(VelmoraIncomingExecutionLease::FinishReason reason);
    // Registration "error" with the failure's cause, a diagnostics event and a log line.
    void reportSipEngineStartupFailure(std::exception_ptr error);
    // "sip-engine-startup-failed:" and what names the failure.
    static QString startupFailureCause(const std::exception_ptr &error);

    // Sign-out, device-offline cleanup and termination (coordinator_sign_out.cpp,
    // coordinator_termination.cpp).

    // What sign-out and termination take down: the epoch admission had and every call then.
    struct LogoutBatch {
        QUuid epoch;
        std::vector<VelmoraCallRecord> calls;
    };
    // Under the lock: none while admission is closed; else closes admission under a fresh
    // epoch and returns the epoch it had with a copy of every call.
    std::optional<LogoutBatch> closeAdmissionAndCollectCalls(const VelmoraLockHeld &);
    // Executor operations over the calls: every unanswered incoming call rejected (486), every
    // other hung up, all tried, the first error thrown. Sign-out's then unregisters.
    static VelmoraSipCommandExecutor::Operation logoutEngineOperation(std::vector<VelmoraCallRecord> calls);
    static VelmoraSipCommandExecutor::Operation engineCleanupOperation(std::vector<VelmoraCallRecord> calls);
    // Main thread: ends every call with the engine, unregisters, reports the calls ended and
    // deletes the stored account; rolls back on failure. Outstanding actions fail at the end.
    QCoro::Task<void> logout();
    // Main thread: opens admission again and registers (or, offline, sets "error"); never throws.
    QCoro::Task<void> rollBackLogout(std::shared_ptr<VelmoraSipCommandExecutor> executor);
    // Main thread only: closes admission and gives the engine at most `timeout` (up to 1 s) to
    // reject or hang up the calls; blocks meanwhile.
    VelmoraSipCommandExecutor::TerminationResult prepareForProcessTermination(double timeout);
    // Under the lock: {"state", "cause" when set} for the phone controller.
    QVariantMap registrationSnapshot(const VelmoraLockHeld &) const;

    // Main thread: a ringing incoming call's lease (to its signalling deadline + 30 s) and its
    // lifecycle checks (the realtime watch).
    void startIncomingRingingLease(const VelmoraCallRecord &record);
    void startIncomingLifecycleChecks(const VelmoraCallRecord &record);

    // Incoming lifecycle checks (coordinator_lifecycle_checks.cpp).

    // Main thread: asks checkIncomingTerminal whether the ringing call ended elsewhere (one
    // shared query per lifecycle generation) and, when the end is confirmed for the still
    // current record, reports it to incomingAttemptObserved and cancels the call. True when it
    // cancelled the call. Throws CancellationError once `cancellation` is cancelled, and the
    // query's own failure. Stops the process off the main thread.
    QCoro::Task<bool> confirmIncomingTerminal(VelmoraCallRecord record, CancellationToken cancellation = {});
    // Main thread: removes the query of the record's lifecycle generation when its id is `id`;
    // never cancels its task.
    void removeIncomingLifecycleQuery(const VelmoraCallRecord &record, const QUuid &id);
    // Main thread (the application back in the foreground): fails the ringing calls at their
    // signalling deadline + 30 s with "incoming-ringing-expired"; restarts the lifecycle checks
    // of the others and checks each once. Stops the process off the main thread.
    void expireStaleRingingCalls();
    // Main thread: the number of evidence queries running.
    std::size_t incomingLifecycleQueryCount() const { return incomingLifecycleQueries_.size(); }

    // The call flows' entries the lifecycle checks use; each empty one is the coordinator's own
    // member (tests set them to see the calls).
    struct IncomingLifecycleFlows {
        std::function<void(const QString &callId, const std::optional<VelmoraIncomingCallIdentity> &identity,
                           const QString &cause, bool announce)>
            cancelIncomingCall;
        std::function<void(const VelmoraCallRecord &record, const QString &cause)> failIncomingCall;
        std::function<void(const VelmoraCallRecord &record)> startIncomingLifecycleChecks;
    };
    IncomingLifecycleFlows incomingLifecycleFlows;

    // Network path: the engine's path update (command 5) and the clearing of its path marks
    // (command 6), fire and forget under the current epoch.
    void submitSignallingPathUpdate(bool pathChanged);
    void submitClearPathChangeFlags();
    // Under the lock: takes out every outgoing network attempt and clears the network-change
    // bookkeeping; the caller cancels the attempts after unlocking.
    std::vector<VelmoraOutgoingNetworkAttempt> cancelOutgoingNetworkAttempts(const VelmoraLockHeld &);
    static void cancelAttempts(std::vector<VelmoraOutgoingNetworkAttempt> &attempts);

    // ---- Network changes: path updates, recovery, active handover, outgoing grace ----------
    // (coordinator_network_changes.cpp, coordinator_handover.cpp, coordinator_outgoing_grace.cpp)

    // An engine operation over the coordinator's state: `condition` is tested under the lock on
    // the executor's queue just before `command` runs after unlocking; false, or the
    // coordinator gone, throws VelmoraNetworkRecoveryError deferred.
    using GuardCondition = std::function<bool(VelmoraCallCoordinator &, const VelmoraLockHeld &)>;
    VelmoraSipCommandExecutor::Operation guardedEngineCommand(GuardCondition condition,
                                                             std::function<void(SipEngine &)> command);
    // Executor queue: the engine's path update with the availability stored when it runs.
    static void signallingPathOperation(const std::weak_ptr<VelmoraCallCoordinator> &weak, SipEngine &engine,
                                        bool pathChanged, const QUuid &epoch);
    // Under the lock: marks the ringing SIP-ready incoming calls and the active or held calls
    // for the change; returns the number of incoming calls marked.
    long markCallsForPathChange(const VelmoraLockHeld &);
    // Main queue: the 10 s network cleanup lease, unless one runs already. `record` is the call
    // whose cleanup it covers; one lease covers every such cleanup.
    void makeCleanupLease(const VelmoraCallRecord &record);
    // Under the lock: whether the incoming call was marked at a path change in its current
    // lifecycle.
    bool hasIncomingPathChange(const VelmoraLockHeld &, const VelmoraCallRecord &record) const;

    // Active handover, under the lock: the claim (identifier and epoch), the readiness of every
    // call, the currency of a call, and the guard of command 4.
    std::optional<std::pair<QUuid, QUuid>> claimActiveHandover(const VelmoraLockHeld &);
    bool activeHandoverReady(const VelmoraLockHeld &) const;
    bool isCurrentCall(const VelmoraLockHeld &, const QString &callId, const QUuid &generation) const;
    bool activeHandoverStillWanted(const VelmoraLockHeld &, const QUuid &id, const QUuid &epoch) const;

    // Outgoing grace. Main queue: arms or brings forward the grace of every outgoing call being
    // set up. Under the lock: one call's arming (delay in seconds and the new timer, if any).
    void beginOutgoingNetworkGrace(const VelmoraSignallingPath &path);
    std::pair<double, std::optional<WorkItem>> armOutgoingNetworkAttempt(const VelmoraLockHeld &,
                                                                          const VelmoraCallRecord &record,
                                                                          bool pathAvailable, double now);
    // Main queue: a grace timer ran out.
    void outgoingNetworkGraceDidExpire(const VelmoraCallRecord &record, const QUuid &timerID);
    // Under the lock: the claim of an expiry (admission epoch, cleanup identifier), or none.
    std::optional<std::pair<QUuid, QUuid>> claimOutgoingNetworkExpiry(const VelmoraLockHeld &,
                                                                       const VelmoraCallRecord &record,
                                                                       const QUuid &timerID);
    bool outgoingNetworkTimeoutStillWanted(const VelmoraLockHeld &, const VelmoraCallRecord &record,
                                           const QUuid &timerID, const QUuid &epoch) const;
    // Main queue: a call's new state is "active" or "held": its grace ends and it joins the
    // active handover.
    void outgoingCallStateDidChange(const VelmoraCallRecord &record);
    // Under the lock: removes the call's attempt of the record's lifecycle and marks the call
    // for the handover; returns the attempt, whose timer and token the caller cancels.
    std::optional<VelmoraOutgoingNetworkAttempt> settleOutgoingNetworkAttempt(const VelmoraLockHeld &,
                                                                               const VelmoraCallRecord &record);

    // Lock-held access for tests and the flows.
    std::optional<QUuid> &networkRecoveryID(const VelmoraLockHeld &) { return networkRecoveryID_; }
    std::optional<QUuid> &networkRecoveryInFlight(const VelmoraLockHeld &) { return networkRecoveryInFlight_; }
    std::optional<QUuid> &activeHandoverID(const VelmoraLockHeld &) { return activeHandoverID_; }
    std::optional<QUuid> &activeHandoverInFlight(const VelmoraLockHeld &) { return activeHandoverInFlight_; }
    std::map<QString, QUuid> &changedActivePaths(const VelmoraLockHeld &) { return changedActivePaths_; }
    std::set<QUuid> &detachedCleanupIDs(const VelmoraLockHeld &) { return detachedCleanupIDs_; }
    // Main thread: the network cleanup lease, if one runs.
    const std::shared_ptr<VelmoraIncomingExecutionLease> &networkRecoveryLease() const { return networkRecoveryLease_; }
    // Tests reach the other fields through it.
    friend struct NetworkChangesProbe;
    // ---- end of the network changes' block ---------------------------------------------------

    // Snapshots and call requests.

    // Any thread: the visible calls that have not ended, by start time.
    QVariantList activeCallSnapshots();
    // Main thread: {"outputs": [{"id", "label", "kind"}], "selectedId"}.
    QVariantMap audioOutputsSnapshot();
    // Applies the account to the engine and stores it; false when it was already applied.
    // Never registers.
    QCoro::Task<bool> configure(VelmoraSipAccount account);
    // Any thread: ends the call through a call-system transaction carrying `cause`.
    void requestEnd(const QString &callId, const QString &cause, ErrorCompletion completion);
    // Main thread: holds or resumes the call, directly when the call system already shows that state.
    void requestHold(const QString &callId, bool held, ErrorCompletion completion);
    // Any thread: sends the digits as single tones through a call-system transaction.
    void requestDTMF(const QString &callId, const QString &digits, ErrorCompletion completion);
    // Waits for the call's hold state with its media ready, checking every 25 ms; the timeout
    // counts the sleeps. Throws callNotFound, actionTimedOut or CancellationError.
    QCoro::Task<void> waitForHoldState(QString callId, bool held, std::chrono::nanoseconds timeout,
                                       CancellationToken cancellation = {}, HoldStateSleep sleep = {});
    // Transfers the held call `callId` to the peer of `targetCallId` (engine command 17).
    QCoro::Task<void> attendedTransfer(QString callId, QString targetCallId);
    // Completion wrappers: a call-system error is reported, then handed on (calling thread).
    void recordCallKitTransactionRejection(std::exception_ptr error, ErrorCompletion completion);
    // On the main queue: reports the call ended (failed) unless there is an error, then completes.
    static void reportEndedOnMain(std::exception_ptr error, CallProvider &provider, const QUuid &uuid,
                                  ErrorCompletion completion);
    // Removes the call's hold reservation when id and generation match, then re-evaluates the
    // handover on the main queue.
    void releaseHoldTransitionReservation(const QString &callId, const QUuid &id, const QUuid &lifecycleGeneration);

    // Action bookkeeping.

    // Under the lock: keeps a requested action's completion and epoch; false while admission is closed.
    bool registerRequestedAction(const VelmoraLockHeld &, const std::shared_ptr<callsystem::Action> &action,
                                 std::function<void(std::exception_ptr)> completion);
    // Registers the action and requests its transaction; refused at once (caller's thread)
    // with `closed` while admission is closed.
    void requestTransaction(const std::shared_ptr<callsystem::Action> &action,
                            std::function<void(std::exception_ptr)> completion);
    // Main queue: settles a requested action whose transaction the call system refused.
    void failRequestedAction(const std::shared_ptr<callsystem::Action> &action, std::exception_ptr transactionError);
    // Main queue: fails the action (or, when already complete, settles it with actionTimedOut).
    void failAction(const std::shared_ptr<callsystem::Action> &action, std::exception_ptr error);
    // Main queue: removes the action's bookkeeping and calls its completion once.
    void completeAction(const std::shared_ptr<callsystem::Action> &action, std::exception_ptr error);
    // Main queue: fails every action still owed an answer and calls their completions with `error`.
    void failOutstandingActions(std::exception_ptr error);

    struct ActionBookkeeping {
        std::function<void(std::exception_ptr)> completion;
        std::optional<VelmoraPendingHoldConfirmation> holdConfirmation;
    };
    ActionBookkeeping removeActionBookkeeping(const VelmoraLockHeld &, const QUuid &actionId);

    std::map<QUuid, QString> &pendingEndCauses(const VelmoraLockHeld &) { return pendingEndCauses_; }
    std::map<QUuid, std::function<void(std::exception_ptr)>> &pendingActionCompletions(const VelmoraLockHeld &)
    {
        return pendingActionCompletions_;
    }
    void setPendingAudioOutput(std::optional<std::pair<QString, QString>> output) { pendingAudioOutput_ = std::move(output); }
    void setCallKitAudioActive(bool active) { callKitAudioActive_ = active; }

    // Logs and records a call-system request that the call system refused.
    void reportCallKitRequestRejected(const QString &operation, std::exception_ptr error);

    // Lock-held access for the coordinator's concerns and tests.
    std::map<QString, VelmoraCallRecord> &calls(const VelmoraLockHeld &) { return calls_; }
    std::map<QUuid, QString> &callIdsByUUID(const VelmoraLockHeld &) { return callIdsByUUID_; }
    std::map<QString, VelmoraPendingIncomingRinging> &incomingRingingLeases(const VelmoraLockHeld &)
    {
        return incomingRingingLeases_;
    }
    std::set<QString> &sipReadyIncomingCallIds(const VelmoraLockHeld &) { return sipReadyIncomingCallIds_; }
    std::set<QString> &wakeRegistrationCallIds(const VelmoraLockHeld &) { return wakeRegistrationCallIds_; }
    std::map<QUuid, VelmoraIncomingReportState> &incomingReportStates(const VelmoraLockHeld &)
    {
        return incomingReportStates_;
    }
    std::map<QString, VelmoraHoldTransitionReservation> &holdTransitionReservations(const VelmoraLockHeld &)
    {
        return holdTransitionReservations_;
    }
    std::map<QString, QUuid> &changedIncomingPaths(const VelmoraLockHeld &) { return changedIncomingPaths_; }
    std::map<QString, VelmoraOutgoingNetworkAttempt> &outgoingNetworkAttempts(const VelmoraLockHeld &)
    {
        return outgoingNetworkAttempts_;
    }

    // Take the lock themselves.
    bool isCommandAdmissionOpen();
    std::pair<QString, std::optional<QString>> registrationState();
    std::optional<VelmoraSignallingPath> signallingPath();

    // Fixed fields.
    callsystem::Provider &callSystemProvider() { return *provider_; }
    VelmoraSystemCallSurface &systemCallSurface() { return *systemCallSurface_; }
    storage::VelmoraKeychainStore &keychain() { return *keychain_; }
    const QString &accountKey() const { return accountKey_; }
    double holdActionConfirmationTimeout() const { return holdActionConfirmationTimeout_; }
    double answerConfirmationTimeout() const { return answerConfirmationTimeout_; }

    // Main thread: whether start() made the scope-ended observer and the path source.
    bool hasIncomingRealtimeObserver() const { return incomingRealtimeObserver_.has_value(); }
    bool hasSignallingPathSource() const { return static_cast<bool>(signallingPathMonitor_); }

    // VelmoraCallCoordinatorInterface
    std::shared_ptr<SipEngine> engine() const override;
    std::shared_ptr<VelmoraSipCommandExecutor> commandExecutor() const override;
    bool receptionAllowed() override;
    std::optional<VelmoraSipAccount> appliedEngineAccount() const override;
    VelmoraCoordinatorLock &lock() override { return lock_; }
    std::map<QString, VelmoraPendingIncomingRejection> &incomingRejections(const VelmoraLockHeld &) override
    {
        return incomingRejections_;
    }
    CallProvider &provider() override { return *provider_; }
    void install(std::shared_ptr<SipEngine> engine, const std::optional<VelmoraSipAccount> &account) override;
    QUuid currentAdmissionEpoch() override;
    VelmoraCallRecord admitIncomingCall(const VelmoraLockHeld &, const QString &callId,
                                        const VelmoraCallRecord &record) override;
    QUuid beginIncomingReport(const VelmoraLockHeld &, const VelmoraCallRecord &record) override;
    void reportRejectedPush(const QString &cause, ErrorCompletion completion) override;
    void submitEngineCommand(std::shared_ptr<VelmoraSipCommandExecutor> executor, std::weak_ptr<SipEngine> engine,
                             const QUuid &admissionEpoch, std::function<void(SipEngine &)> operation) override;
    ErrorCompletion recordCallKitIncomingRejection(ErrorCompletion completion) override;
    void handleIncomingReportResult(std::exception_ptr error, const VelmoraCallRecord &record,
                                    const QUuid &reportGeneration, bool prepareMedia, bool announce,
                                    const QString &correlation, ErrorCompletion completion) override;

    // SipEngineDelegate: both hop to the main queue first.
    void engineCallStateDidChange(const QString &callId, const QString &state,
                                  const std::optional<QString> &cause) override;
    void engineRegistrationDidChange(const QString &state, const std::optional<QString> &cause) override;

    // ---- Call flows: the provider delegate, action bookkeeping, engine events ----------------
    // (with the bookkeeping above: coordinator_actions.cpp, coordinator_provider_delegate.cpp,
    // coordinator_engine_events.cpp)

    using ActionCompletion = std::function<void(std::exception_ptr error)>;
    using ActionPointer = std::shared_ptr<callsystem::Action>;

    // callsystem::ProviderDelegate: every entry runs on the main queue.
    void providerDidReset(callsystem::Provider &provider) override;
    void timedOutPerformingAction(callsystem::Provider &provider, const ActionPointer &action) override;
    void performStartCallAction(callsystem::Provider &provider,
                                const std::shared_ptr<callsystem::StartCallAction> &action) override;
    void performAnswerCallAction(callsystem::Provider &provider,
                                 const std::shared_ptr<callsystem::AnswerCallAction> &action) override;
    void performEndCallAction(callsystem::Provider &provider,
                              const std::shared_ptr<callsystem::EndCallAction> &action) override;
    void performSetMutedCallAction(callsystem::Provider &provider,
                                   const std::shared_ptr<callsystem::SetMutedCallAction> &action) override;
    void performSetHeldCallAction(callsystem::Provider &provider,
                                  const std::shared_ptr<callsystem::SetHeldCallAction> &action) override;
    void performPlayDTMFCallAction(callsystem::Provider &provider,
                                   const std::shared_ptr<callsystem::PlayDTMFCallAction> &action) override;
    void didActivateAudioSession(callsystem::Provider &provider, callsystem::AudioSession &audioSession) override;
    void didDeactivateAudioSession(callsystem::Provider &provider, callsystem::AudioSession &audioSession) override;

    // Main queue: the admission epoch for the action's command, or none when the action was
    // settled here (timed out, or admission closed or renewed since it was requested).
    std::optional<QUuid> admitAction(const ActionPointer &action);
    // Under the lock: the current epoch unless admission is closed or the action was requested
    // under another epoch.
    std::optional<QUuid> admissionEpoch(const VelmoraLockHeld &, const callsystem::Action &action) const;
    // Under the lock: a copy of the call's record, found by its call-system UUID.
    std::optional<VelmoraCallRecord> recordForCallUUID(const VelmoraLockHeld &, const QUuid &callUUID) const;
    // Under the lock: the action's command token; a mute or hold action becomes its call's latest.
    void registerActionToken(const VelmoraLockHeld &, const ActionPointer &action,
                             std::shared_ptr<VelmoraSipCommandToken> token);

    // Fulfils the action, or settles it with actionTimedOut when the call system already gave up on it.
    void fulfillAction(const ActionPointer &action);

    // What an action body gives the common pattern.
    struct ActionCommandBody {
        // Builds the engine operation for the record (run on the executor's queue).
        std::function<VelmoraSipCommandExecutor::Operation(const VelmoraCallRecord &)> makeOperation;
        // Optional: the body's reaction to a missing engine or executor, before the action fails.
        std::function<void(const VelmoraCallRecord &)> engineUnavailable;
        // Optional: runs first when the command's completion arrives; true when it settled the
        // action itself.
        std::function<bool(const VelmoraSipCommandExecutor::Completion &, const VelmoraCallRecord &,
                           const std::shared_ptr<VelmoraSipCommandToken> &)>
            completed;
    };
    // Main queue: the common pattern of an action body: the call's record, admission, engine,
    // token, submission, and one settlement when the command's completion arrives.
    void performActionCommand(const std::shared_ptr<callsystem::CallAction> &action, ActionCommandBody body);
    // Main queue: the pattern from the token on, for bodies that did the steps before.
    std::shared_ptr<VelmoraSipCommandToken> submitActionCommand(const std::shared_ptr<callsystem::CallAction> &action,
                                                                const VelmoraCallRecord &record, const QUuid &epoch,
                                                                const std::shared_ptr<VelmoraSipCommandExecutor> &executor,
                                                                ActionCommandBody body);
    // Main queue: the common outcomes of an action command's completion.
    void settleActionCommand(const ActionPointer &action, const VelmoraCallRecord &record,
                             const std::shared_ptr<VelmoraSipCommandExecutor> &executor,
                             const VelmoraSipCommandExecutor::Completion &completion);

    struct OutstandingActionState {
        std::vector<std::pair<ActionPointer, std::shared_ptr<VelmoraSipCommandToken>>> tokens;
        std::vector<ActionPointer> requestedActions;
        std::vector<VelmoraPendingIncomingAnswer> incomingAnswers;
        std::vector<VelmoraPendingHoldConfirmation> holdConfirmations;
        std::vector<ActionCompletion> completions;
    };
    // Under the lock: takes every outstanding action's bookkeeping out (used by failOutstandingActions).
    OutstandingActionState takeOutstandingActionState(const VelmoraLockHeld &);

    // Answer bookkeeping, under the lock. The timeout of the call's answer attempt of the same
    // lifecycle, an invalid item when there is none (the attempt itself goes once its command
    // was accepted).
    WorkItem confirmIncomingAnswerAttempt(const VelmoraLockHeld &, const VelmoraCallRecord &record);
    std::optional<VelmoraIncomingAnswerAttempt> takeIncomingAnswerAttempt(const VelmoraLockHeld &,
                                                                          const VelmoraCallRecord &record);
    // The call's pending answer (its timeout cancelled), when `actionId` is absent or its own.
    std::optional<VelmoraPendingIncomingAnswer> takePendingIncomingAnswer(const VelmoraLockHeld &, const QString &callId,
                                                                          const std::optional<QUuid> &actionId);

    // Entries of the incoming, ringing, answer and hold flows (their own files).
    void failIncomingCall(const VelmoraCallRecord &record, const QString &cause);
    // The remote cancel of a ringing incoming call that ended elsewhere; `announce`: the end is
    // remote and announced to the application.
    void cancelIncomingCall(const QString &callId, const std::optional<VelmoraIncomingCallIdentity> &identity,
                            const QString &cause, bool announce);
    void cleanUpSip(const VelmoraCallRecord &record, bool reject, const QString &cleanupFailureCause);
    void cleanUpEngineCall(const VelmoraCallRecord &record, bool rejectIfUnanswered, const QString &cause,
                           bool reportFailure);
    void answerConfirmationDidExpire(const VelmoraCallRecord &record, const QUuid &actionId, bool force);
    // True when the hold flow settled the timed-out action itself.
    bool timeOutHoldAction(const std::shared_ptr<callsystem::SetHeldCallAction> &action);
    void submitAnswer(const std::shared_ptr<callsystem::AnswerCallAction> &action, const VelmoraCallRecord &record);
    void applyHoldEngineCause(const VelmoraCallRecord &record, const std::optional<QString> &cause);
    void settleHoldTransition(const VelmoraCallRecord &record);
    // Finishes the call's ringing lease of the record's lifecycle with the reason and stops its
    // lifecycle checks.
    void finishIncomingRinging(const VelmoraCallRecord &record, VelmoraIncomingExecutionLease::FinishReason reason);

    // Lock-held access to the action bookkeeping (tests and the flows).
    std::map<QUuid, QUuid> &pendingActionAdmissionEpochs(const VelmoraLockHeld &) { return pendingActionAdmissionEpochs_; }
    std::map<QUuid, ActionPointer> &pendingRequestedActions(const VelmoraLockHeld &) { return pendingRequestedActions_; }
    std::map<QUuid, std::pair<ActionPointer, std::shared_ptr<VelmoraSipCommandToken>>> &
    pendingActionTokens(const VelmoraLockHeld &)
    {
        return pendingActionTokens_;
    }
    std::map<QString, QUuid> &latestMuteActionIds(const VelmoraLockHeld &) { return latestMuteActionIds_; }
    std::map<QString, QUuid> &latestHoldActionIds(const VelmoraLockHeld &) { return latestHoldActionIds_; }
    std::map<QUuid, VelmoraPendingHoldConfirmation> &pendingHoldConfirmations(const VelmoraLockHeld &)
    {
        return pendingHoldConfirmations_;
    }
    std::map<QString, VelmoraPendingIncomingAnswer> &pendingIncomingAnswers(const VelmoraLockHeld &)
    {
        return pendingIncomingAnswers_;
    }
    std::map<QString, VelmoraIncomingAnswerAttempt> &incomingAnswerAttempts(const VelmoraLockHeld &)
    {
        return incomingAnswerAttempts_;
    }
    bool &commandAdmissionOpen(const VelmoraLockHeld &) { return commandAdmissionOpen_; }
    QUuid &commandAdmissionEpoch(const VelmoraLockHeld &) { return commandAdmissionEpoch_; }
    // Main thread: whether the call-system audio session is active.
    bool isCallKitAudioActive() const { return callKitAudioActive_; }
    // ---- end of the call flows' block -------------------------------------------------------

    // ---- Outgoing start, end, mute, DTMF and audio activation --------------------------------
    // (coordinator_outgoing.cpp, coordinator_end_action.cpp, coordinator_mute_dtmf.cpp,
    // coordinator_audio_activation.cpp)

    // The call-system UUID of a call id: the id itself when it is a UUID, otherwise the first
    // 16 bytes of the id's SHA-256 with the version-5 and RFC 4122 variant bits.
    static QUuid callUUID(const QString &callId);
    // The handle of a dialled text: a phone number for "^\+?[0-9*#]+$", otherwise generic.
    static CallHandle outgoingHandle(const QString &to);
    // Receives the call id on success (error none) or the error.
    using StartCompletion = std::function<void(const QString &callId, std::exception_ptr error)>;
    // Main queue: starts an outgoing call through a call-system transaction; the completion is
    // called exactly once.
    void start(const QString &callId, const QString &from, const QString &to, const std::optional<QString> &tenant,
               StartCompletion completion);
    // The requester completion kept for a start action (the coordinator may be gone).
    static void completeOutgoingStart(const std::weak_ptr<VelmoraCallCoordinator> &weak, std::exception_ptr error,
                                      const QString &callId, const VelmoraCallRecord &record,
                                      const StartCompletion &completion);
    // Main queue: the perform bodies.
    void performOutgoingStartAction(const std::shared_ptr<callsystem::StartCallAction> &action);
    void performEndAction(const std::shared_ptr<callsystem::EndCallAction> &action);
    void performMuteAction(const std::shared_ptr<callsystem::SetMutedCallAction> &action);
    void performDTMFAction(const std::shared_ptr<callsystem::PlayDTMFCallAction> &action);
    // Executor operations (commands 8, 10/11, 13, 15, 18).
    static VelmoraSipCommandExecutor::Operation dialCommandOperation(const VelmoraCallRecord &record);
    static VelmoraSipCommandExecutor::Operation endCommandOperation(const VelmoraCallRecord &record, const QString &cause);
    static VelmoraSipCommandExecutor::Operation muteCommandOperation(const VelmoraCallRecord &record,
                                                                     const callsystem::SetMutedCallAction &action);
    static VelmoraSipCommandExecutor::Operation dtmfCommandOperation(const VelmoraCallRecord &record,
                                                                     const callsystem::PlayDTMFCallAction &action);
    static VelmoraSipCommandExecutor::Operation audioSessionCommandOperation(bool active);
    // Main queue: the commands' completions.
    void completeStartCommand(const VelmoraSipCommandExecutor::Completion &completion, const VelmoraCallRecord &record,
                              const std::shared_ptr<VelmoraSipCommandExecutor> &executor,
                              const std::shared_ptr<callsystem::StartCallAction> &action,
                              const std::shared_ptr<VelmoraSipCommandToken> &token);
    void completeEngineCleanup(const VelmoraSipCommandExecutor::Completion &completion, const VelmoraCallRecord &record,
                               const std::shared_ptr<VelmoraSipCommandExecutor> &executor, bool reportFailure,
                               const QString &cause);
    void completeEndCommand(const VelmoraSipCommandExecutor::Completion &completion, const VelmoraCallRecord &record,
                            const std::shared_ptr<VelmoraSipCommandExecutor> &executor,
                            const std::shared_ptr<callsystem::EndCallAction> &action, const QString &cause);
    void completeMuteCommand(const VelmoraSipCommandExecutor::Completion &completion, const VelmoraCallRecord &record,
                             const std::shared_ptr<VelmoraSipCommandExecutor> &executor,
                             const std::shared_ptr<callsystem::SetMutedCallAction> &action,
                             const std::shared_ptr<VelmoraSipCommandToken> &token, const QUuid &admissionEpoch);
    void completeMuteCompensation(const VelmoraSipCommandExecutor::Completion &completion,
                                  const VelmoraCallRecord &record, const QUuid &actionId, bool restoredMuted);
    void completeDTMFCommand(const VelmoraSipCommandExecutor::Completion &completion, const VelmoraCallRecord &record,
                             const std::shared_ptr<VelmoraSipCommandExecutor> &executor,
                             const std::shared_ptr<callsystem::PlayDTMFCallAction> &action);
    // Under the lock: the stored record with the action's `muted`, or the restored value while
    // the action is the call's newest mute action; none when the record changed.
    std::optional<VelmoraCallRecord> applyMuteResult(const VelmoraLockHeld &, const VelmoraCallRecord &record,
                                                     const callsystem::SetMutedCallAction &action);
    std::optional<VelmoraCallRecord> applyCompensatedMute(const VelmoraLockHeld &, const VelmoraCallRecord &record,
                                                          const QUuid &actionId, bool muted);
    // Main queue: posts the stored record of the call (when it has the record's uuid) with the cause.
    void postStoredCallChanged(const VelmoraCallRecord &record, const QString &cause);
    // The incoming rejection of an unanswered call: started before its reject command, finished
    // when the command fails or goes stale.
    void beginIncomingRejection(const VelmoraCallRecord &record);
    void finishIncomingRejection(const VelmoraCallRecord &record, VelmoraIncomingExecutionLease::FinishReason reason);

    // Audio session activation (main thread): up to four tries of command 18, retried after
    // these delays; deactivation is never retried.
    static constexpr double audioActivationRetryDelays[3] = {0.15, 0.5, 1.0};
    // Runs an activation retry; defaults to the main queue after the delay.
    Schedule scheduleAudioActivationRetry;
    // The call system activated the audio session: a new generation, the first try.
    void beginEngineAudioActivation();
    void activateEngineAudio(const QUuid &generation, int attempt);
    void completeAudioActivation(const VelmoraSipCommandExecutor::Completion &completion, const QUuid &generation,
                                 int attempt, const std::shared_ptr<VelmoraSipCommandExecutor> &executor);
    void audioActivationDidFail(const QUuid &generation, int attempt, std::exception_ptr error);
    void deactivateEngineAudio();
    void completeAudioDeactivation(const VelmoraSipCommandExecutor::Completion &completion,
                                   const std::shared_ptr<VelmoraSipCommandExecutor> &executor);
    // Records "audio.activation" and posts "velmora.app.audioActivationChanged".
    void publishAudioActivation(const QString &state, std::optional<int> attempt);
    // ---- end of the outgoing start, end, mute, DTMF and audio block --------------------------

private:
    explicit VelmoraCallCoordinator(Fixed fixed);

    void installDefaults();
    // The realtime feed's functions in `injected` (coordinator_lifecycle_checks.cpp).
    void installIncomingRealtimeDefaults();
    // The installed executor and the current epoch, or none without one or while admission is closed.
    std::optional<std::pair<std::shared_ptr<VelmoraSipCommandExecutor>, QUuid>> openExecutor();
    void requestRegisteredTransaction(const std::shared_ptr<callsystem::Action> &action);
    void applyEngineCallState(const QString &callId, const QString &state, const std::optional<QString> &cause);
    // Lock held: an "incoming" report again (its INVITE claimed a second time) of an incoming
    // call that is SIP ready and has moved on since (answered, up or held).
    bool isRepeatedIncomingReport(const VelmoraLockHeld &, const VelmoraCallRecord &record) const;
    void applyEngineRegistration(const QString &state, const std::optional<QString> &cause);
    // Main queue: the realtime feed's scope-ended notification.
    void incomingRealtimeScopeDidEnd(const Notification &notification);
    // Main queue: a path report.
    void signallingPathDidChange(const VelmoraSignallingPath &path);
    // Network changes: completions on the main queue (E is the executor of the submission).
    void networkRecoveryDidFinish(const VelmoraSipCommandExecutor::Completion &completion,
                                  const std::shared_ptr<VelmoraSipCommandExecutor> &executor, const QUuid &id,
                                  const QUuid &epoch);
    void activeHandoverDidFinish(const VelmoraSipCommandExecutor::Completion &completion,
                                 const std::shared_ptr<VelmoraSipCommandExecutor> &executor, const QUuid &id,
                                 const QUuid &epoch);
    void outgoingNetworkCleanupDidFinish(const VelmoraSipCommandExecutor::Completion &completion,
                                         const VelmoraCallRecord &record,
                                         const std::shared_ptr<VelmoraSipCommandExecutor> &executor,
                                         const QUuid &cleanupID, const QUuid &epoch);
    // Executor queue: command 12 behind its guard.
    static void outgoingNetworkTimeoutOperation(const std::weak_ptr<VelmoraCallCoordinator> &weak, SipEngine &engine,
                                                const VelmoraCallRecord &record, const QUuid &timerID,
                                                const QUuid &epoch);

    // ---- Incoming report, signalling preparation and rejection ----------------------------
    // (coordinator_incoming_report.cpp, coordinator_incoming_preparation.cpp,
    // coordinator_incoming_rejection.cpp; admission and the report's result in
    // coordinator_intake.cpp)
public:
    // Under the lock: whether `calls` holds a visible incoming record under the call id with
    // this identity that has not ended or failed.
    bool hasLiveIncomingCall(const VelmoraLockHeld &, const QString &callId,
                             const VelmoraIncomingCallIdentity &identity) const;

    // Main actor: binds the call's INVITE (claims it again on every pass until it is there),
    // registers when needed and waits until the engine reports the call as incoming; ends
    // at the record's signalling deadline at the latest. One run per lifecycle generation:
    // a second request joins the running one and gets its outcome, error included.
    QCoro::Task<void> prepareIncomingSignalling(VelmoraCallRecord record, QString correlationId);
    // The body of one preparation run; its waits end with CancellationError once
    // `cancellation` is cancelled. The coordinator is held only while a step runs, never
    // across the wait's pauses or a pending claim: a run whose coordinator is gone ends with
    // actionFailed.
    static QCoro::Task<void> runIncomingSignallingPreparation(std::weak_ptr<VelmoraCallCoordinator> weak,
                                                              VelmoraCallRecord record, QString correlationId,
                                                              CancellationToken cancellation = {});
    // Executor operations: the claim (command 7) of the INVITE carrying `correlationId`, and
    // the refusal (command 10, 486) of the bound INVITE.
    static VelmoraSipCommandExecutor::Operation claimIncomingOperation(const VelmoraCallRecord &record,
                                                                      const QString &correlationId);
    static VelmoraSipCommandExecutor::Operation rejectIncomingOperation(const VelmoraCallRecord &record);
    // Under the lock: when the record is current (or rejecting), marks it as waiting for SIP.
    bool markWakeRegistration(const VelmoraLockHeld &, const VelmoraCallRecord &record);
    // Under the lock: the record is the stored call's incarnation or, with no stored call, the
    // incarnation of the call's pending rejection.
    bool isCurrentOrRejecting(const VelmoraLockHeld &, const VelmoraCallRecord &record) const;
    enum class IncomingSignallingReadiness { stale, ready, waiting };
    IncomingSignallingReadiness incomingSignallingReadiness(const VelmoraLockHeld &, const VelmoraCallRecord &record,
                                                            const std::shared_ptr<VelmoraSipCommandExecutor> &executor,
                                                            const QUuid &admissionEpoch) const;
    // Seconds between registration requests of a wait (the n-th request uses entry min(n, 3)),
    // and how long a registration may stay "registering" before it is requested again.
    static constexpr double incomingRegistrationBackoff[4] = {1.0, 2.0, 5.0, 8.0};
    static constexpr double incomingRegisteringLimit = 8.0;
    static constexpr std::chrono::nanoseconds incomingSignallingPollInterval{100'000'000};
    // The clock (system uptime) and the sleep of the preparation's wait; tests replace them.
    using CancellableSleep = std::function<QCoro::Task<void>(std::chrono::nanoseconds, CancellationToken)>;
    struct IncomingSignallingTiming {
        Clock now;
        CancellableSleep sleep;
    };
    IncomingSignallingTiming incomingSignallingTiming;
    // Main thread: cancels every running preparation (their waits fail with CancellationError).
    void cancelIncomingPreparations();
    // Main thread: the number of preparation runs in flight.
    std::size_t incomingPreparationCount() const { return incomingPreparationTasks_.size(); }

    // Rejection of an unanswered incoming call (see beginIncomingRejection above).
    // Under the lock: a rejection of the record's call id and lifecycle generation is pending.
    bool hasPendingRejection(const VelmoraLockHeld &, const VelmoraCallRecord &record) const;
    // Under the lock: removes that rejection.
    void removeIncomingRejection(const VelmoraLockHeld &, const VelmoraCallRecord &record);
    // Main thread: the rejection lease's finish: removes the rejection, logs, re-evaluates
    // network recovery and the handover.
    void incomingRejectionDidFinish(VelmoraIncomingExecutionLease::FinishReason reason, const VelmoraCallRecord &record);
    // Main actor: the preparation that binds and refuses the INVITE of a declined call.
    static QCoro::Task<void> prepareSignallingForRejection(std::weak_ptr<VelmoraCallCoordinator> weak,
                                                           VelmoraCallRecord record);

    // Under the lock: one report of the generation completed (`failed`: with the call system's
    // error); counts it, grants the announcement and the preparation at most once each, and
    // says what follows.
    VelmoraIncomingReportOutcome settleIncomingReport(const VelmoraLockHeld &, bool failed,
                                                      const VelmoraCallRecord &record, const QUuid &reportGeneration,
                                                      bool prepareMedia, bool announce);

    // Under the lock: the call id of an admitted incoming record, or of a pending rejection, of
    // the tenant whose correlation (centralCallId, else callId) is `linkedId`.
    std::optional<QString> announcedIncomingCallId(const VelmoraLockHeld &, const QString &linkedId,
                                                   const std::optional<QString> &tenantId) override;

    // The flows the report and the failure hand on to; each empty one is the coordinator's own
    // member (tests set them to see the calls).
    struct IncomingReportFlows {
        std::function<void(const VelmoraCallRecord &record, bool reject, const QString &cleanupFailureCause)> cleanUpSip;
        std::function<void(const VelmoraCallRecord &record)> startIncomingRingingLease;
    };
    IncomingReportFlows incomingReportFlows;

private:
    // The report's preparation task: prepares, fails the call on error, then completes.
    static QCoro::Task<void> prepareReportedCall(std::weak_ptr<VelmoraCallCoordinator> weak, VelmoraCallRecord record,
                                                 QString correlation, ErrorCompletion completion);
    // The wait of a run after its checks (claims, refusal, readiness, registration requests).
    static QCoro::Task<void> waitForIncomingSignalling(std::weak_ptr<VelmoraCallCoordinator> weak,
                                                       VelmoraCallRecord record, QString correlationId,
                                                       std::shared_ptr<VelmoraSipCommandExecutor> executor, QUuid epoch,
                                                       CancellationToken cancellation);
    // What follows the first successful claim: binding check, gone check, pending refusal.
    QCoro::Task<void> settleIncomingBinding(const VelmoraCallRecord &record,
                                            const std::shared_ptr<VelmoraSipCommandExecutor> &executor,
                                            const QUuid &epoch);
    std::map<QUuid, CancellationToken> incomingPreparationCancellations_;  // main
    // ---- end of the incoming report's block ---------------------------------------------------

    // ---- Ringing lease, lifecycle polls, remote cancel and SIP cleanup -----------------------
    // (coordinator_ringing.cpp, coordinator_remote_cancel.cpp, coordinator_sip_cleanup.cpp,
    // coordinator_foreground.cpp)
public:
    // How long after its signalling deadline an incoming call may ring, and the spacing of its
    // lifecycle polls (seconds).
    static constexpr double incomingRingingGraceSeconds = 30.0;
    static constexpr double incomingLifecyclePollInterval = 2.0;

    // Main thread: the ringing lease's finish handler for the record it was made for.
    void incomingRingingLeaseDidFinish(VelmoraIncomingExecutionLease::FinishReason reason,
                                       const VelmoraCallRecord &record);
    // Main thread: ends the record's realtime watch, its poll and its evidence query.
    void stopIncomingLifecycleChecks(const VelmoraCallRecord &record);
    // Main thread: whether a lifecycle poll runs for the lifecycle generation, and how many run.
    bool hasIncomingLifecyclePoll(const QUuid &lifecycleGeneration) const
    {
        return incomingLifecyclePolls_.count(lifecycleGeneration) != 0;
    }
    std::size_t incomingLifecyclePollCount() const { return incomingLifecyclePolls_.size(); }
    // Runs the next lifecycle poll after the delay in seconds. Empty: the main queue after the
    // delay.
    Schedule scheduleIncomingLifecyclePoll;

    // Main thread: drops the call's answer attempt of the record's lifecycle (its preflight, its
    // queued answer, its timer, its command when not started) and settles its answer action
    // with `error`.
    void abandonIncomingAnswerAttempt(const VelmoraCallRecord &record, std::exception_ptr error);
    // Executor queue: refuses the call with 486 (`reject`) or hangs it up; throws
    // operationFailed(n) for an engine answer n.
    static VelmoraSipCommandExecutor::Operation rejectOrHangUpOperation(const VelmoraCallRecord &record, bool reject);
    // Main queue: the completion of a detached SIP cleanup. A completion of another lifecycle
    // generation or executor changes nothing.
    void sipCleanupDidFinish(const VelmoraSipCommandExecutor::Completion &completion, const VelmoraCallRecord &record,
                             const std::shared_ptr<VelmoraSipCommandExecutor> &executor, const QUuid &cleanupId,
                             const QString &cause);

    // Main thread: runs expireStaleRingingCalls() each time `application` (the application
    // object when none is given) emits applicationStateChanged(Qt::ApplicationState) with
    // Qt::ApplicationActive; nothing when it has no such signal. Once per coordinator.
    void followApplicationState(QObject *application = nullptr);

private:
    // One round of the lifecycle poll of a record generation; it schedules the next round
    // itself. Between rounds nothing holds the coordinator.
    static QCoro::Task<void> runIncomingLifecyclePoll(std::weak_ptr<VelmoraCallCoordinator> weak,
                                                      VelmoraCallRecord record, QUuid pollId,
                                                      CancellationToken cancellation);
    // Under the lock, the removal of a cancelled call's record and state; returns the call's
    // hold actions waiting for confirmation (action id and action).
    std::vector<std::pair<QUuid, ActionPointer>> removeCancelledCall(const VelmoraLockHeld &,
                                                                     const VelmoraCallRecord &record);
    std::unique_ptr<QObject> applicationStateFollower_;  // main
    // ---- end of the ringing block ---------------------------------------------------------------

    // ---- Answer action and answer confirmation ------------------------------------------------
    // (coordinator_answer.cpp)
public:
    // The limits of an answer, in seconds: the ringing grace after the signalling deadline, the
    // terminal check before the answer, the wait for the INVITE. Each wait is cut to the time
    // left before the action's time-out (never below 0).
    static constexpr double answerRingingGrace = 30;
    static constexpr double answerPreflightLimit = 1.5;
    static constexpr double answerInviteWaitLimit = 30;
    // Runs the limit of an answer waiting for its INVITE; empty: the main queue after the delay.
    Schedule scheduleAnswerInviteWait;

    // Main queue: the answer action's body.
    void performAnswerAction(const std::shared_ptr<callsystem::AnswerCallAction> &action);
    // The delay of a wait of at most `limit` seconds, cut to the time left before the action's
    // time-out; an action not yet delivered by the call system has none.
    static double answerDelay(const callsystem::Action &action, double limit);
    // Executor queue: one engine command on the record's call id.
    static void runSingleCallCommand(SipEngine &engine, void (SipEngine::*command)(const QString &),
                                     const VelmoraCallRecord &record);
    static VelmoraSipCommandExecutor::Operation answerCommandOperation(const VelmoraCallRecord &record);
    // Main thread: the number of answers whose terminal check is still running.
    std::size_t incomingAnswerPreflightCount() const { return incomingAnswerPreflights_.size(); }

private:
    // Under the lock: whether the call's attempt is for this action.
    bool hasAnswerAttempt(const VelmoraLockHeld &, const VelmoraCallRecord &record,
                          const callsystem::Action &action) const;
    // Under the lock: marks the stored record answer-requested and stores a new attempt; the
    // updated record, or none when the record changed, was already answered or has an attempt.
    std::optional<VelmoraCallRecord> beginIncomingAnswerAttempt(
        const VelmoraLockHeld &, const VelmoraCallRecord &record,
        const std::shared_ptr<callsystem::AnswerCallAction> &action);
    // Main queue: the terminal check raced against its limit; the first to end goes on.
    void startAnswerPreflight(const std::shared_ptr<callsystem::AnswerCallAction> &action,
                              const VelmoraCallRecord &record);
    void finishAnswerPreflight(const std::shared_ptr<callsystem::AnswerCallAction> &action,
                               const VelmoraCallRecord &record);
    static QCoro::Task<void> runAnswerPreflight(std::weak_ptr<VelmoraCallCoordinator> weak,
                                                std::shared_ptr<callsystem::AnswerCallAction> action,
                                                VelmoraCallRecord record);
    // Main queue: submits at once when the INVITE is bound, else waits for it.
    void submitAnswerWhenSipReady(const std::shared_ptr<callsystem::AnswerCallAction> &action,
                                  const VelmoraCallRecord &record);
    bool isSipReadyForAnswer(const VelmoraLockHeld &, const VelmoraCallRecord &record) const;
    void queueAnswerAwaitingInvite(const std::shared_ptr<callsystem::AnswerCallAction> &action,
                                   const VelmoraCallRecord &record);
    // Under the lock: false when the call has a pending answer or the record changed.
    bool storePendingIncomingAnswer(const VelmoraLockHeld &, const VelmoraPendingIncomingAnswer &pending,
                                    const VelmoraCallRecord &record);
    void pendingAnswerDidTimeOut(const QString &callId, const QUuid &lifecycleGeneration, const QUuid &actionId);
    void completeAnswerCommand(const VelmoraSipCommandExecutor::Completion &completion, const VelmoraCallRecord &record,
                               const std::shared_ptr<callsystem::AnswerCallAction> &action,
                               const std::shared_ptr<VelmoraSipCommandExecutor> &executor,
                               const std::shared_ptr<VelmoraSipCommandToken> &token);
    // Under the lock: the stored record whose answer attempt for the action expires, or none.
    std::optional<VelmoraCallRecord> expiringAnswerRecord(const VelmoraLockHeld &, const VelmoraCallRecord &record,
                                                          const QUuid &actionId, bool force) const;
    // ---- end of the answer block ----------------------------------------------------------------

    // ---- Hold action, hold confirmation gate and direct hold ----------------------------------
    // (coordinator_hold.cpp, coordinator_direct_hold.cpp)
    using HoldGateResolution = VelmoraHoldActionConfirmationGate::Resolution;
    using HeldActionPointer = std::shared_ptr<callsystem::SetHeldCallAction>;
    // An engine command of a call taking a Boolean (setMuted, setHeld).
    using CallFlagCommand = void (SipEngine::*)(bool, const QString &);

    // Main queue: the hold action's body.
    void performHoldAction(const HeldActionPointer &action);
    // Reserves the call and registers the action's gate, timer, token and latest id; false when
    // the call already has a reservation.
    bool beginHoldConfirmation(const HeldActionPointer &action, const VelmoraCallRecord &record,
                               const std::shared_ptr<VelmoraSipCommandExecutor> &executor, const QUuid &admissionEpoch,
                               const std::shared_ptr<VelmoraSipCommandToken> &token);
    // Executor queue: command 14 with the action's state.
    static VelmoraSipCommandExecutor::Operation holdCommandOperation(const VelmoraCallRecord &record,
                                                                     const callsystem::SetHeldCallAction &action);
    // Main queue: the hold command's completion.
    void completeHoldCommand(const VelmoraSipCommandExecutor::Completion &completion, const VelmoraCallRecord &record,
                             const std::shared_ptr<VelmoraSipCommandExecutor> &executor,
                             const HeldActionPointer &action, const QUuid &admissionEpoch,
                             const std::shared_ptr<VelmoraSipCommandToken> &token);
    // Main queue: a successful command applied to the gate; settles the action once it resolves.
    void acknowledgeHoldCommand(const HeldActionPointer &action, const VelmoraCallRecord &record);
    struct HoldAcknowledgement {
        std::optional<HoldGateResolution> resolution;
        std::exception_ptr error;
    };
    // Under the lock: the gate steps of an acknowledgement and of an engine hold cause.
    HoldAcknowledgement recordHoldAcknowledgement(const VelmoraLockHeld &, const VelmoraCallRecord &record,
                                                  const callsystem::SetHeldCallAction &action);
    std::pair<HeldActionPointer, std::optional<HoldGateResolution>>
    evaluateHoldGate(const VelmoraLockHeld &, const VelmoraCallRecord &record, const QString &cause);
    // Under the lock, for a record with its media ready: removes the call's reservation when it
    // is of the record's lifecycle, wants the record's hold state and has no action pending.
    void releaseSettledHoldReservation(const VelmoraLockHeld &, const VelmoraCallRecord &record);
    // Main queue: the 5 s timer of a hold action.
    void holdConfirmationTimerFired(const QUuid &actionId);
    // Points the reservation back at `restoreHeld` and, unless the call is already there,
    // submits the compensation on the action's executor.
    void revertHoldTransition(const VelmoraCallRecord &record, const QUuid &actionId, bool restoreHeld,
                              const std::shared_ptr<VelmoraSipCommandExecutor> &executor, const QUuid &admissionEpoch);
    // Executor queue: `command` with `restoreValue`, only while the action is still the call's
    // newest in `latestActionIds` and the record of the same lifecycle (hold and mute).
    VelmoraSipCommandExecutor::Operation compensationOperation(const VelmoraCallRecord &record, const QUuid &actionId,
                                                               bool restoreValue,
                                                               std::map<QString, QUuid> VelmoraCallCoordinator::*latestActionIds,
                                                               CallFlagCommand command);
    void completeHoldCompensation(const VelmoraSipCommandExecutor::Completion &completion,
                                  const VelmoraCallRecord &record, const QUuid &actionId, bool restoredHeld);

    // Direct hold: command 14 sent by requestHold when the call system already shows the state.
    static VelmoraSipCommandExecutor::Operation directHoldOperation(const QString &callId, bool held);
    static VelmoraSipCommandExecutor::Operation restoreHoldOperation(const VelmoraCallRecord &record, bool held);
    // Main queue: the direct command's completion (the coordinator may be gone).
    static void completeDirectHoldCommand(const std::weak_ptr<VelmoraCallCoordinator> &weak,
                                          const VelmoraSipCommandExecutor::Completion &outcome,
                                          const VelmoraCallRecord &record, const QUuid &reservationId,
                                          const QUuid &admissionEpoch,
                                          const std::shared_ptr<VelmoraSipCommandExecutor> &executor, bool held,
                                          const ErrorCompletion &completion);
    // Main thread: waits for the state (5 s); on an error points back, restores and waits 45 s.
    static QCoro::Task<void> finishDirectHoldCommand(std::weak_ptr<VelmoraCallCoordinator> weak, VelmoraCallRecord record,
                                                     QUuid reservationId, QUuid admissionEpoch,
                                                     std::shared_ptr<VelmoraSipCommandExecutor> executor,
                                                     std::exception_ptr commandError, bool held,
                                                     ErrorCompletion completion);
    // Main thread: the call system and the record already show the state, the media not yet:
    // waits 5 s for it, releases the reservation once settled or gone, then completes.
    static QCoro::Task<void> waitForHoldMediaReadiness(std::weak_ptr<VelmoraCallCoordinator> weak,
                                                       VelmoraCallRecord record, QUuid reservationId, bool held,
                                                       ErrorCompletion completion);
    // waitForHoldState() with the flow's sleeps, the coordinator held weakly (gone: callNotFound).
    static QCoro::Task<void> awaitHoldState(std::weak_ptr<VelmoraCallCoordinator> weak, QString callId, bool held,
                                            std::chrono::nanoseconds timeout);
    // The end of a direct hold or media wait: the reservation released when the call shows
    // `held` with its media or is gone, otherwise left to the bounded release.
    void finishHoldReservation(const VelmoraCallRecord &record, const QUuid &reservationId, bool held);
    // Under the lock: the record's lifecycle shows `held` with its media ready (or is gone).
    bool isHoldSettled(const VelmoraLockHeld &, const VelmoraCallRecord &record, bool held) const;
    bool isHoldSettledOrGone(const VelmoraLockHeld &, const VelmoraCallRecord &record, bool held) const;

    // A reservation nothing settles any more (no action pending, no command in flight): released
    // at the call's next engine event that changes its state or hold flags, or after this delay.
    static constexpr double leftHoldReservationDelay = 10.0;
    struct LeftHoldReservation {
        QUuid id;
        QUuid lifecycleGeneration;
        QString state;
        bool locallyHeld = false;
        bool holdMediaReady = false;
        bool remotelyHeld = false;
        WorkItem timer;
    };
    // Main queue: starts following the call's reservation when nothing is left to settle it.
    void noteHoldReservationLeft(const QString &callId);
    // Main queue: an engine event of the call or the delay: releases a followed reservation.
    void checkLeftHoldReservation(const VelmoraCallRecord &record);
    void leftHoldReservationTimerFired(const QString &callId, const QUuid &id);

    // The hold flow's timers and sleeps (tests replace them); empty: the main queue, real time.
    Schedule scheduleHoldConfirmationTimeout_;
    Schedule scheduleLeftHoldReservationRelease_;
    HoldStateSleep holdStateSleep_;
    void scheduleHoldWork(const Schedule &schedule, double seconds, WorkItem item);
    std::map<QString, LeftHoldReservation> leftHoldReservations_;  // lock
    friend struct HoldFlowProbe;
    // ---- end of the hold block ------------------------------------------------------------------

    // ---- Push: completion gate and the push service's entries --------------------------------
    // (coordinator_push_gate.cpp)
public:
    static constexpr double pushKitCompletionTimeout = 30.0;  // seconds
    static constexpr double pushKitCompletionRecheck = 0.1;   // seconds between checks

    // Keeps a VoIP push's completion until the call's INVITE has arrived, the call has left
    // ringing some other way, or 30 s have passed on the gate's clock; then the ringing call
    // fails with "incoming-sip-timeout" before the completion runs. Any thread; `completion`
    // runs exactly once, on the main thread (before this returns when called there and the
    // gate can decide at once). The identity plays no part in the decision.
    void holdPushKitCompletion(const QString &callId, const VelmoraIncomingCallIdentity &identity,
                               std::function<void()> completion);
    // The gate's clock (seconds of uptime: a wall-clock step moves no deadline) and its
    // scheduler of re-checks (the main queue after the delay). Tests replace them.
    Clock pushKitCompletionNow = defaultPushKitCompletionNow();
    Schedule schedulePushKitCompletionCheck = defaultPushKitCompletionSchedule();

private:
    enum class PushKitGateOutcome { ready, finished, wait, timedOut };
    static Clock defaultPushKitCompletionNow();
    static Schedule defaultPushKitCompletionSchedule();
    // Main thread: one check of a pending gate; the coordinator gone completes it at once.
    static void checkPushKitCompletion(const std::weak_ptr<VelmoraCallCoordinator> &weak, const QString &callId,
                                       double deadline, std::function<void()> completion);
    // Under the lock: the gate's decision for the call.
    PushKitGateOutcome pushKitGateOutcome(const VelmoraLockHeld &, const QString &callId, bool beforeDeadline) const;
    // ---- end of the push block ------------------------------------------------------------------

    std::unique_ptr<callsystem::Provider> provider_;                    // 1 fixed
    std::shared_ptr<VelmoraSystemCallSurface> systemCallSurface_;       // 2 fixed
    mutable VelmoraCoordinatorLock lock_;                               // 3 fixed
    std::map<QString, VelmoraCallRecord> calls_;                        // 4 lock
    std::map<QUuid, QString> callIdsByUUID_;                            // 5 lock
    std::map<QUuid, QString> pendingEndCauses_;                         // 6 lock
    std::map<QUuid, std::function<void(std::exception_ptr)>> pendingActionCompletions_;  // 7 lock
    std::map<QUuid, QUuid> pendingActionAdmissionEpochs_;               // 8 lock
    std::map<QUuid, std::shared_ptr<callsystem::Action>> pendingRequestedActions_;  // 9 lock
    std::map<QUuid, std::pair<std::shared_ptr<callsystem::Action>, std::shared_ptr<VelmoraSipCommandToken>>>
        pendingActionTokens_;                                           // 10 lock
    std::map<QString, QUuid> latestMuteActionIds_;                      // 11 lock
    std::map<QString, QUuid> latestHoldActionIds_;                      // 12 lock
    std::map<QUuid, VelmoraPendingHoldConfirmation> pendingHoldConfirmations_;  // 13 lock
    std::map<QString, VelmoraHoldTransitionReservation> holdTransitionReservations_;  // 14 lock
    std::map<QString, VelmoraPendingIncomingAnswer> pendingIncomingAnswers_;  // 15 lock
    std::map<QString, VelmoraIncomingAnswerAttempt> incomingAnswerAttempts_;  // 16 lock
    std::unique_ptr<VelmoraSignallingPathSource> signallingPathMonitor_;  // 17 main
    std::optional<VelmoraSignallingPath> signallingPath_;               // 18 lock
    std::map<QString, QUuid> changedIncomingPaths_;                     // 19 lock
    std::optional<QUuid> networkRecoveryID_;                            // 20 lock
    std::optional<QUuid> networkRecoveryInFlight_;                      // 21 lock
    std::shared_ptr<VelmoraIncomingExecutionLease> networkRecoveryLease_;  // 22 main
    std::optional<QUuid> activeHandoverID_;                             // 23 lock
    std::optional<QUuid> activeHandoverInFlight_;                       // 24 lock
    std::map<QString, QUuid> changedActivePaths_;                       // 25 lock
    std::map<QString, VelmoraOutgoingNetworkAttempt> outgoingNetworkAttempts_;  // 26 lock
    std::set<QUuid> detachedCleanupIDs_;                                // 27 lock
    std::set<QString> sipReadyIncomingCallIds_;                         // 28 lock
    std::set<QString> wakeRegistrationCallIds_;                         // 29 lock
    std::map<QUuid, VelmoraIncomingReportState> incomingReportStates_;  // 30 lock
    std::map<QString, VelmoraPendingIncomingRejection> incomingRejections_;  // 31 lock
    std::map<QString, VelmoraPendingIncomingRinging> incomingRingingLeases_;  // 32 lock
    std::map<QUuid, std::pair<QUuid, CancellationToken>> incomingLifecyclePolls_;  // 33 main
    std::map<QUuid, std::pair<QUuid, SharedTask<std::optional<VelmoraIncomingAttemptEvidence>>>>
        incomingLifecycleQueries_;                                      // 34 main
    std::map<QUuid, WorkItem> incomingAnswerPreflights_;                // 35 main
    // 36 checkIncomingTerminal: injected
    std::optional<NotificationCenter::Token> incomingRealtimeObserver_;  // 37 main
    // 38-41 injected
    std::map<QUuid, SharedTask<void>> incomingPreparationTasks_;        // 42 main
    std::shared_ptr<SipEngine> engine_;                                 // 43 written under the lock
    std::shared_ptr<VelmoraSipCommandExecutor> commandExecutor_;        // 44 written under the lock
    std::optional<VelmoraSipAccount> appliedEngineAccount_;             // 45 written under the lock
    // 46 receptionAllowed: injected
    bool commandAdmissionOpen_ = true;                                  // 47 lock
    QUuid commandAdmissionEpoch_;                                       // 48 lock
    QString registrationStateValue_;                                    // 49 lock
    std::optional<QString> registrationCause_;                          // 50 lock
    std::optional<std::pair<QString, QString>> pendingAudioOutput_;     // 51 main
    bool callKitAudioActive_ = false;                                   // 52 main
    bool hasAppliedAudioOutput_ = false;                                // 53 main
    QUuid audioActivationGeneration_;                                   // 54 main
    std::optional<WorkItem> audioActivationRetry_;                      // 55 main
    storage::VelmoraKeychainStore *keychain_ = nullptr;                 // 56 fixed
    QString accountKey_;                                                // 57 fixed
    double holdActionConfirmationTimeout_ = 0;                          // 58 fixed
    double answerConfirmationTimeout_ = 0;                              // 59 fixed
    audio::MacAudioDevices *audioDevices_ = nullptr;                    // fixed: the output list
    // 60-69 injected
};

}  // namespace velmora::telephony
