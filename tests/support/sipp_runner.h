// sipp peers over UDP (behind kamailio), always bounded by a timeout.
#pragma once

#include "support/child_process.h"

#include <QString>
#include <QStringList>

namespace velmora::test {

struct SippResult {
    int exitCode = -1;      // 0: every call of the scenario succeeded
    bool timedOut = false;  // killed at its deadline
    QString output;         // sipp's own output and its logs
};

class SippRunner {
public:
    SippRunner();
    ~SippRunner();

    // Starts sipp with the scenario file (a name under the fixture data folder's sipp/ or a
    // path) and the extra arguments; -nostdin, -trace_msg, -trace_logs and -trace_err are added.
    bool start(const QString &scenario, const QStringList &args, int timeoutMs);
    // Waits for its end, killing it at the deadline given to start().
    SippResult wait();
    void kill();

    QString messageLog() const;  // the SIP messages sipp sent and received so far
    QString dir() const { return dir_; }

    // Runs to completion.
    static SippResult run(const QString &scenario, const QStringList &args, int timeoutMs);
    static QString scenarioPath(const QString &name);

private:
    QString dir_;
    qint64 deadlineMs_ = 0;
    ChildProcess process_;
};

}  // namespace velmora::test
