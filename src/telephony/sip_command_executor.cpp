/*
 * Runs engine commands one after another on a serial queue and returns the outcomes of ordinary
 * commands and barriers on the main thread. A command is admitted and queued under one hold of
 * admissionLock_, so the operation that closes admission runs behind everything admitted before
 * it. Closing also replaces the epoch, and further commands are refused until reopenAdmission(). A
 * token allows a command to be cancelled up to the moment it begins.
 */
#include "telephony/sip_command_executor.h"

#include "platform/queue_keeper.h"
#include "platform/serial_queue.h"
#include "platform/uuid.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <coroutine>
#include <semaphore>
#include <vector>

namespace velmora::telephony {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Posting to the main queue that stops for good once the application object starts going
// away, so a command finishing during exit never posts to a dying application.
struct MainDelivery {
    std::mutex lock;
    const QCoreApplication *watched = nullptr;
    // Only compared with the current application's address, never dereferenced.
    const QCoreApplication *gone = nullptr;
};

MainDelivery &mainDelivery()
{
    static MainDelivery *delivery = new MainDelivery;  // used by threads that outlive statics
    return *delivery;
}

void applicationGoing()
{
    // Qt runs this while the application object is being destroyed. Taking the lock waits for a
    // post in progress, and later posts find `gone` set.
    MainDelivery &d = mainDelivery();
    std::lock_guard guard(d.lock);
    d.gone = d.watched;
    d.watched = nullptr;
}

void postToMain(std::function<void()> work)
{
    MainDelivery &d = mainDelivery();
    std::lock_guard guard(d.lock);
    const QCoreApplication *app = QCoreApplication::instance();
    // The work is dropped, so a completion may never run during exit and a coroutine awaiting it
    // stays suspended.
    if (!app || app == d.gone)
        return;
    if (app != d.watched) {
        d.watched = app;
        qAddPostRoutine(applicationGoing);
    }
    // Posted with the lock held, so the application cannot be marked as going between the check
    // and the post.
    MainQueue::post(std::move(work));
}

// The result of one submission awaited by a coroutine on the main thread.
struct Wait {
    // The optional tells whether a result has arrived; the pointer inside it is null on success.
    std::optional<std::exception_ptr> outcome;
    std::coroutine_handle<> waiter;

    void complete(std::exception_ptr error)
    {
        // Stored before the resume, because the coroutine reads it at once. The exchange clears
        // the handle, so the waiter is resumed only once.
        outcome = std::move(error);
        if (const auto handle = std::exchange(waiter, {}))
            handle.resume();
    }
};

// Trivially destructible on purpose: g++ 12 may destroy temporaries of a co_await twice.
struct WaitAwaiter {
    Wait *wait;
    // A result that came before the co_await skips the suspension. There is no lock: this relies
    // on the coroutine awaiting on the main thread, where complete() runs.
    bool await_ready() const noexcept { return wait->outcome.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) { wait->waiter = handle; }
    void await_resume() const noexcept {}
};

void deliver(const VelmoraSipCommandExecutorError &error, const QUuid &generation,
             VelmoraSipCommandExecutor::CompletionHandler completion)
{
    // Posted even from the main thread, so a refusal reaches the completion by the same route as a
    // result.
    postToMain([error, generation, completion = std::move(completion)] {
        if (completion)
            completion({generation, std::make_exception_ptr(error)});
    });
}

// One termination drain: the waiter and the queued final operation meet here.
struct TerminationDrain {
    std::binary_semaphore finished{0};
    VelmoraSipCommandToken token;
    std::mutex lock;
    VelmoraSipCommandExecutor::TerminationResult result = VelmoraSipCommandExecutor::TerminationResult::timedOut;
};

}  // namespace

bool VelmoraSipCommandToken::cancel()
{
    std::lock_guard guard(lock_);
    cancellationRequested_ = true;
    // True is returned only to the call that stopped a queued command. A command already started
    // is not interrupted; the recorded request is there for it to look at.
    if (state_ != State::queued)
        return false;
    state_ = State::cancelled;
    return true;
}

bool VelmoraSipCommandToken::cancellationRequested() const
{
    std::lock_guard guard(lock_);
    return cancellationRequested_;
}

VelmoraSipCommandToken::State VelmoraSipCommandToken::state() const
{
    std::lock_guard guard(lock_);
    return state_;
}

