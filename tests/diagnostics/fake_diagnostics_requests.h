// A scriptable stand-in for the service behind the diagnostics requests. By default it answers
// like a well-behaved service: the policy it holds, and every uploaded event accepted. Scripted
// replies take precedence, one per call, in order; a held reply waits until released.
#pragma once

#include "diagnostics/diagnostics_requests.h"

#include "api/models/api_error.h"
#include "api/models/json.h"
#include "platform/serial_queue.h"

#include <QCoro/QCoroTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace velmora::test {

class FakeDiagnosticsRequests final : public MobileDiagnosticsRequests {
public:
    struct Reply {
        QByteArray body;            // decoded like the client decodes a 2xx body
        std::exception_ptr error;   // thrown instead when set
        std::shared_ptr<bool> held; // waits while *held is true
    };

    static Reply body(const QJsonObject &object)
    {
        return Reply{QJsonDocument(object).toJson(QJsonDocument::Compact), nullptr, nullptr};
    }
    static Reply status(int code)
    {
        return Reply{{}, std::make_exception_ptr(api::APIError::http(code, QStringLiteral("failed"))), nullptr};
    }
    static Reply failure() { return status(503); }
    // The same reply, kept back until release().
    static Reply heldBack(Reply reply)
    {
        reply.held = std::make_shared<bool>(true);
        return reply;
    }

    // What the service answers when nothing is scripted.
    QJsonObject policy;
    std::optional<QJsonObject> context;            // none: the context request fails
    std::optional<api::MobileSession> session;     // what the client holds after the context answer

    std::deque<Reply> policyReplies;
    std::deque<Reply> contextReplies;
    std::deque<Reply> uploadReplies;

    // What was asked.
    std::vector<std::optional<QString>> policyRevisions;
    int contextCalls = 0;
    std::vector<QJsonObject> uploads;
    bool offMainThread = false;

    // Replies held back and not yet released.
    int heldCount() const { return static_cast<int>(holds_.size()); }
    // Calls begun, and calls not yet answered.
    int calls() const { return calls_; }
    int active() const { return active_; }
    void release()
    {
        for (const std::shared_ptr<bool> &flag : holds_)
            *flag = false;
        holds_.clear();
    }

    QCoro::Task<MobileDiagnosticsPolicyResponse> fetchPolicy(std::optional<QString> revision) override
    {
        noteThread();
        Active active(active_);
        policyRevisions.push_back(revision);
        Reply reply = next(policyReplies, [this] {
            QJsonObject answer;
            answer.insert("ok", true);
            answer.insert("policy", policy);
            return body(answer);
        });
        co_await wait(reply);
        co_return decodeOrThrow<MobileDiagnosticsPolicyResponse>(reply);
    }

    QCoro::Task<SignedIn> fetchContext() override
    {
        noteThread();
        Active active(active_);
        ++contextCalls;
        Reply reply = next(contextReplies, [this] { return context ? body(*context) : failure(); });
        co_await wait(reply);
        SignedIn signedIn;
        signedIn.context = decodeOrThrow<api::MobileContext>(reply);
        signedIn.session = session;
        co_return signedIn;
    }

    QCoro::Task<MobileDiagnosticsUploadResponse> uploadEvents(QJsonObject upload) override
    {
        noteThread();
        Active active(active_);
        uploads.push_back(upload);
        Reply reply = next(uploadReplies, [this, &upload] {
            QJsonArray ids;
            for (const QJsonValue &event : upload.value("events").toArray())
                ids.append(event.toObject().value("id"));
            QJsonObject answer;
            answer.insert("ok", true);
            answer.insert("accepted_ids", ids);
            answer.insert("policy", policy);
            return body(answer);
        });
        co_await wait(reply);
        co_return decodeOrThrow<MobileDiagnosticsUploadResponse>(reply);
    }

private:
    template<typename Fallback>
    Reply next(std::deque<Reply> &replies, Fallback fallback)
    {
        if (replies.empty())
            return fallback();
        Reply reply = replies.front();
        replies.pop_front();
        return reply;
    }

    // Counts the call as active until its answer is given.
    struct Active {
        explicit Active(int &count) : count_(count) { ++count_; }
        ~Active() { --count_; }
        int &count_;
    };

    QCoro::Task<void> wait(Reply reply)
    {
        if (!reply.held)
            co_return;
        holds_.push_back(reply.held);
        // Bounded: a test that forgets to release fails instead of hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (*reply.held && std::chrono::steady_clock::now() < deadline)
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
    }

    template<typename T>
    static T decodeOrThrow(const Reply &reply)
    {
        if (reply.error)
            std::rethrow_exception(reply.error);
        return json::decode<T>(reply.body);
    }

    void noteThread()
    {
        ++calls_;
        if (!MainQueue::isMainThread())
            offMainThread = true;
    }

    int calls_ = 0;
    int active_ = 0;
    std::vector<std::shared_ptr<bool>> holds_;
};

}  // namespace velmora::test
