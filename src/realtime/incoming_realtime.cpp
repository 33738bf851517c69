// IncomingRealtime: construction, the shared instance and the demand operations.
#include "realtime/incoming_realtime.h"

#include "api/client/mobile_api.h"
#include "api/client/production_transport.h"
#include "api/models/server_date.h"
#include "diagnostics/mobile_diagnostics.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/serial_queue.h"
#include "platform/uuid.h"
#include "realtime/realtime_checkpoint_keychain.h"
#include "realtime/websocket_realtime_socket.h"
#include "storage/keychain_store.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <set>

namespace velmora::realtime {

namespace {

const char *boolText(bool value)
{
    return value ? "true" : "false";
}

// Stops the process: the feed belongs to the main thread.
void requireMainThread(const char *operation)
{
    if (!MainQueue::isMainThread())
        qFatal("IncomingRealtime::%s called off the main thread", operation);
}

// Each feed starts with its own random key and otherwise default state, so a rebuilt feed carries
// nothing over from the one it replaces.
IncomingRealtime::Feed freshFeed()
{
    IncomingRealtime::Feed feed;
    feed.key = uuid::upperString(uuid::generate());
    return feed;
}

}  // namespace

// The instance is built once, on first use, and is not deleted here, so references to it stay
// valid until the process ends.
IncomingRealtime &IncomingRealtime::shared()
{
    static IncomingRealtime *feed = [] {
        // The API client's endpoint: tickets and the socket must aim at the same service.
        Settings settings;
        settings.endpoint = api::MobileAPI::shared().endpoint();
        const QSslConfiguration tls = api::ProductionTransport::tlsConfiguration(settings.endpoint.extraCaFile);
        auto *made = new IncomingRealtime(
            [](CancellationToken cancel) { return api::MobileAPI::shared().realtimeTicket(std::move(cancel)); },
            [tls](const QNetworkRequest &request) -> std::shared_ptr<IncomingRealtimeSocket> {
                return std::make_shared<WebSocketIncomingRealtimeSocket>(request, tls);
            },
            std::make_shared<IncomingRealtimeKeychain>(storage::VelmoraKeychainStore::shared()),
            []() { return QDateTime::currentDateTimeUtc(); }, nullptr, &IncomingRealtime::defaultRetryDelay,
            settings);
        // Set after construction because the callback passes the new object as the notification's
        // sender, and that pointer does not exist while the constructor arguments are being built.
        made->publish_ = [made](const IncomingRealtimeScope &scope) {
            NotificationCenter::defaultCenter().post(
                QStringLiteral("velmora.native.incomingRealtimeEnded"), made,
                QVariantMap{{QStringLiteral("tenant"), scope.tenant()},
                            {QStringLiteral("extensionNumber"), scope.extensionNumber()}});
        };
        return made;
    }();
    return *feed;
}

// Delay in nanoseconds, doubling from half a second: attempts 0 to 4 give 0.5, 1, 2, 4 and 8 s;
// attempt 5 would give 16 s and is capped at 15. Clamping the attempt first keeps the shift in
// range for negative or very large counts.
std::uint64_t IncomingRealtime::defaultRetryDelay(std::int64_t attempt)
{
    const std::int64_t exponent = std::clamp<std::int64_t>(attempt, 0, 5);
    const std::uint64_t halfSecond = 500000000ULL;
    return std::min<std::uint64_t>(halfSecond << exponent, 15000000000ULL);
}

IncomingRealtime::IncomingRealtime(CreateTicket createTicket, CreateSocket createSocket,
                                   std::shared_ptr<IncomingRealtimeCheckpointStorage> storage, Now now,
                                   Publish publish, RetryDelay retryDelay, Settings settings, QObject *parent)
    : QObject(parent),
      createTicket_(std::move(createTicket)),
      createSocket_(std::move(createSocket)),
      storage_(std::move(storage)),
      now_(std::move(now)),
      publish_(std::move(publish)),
      retryDelay_(std::move(retryDelay)),
      connectionGeneration_(uuid::generate()),
      settings_(std::move(settings))
{
    if (!settings_.recordUnavailable) {
        settings_.recordUnavailable = [](const QString &errorType) {
            MobileDiagnostics &d = MobileDiagnostics::shared();
            d.record([&d, errorType]() {
                MobileDiagnostics::EventFields fields;
                fields.errorType = errorType;
                d.appendEvent(QStringLiteral("realtime"), QStringLiteral("realtime.unavailable"),
                              QStringLiteral("warning"), fields);
            });
        };
    }
}

IncomingRealtime::~IncomingRealtime()
{
    disconnect();
    // The watchdog is held weakly and disconnect() does not touch it, so it is cancelled
    // separately.
    if (std::shared_ptr<RealtimeTask> watchdog = watchdog_.lock())
        watchdog->cancel();
}

void IncomingRealtime::setForeground(bool foreground)
{
    requireMainThread("setForeground");
    foreground_ = foreground;
    updateDemand();
}

void IncomingRealtime::setForegroundScope(const std::optional<QString> &tenant, const QString &extensionNumber)
{
    requireMainThread("setForegroundScope");
    // An invalid tenant or extension clears the foreground scope instead of keeping the previous
    // one; demand then rests on the watches alone.
    foregroundScope_ = IncomingRealtimeScope::make(tenant, extensionNumber);
    updateDemand();
}

void IncomingRealtime::watch(const QUuid &id, const std::optional<QString> &tenant, const QString &extensionNumber)
{
    requireMainThread("watch");
    const std::optional<IncomingRealtimeScope> scope = IncomingRealtimeScope::make(tenant, extensionNumber);
    // A rejected watch changes nothing: an earlier watch under the same id stays in force.
    if (!scope) {
        log::write(logCategory, "incoming.realtime.watch-rejected reason=invalid-scope");
        return;
    }
    log::write(logCategory, QStringLiteral("incoming.realtime.watch foreground=%1 matchesForegroundScope=%2")
                                .arg(QLatin1String(boolText(foreground_)),
                                     QLatin1String(boolText(foregroundScope_ && *foregroundScope_ == *scope))));
    // Watching again under a known id replaces its scope, so one id holds at most one scope.
    watches_.insert_or_assign(id, *scope);
    updateDemand();
}

void IncomingRealtime::unwatch(const QUuid &id)
{
    requireMainThread("unwatch");
    watches_.erase(id);
    updateDemand();
}

void IncomingRealtime::reconnect()
{
    requireMainThread("reconnect");
    // Dropping the connection first is what makes updateDemand() start a new one. With unchanged
    // demand the feeds keep their state.
    disconnect();
    updateDemand();
}

// Forgets scopes, watches, feeds and the checkpoint, in memory and in storage. The foreground flag
// stays as it was, and no new connection is started until a later call updates the demand.
void IncomingRealtime::reset()
{
    requireMainThread("reset");
    foregroundScope_.reset();
    watches_.clear();
    feeds_.clear();
    checkpoint_.reset();
    disconnect();
    try {
        storage_->remove();
    } catch (...) {
        // The stored copy stays; memory is cleared regardless.
    }
}

// Brings feeds and connection in line with the wanted scopes: those of all watches plus, in the
// foreground, the foreground scope. The set merges duplicates, so two watches on A and a
// foreground scope B give two feeds. Calling it again with nothing changed keeps the running
// connection.
void IncomingRealtime::updateDemand()
{
    std::set<IncomingRealtimeScope> desired;
    for (const auto &[id, scope] : watches_)
        desired.insert(scope);
    if (foreground_ && foregroundScope_)
        desired.insert(*foregroundScope_);
    std::set<IncomingRealtimeScope> current;
    for (const auto &[scope, feed] : feeds_)
        current.insert(scope);

    if (desired != current) {
        log::write(logCategory, QStringLiteral("incoming.realtime.demand foreground=%1 scopes=%2 watches=%3")
                                    .arg(QLatin1String(boolText(foreground_)))
                                    .arg(desired.size())
                                    .arg(watches_.size()));
        // Any difference rebuilds every feed, including those whose scope is still wanted, since
        // one connection serves the whole set. It is closed before the feeds it was started for
        // disappear.
        disconnect();
        feeds_.clear();
        for (const IncomingRealtimeScope &scope : desired)
            feeds_.emplace(scope, freshFeed());
    }
    if (desired.empty()) {
        disconnect();
        return;
    }
    if (connection_)
        return;

    // The run starts on a later turn of the event loop, never inside this call.
    const QUuid generation = connectionGeneration_;
    // Stored at once, so further demand updates before the timer fires do not start a second run.
    // The timer's closure keeps the task alive after disconnect() drops it, and the cancelled flag
    // then stops the run.
    auto task = std::make_shared<RealtimeTask>();
    connection_ = task;
    QPointer<IncomingRealtime> self(this);
    QTimer::singleShot(0, task.get(), [self, generation, task]() {
        if (!self || task->isCancelled())
            return;
        self->runConnection(generation, task);
    });
}

// Ends the current run but leaves feeds and checkpoint alone. The new generation means the value
// handed to an earlier run no longer equals the member, and clearing the connection lets
// updateDemand() start another.
void IncomingRealtime::disconnect()
{
    authenticatedConnection_ = false;
    subscriptionReceipts_.clear();
    connectionGeneration_ = uuid::generate();
    if (connection_)
        connection_->cancel();
    connection_.reset();
    if (socket_) {
        socket_->close();
        socket_.reset();
    }
}

// Drops ends that are unreadable, too old or too far in the future, then limits their number. The
// parsed instants are rebuilt alongside, one for each kept end in the same order, so later prunes
// need not parse the same dates again.
void IncomingRealtime::pruneTerminalCache()
{
    if (!checkpoint_) {
        endInstants_.clear();
        return;
    }
    std::vector<IncomingRealtimeEnd> &ends = checkpoint_->ends;
    const qint64 nowMs = now_().toMSecsSinceEpoch();
    // The ends keep their order from one prune to the next, so each one's instant is looked up
    // from where the previous one was found.
    std::vector<EndInstant> known = std::move(endInstants_);
    endInstants_.clear();
    endInstants_.reserve(ends.size());
    std::size_t next = 0;
    auto kept = ends.begin();
    for (auto end = ends.begin(); end != ends.end(); ++end) {
        // The search resumes after the last hit. With known t1, t2, t3 and ends t2, t3, t4, the
        // first two are found in turn and only t4 is parsed; a miss leaves the position unchanged.
        const auto found = std::find_if(known.begin() + static_cast<std::ptrdiff_t>(next), known.end(),
                                        [&end](const EndInstant &e) { return e.occurredAt == end->occurredAt; });
        EndInstant instant;
        if (found != known.end()) {
            instant = std::move(*found);
            next = static_cast<std::size_t>(found - known.begin()) + 1;
        } else {
            instant.occurredAt = end->occurredAt;
            if (const std::optional<QDateTime> at = api::parseServerDate(end->occurredAt))
                instant.ms = at->toMSecsSinceEpoch();
        }
        const qint64 ageMs = instant.ms ? nowMs - *instant.ms : 0;
        // Both limits are inclusive: an end exactly 180 s old or 30 s ahead of the clock stays,
        // one millisecond beyond either goes.
        if (!instant.ms || ageMs > 180000 || ageMs < -30000)
            continue;
        endInstants_.push_back(std::move(instant));
        // Kept ends slide down over dropped ones; the test avoids moving an end onto itself while
        // nothing has been dropped yet.
        if (kept != end)
            *kept = std::move(*end);
        ++kept;
    }
    ends.erase(kept, ends.end());
    // The excess goes from the front: of 130 ends the first two are removed, with their instants,
    // so both lists stay aligned.
    if (ends.size() > 128) {
        const auto excess = static_cast<std::ptrdiff_t>(ends.size() - 128);
        ends.erase(ends.begin(), ends.begin() + excess);
        endInstants_.erase(endInstants_.begin(), endInstants_.begin() + excess);
    }
}

void IncomingRealtime::cancelBootstrapWatchdog()
{
    if (std::shared_ptr<RealtimeTask> watchdog = watchdog_.lock())
        watchdog->cancel();
}

}  // namespace velmora::realtime