bool VelmoraSipCommandToken::begin()
{
    std::lock_guard guard(lock_);
    // begin() and cancel() both leave `queued` under the same lock, so only one of them can win
    // and a cancelled command does not start.
    if (state_ != State::queued)
        return false;
    state_ = State::started;
    return true;
}

void VelmoraSipCommandToken::markFinished()
{
    std::lock_guard guard(lock_);
    state_ = State::finished;
}

VelmoraSipCommandExecutor::VelmoraSipCommandExecutor(std::shared_ptr<SipEngine> engine, std::string label,
                                                     const QUuid &admissionEpoch)
    : engine_(std::move(engine)),
      label_(std::move(label)),
      queue_(std::make_unique<SerialQueue>(label_)),
      admissionEpoch_(admissionEpoch)
{
    QueueKeeper::shared().add(queue_.get());
}

VelmoraSipCommandExecutor::~VelmoraSipCommandExecutor()
{
    // The keeper takes ownership, so the queue is not destroyed here. Work still queued holds the
    // engine itself and does not touch the executor.
    QueueKeeper::shared().retire(std::move(queue_));
}

bool VelmoraSipCommandExecutor::admits(const std::optional<QUuid> &expectedAdmissionEpoch) const
{
    // No expected epoch means that any epoch will do. Callers must hold admissionLock_, under
    // which both fields change.
    return acceptingCommands_ && (!expectedAdmissionEpoch || *expectedAdmissionEpoch == admissionEpoch_);
}

std::shared_ptr<VelmoraSipCommandToken> VelmoraSipCommandExecutor::submit(
    const QUuid &generation, const std::optional<QUuid> &expectedAdmissionEpoch,
    std::shared_ptr<VelmoraSipCommandToken> token, Operation operation, CompletionHandler completion)
{
    if (!token)
        token = std::make_shared<VelmoraSipCommandToken>();
    {
        std::lock_guard guard(admissionLock_);
        if (admits(expectedAdmissionEpoch)) {
            // The completion is moved only on this branch, so the refusal below still has it to
            // deliver.
            queue_->async([engine = engine_, token, generation, operation = std::move(operation),
                           completion = std::move(completion)]() mutable {
                if (!token->begin()) {
                    deliver(VelmoraSipCommandExecutorError::cancelled(), generation, std::move(completion));
                    return;
                }
                std::exception_ptr error;
                try {
                    operation(*engine);
                } catch (...) {
                    // Any exception becomes the completion's error and does not escape into the
                    // queue.
                    error = std::current_exception();
                }
                // Set before the result is posted, so a completion that looks at the token finds
                // it finished, after a failure too.
                token->markFinished();
                operation = nullptr;  // what the operation holds is released on this thread
                postToMain([generation, error, completion = std::move(completion)] {
                    if (completion)
                        completion({generation, error});
                });
            });
            return token;
        }
    }
    // Leaves a fresh token cancelled, so its holder can see that the command will not run.
    token->cancel();
    deliver(VelmoraSipCommandExecutorError::closed(), generation, std::move(completion));
    return token;
}

QCoro::Task<void> VelmoraSipCommandExecutor::submit(const QUuid &generation,
                                                    std::optional<QUuid> expectedAdmissionEpoch, Operation operation)
{
    auto wait = std::make_shared<Wait>();
    auto token = std::make_shared<VelmoraSipCommandToken>();
    submit(generation, expectedAdmissionEpoch, token, std::move(operation),
           [wait](const Completion &completion) { wait->complete(completion.error); });
    co_await WaitAwaiter{wait.get()};
    // Refusal and cancellation arrive here as well and are thrown like an error of the operation
    // itself.
    if (*wait->outcome)
        std::rethrow_exception(*wait->outcome);
}

