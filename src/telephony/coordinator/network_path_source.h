// The coordinator's signalling path source over the rtnetlink path monitor.
#pragma once

#include "network/path_monitor.h"
#include "telephony/coordinator/signalling_path_source.h"

#include <memory>

namespace velmora::telephony {

class NetworkPathSource : public VelmoraSignallingPathSource {
public:
    // The label of the monitor's thread.
    static constexpr const char *queueLabel = "velmora.native.signalling-path";

    NetworkPathSource();
    explicit NetworkPathSource(network::PathMonitor::Options options);
    ~NetworkPathSource() override;  // cancels

    // Starts the monitor; `report` gets its paths on the main thread. A second start is ignored.
    void start(std::function<void(const VelmoraSignallingPath &)> report) override;
    // Stops the monitor; no report runs after it returns.
    void cancel() override;

private:
    network::PathMonitor monitor_;
    std::shared_ptr<network::PathMonitor::Handler> handler_;  // the monitor holds it weakly
};

// The signalling path of a network path: its availability and the names of its interfaces.
VelmoraSignallingPath signallingPath(const network::Path &path);

// The coordinator's default source.
std::unique_ptr<VelmoraSignallingPathSource> makeNetworkPathSource();

}  // namespace velmora::telephony
