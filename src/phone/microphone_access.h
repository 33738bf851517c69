// Microphone permission. The desktop grants it to every program; tests replace the answer to
// reach the refusal.
#pragma once

#include <QCoro/QCoroTask>

#include <functional>

namespace velmora::phone {

class MicrophoneAccess {
public:
    using Request = std::function<QCoro::Task<bool>()>;

    // Granted unless `request` says otherwise.
    MicrophoneAccess() = default;
    explicit MicrophoneAccess(Request request) : request_(std::move(request)) {}

    // Asks for record permission and waits for the answer.
    QCoro::Task<bool> requestRecordPermission() const;

private:
    Request request_;
};

}  // namespace velmora::phone