QCoro::Task<void> VelmoraSipCommandExecutor::closeAndSubmitBarrier(const QUuid &,
                                                                   std::optional<QUuid> expectedAdmissionEpoch,
                                                                   Operation operation)
{
    auto wait = std::make_shared<Wait>();
    bool admitted = false;
    {
        std::lock_guard guard(admissionLock_);
        if (admits(expectedAdmissionEpoch)) {
            admitted = true;
            acceptingCommands_ = false;
            // Commands that still carry the old epoch stay refused even after admission is
            // reopened under another one.
            admissionEpoch_ = uuid::generate();
            // The barrier has no token, so once queued it cannot be cancelled.
            queue_->async([engine = engine_, wait, operation = std::move(operation)]() mutable {
                std::exception_ptr error;
                try {
                    operation(*engine);
                } catch (...) {
                    error = std::current_exception();
                }
                operation = nullptr;
                postToMain([wait, error] { wait->complete(error); });
            });
        }
    }
    if (!admitted)
        throw VelmoraSipCommandExecutorError::closed();
    // Reached after the lock scope has ended; suspending inside it would keep admission locked
    // until the barrier had run.
    co_await WaitAwaiter{wait.get()};
    if (*wait->outcome)
        std::rethrow_exception(*wait->outcome);
}

double VelmoraSipCommandExecutor::clampedDrainTimeout(double timeout)
{
    // Caught first because clamp would pass NaN through. Infinity also gives 0, while 2.5 becomes
    // 1 and -3 becomes 0.
    if (!std::isfinite(timeout))
        return 0;
    return std::clamp(timeout, 0.0, 1.0);
}

VelmoraSipCommandExecutor::TerminationResult VelmoraSipCommandExecutor::drainForTermination(
    const QUuid &expectedAdmissionEpoch, double timeout, Operation operation)
{
    // One fixed deadline serves the waiter and the queued operation, so time spent behind earlier
    // commands counts against it.
    const auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                    std::chrono::duration<double>(clampedDrainTimeout(timeout)));
    // Shared, because the queued work may still use it after the waiter has timed out and
    // returned.
    auto drain = std::make_shared<TerminationDrain>();
    {
        std::lock_guard guard(admissionLock_);
        if (!acceptingCommands_ || expectedAdmissionEpoch != admissionEpoch_)
            return TerminationResult::unavailable;
        acceptingCommands_ = false;
        admissionEpoch_ = uuid::generate();
        queue_->async([engine = engine_, drain, deadline, operation = std::move(operation)]() mutable {
            TerminationResult result = TerminationResult::timedOut;
            // The clock prevents a start after the deadline, and begin() fails once the waiter has
            // given up and cancelled.
            if (SteadyClock::now() < deadline && drain->token.begin()) {
                try {
                    operation(*engine);
                    result = TerminationResult::submitted;
                } catch (...) {
                    result = TerminationResult::failed;
                }
                drain->token.markFinished();
            }
            operation = nullptr;
            {
                std::lock_guard resultGuard(drain->lock);
                drain->result = result;
            }
            // Released after the result is stored, and also when the operation did not run, so the
            // waiter wakes to a final value.
            drain->finished.release();
        });
    }
    // The semaphore does not depend on the main queue, so the main thread itself can block here.
    if (drain->finished.try_acquire_until(deadline)) {
        std::lock_guard resultGuard(drain->lock);
        return drain->result;
    }
    // Keeps an operation that has not begun from running later; one already begun goes on, but its
    // result is not read.
    drain->token.cancel();
    return TerminationResult::timedOut;
}

void VelmoraSipCommandExecutor::reopenAdmission(const QUuid &admissionEpoch)
{
    std::lock_guard guard(admissionLock_);
    acceptingCommands_ = true;
    admissionEpoch_ = admissionEpoch;
}

bool VelmoraSipCommandExecutor::waitForQueuedWork(std::chrono::milliseconds timeout)
{
    return queue_->drain(timeout);
}

bool VelmoraSipCommandExecutor::isAcceptingCommands() const
{
    std::lock_guard guard(admissionLock_);
    return acceptingCommands_;
}

QUuid VelmoraSipCommandExecutor::admissionEpoch() const
{
    // The copy may be outdated as soon as the lock is released, which is why submissions compare
    // the epoch again under the lock.
    std::lock_guard guard(admissionLock_);
    return admissionEpoch_;
}

QString VelmoraSipCommandExecutor::rawValue(TerminationResult result)
{
    switch (result) {
    case TerminationResult::submitted:
        return QStringLiteral("submitted");
    case TerminationResult::failed:
        return QStringLiteral("failed");
    case TerminationResult::timedOut:
        return QStringLiteral("timedOut");
    // Shares the return after the switch, which also covers a value outside the enumerators.
    case TerminationResult::unavailable:
        break;
    }
    return QStringLiteral("unavailable");
}

}  // namespace velmora::telephony
