// IncomingRealtime: the terminal evidence of ringing incoming calls, from the cache of ends.
#include "realtime/incoming_realtime.h"

#include "api/models/url_error.h"
#include "platform/log.h"
#include "platform/serial_queue.h"

#include <QPointer>

#include <chrono>

namespace velmora::realtime {

namespace {

// Sixty pauses of 50 ms bound the wait in incomingAttemptEvidence at about three seconds, plus
// scheduling delay.
constexpr int kMostPauses = 60;
constexpr std::chrono::milliseconds kPause(50);

void requireMainThread(const char *operation)
{
    if (!MainQueue::isMainThread())
        qFatal("IncomingRealtime::%s called off the main thread", operation);
}

bool matches(const IncomingRealtimeEnd &end, const QString &key)
{
    return end.key == key || (end.linkedKey && *end.linkedKey == key);
}

}  // namespace

QString terminalName(VelmoraIncomingAttemptTerminal terminal)
{
    switch (terminal) {
    case VelmoraIncomingAttemptTerminal::cancelled:
        return QStringLiteral("cancelled");
    case VelmoraIncomingAttemptTerminal::answered:
        return QStringLiteral("answered");
    case VelmoraIncomingAttemptTerminal::ended:
        break;
    }
    return QStringLiteral("ended");
}

// Without a central call id the engine's call id fills both places: call "a" with no central id
// digests tenant, "a", "a", extension. The same call with a central id therefore gives a different
// key.
QString IncomingRealtime::attemptKey(const IncomingRealtimeScope &scope, const VelmoraIncomingCallIdentity &identity)
{
    return digestKey({scope.tenant(), identity.callId, identity.centralCallId.value_or(identity.callId),
                      scope.extensionNumber()});
}

std::optional<VelmoraIncomingAttemptEvidence>
IncomingRealtime::terminalEvidence(const VelmoraIncomingCallIdentity &identity, const QString &extensionNumber)
{
    requireMainThread("terminalEvidence");
    const std::optional<IncomingRealtimeScope> scope = IncomingRealtimeScope::make(identity.tenantId, extensionNumber);
    // Cached ends count only while the connection is authenticated and this scope's feed is
    // accepted; after disconnect() the answer is none, even if the cache still holds a match.
    if (!scope || !authenticatedConnection_)
        return std::nullopt;
    const auto feed = feeds_.find(*scope);
    if (feed == feeds_.end() || !feed->second.accepted)
        return std::nullopt;
    // Pruning comes first so an expired end cannot match; it can also empty the list, hence the
    // check after it.
    pruneTerminalCache();
    if (!checkpoint_ || checkpoint_->ends.empty())
        return std::nullopt;

    const QString key = attemptKey(*scope, identity);
    std::optional<VelmoraIncomingAttemptEvidence> evidence;
    for (const IncomingRealtimeEnd &end : checkpoint_->ends) {
        if (matches(end, key)) {
            evidence = VelmoraIncomingAttemptEvidence{VelmoraIncomingAttemptTerminal::ended, end.eventId, end.occurredAt};
            break;
        }
    }
    log::write(logCategory, QStringLiteral("incoming.realtime.terminal-cache matched=%1")
                                .arg(evidence ? QLatin1String("true") : QLatin1String("false")));
    return evidence;
}

// Polls terminalEvidence() until it finds a match, the feed is bootstrapped or gone, the task is
// cancelled, or the pauses run out. Identity and extension are taken by value because the
// coroutine uses them after its caller may have moved on.
QCoro::Task<std::optional<VelmoraIncomingAttemptEvidence>>
IncomingRealtime::incomingAttemptEvidence(VelmoraIncomingCallIdentity identity, QString extensionNumber,
                                          std::shared_ptr<RealtimeTask> cancellation)
{
    requireMainThread("incomingAttemptEvidence");
    const std::optional<IncomingRealtimeScope> scope = IncomingRealtimeScope::make(identity.tenantId, extensionNumber);
    if (!scope)
        co_return std::nullopt;
    if (!cancellation)
        cancellation = std::make_shared<RealtimeTask>();
    QPointer<IncomingRealtime> self(this);
    int pauses = 0;
    for (;;) {
        if (cancellation->isCancelled())
            throw CancellationError();
        // Each pause may outlive this object, so the guard is tested again before any member is
        // touched.
        if (!self)
            co_return std::nullopt;
        std::optional<VelmoraIncomingAttemptEvidence> evidence = terminalEvidence(identity, extensionNumber);
        if (evidence)
            co_return evidence;
        // Once the feed is bootstrapped, a missing match is the final answer; until then it may
        // only mean that the ends have not arrived.
        const auto feed = feeds_.find(*scope);
        if (feed == feeds_.end() || feed->second.bootstrapped)
            co_return std::nullopt;
        const bool slept = co_await pause(cancellation, kPause);
        if (!slept)
            throw CancellationError();
        pauses += 1;
        // The time-out follows the sixtieth pause directly, without another look at the cache.
        if (pauses >= kMostPauses)
            throw api::URLError(api::URLError::Code::timedOut);
    }
}

}  // namespace velmora::realtime
