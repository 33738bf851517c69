/*
 * Turns engine callbacks into text lines that a test can wait for, and keeps the SIP messages that
 * pass through the engine's test hooks. Callbacks add lines under a mutex and wake the waiting
 * test thread, whose condition searches what has been recorded so far, so a line that came before
 * the wait counts too. SipTrace collects sent and received messages in the same guarded way and
 * picks them by method or by Call-ID. An engine reports into an EngineEvents passed as its
 * context, so that object must outlive it.
 */
#include "engine_events.h"

#include "support/test_pki.h"

#include <QTest>

namespace velmora::test {

namespace {

// Null and empty both become "-", so a recorded line keeps the same number of words. offeredCallId
// relies on this when it picks words by position.
QString text(const char *s)
{
    return s && *s ? QString::fromUtf8(s) : QStringLiteral("-");
}

// Indexed by the state number; entry 0 is a filler because the states start at 1. The range checks
// in onCall and onRegistration must change together with these tables.
const char *const kCallWords[] = {"?", "incoming", "dialing", "ringing", "active", "held", "ended", "failed"};
const char *const kRegWords[] = {"?", "disconnected", "registering", "registered", "error"};

}  // namespace

void EngineEvents::onCall(void *context, const char *callId, int state, const char *cause)
{
    auto *self = static_cast<EngineEvents *>(context);
    const char *w = state >= 1 && state <= 7 ? kCallWords[state] : "?";
    // One arg() call with several values replaces the markers in a single pass, so a "%2" inside a
    // call id is left as it is. State 6 with cause "normal-clearing" gives "call ID ended
    // normal-clearing".
    self->add(QStringLiteral("call %1 %2 %3").arg(text(callId), QString::fromLatin1(w), text(cause)));
}

void EngineEvents::onRegistration(void *context, int state, const char *cause)
{
    auto *self = static_cast<EngineEvents *>(context);
    const char *w = state >= 1 && state <= 4 ? kRegWords[state] : "?";
    self->add(QStringLiteral("reg %1 %2").arg(QString::fromLatin1(w), text(cause)));
}

void EngineEvents::onOffer(void *context, const char *callId, const char *linkedId, const char *number,
                           const char *accountUser, const char *accountHost)
{
    auto *self = static_cast<EngineEvents *>(context);
    self->add(QStringLiteral("offer %1 %2 %3 %4 %5")
                  .arg(text(callId), text(linkedId), text(number), text(accountUser), text(accountHost)));
}

QString EngineEvents::waitForPrefix(const QString &prefix, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(lock_);
    QString found;
    // The condition is tested before the first wait and after each wake-up, with the lock held.
    // The oldest matching line wins; on a timeout found is still empty.
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const QString &l : lines_) {
            if (l.startsWith(prefix)) {
                found = l;
                return true;
            }
        }
        return false;
    });
    return found;
}

QString EngineEvents::offeredCallId(const QString &linkedId, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(lock_);
    QString found;
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const QString &l : lines_) {
            const QStringList w = l.split(' ');
            // An offer line has six words: "offer", call id, linked id, number, user and host. One
            // whose fields contain a blank splits into more words and is passed over.
            if (w.size() == 6 && w[0] == "offer" && w[2] == linkedId) {
                found = w[1];
                return true;
            }
        }
        return false;
    });
    return found;
}

void EngineEvents::add(const QString &line)
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        lines_.append(line);
    }
    // Notified after the lock is released, so a woken thread can take it at once. All waiters are
    // woken because they may wait for different lines.
    changed_.notify_all();
}

QStringList EngineEvents::lines() const
{
    // Returns a copy, which stays as it is while the SIP thread adds more lines.
    std::lock_guard<std::mutex> lock(lock_);
    return lines_;
}

void EngineEvents::clear()
{
    std::lock_guard<std::mutex> lock(lock_);
    lines_.clear();
}

bool EngineEvents::waitFor(const QString &line, int timeoutMs, int from) const
{
    std::unique_lock<std::mutex> lock(lock_);
    // The whole line must match. Passing the line count taken before an action as `from` skips
    // equal lines from earlier; clear() makes such a count useless.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return lines_.indexOf(line, from) >= 0; });
}

bool EngineEvents::waitForCount(int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return lines_.size() >= count; });
}

SipTrace::SipTrace()
{
    // The hooks capture this and the engine gets a pointer to hooks_, so the trace must stay in
    // place while they are installed. They are filled in before setHooks makes them visible.
    hooks_.sipTrace = [this](bool sent, const std::string &message) {
        std::lock_guard<std::mutex> lock(lock_);
        (sent ? sent_ : received_).append(QString::fromStdString(message));
    };
    hooks_.commandTaken = [this](unsigned type) {
        // Runs without lock_, so a callback may query this trace. For the same reason, set
        // onCommandTaken before the engine can take commands.
        if (onCommandTaken)
            onCommandTaken(type);
    };
    engine::testing::setHooks(&hooks_);
}

SipTrace::~SipTrace()
{
    engine::testing::setHooks(nullptr);
}

QStringList SipTrace::sent(const QString &method) const
{
    std::lock_guard<std::mutex> lock(lock_);
    QStringList requests;
    for (const QString &m : sent_) {
        // A request starts with its method and a blank, while a response starts with "SIP/2.0".
        // The blank also keeps a longer method name from matching.
        if (m.startsWith(method + ' '))
            requests.append(m);
    }
    return requests;
}

QStringList SipTrace::allSent() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return sent_;
}

QStringList SipTrace::received(const QString &method) const
{
    std::lock_guard<std::mutex> lock(lock_);
    QStringList requests;
    for (const QString &m : received_) {
        if (m.startsWith(method + ' '))
            requests.append(m);
    }
    return requests;
}

namespace {

// Takes requests and responses alike. The callers hold lock_ while they pass their list, so this
// must not lock it again: std::mutex is not recursive.
QStringList inCall(const QStringList &all, const QString &callId)
{
    QStringList messages;
    for (const QString &m : all) {
        if (sipHeader(m, QStringLiteral("Call-ID")) == callId)
            messages.append(m);
    }
    return messages;
}

}  // namespace

QStringList SipTrace::sentInCall(const QString &callId) const
{
    std::lock_guard<std::mutex> lock(lock_);
    return inCall(sent_, callId);
}

QStringList SipTrace::receivedInCall(const QString &callId) const
{
    std::lock_guard<std::mutex> lock(lock_);
    return inCall(received_, callId);
}

QString sipHeader(const QString &message, const QString &name)
{
    // Cuts the body off at the empty line, so that SDP lines are not taken for headers.
    const int end = message.indexOf(QStringLiteral("\r\n\r\n"));
    const QStringList lines = message.left(end < 0 ? message.size() : end).split(QStringLiteral("\r\n"));
    // Starts at 1 to skip the request or status line. The first header with the name wins, and
    // only the first colon splits, so a value may contain colons itself.
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0 && lines[i].left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return lines[i].mid(colon + 1).trimmed();
    }
    return QString();
}

struct velmora_baresip *startEngine(EngineEvents *events)
{
    struct velmora_baresip *engine = nullptr;
    // Kept in a variable because constData() points into it during the start call.
    const QByteArray ca = TestPki::shared().caFile.toUtf8();
    const int err = velmora_baresip_start(&engine, ca.constData(), EngineEvents::onCall,
                                          EngineEvents::onRegistration, events);
    if (err)
        QTest::qFail(qPrintable(QStringLiteral("engine start failed: %1").arg(err)), __FILE__, __LINE__);
    return engine;
}

}  // namespace velmora::test
