/*
 * Provides a scripted SIP engine and a recording coordinator, so that a test can see the order of
 * events and choose how each step ends. A command given to `run` may stall at a gate, is then
 * logged, and throws if a nonzero code was set for it. The coordinator logs what is called on it,
 * checks in many methods whether its mutex is held or free as the contract demands, and keeps the
 * completions of reports for the test to settle. An engine command submitted to it runs only if
 * its engine, epoch and executor are still current.
 */
#include "telephony_fakes.h"

#include "platform/uuid.h"
#include "telephony/baresip_engine_error.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace velmora::telephony::test {

void LineLog::add(const QString &line)
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        lines_.append(line);
    }
    // The line is added under the lock, so a waiter cannot miss it; notifying after the unlock
    // spares the woken thread from blocking on it again.
    changed_.notify_all();
}

QStringList LineLog::lines() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return lines_;
}

bool LineLog::waitFor(const QString &line, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(lock_);
    // Matches a whole line anywhere in the log, so one logged before the call satisfies it at once
    // and a second occurrence cannot be told from the first. False means the time ran out.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return lines_.contains(line); });
}

void FakeSipEngine::setResult(const QString &command, std::int32_t code)
{
    std::lock_guard<std::mutex> lock(lock_);
    // The key may be a bare command or a full line with its argument, and the code stays until it
    // is replaced. With "hangup" set to 57 and "hangup c1" set to 0, only c1 succeeds.
    results_[command] = code;
}

void FakeSipEngine::hold(const QString &command, int limitMs)
{
    std::lock_guard<std::mutex> lock(lock_);
    // Gates go by the bare command, whatever its argument. This call does not block; it stops
    // commands that reach `run` later, each for at most `limitMs`, so a forgotten release cannot
    // stall the engine's thread for good.
    Gate &gate = gates_[command];
    gate.closed = true;
    gate.limitMs = limitMs;
}

void FakeSipEngine::release(const QString &command)
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        gates_[command].closed = false;
    }
    changed_.notify_all();
}

int FakeSipEngine::held(const QString &command) const
{
    std::lock_guard<std::mutex> lock(lock_);
    const auto it = gates_.find(command);
    // Counts the threads waiting right now, so it falls again once they are released or reach
    // their limit.
    return it == gates_.end() ? 0 : it->second.waiting;
}

bool FakeSipEngine::waitUntilHeld(const QString &command, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(lock_);
    // Lets a test act at a moment when the command is known to be inside the engine but not
    // finished.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        const auto it = gates_.find(command);
        return it != gates_.end() && it->second.waiting > 0;
    });
}

std::optional<std::thread::id> FakeSipEngine::threadOf(const QString &command) const
{
    std::lock_guard<std::mutex> lock(lock_);
    const auto it = threads_.find(command);
    // Holds the thread of the latest run. It is noted before the gate, so it can be read while the
    // command is still held.
    if (it == threads_.end())
        return std::nullopt;
    return it->second;
}

void FakeSipEngine::configure(const VelmoraSipAccount &account)
{
    // Checked before `run`, so a refused account leaves no log line and no thread, and meets
    // neither gate nor scripted code.
    if (account.transport.toLower() != QLatin1String("tls"))
        throw BaresipEngineError::unsupportedTransport();
    run("configure", account.username);
}

void FakeSipEngine::run(const QString &command, const QString &argument)
{
    std::int32_t code = 0;
    {
        std::unique_lock<std::mutex> lock(lock_);
        threads_[command] = std::this_thread::get_id();
        if (const auto it = gates_.find(command); it != gates_.end() && it->second.closed) {
            Gate &gate = it->second;
            ++gate.waiting;
            // Wakes `waitUntilHeld`. Both sides share one condition variable, and each wait tests
            // its own condition.
            changed_.notify_all();
            // Waiting gives up the lock, which lets the test call `release` or `setResult`
            // meanwhile. Reaching the limit lets this command through but leaves the gate closed
            // for the next one.
            changed_.wait_for(lock, std::chrono::milliseconds(gate.limitMs), [&] { return !gate.closed; });
            --gate.waiting;
        }
        const QString line = argument.isEmpty() ? command : command + ' ' + argument;
        // Looked up after the gate, so a code set while the command is held still decides how it
        // ends. The full line wins over the bare name.
        if (const auto it = results_.find(line); it != results_.end())
            code = it->second;
        else if (const auto named = results_.find(command); named != results_.end())
            code = named->second;
    }
    // Logged before the throw, so a line shows that the command got past its gate, not that it
    // succeeded.
    log.add(argument.isEmpty() ? command : command + ' ' + argument);
    if (code != 0)
        throw BaresipEngineError::operationFailed(code);
}

