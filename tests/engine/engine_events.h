// Records the engine's callbacks (they arrive on the SIP thread) as lines like the engine's
// small caller prints them: "reg registered -", "call ID ended normal-clearing".
#pragma once

#include "engine/velmora_baresip.h"
#include "engine/velmora_baresip_testing.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace velmora::test {

class EngineEvents {
public:
    static void onCall(void *context, const char *callId, int state, const char *cause);
    static void onRegistration(void *context, int state, const char *cause);
    // Records "offer CALLID LINKEDID NUMBER USER HOST" ("-" for an empty text).
    static void onOffer(void *context, const char *callId, const char *linkedId, const char *number,
                        const char *accountUser, const char *accountHost);

    QStringList lines() const;
    void clear();
    // Records a line of the test's own among the events (any thread).
    void note(const QString &line) { add(line); }
    // Waits until `line` was recorded (after `from` earlier lines); bounded by timeoutMs.
    bool waitFor(const QString &line, int timeoutMs, int from = 0) const;
    // Waits until at least `count` lines were recorded.
    bool waitForCount(int count, int timeoutMs) const;
    // Waits for a line starting with `prefix` and returns it ("" when none came in time).
    QString waitForPrefix(const QString &prefix, int timeoutMs) const;
    // The call id of the offer made for `linkedId`, waiting for it; "" when none came.
    QString offeredCallId(const QString &linkedId, int timeoutMs) const;

private:
    void add(const QString &line);

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    QStringList lines_;
};

// Keeps the SIP messages the engine sends while it is installed (install before start).
class SipTrace {
public:
    SipTrace();
    ~SipTrace();
    // Sent requests whose method is `method`, oldest first.
    QStringList sent(const QString &method) const;
    // Every message sent, oldest first.
    QStringList allSent() const;
    // Received requests whose method is `method`, oldest first.
    QStringList received(const QString &method) const;
    // Sent (received) messages whose Call-ID header is `callId`, oldest first.
    QStringList sentInCall(const QString &callId) const;
    QStringList receivedInCall(const QString &callId) const;

    // Extra hook run on the SIP thread when a command is taken (before its body).
    std::function<void(unsigned type)> onCommandTaken;
    // The peer's silence that ends an active call, in place of 60 s (set before the start).
    void setRtpTimeoutMs(std::uint64_t ms) { hooks_.rtpTimeoutMs = ms; }

private:
    engine::testing::Hooks hooks_;
    mutable std::mutex lock_;
    QStringList sent_;
    QStringList received_;
};

// The value of header `name` in a SIP message ("" when absent).
QString sipHeader(const QString &message, const QString &name);

// Starts an engine with the test CA and these callbacks; fails the test on an error.
struct velmora_baresip *startEngine(EngineEvents *events);

// Stops the engine when the test's scope ends (declare it after the events it reports to).
class EngineGuard {
public:
    explicit EngineGuard(struct velmora_baresip *engine) : engine_(engine) {}
    ~EngineGuard() { velmora_baresip_stop(engine_); }
    EngineGuard(const EngineGuard &) = delete;
    EngineGuard &operator=(const EngineGuard &) = delete;
    struct velmora_baresip *get() const { return engine_; }

private:
    struct velmora_baresip *engine_;
};

}  // namespace velmora::test
