#include "engine_events.h"

#include "support/test_pki.h"

#include <QTest>

namespace velmora::test {

namespace {

QString text(const char *s)
{
    return s && *s ? QString::fromUtf8(s) : QStringLiteral("-");
}

const char *const kCallWords[] = {"?", "incoming", "dialing", "ringing", "active", "held", "ended", "failed"};
const char *const kRegWords[] = {"?", "disconnected", "registering", "registered", "error"};

}  // namespace

void EngineEvents::onCall(void *context, const char *callId, int state, const char *cause)
{
    auto *self = static_cast<EngineEvents *>(context);
    const char *w = state >= 1 && state <= 7 ? kCallWords[state] : "?";
    self->add(QStringLiteral("call %1 %2 %3").arg(text(callId), QString::fromLatin1(w), text(cause)));
}

void EngineEvents::onRegistration(void *context, int state, const char *cause)
{
    auto *self = static_cast<EngineEvents *>(context);
    const char *w = state >= 1 && state <= 4 ? kRegWords[state] : "?";
    self->add(QStringLiteral("reg %1 %2").arg(QString::fromLatin1(w), text(cause)));
}

void EngineEvents::add(const QString &line)
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        lines_.append(line);
    }
    changed_.notify_all();
}

QStringList EngineEvents::lines() const
{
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
    hooks_.sipTrace = [this](bool sent, const std::string &message) {
        if (!sent)
            return;
        std::lock_guard<std::mutex> lock(lock_);
        sent_.append(QString::fromStdString(message));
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
        if (m.startsWith(method + ' '))
            requests.append(m);
    }
    return requests;
}

struct velmora_baresip *startEngine(EngineEvents *events)
{
    struct velmora_baresip *engine = nullptr;
    const QByteArray ca = TestPki::shared().caFile.toUtf8();
    const int err = velmora_baresip_start(&engine, ca.constData(), EngineEvents::onCall,
                                          EngineEvents::onRegistration, events);
    if (err)
        QTest::qFail(qPrintable(QStringLiteral("engine start failed: %1").arg(err)), __FILE__, __LINE__);
    return engine;
}

}  // namespace velmora::test
