// A sipp UAS that kamailio reaches for a dialled "77PPPPP" (PPPPP its UDP port), for one call.
#pragma once

#include "engine/call_rig.h"

#include "support/child_process.h"
#include "support/sipp_runner.h"

#include <memory>

namespace velmora::test {

// Starts it and waits until it listens; none when it did not. `timeoutMs` bounds its run.
inline std::unique_ptr<SippRunner> startOneCallUas(const QString &scenario, QString *number, int timeoutMs = 30000)
{
    const quint16 port = freeSippPort(1);
    auto runner = std::make_unique<SippRunner>();
    if (!runner->start(scenario,
                       {"-i", "127.0.0.1", "-p", QString::number(port), "-mi", "127.0.0.1", "-mp",
                        QString::number(freeSippPort(4)), "-m", "1"},
                       timeoutMs))
        return nullptr;
    if (!waitUntil([&] { return udpBound(port); }, 5000))
        return nullptr;
    *number = QStringLiteral("77%1").arg(port);
    return runner;
}

}  // namespace velmora::test
