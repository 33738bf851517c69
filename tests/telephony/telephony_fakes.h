// Stand-ins for the call coordinator (with its call provider) and for a SIP engine, recording
// what the engine adapter and the desktop incoming-call report ask of them. Every wait here
// is bounded.
#pragma once

#include "platform/serial_queue.h"
#include "telephony/call_audio_session.h"
#include "telephony/call_coordinator_interface.h"
#include "telephony/telephony_error.h"

#include <QStringList>

#include <atomic>
#include <cstdint>
#include <map>
#include <thread>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace velmora::telephony::test {

// Thread-safe list of lines with a bounded wait.
class LineLog {
public:
    void add(const QString &line);
    QStringList lines() const;
    bool waitFor(const QString &line, int timeoutMs) const;

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    QStringList lines_;
};

// Records each operation as a line: "reject ID", "dial ID NUMBER", ... A command can be made
// to fail with a result code and can be held at a gate until the test releases it.
class FakeSipEngine final : public SipEngine {
public:
    LineLog log;
    // The arguments of each path update as it starts: "available=true|false changed=true|false".
    LineLog pathUpdates;

    // Commands are named by their line's first word ("reject", "configure", ...).
    // A non-zero code makes the command throw BaresipEngineError operationFailed(code). A whole
    // line ("hangUp c2") names the command for one argument and wins over the command's name.
    void setResult(const QString &command, std::int32_t code);
    // Commands so named wait at the gate (at most `limitMs`) until release(); held() counts
    // those waiting now.
    void hold(const QString &command, int limitMs = 10000);
    void release(const QString &command);
    int held(const QString &command) const;
    bool waitUntilHeld(const QString &command, int timeoutMs) const;
    // The thread the last command so named ran on.
    std::optional<std::thread::id> threadOf(const QString &command) const;

    std::shared_ptr<SipEngineDelegate> delegate() const override { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<SipEngineDelegate> delegate) override { delegate_ = std::move(delegate); }
    // Refuses a transport other than TLS, as the adapter does.
    void configure(const VelmoraSipAccount &account) override;
    void reregister() override { run("reregister"); }
    void unregister() override { run("unregister"); }
    void networkChanged() override { run("networkChanged"); }
    void updateNetworkPath(bool available, bool changed) override
    {
        pathUpdates.add(QStringLiteral("available=%1 changed=%2").arg(available ? "true" : "false", changed ? "true" : "false"));
        run("updateNetworkPath");
    }
    void clearPathChanges() override { run("clearPathChanges"); }
    void claimIncomingCall(const QString &callId, const QString &linkedId) override
    {
        run("claim", callId + ' ' + linkedId);
    }
    void dial(const QString &callId, const QString &) override { run("dial", callId); }
    void answer(const QString &callId) override { run("answer", callId); }
    void reject(const QString &callId) override { run("reject", callId); }
    void hangUp(const QString &callId) override { run("hangUp", callId); }
    void failOutgoingNetworkChange(const QString &callId) override { run("failOutgoing", callId); }
    void setMuted(bool, const QString &callId) override { run("setMuted", callId); }
    // With logsHeldValue set, the line also names the state: "setHeld ID on|off".
    bool logsHeldValue = false;
    void setHeld(bool held, const QString &callId) override
    {
        run("setHeld", logsHeldValue ? callId + (held ? " on" : " off") : callId);
    }
    void sendDTMF(const QString &, const QString &callId) override { run("sendDTMF", callId); }
    void transfer(const QString &callId, const QString &) override { run("transfer", callId); }
    void attendedTransfer(const QString &callId, const QString &otherCallId) override
    {
        run("attendedTransfer", callId + ' ' + otherCallId);
    }
    void setAudioSessionActive(bool) override { run("setAudioSessionActive"); }

private:
    struct Gate {
        bool closed = false;
        int limitMs = 0;
        int waiting = 0;
    };

    void run(const QString &command, const QString &argument = QString());

    std::weak_ptr<SipEngineDelegate> delegate_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::map<QString, std::int32_t> results_;
    std::map<QString, Gate> gates_;
    std::map<QString, std::thread::id> threads_;
};

// An audio session that accepts every category and does nothing.
class QuietAudioSession final : public CallAudioSession {
public:
    void setCategory(Category, Mode, unsigned) override {}
};

