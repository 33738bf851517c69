/*
 * Adapts the network path monitor to the coordinator's path source: start() hands the monitor a
 * handler that converts each path, and cancel() stops the monitor before dropping that handler. A
 * set handler_ is what marks the source as started.
 */
#include "telephony/coordinator/network_path_source.h"

namespace velmora::telephony {

NetworkPathSource::NetworkPathSource() : NetworkPathSource(network::PathMonitor::Options {}) {}

NetworkPathSource::NetworkPathSource(network::PathMonitor::Options options)
    : monitor_(queueLabel, std::move(options))
{
}

NetworkPathSource::~NetworkPathSource()
{
    cancel();
}

void NetworkPathSource::start(std::function<void(const VelmoraSignallingPath &)> report)
{
    if (handler_)
        return;
    handler_ = std::make_shared<network::PathMonitor::Handler>(
        [report = std::move(report)](const network::Path &path) {
            if (report)
                report(signallingPath(path));
        });
    // Without the reset, a failed start would make later calls of start() return early.
    if (!monitor_.start(handler_))
        handler_.reset();  // the monitor logged why; no path is reported
}

void NetworkPathSource::cancel()
{
    monitor_.cancel();
    handler_.reset();
}

VelmoraSignallingPath signallingPath(const network::Path &path)
{
    VelmoraSignallingPath converted;
    converted.available = path.available;
    // An unavailable path keeps an empty interface set, so two unavailable paths compare equal.
    if (path.available)
        converted.interfaces = path.interfaces;
    return converted;
}

std::unique_ptr<VelmoraSignallingPathSource> makeNetworkPathSource()
{
    return std::make_unique<NetworkPathSource>();
}

}  // namespace velmora::telephony
