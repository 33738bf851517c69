// A provider delegate for tests: it logs every entry as a line, can answer each entry itself and
// notices an entry that runs inside another one.
#pragma once

#include "callsystem/audio_session.h"
#include "callsystem/provider.h"
#include "callsystem/provider_delegate.h"

#include <QCoreApplication>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>

namespace velmora::callsystem::test {

// Call UUID n, logged as its last two hex digits ("01", "02", ...).
inline QUuid callId(uint n)
{
    return QUuid(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<uchar>(n));
}

inline QString shortId(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).right(2);
}

// Runs the event loop for a few turns (queued work, not timers).
inline void turns(int count = 10)
{
    for (int i = 0; i < count; ++i)
        QCoreApplication::processEvents();
}

class RecordingDelegate final : public ProviderDelegate {
public:
    enum class Answer { none, fulfill, fail };

    // Lines: "reset", "timeout TYPE complete|open", "start ID", "answer ID", "end ID",
    // "mute ID on|off", "hold ID on|off", "dtmf ID DIGITS", "activate", "deactivate".
    QStringList lines;
    // How perform entries settle their action by themselves.
    Answer answer = Answer::none;
    // Runs inside every entry, after its line was logged (nullptr for audio and reset entries).
    std::function<void(const std::shared_ptr<Action> &action)> inside;
    std::vector<std::shared_ptr<Action>> performed;
    int depth = 0;
    int nested = 0;  // entries that began while another one was running

    void providerDidReset(Provider &) override { entry("reset", nullptr); }
    void timedOutPerformingAction(Provider &, const std::shared_ptr<Action> &action) override
    {
        entry(QStringLiteral("timeout %1 %2").arg(action->typeName(), action->isComplete() ? "complete" : "open"),
              action, false);
    }
    void performStartCallAction(Provider &, const std::shared_ptr<StartCallAction> &action) override
    {
        entry("start " + shortId(action->callUUID()), action);
    }
    void performAnswerCallAction(Provider &, const std::shared_ptr<AnswerCallAction> &action) override
    {
        entry("answer " + shortId(action->callUUID()), action);
    }
    void performEndCallAction(Provider &, const std::shared_ptr<EndCallAction> &action) override
    {
        entry("end " + shortId(action->callUUID()), action);
    }
    void performSetMutedCallAction(Provider &, const std::shared_ptr<SetMutedCallAction> &action) override
    {
        entry(QStringLiteral("mute %1 %2").arg(shortId(action->callUUID()), action->isMuted() ? "on" : "off"), action);
    }
    void performSetHeldCallAction(Provider &, const std::shared_ptr<SetHeldCallAction> &action) override
    {
        entry(QStringLiteral("hold %1 %2").arg(shortId(action->callUUID()), action->isOnHold() ? "on" : "off"),
              action);
    }
    void performPlayDTMFCallAction(Provider &, const std::shared_ptr<PlayDTMFCallAction> &action) override
    {
        entry(QStringLiteral("dtmf %1 %2").arg(shortId(action->callUUID()), action->digits()), action);
    }
    void didActivateAudioSession(Provider &, AudioSession &session) override
    {
        entry(session.isActive() ? "activate" : "activate inactive", nullptr);
    }
    void didDeactivateAudioSession(Provider &, AudioSession &session) override
    {
        entry(session.isActive() ? "deactivate active" : "deactivate", nullptr);
    }

    int count(const QString &line) const { return static_cast<int>(lines.count(line)); }

private:
    void entry(const QString &line, const std::shared_ptr<Action> &action, bool perform = true)
    {
        if (depth > 0)
            ++nested;
        ++depth;
        lines << line;
        if (perform && action)
            performed.push_back(action);
        if (inside)
            inside(action);
        if (perform && action) {
            if (answer == Answer::fulfill)
                action->fulfill();
            else if (answer == Answer::fail)
                action->fail();
        }
        --depth;
    }
};

}  // namespace velmora::callsystem::test
