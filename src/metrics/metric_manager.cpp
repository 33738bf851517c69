/*
 * Hands stored records to subscribers and deletes them afterwards. addSubscriber queues
 * deliverPending, which takes the records, converts them, calls the targets and releases the
 * records, removing the files only if somebody was called. One mutex guards the subscriber list
 * and is held briefly; the other is held across the callbacks, so that removeSubscriber can wait
 * for them.
 */
#include "metrics/metric_manager.h"

#include "metrics/diagnostic_source.h"
#include "metrics/record_folder.h"
#include "platform/serial_queue.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace velmora::metrics {

struct MetricManager::State {
    Options options;
    std::mutex mutex;  // guards subscribers
    std::vector<MetricManagerSubscriber *> subscribers;
    std::mutex delivering;  // held while subscribers are called
    std::set<QString> delivered;  // queue only: records handed out whose removal failed
    SerialQueue queue{"velmora.metrics"};  // last, so it stops before the rest goes

    bool isSubscribed(MetricManagerSubscriber *subscriber)
    {
        std::lock_guard guard(mutex);
        return std::find(subscribers.begin(), subscribers.end(), subscriber) != subscribers.end();
    }
};

namespace {

using State = MetricManager::State;

void deliverPending(State &s)
{
    // A copy, so the list is not locked during callbacks and a callback may add or remove
    // subscribers.
    std::vector<MetricManagerSubscriber *> targets;
    {
        std::lock_guard guard(s.mutex);
        targets = s.subscribers;
    }
    if (targets.empty())
        return;
    const QString folder = s.options.folder.isEmpty() ? installedSourceFolder() : s.options.folder;
    if (folder.isEmpty())
        return;
    const QByteArray ownRun = s.options.currentRunID.value_or(installedSourceRunID());
    std::vector<PendingRecord> pending = recordFolderTakePending(folder, ownRun);
    std::vector<PendingRecord> already;
    // A record handed out earlier by this manager whose file is still there is set aside, so it
    // gets another try at removal but no second delivery.
    std::erase_if(pending, [&](PendingRecord &record) {
        if (!s.delivered.count(record.name))
            return false;
        already.push_back(std::move(record));
        return true;
    });
    recordFolderRelease(folder, already, true);
    if (pending.empty())
        return;

    std::vector<DiagnosticPayload> payloads;
    payloads.reserve(pending.size());
    for (const PendingRecord &record : pending)
        payloads.push_back(payloadFromRecord(record.record));

    bool delivered = false;
    {
        std::lock_guard guard(s.delivering);
        for (MetricManagerSubscriber *subscriber : targets) {
            // Checked again with delivering held: a subscriber removed since the copy was made may
            // already be destroyed.
            if (!s.isSubscribed(subscriber))
                continue;
            subscriber->didReceiveDiagnosticPayloads(payloads);
            delivered = true;
        }
    }
    if (delivered) {
        // Names are noted before removal is tried, because recordFolderRelease does not report a
        // file it could not remove.
        for (const PendingRecord &record : pending)
            s.delivered.insert(record.name);
    }
    recordFolderRelease(folder, pending, delivered);
}

}  // namespace

MetricManager &MetricManager::shared()
{
    static MetricManager *manager = new MetricManager();
    return *manager;
}

MetricManager::MetricManager(Options options) : state_(std::make_unique<State>())
{
    state_->options = std::move(options);
}

MetricManager::~MetricManager() = default;

void MetricManager::addSubscriber(MetricManagerSubscriber *subscriber)
{
    if (!subscriber)
        return;
    {
        std::lock_guard guard(state_->mutex);
        if (std::find(state_->subscribers.begin(), state_->subscribers.end(), subscriber)
            == state_->subscribers.end())
            state_->subscribers.push_back(subscriber);
    }
    State *s = state_.get();
    state_->queue.async([s] { deliverPending(*s); });
}

void MetricManager::removeSubscriber(MetricManagerSubscriber *subscriber)
{
    {
        std::lock_guard guard(state_->mutex);
        std::erase(state_->subscribers, subscriber);
    }
    // Inside a callback the queue's thread already holds delivering, and locking it again would
    // deadlock.
    if (!state_->queue.isCurrent())
        std::lock_guard wait(state_->delivering);  // a call in progress ends before we return
}

bool MetricManager::drain(std::chrono::milliseconds timeout)
{
    return state_->queue.drain(timeout);
}

}  // namespace velmora::metrics
