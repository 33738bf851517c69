// Where the state store gets the network path from: the rtnetlink path monitor on a thread of
// its own, or a source of the test's.
#pragma once

#include "network/network_path.h"
#include "network/path_monitor.h"

#include <functional>
#include <memory>

namespace velmora::store {

class StorePathSource {
public:
    using Report = std::function<void(const network::Path &path)>;

    virtual ~StorePathSource() = default;
    // Starts reporting; `report` runs on the main thread, first for the first path.
    virtual void start(Report report) = 0;
    // Stops; no report runs after it returns. Harmless twice.
    virtual void cancel() = 0;
};

// The monitor of the running application, on the thread "velmora.native.network".
class MonitorPathSource final : public StorePathSource {
public:
    static constexpr const char *queueLabel = "velmora.native.network";

    MonitorPathSource();
    explicit MonitorPathSource(network::PathMonitor::Options options);
    ~MonitorPathSource() override;

    void start(Report report) override;
    void cancel() override;

private:
    network::PathMonitor monitor_;
    std::shared_ptr<network::PathMonitor::Handler> handler_;  // the monitor holds it weakly
};

}  // namespace velmora::store
