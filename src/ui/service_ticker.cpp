/*
 * Starts a 30-second timer on construction and passes each timeout on as fired().
 */
#include "ui/service_ticker.h"

namespace velmora::ui {

ServiceTicker::ServiceTicker(QObject *parent) : QObject(parent)
{
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(30000);
    connect(&timer_, &QTimer::timeout, this, &ServiceTicker::fired);
    timer_.start();
}

void ServiceTicker::setInterval(int milliseconds)
{
    if (timer_.interval() == milliseconds)
        return;
    // Restarts the countdown, so the next tick is a full new interval away.
    timer_.start(milliseconds);
    emit intervalChanged();
}

}  // namespace velmora::ui
