// A manual clock and scheduler for the coordinator's injected timers: time moves only when the
// test advances it, and due items run in time order (ties in scheduling order).
#pragma once

#include "platform/serial_queue.h"

#include <map>
#include <utility>
#include <vector>

namespace velmora::telephony::test {

class ManualSchedule {
public:
    double now = 0;

    // The clock, for a `now` function.
    auto clock()
    {
        return [this] { return now; };
    }
    // The scheduler, for a `schedule(seconds, item)` function; delays are kept as given.
    auto scheduler()
    {
        return [this](double seconds, WorkItem item) {
            delays.push_back(seconds);
            due_.emplace(std::make_pair(now + seconds, sequence_++), std::move(item));
        };
    }
    // Moves time forward, running every item that falls due (cancelled ones are skipped).
    void advance(double seconds)
    {
        const double target = now + seconds;
        while (!due_.empty() && due_.begin()->first.first <= target) {
            now = due_.begin()->first.first;
            WorkItem item = due_.begin()->second;
            due_.erase(due_.begin());
            item.perform();
        }
        now = target;
    }
    // Items scheduled and not yet run or cancelled.
    int pending() const
    {
        int count = 0;
        for (const auto &entry : due_)
            count += entry.second.isCancelled() ? 0 : 1;
        return count;
    }

    std::vector<double> delays;  // every delay asked for, in order

private:
    std::multimap<std::pair<double, int>, WorkItem> due_;
    int sequence_ = 0;
};

}  // namespace velmora::telephony::test
