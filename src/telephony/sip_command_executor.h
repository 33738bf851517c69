// The call coordinator's SIP command executor: engine commands one at a time on a serial
// queue, in admission order, admitted only while admission is open and under the current
// admission epoch; every outcome, refusals included, is delivered on the main queue.
#pragma once

#include "telephony/sip_engine.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUuid>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velmora {
class SerialQueue;
}

namespace velmora::telephony {

// Why the executor did not run a command. Never shown to the user.
class VelmoraSipCommandExecutorError : public std::exception {
public:
    enum class Kind { cancelled, closed };

    static VelmoraSipCommandExecutorError cancelled() { return VelmoraSipCommandExecutorError(Kind::cancelled); }
    static VelmoraSipCommandExecutorError closed() { return VelmoraSipCommandExecutorError(Kind::closed); }

    Kind kind() const { return kind_; }
    const char *what() const noexcept override { return kind_ == Kind::cancelled ? "cancelled" : "closed"; }

private:
    explicit VelmoraSipCommandExecutorError(Kind kind) : kind_(kind) {}
    Kind kind_;
};

// One submission: cancellable until its command starts.
class VelmoraSipCommandToken {
public:
    enum class State { queued, started, cancelled, finished };

    // Asks for cancellation: a queued command will not start; a started one runs to its end.
    // True when the command was still queued.
    bool cancel();
    bool cancellationRequested() const;
    State state() const;

private:
    friend class VelmoraSipCommandExecutor;
    bool begin();  // queued -> started; false when it was not queued
    void markFinished();

    mutable std::mutex lock_;
    State state_ = State::queued;
    bool cancellationRequested_ = false;
};

class VelmoraSipCommandExecutor {
public:
    using Operation = std::function<void(SipEngine &)>;

    // The outcome of one submission: the submitter's generation and the error, none on success.
    struct Completion {
        QUuid generation;
        std::exception_ptr error;
        bool succeeded() const { return !error; }
    };
    using CompletionHandler = std::function<void(const Completion &)>;

    enum class TerminationResult { submitted, failed, timedOut, unavailable };

    // The queue's label; threads keep its first 15 bytes.
    static constexpr const char *commandQueueLabel = "velmora.app.sip-command";
    // How long an engine command may hold the queue.
    static constexpr double commandLimitSeconds = 5.0;

    // Opens admission under `admissionEpoch` and starts the serial queue `label`.
    VelmoraSipCommandExecutor(std::shared_ptr<SipEngine> engine, std::string label, const QUuid &admissionEpoch);
    // Never waits for the queue: a command still running finishes on its own thread, with all
    // it uses kept alive; at process exit the thread gets a bounded wait.
    ~VelmoraSipCommandExecutor();
    VelmoraSipCommandExecutor(const VelmoraSipCommandExecutor &) = delete;
    VelmoraSipCommandExecutor &operator=(const VelmoraSipCommandExecutor &) = delete;

    // Admits `operation` (admission open, and `expectedAdmissionEpoch` absent or current) or
    // refuses it (the token is cancelled, the completion gets `closed`). The completion runs
    // exactly once, on the main queue, never inside submit. Returns the token.
    std::shared_ptr<VelmoraSipCommandToken> submit(const QUuid &generation,
                                                   const std::optional<QUuid> &expectedAdmissionEpoch,
                                                   std::shared_ptr<VelmoraSipCommandToken> token,
                                                   Operation operation, CompletionHandler completion);
    // The same with a token of its own; resumes on the main thread and throws the failure.
    QCoro::Task<void> submit(const QUuid &generation, std::optional<QUuid> expectedAdmissionEpoch,
                             Operation operation);
    // Closes admission (a new epoch) and queues a last operation behind what was admitted;
    // resumes on the main thread once it ran, throwing its error. Throws `closed` when refused.
    QCoro::Task<void> closeAndSubmitBarrier(const QUuid &generation, std::optional<QUuid> expectedAdmissionEpoch,
                                            Operation operation);
    // Blocks at most `timeout` (clamped to 0..1 s; not finite: 0) for a final operation after
    // closing admission. `unavailable` when admission was closed or the epoch is not current.
    TerminationResult drainForTermination(const QUuid &expectedAdmissionEpoch, double timeout, Operation operation);

    // Opens admission again under a fresh epoch.
    void reopenAdmission(const QUuid &admissionEpoch);

    // Waits at most `timeout` until the work queued so far has run (tests, shutdown).
    bool waitForQueuedWork(std::chrono::milliseconds timeout);

    bool isAcceptingCommands() const;
    QUuid admissionEpoch() const;
    const std::shared_ptr<SipEngine> &engine() const { return engine_; }
    const std::string &label() const { return label_; }

    // The result's name ("submitted", "failed", "timedOut", "unavailable").
    static QString rawValue(TerminationResult result);
    // The drain's timeout as it is applied.
    static double clampedDrainTimeout(double timeout);

private:
    bool admits(const std::optional<QUuid> &expectedAdmissionEpoch) const;  // admissionLock_ held

    std::shared_ptr<SipEngine> engine_;
    std::string label_;
    std::unique_ptr<SerialQueue> queue_;
    mutable std::mutex admissionLock_;
    bool acceptingCommands_ = true;
    QUuid admissionEpoch_;
};

}  // namespace velmora::telephony