// A coordinator that answers as the test sets it up and keeps what it was asked. Delegate
// events arrive as lines "call ID STATE CAUSE" and "reg STATE CAUSE" ("-" for no cause).
class FakeCoordinator final : public VelmoraCallCoordinatorInterface,
                              public CallProvider,
                              public std::enable_shared_from_this<FakeCoordinator> {
public:
    // The answers.
    std::shared_ptr<SipEngine> installedEngine;
    std::shared_ptr<VelmoraSipCommandExecutor> executor;  // over an engine of its own
    std::function<bool()> reception = [] { return true; };
    std::optional<VelmoraSipAccount> account;
    QUuid epoch;
    bool admissionOpen = true;
    std::optional<VelmoraTelephonyError> admissionError;  // thrown by admitIncomingCall()
    std::optional<VelmoraCallRecord> storedRecord;         // returned by admitIncomingCall() instead
    std::map<QString, VelmoraPendingIncomingRejection> rejections;
    // Returned by announcedIncomingCallId() for its linked id (a call announced before its
    // INVITE); the tenant asked is logged.
    std::map<QString, QString> announced;
    QUuid reportGeneration;
    // Where submitted engine operations run; inline when none.
    SerialQueue *commandQueue = nullptr;

    FakeCoordinator();

    // What it was asked, in order: "engine", "admit ID", "begin ID", "report UUID",
    // "rejected-push CAUSE", "submit current|stale", "command done|failed N",
    // "callkit-rejection incoming", "result ok|error", and the delegate's lines.
    mutable LineLog log;
    // Bookkeeping touched without the lock, or a call out made while holding it.
    int lockViolations() const { return lockViolations_; }

    std::vector<VelmoraCallRecord> admitted;  // the records given to admitIncomingCall()
    std::vector<VelmoraCallRecord> begun;     // the records given to beginIncomingReport()
    struct Report {
        QUuid uuid;
        CallUpdate update;
        ErrorCompletion completion;
    };
    std::vector<Report> reports;
    struct RejectedPush {
        QString cause;
        ErrorCompletion completion;
    };
    std::vector<RejectedPush> rejectedPushes;
    struct Submission {
        std::shared_ptr<VelmoraSipCommandExecutor> executor;
        std::weak_ptr<SipEngine> engine;
        QUuid epoch;
    };
    std::vector<Submission> submissions;
    struct Result {
        bool failed = false;
        VelmoraCallRecord record;
        QUuid generation;
        bool prepareMedia = false;
        bool announce = false;
        QString correlation;
        ErrorCompletion completion;
    };
    std::vector<Result> results;

    // VelmoraCallCoordinatorInterface
    std::shared_ptr<SipEngine> engine() const override;
    std::shared_ptr<VelmoraSipCommandExecutor> commandExecutor() const override { return executor; }
    bool receptionAllowed() override { return reception(); }
    std::optional<VelmoraSipAccount> appliedEngineAccount() const override { return account; }
    VelmoraCoordinatorLock &lock() override { return mutex_; }
    std::map<QString, VelmoraPendingIncomingRejection> &incomingRejections(const VelmoraLockHeld &) override;
    CallProvider &provider() override { return *this; }
    void install(std::shared_ptr<SipEngine> engine, const std::optional<VelmoraSipAccount> &account) override;
    QUuid currentAdmissionEpoch() override;
    VelmoraCallRecord admitIncomingCall(const VelmoraLockHeld &, const QString &callId,
                                        const VelmoraCallRecord &record) override;
    QUuid beginIncomingReport(const VelmoraLockHeld &, const VelmoraCallRecord &record) override;
    // Logged as "announced LINKED TENANT|-".
    std::optional<QString> announcedIncomingCallId(const VelmoraLockHeld &, const QString &linkedId,
                                                   const std::optional<QString> &tenantId) override;
    void reportRejectedPush(const QString &cause, ErrorCompletion completion) override;
    void submitEngineCommand(std::shared_ptr<VelmoraSipCommandExecutor> executor, std::weak_ptr<SipEngine> engine,
                             const QUuid &admissionEpoch, std::function<void(SipEngine &)> operation) override;
    ErrorCompletion recordCallKitIncomingRejection(ErrorCompletion completion) override;
    void handleIncomingReportResult(std::exception_ptr error, const VelmoraCallRecord &record,
                                    const QUuid &reportGeneration, bool prepareMedia, bool announce,
                                    const QString &correlation, ErrorCompletion completion) override;

    // SipEngineDelegate
    void engineCallStateDidChange(const QString &callId, const QString &state,
                                  const std::optional<QString> &cause) override;
    void engineRegistrationDidChange(const QString &state, const std::optional<QString> &cause) override;

    // CallProvider
    void reportNewIncomingCall(const QUuid &uuid, const CallUpdate &update, ErrorCompletion completion) override;
    // Logged as "ended UUID REASON", "connecting UUID", "connected UUID".
    void reportCallEnded(const QUuid &uuid, double date, CallEndedReason reason) override;
    void reportOutgoingStartedConnecting(const QUuid &uuid, double date) override;
    void reportOutgoingConnected(const QUuid &uuid, double date) override;

private:
    // True when another thread cannot take the lock now.
    bool lockHeld();
    void expectLocked();
    void expectUnlocked();

    VelmoraCoordinatorLock mutex_;
    std::atomic<int> lockViolations_{0};
};

}  // namespace velmora::telephony::test
