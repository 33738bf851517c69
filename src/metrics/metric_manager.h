// Delivery of crash and hang reports of earlier runs to subscribers.
//
// While at least one subscriber is attached, the manager hands every pending record of earlier
// runs to the subscribers once, as diagnostic payloads, on a thread of its own, and removes the
// records after that delivery; without a subscriber they wait for the next subscription (in
// this run or a later one).
//
//     MetricManager::shared().addSubscriber(&intake);     // payloads arrive on another thread
//     MetricManager::shared().removeSubscriber(&intake);  // no call after this returns
#pragma once

#include "metrics/diagnostic_payload.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace velmora::metrics {

// Receiver of payloads; its methods are called on the manager's thread and should return soon.
class MetricManagerSubscriber {
public:
    virtual ~MetricManagerSubscriber() = default;
    // Usage metrics; nothing produces them on Linux.
    virtual void didReceiveMetricPayloads(const std::vector<MetricPayload> &payloads) = 0;
    // Crash and hang reports of earlier runs, oldest first; each report is delivered once.
    virtual void didReceiveDiagnosticPayloads(const std::vector<DiagnosticPayload> &payloads) = 0;
};

struct MetricManagerOptions {
    // The folder holding the records; empty for the folder of the installed source.
    QString folder = {};
    // Records of this run (16 bytes) are held back for a later start; by default the run of the
    // installed source, if any.
    std::optional<QByteArray> currentRunID = std::nullopt;
};

class MetricManager {
public:
    using Options = MetricManagerOptions;

    // The manager of the process over the installed source's folder; lives until exit.
    static MetricManager &shared();

    explicit MetricManager(Options options = {});
    // Finishes a delivery in progress, then stops.
    ~MetricManager();
    MetricManager(const MetricManager &) = delete;
    MetricManager &operator=(const MetricManager &) = delete;

    // Attaches a subscriber (kept as a plain pointer until removed) and schedules delivery of
    // the pending reports. Adding one already attached only schedules delivery.
    void addSubscriber(MetricManagerSubscriber *subscriber);
    // Detaches a subscriber; once this returns it is not called again (from inside one of its
    // own calls it returns at once and no further call follows).
    void removeSubscriber(MetricManagerSubscriber *subscriber);

    // Waits until the deliveries scheduled so far have run, at most `timeout`.
    bool drain(std::chrono::milliseconds timeout);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace velmora::metrics
