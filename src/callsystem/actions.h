// The actions the call system performs through its provider's delegate. An action is held by
// std::shared_ptr; the delegate settles it once with fulfill() or fail().
#pragma once

#include "telephony/call_update.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <memory>

namespace velmora::callsystem {

struct ProviderState;

class Action : public std::enable_shared_from_this<Action> {
public:
    virtual ~Action();
    Action(const Action &) = delete;
    Action &operator=(const Action &) = delete;

    // The action's own identifier.
    const QUuid &uuid() const { return uuid_; }
    // True once fulfilled, failed or timed out.
    bool isComplete() const { return complete_; }
    // Seconds of system uptime at which the action times out; 0 until it is delivered.
    double timeoutDate() const { return timeoutDate_; }
    // Completes the action successfully; later calls (and calls after fail) do nothing.
    void fulfill();
    // Completes the action as failed; later calls (and calls after fulfill) do nothing.
    void fail();
    // The class name, for log lines ("StartCallAction", ...).
    virtual const char *typeName() const = 0;

protected:
    Action();

private:
    friend struct ProviderState;
    void complete(bool fulfilled);

    QUuid uuid_;
    bool complete_ = false;
    double timeoutDate_ = 0;
    std::weak_ptr<ProviderState> provider_;  // set when the call system takes the action
};

// An action on one call.
class CallAction : public Action {
public:
    const QUuid &callUUID() const { return callUUID_; }

protected:
    explicit CallAction(const QUuid &callUUID) : callUUID_(callUUID) {}

private:
    QUuid callUUID_;
};

// Starts an outgoing call to `handle`.
class StartCallAction final : public CallAction {
public:
    StartCallAction(const QUuid &callUUID, telephony::CallHandle handle)
        : CallAction(callUUID), handle_(std::move(handle))
    {
    }
    const telephony::CallHandle &handle() const { return handle_; }
    bool isVideo() const { return false; }
    const char *typeName() const override { return "StartCallAction"; }

private:
    telephony::CallHandle handle_;
};

// Answers an incoming call.
class AnswerCallAction final : public CallAction {
public:
    explicit AnswerCallAction(const QUuid &callUUID) : CallAction(callUUID) {}
    const char *typeName() const override { return "AnswerCallAction"; }
};

// Ends (or declines) a call.
class EndCallAction final : public CallAction {
public:
    explicit EndCallAction(const QUuid &callUUID) : CallAction(callUUID) {}
    const char *typeName() const override { return "EndCallAction"; }
};

// Mutes or unmutes a call.
class SetMutedCallAction final : public CallAction {
public:
    SetMutedCallAction(const QUuid &callUUID, bool muted) : CallAction(callUUID), muted_(muted) {}
    bool isMuted() const { return muted_; }
    const char *typeName() const override { return "SetMutedCallAction"; }

private:
    bool muted_;
};

// Holds or resumes a call.
class SetHeldCallAction final : public CallAction {
public:
    SetHeldCallAction(const QUuid &callUUID, bool onHold) : CallAction(callUUID), onHold_(onHold) {}
    bool isOnHold() const { return onHold_; }
    const char *typeName() const override { return "SetHeldCallAction"; }

private:
    bool onHold_;
};

// Plays DTMF digits on a call.
class PlayDTMFCallAction final : public CallAction {
public:
    enum class Type { singleTone = 1, softPause = 2, hardPause = 3 };

    PlayDTMFCallAction(const QUuid &callUUID, QString digits, Type type = Type::singleTone)
        : CallAction(callUUID), digits_(std::move(digits)), type_(type)
    {
    }
    const QString &digits() const { return digits_; }
    Type type() const { return type_; }
    const char *typeName() const override { return "PlayDTMFCallAction"; }

private:
    QString digits_;
    Type type_;
};

}  // namespace velmora::callsystem