FakeCoordinator::FakeCoordinator()
    : executor(std::make_shared<VelmoraSipCommandExecutor>(std::make_shared<FakeSipEngine>(),
                                                           VelmoraSipCommandExecutor::commandQueueLabel,
                                                           uuid::generate())),
      epoch(uuid::generate()),
      reportGeneration(uuid::generate())
{
}

bool FakeCoordinator::lockHeld()
{
    bool taken = false;
    // Probed from another thread because `try_lock` by the owner is undefined for a plain mutex
    // and succeeds for a recursive one. The answer says that some thread holds the lock, not
    // which.
    std::thread probe([&] {
        if (mutex_.try_lock()) {
            taken = true;
            mutex_.unlock();
        }
    });
    probe.join();
    return !taken;
}

void FakeCoordinator::expectLocked()
{
    // A breach is counted and the call goes on, so the flow under test is not changed by the
    // check.
    if (!lockHeld())
        ++lockViolations_;
}

void FakeCoordinator::expectUnlocked()
{
    if (lockHeld())
        ++lockViolations_;
}

std::shared_ptr<SipEngine> FakeCoordinator::engine() const
{
    log.add("engine");
    return installedEngine;
}

std::map<QString, VelmoraPendingIncomingRejection> &FakeCoordinator::incomingRejections(const VelmoraLockHeld &)
{
    expectLocked();
    return rejections;
}

void FakeCoordinator::install(std::shared_ptr<SipEngine> engine, const std::optional<VelmoraSipAccount> &applied)
{
    installedEngine = std::move(engine);
    account = applied;
}

QUuid FakeCoordinator::currentAdmissionEpoch()
{
    // Must come before the guard, which would make the probe find the lock held every time.
    expectUnlocked();
    VelmoraCoordinatorLockGuard lock(mutex_);
    if (!admissionOpen)
        throw std::runtime_error("command admission is closed");
    return epoch;
}

VelmoraCallRecord FakeCoordinator::admitIncomingCall(const VelmoraLockHeld &, const QString &callId,
                                                     const VelmoraCallRecord &record)
{
    expectLocked();
    log.add("admit " + callId);
    // Recorded before the scripted error is thrown, so refused calls appear here too.
    admitted.push_back(record);
    if (admissionError)
        throw *admissionError;
    // Lets a test play the case where the coordinator answers with a different record from the one
    // offered.
    return storedRecord ? *storedRecord : record;
}

QUuid FakeCoordinator::beginIncomingReport(const VelmoraLockHeld &, const VelmoraCallRecord &record)
{
    expectLocked();
    log.add("begin " + record.callId);
    begun.push_back(record);
    return reportGeneration;
}

std::optional<QString> FakeCoordinator::announcedIncomingCallId(const VelmoraLockHeld &, const QString &linkedId,
                                                                const std::optional<QString> &tenantId)
{
    expectLocked();
    log.add("announced " + linkedId + ' ' + tenantId.value_or(QStringLiteral("-")));
    // Only the linked id decides the answer; the tenant goes into the log, with "-" for none.
    if (const auto it = announced.find(linkedId); it != announced.end())
        return it->second;
    return std::nullopt;
}

void FakeCoordinator::reportRejectedPush(const QString &cause, ErrorCompletion completion)
{
    expectUnlocked();
    log.add("rejected-push " + cause);
    rejectedPushes.push_back({cause, std::move(completion)});
}

