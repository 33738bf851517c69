// Helpers of the crash and hang tests: a subscriber that keeps what it gets, one "start" over a
// folder, and a helper process run to its end.
#pragma once

#include "metrics/metric_manager.h"

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace velmora::test {

class RecordingSubscriber : public metrics::MetricManagerSubscriber {
public:
    void didReceiveMetricPayloads(const std::vector<metrics::MetricPayload> &) override {}
    void didReceiveDiagnosticPayloads(const std::vector<metrics::DiagnosticPayload> &payloads) override
    {
        std::lock_guard guard(mutex_);
        ++calls_;
        threads_.insert(std::this_thread::get_id());
        payloads_.insert(payloads_.end(), payloads.begin(), payloads.end());
    }
    std::vector<metrics::DiagnosticPayload> payloads() const
    {
        std::lock_guard guard(mutex_);
        return payloads_;
    }
    int calls() const
    {
        std::lock_guard guard(mutex_);
        return calls_;
    }
    std::set<std::thread::id> threads() const
    {
        std::lock_guard guard(mutex_);
        return threads_;
    }

private:
    mutable std::mutex mutex_;
    int calls_ = 0;
    std::set<std::thread::id> threads_;
    std::vector<metrics::DiagnosticPayload> payloads_;
};

// What one later start delivers from the folder: a fresh manager, one subscriber, one pass.
inline std::vector<metrics::DiagnosticPayload> deliverOnce(const QString &folder)
{
    metrics::MetricManager manager(metrics::MetricManager::Options{.folder = folder});
    RecordingSubscriber subscriber;
    manager.addSubscriber(&subscriber);
    manager.drain(std::chrono::seconds(10));
    manager.removeSubscriber(&subscriber);
    return subscriber.payloads();
}

// Names of the complete records in the folder.
inline QStringList recordFiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.diag")}, QDir::Files | QDir::System);
}

}  // namespace velmora::test
