// A call driver and coordinator whose state the test writes and whose commands it can hold
// back, fail or watch; a manual sleep for the transfer confirmation.
#pragma once

#include "api/models/api_error.h"
#include "phone/call_driver.h"
#include "phone/failure_description.h"
#include "phone/native_phone.h"
#include "phone/one_shot.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QTest>

#include <map>
#include <memory>

namespace velmora::phone::test {

inline NativeCall makeCall(const QString &id, const QString &state, bool locallyHeld = false, bool mediaReady = true)
{
    NativeCall call;
    call.id = id;
    call.state = state;
    call.direction = QStringLiteral("outgoing");
    call.from = QStringLiteral("201");
    call.to = QStringLiteral("300");
    call.locallyHeld = locallyHeld;
    call.holdMediaReady = mediaReady;
    return call;
}

// One command as a line: "hold c1 on", "end c1", "start 201 202 t1", "transfer c1 n1 202".
inline QString commandLine(const CallCommand &command)
{
    switch (command.kind) {
    case CallCommand::Kind::answer:
        return QStringLiteral("answer ") + command.callId;
    case CallCommand::Kind::end:
        return QStringLiteral("end ") + command.callId;
    case CallCommand::Kind::mute:
        return QStringLiteral("mute %1 %2").arg(command.callId, command.flag ? "on" : "off");
    case CallCommand::Kind::hold:
        return QStringLiteral("hold %1 %2").arg(command.callId, command.flag ? "on" : "off");
    case CallCommand::Kind::dtmf:
        return QStringLiteral("dtmf %1 %2").arg(command.callId, command.digits);
    }
    return {};
}

struct ScriptedDriver final : CallDriver, PhoneCoordinator {
    QList<NativeCall> callList;
    QString registrationState = QStringLiteral("disconnected");
    QList<AudioOutput> outputList;
    QString selected;
    QStringList log;
    // Lines that throw instead of running (the message case carries the text).
    std::map<QString, QString> failures;
    // Lines that wait until released.
    QSet<QString> holdBack;
    std::map<QString, OneShot<Done>> waiting;
    // Runs after a command is applied (or instead of the default for the lines it returns true).
    std::function<bool(const CallCommand &)> apply;
    // Runs when a call starts; the default adds a dialing call with the id.
    std::function<void(const QString &id, const QString &to)> onStart;
    QString nextCallId = QStringLiteral("n1");
    bool configureResult = true;

    QList<NativeCall> calls() const override { return callList; }
    QString registration() const override { return registrationState; }
    QList<AudioOutput> outputs() const override { return outputList; }
    QString selectedOutput() const override { return selected; }

    NativeCall *find(const QString &id)
    {
        for (NativeCall &call : callList) {
            if (call.id == id)
                return &call;
        }
        return nullptr;
    }
    void remove(const QString &id)
    {
        callList.erase(std::remove_if(callList.begin(), callList.end(), [&](const NativeCall &c) { return c.id == id; }),
                       callList.end());
    }

    QCoro::Task<void> gate(QString line)
    {
        log << line;
        if (holdBack.contains(line)) {
            OneShot<Done> shot("gate");
            waiting.insert_or_assign(line, shot);
            co_await shot;
        }
        if (const auto it = failures.find(line); it != failures.end())
            throw api::APIError::message(it->second);
    }
    // Lets a held-back line go on.
    bool release(QString line)  // a copy: the caller may pass a key of `waiting`
    {
        const auto it = waiting.find(line);
        if (it == waiting.end())
            return false;
        OneShot<Done> shot = it->second;
        waiting.erase(it);
        holdBack.remove(line);
        shot.resume(Done{});
        return true;
    }

    // Lets every held-back line go on.
    void releaseAll()
    {
        while (!waiting.empty()) {
            const QString name = waiting.begin()->first;  // release() erases the entry
            release(name);
        }
    }

    QCoro::Task<bool> configure(api::SIPCredentials credentials) override
    {
        // Named first: g++ 12 destroys a temporary inside co_await twice.
        QString line = QStringLiteral("configure ") + credentials.number;
        co_await gate(std::move(line));
        credentials.validatedAccount();
        co_return configureResult;
    }
    QCoro::Task<QString> start(QString from, QString to, QString tenant) override
    {
        QString line = QStringLiteral("start %1 %2 %3").arg(from, to, tenant);
        co_await gate(std::move(line));
        const QString id = nextCallId;
        if (onStart)
            onStart(id, to);
        else
            callList.append(makeCall(id, QStringLiteral("dialing")));
        co_return id;
    }
    QCoro::Task<void> execute(CallCommand command) override
    {
        QString line = commandLine(command);
        co_await gate(std::move(line));
        if (apply && apply(command))
            co_return;
        NativeCall *call = find(command.callId);
        switch (command.kind) {
        case CallCommand::Kind::hold:
            if (call) {
                call->state = command.flag ? QStringLiteral("held") : QStringLiteral("active");
                call->locallyHeld = command.flag;
                call->holdMediaReady = true;
            }
            break;
        case CallCommand::Kind::end:
            remove(command.callId);
            break;
        case CallCommand::Kind::mute:
            if (call)
                call->muted = command.flag;
            break;
        case CallCommand::Kind::answer:
            if (call)
                call->state = QStringLiteral("active");
            break;
        case CallCommand::Kind::dtmf:
            break;
        }
    }
    QCoro::Task<void> registerAgain() override
    {
        QString line = QStringLiteral("register");
        co_await gate(std::move(line));
    }
    QCoro::Task<void> attendedTransfer(QString callId, QString targetCallId, QString target) override
    {
        QString line = QStringLiteral("transfer %1 %2 %3").arg(callId, targetCallId, target);
        co_await gate(std::move(line));
    }
};

// The transfer confirmation's sleep under the test's control.
struct ManualSleep {
    struct Pending {
        std::chrono::nanoseconds duration;
        OneShot<Done> shot;
        CancellationToken cancellation;
    };
    std::vector<Pending> pending;

    NativePhoneSleep function()
    {
        return [this](std::chrono::nanoseconds duration, CancellationToken cancellation) -> QCoro::Task<void> {
            OneShot<Done> shot("sleep");
            pending.push_back({duration, shot, cancellation});
            co_await shot;
            cancellation.throwIfCancelled();
        };
    }
    // Ends every sleep that is still waiting as cancelled.
    void cancelAll()
    {
        for (Pending &entry : pending)
            entry.cancellation.cancel();
        elapse();
    }
    // Ends every sleep that is still waiting, as if its time had passed.
    void elapse()
    {
        std::vector<Pending> due = std::move(pending);
        pending.clear();
        for (Pending &entry : due)
            entry.shot.resume(Done{});
    }
};

// Runs the event loop until the task ends (bounded by the test's own timeout).
inline void finish(QCoro::Task<void> &&task)
{
    QCoro::waitFor(std::move(task));
}

// Spins the event loop briefly so that posted work runs.
inline void settle(int ms = 20)
{
    QTest::qWait(ms);
}

}  // namespace velmora::phone::test
