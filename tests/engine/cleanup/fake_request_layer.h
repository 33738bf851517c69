// A request layer for tests: records every BYE with the time it was sent, lets the test answer
// it, and tells whether its handle was released before or after completion. A response lives
// inside the handle, as a libre message lives inside its transaction, so that a sender reading
// it after releasing the handle shows up in the sanitizer build.
#pragma once

#include "engine/cleanup/cleanup_request_layer.h"
#include "engine/engine_clock.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::test {

class FakeRequestLayer : public engine::CleanupRequestLayer {
public:
    struct Sent {
        engine::CleanupBye bye;
        engine::CleanupResponseHandler handler;
        std::uint64_t atMs = 0;
        std::shared_ptr<bool> released = std::make_shared<bool>(false);
        std::shared_ptr<bool> completed = std::make_shared<bool>(false);
        std::shared_ptr<engine::CleanupResponse *> response = std::make_shared<engine::CleanupResponse *>(nullptr);
    };

    explicit FakeRequestLayer(const engine::Clock &clock) : clock_(clock) {}

    // Result of the next starts; non-zero starts nothing.
    int startResult = 0;
    // Runs right after a BYE was started, before sendByeFresh returns.
    std::function<void(std::size_t index)> onStart;
    std::vector<Sent> sent;

    int sendByeFresh(const engine::CleanupBye &bye, engine::CleanupResponseHandler handler,
                     std::unique_ptr<engine::CleanupRequest> &request) override
    {
        if (startResult)
            return startResult;
        Sent record;
        record.bye = bye;
        record.handler = std::move(handler);
        record.atMs = clock_.nowMs();
        request = std::make_unique<Handle>(record.released, record.response);
        sent.push_back(std::move(record));
        if (onStart)
            onStart(sent.size() - 1);
        return 0;
    }

    // Delivers a response to BYE `index`; false when its handle was released before.
    bool respond(std::size_t index, std::uint16_t status, const std::vector<std::string> &www = {},
                 const std::vector<std::string> &proxy = {})
    {
        Sent &record = sent[index];
        if (*record.released)
            return false;
        engine::CleanupResponse *response = *record.response;
        response->status = status;
        response->wwwAuthenticate = www;
        response->proxyAuthenticate = proxy;
        return deliver(index, 0, response);
    }

    // Fails BYE `index` with a transport error.
    bool fail(std::size_t index, int error) { return deliver(index, error, nullptr); }

    // The handle was released before a final response or error arrived.
    bool abandoned(std::size_t index) const { return *sent[index].released && !*sent[index].completed; }
    bool released(std::size_t index) const { return *sent[index].released; }

private:
    class Handle : public engine::CleanupRequest {
    public:
        Handle(std::shared_ptr<bool> released, std::shared_ptr<engine::CleanupResponse *> slot)
            : released_(std::move(released)), slot_(std::move(slot))
        {
            *slot_ = &response_;
        }
        ~Handle() override
        {
            *released_ = true;
            *slot_ = nullptr;
        }

    private:
        std::shared_ptr<bool> released_;
        std::shared_ptr<engine::CleanupResponse *> slot_;
        engine::CleanupResponse response_;
    };

    bool deliver(std::size_t index, int error, const engine::CleanupResponse *response)
    {
        Sent &record = sent[index];
        if (*record.released)
            return false;
        if (error || !response || response->status >= 200)
            *record.completed = true;
        auto handler = record.handler;  // the handler may release the handle; keep it callable
        handler(error, response);
        return true;
    }

    const engine::Clock &clock_;
};

}  // namespace velmora::test
