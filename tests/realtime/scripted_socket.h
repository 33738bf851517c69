// A realtime socket without a network: answers "authenticated" to the feed, then delivers
// nothing until the test closes it (the feed's pending receive then fails as a lost connection).
#pragma once

#include "api/models/url_error.h"
#include "realtime/realtime_socket.h"
#include "realtime/realtime_task.h"

#include <chrono>
#include <deque>
#include <memory>

namespace velmora::test {

class ScriptedRealtimeSocket final : public realtime::IncomingRealtimeSocket {
public:
    ScriptedRealtimeSocket() : wait_(std::make_shared<realtime::RealtimeTask>())
    {
        frames_.push_back(QByteArray(R"({"type":"authenticated","protocol":"velmora.realtime.v1"})"));
    }
    QCoro::Task<void> send(QJsonObject) override { co_return; }
    QCoro::Task<QByteArray> receive() override
    {
        std::shared_ptr<realtime::RealtimeTask> wait = wait_;
        while (frames_.empty() && !wait->isCancelled())
            co_await realtime::pause(wait, std::chrono::milliseconds(5));
        if (frames_.empty())
            throw api::URLError(api::URLError::Code::networkConnectionLost);
        QByteArray frame = frames_.front();
        frames_.pop_front();
        co_return frame;
    }
    void close() override { wait_->cancel(); }

private:
    std::shared_ptr<realtime::RealtimeTask> wait_;
    std::deque<QByteArray> frames_;
};

}  // namespace velmora::test