void FakeCoordinator::submitEngineCommand(std::shared_ptr<VelmoraSipCommandExecutor> commandExecutor,
                                          std::weak_ptr<SipEngine> weakEngine, const QUuid &admissionEpoch,
                                          std::function<void(SipEngine &)> operation)
{
    expectUnlocked();
    submissions.push_back({commandExecutor, weakEngine, admissionEpoch});
    const std::shared_ptr<SipEngine> target = weakEngine.lock();
    // Judged once, at submission: a command whose engine has been replaced since the caller took
    // its weak pointer is logged as stale and dropped. A later change does not stop one already
    // queued.
    const bool current = target && target == installedEngine && admissionOpen && admissionEpoch == epoch &&
                         commandExecutor == executor;
    log.add(QStringLiteral("submit %1").arg(current ? "current" : "stale"));
    if (!current)
        return;
    // Holds the engine strongly but the coordinator by plain `this`, so the coordinator must
    // outlive the queued work. Engine errors end as a log line, such as "command failed 57"; other
    // exceptions pass through.
    auto run = [this, target, operation = std::move(operation)] {
        try {
            operation(*target);
            log.add("command done");
        } catch (const BaresipEngineError &e) {
            log.add(QStringLiteral("command failed %1").arg(e.code()));
        }
    };
    // With a queue the command runs later; without one it has finished by the time this returns.
    if (commandQueue)
        commandQueue->async(std::move(run));
    else
        run();
}

ErrorCompletion FakeCoordinator::recordCallKitIncomingRejection(ErrorCompletion completion)
{
    // The weak pointer keeps the wrapper from prolonging the coordinator's life. The inner
    // completion is called even when the coordinator is gone; only the log line is lost, and that
    // is written for errors alone.
    return [weak = weak_from_this(), completion = std::move(completion)](std::exception_ptr error) {
        if (const auto self = weak.lock(); self && error)
            self->log.add("callkit-rejection incoming");
        completion(error);
    };
}

void FakeCoordinator::handleIncomingReportResult(std::exception_ptr error, const VelmoraCallRecord &record,
                                                 const QUuid &generation, bool prepareMedia, bool announce,
                                                 const QString &correlation, ErrorCompletion completion)
{
    expectUnlocked();
    log.add(error ? "result error" : "result ok");
    // Keeps only whether there was an error. The completion is stored uncalled, so whoever waits
    // on it goes on only when the test calls it.
    results.push_back({bool(error), record, generation, prepareMedia, announce, correlation, std::move(completion)});
}

void FakeCoordinator::engineCallStateDidChange(const QString &callId, const QString &state,
                                               const std::optional<QString> &cause)
{
    log.add(QStringLiteral("call %1 %2 %3").arg(callId, state, cause.value_or("-")));
}

void FakeCoordinator::engineRegistrationDidChange(const QString &state, const std::optional<QString> &cause)
{
    log.add(QStringLiteral("reg %1 %2").arg(state, cause.value_or("-")));
}

void FakeCoordinator::reportNewIncomingCall(const QUuid &uuid, const CallUpdate &update, ErrorCompletion completion)
{
    expectUnlocked();
    log.add("report " + uuid.toString(QUuid::WithoutBraces));
    // Stays unanswered until the test calls the stored completion, which lets it choose when and
    // how the call system replies.
    reports.push_back({uuid, update, std::move(completion)});
}

void FakeCoordinator::reportCallEnded(const QUuid &uuid, double, CallEndedReason reason)
{
    expectUnlocked();
    // The reason is logged as its numeric value, and the time passed in is left out, so expected
    // lines do not depend on the clock.
    log.add(QStringLiteral("ended %1 %2").arg(uuid.toString(QUuid::WithoutBraces)).arg(static_cast<int>(reason)));
}

void FakeCoordinator::reportOutgoingStartedConnecting(const QUuid &uuid, double)
{
    expectUnlocked();
    log.add("connecting " + uuid.toString(QUuid::WithoutBraces));
}

void FakeCoordinator::reportOutgoingConnected(const QUuid &uuid, double)
{
    expectUnlocked();
    log.add("connected " + uuid.toString(QUuid::WithoutBraces));
}

}  // namespace velmora::telephony::test
