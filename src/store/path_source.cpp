/*
 * Ties a path monitor to the one handler it reports through, which this object keeps alive from
 * start to cancel.
 */
#include "store/path_source.h"

namespace velmora::store {

MonitorPathSource::MonitorPathSource() : monitor_(queueLabel) {}

MonitorPathSource::MonitorPathSource(network::PathMonitor::Options options)
    : monitor_(queueLabel, std::move(options))
{
}

MonitorPathSource::~MonitorPathSource()
{
    cancel();
}

void MonitorPathSource::start(Report report)
{
    // A repeated start keeps the first report until cancel() has cleared handler_.
    if (handler_)
        return;
    handler_ = std::make_shared<network::PathMonitor::Handler>(std::move(report));
    monitor_.start(handler_);
}

void MonitorPathSource::cancel()
{
    monitor_.cancel();
    handler_.reset();
}

}  // namespace velmora::store
