/*
 * Runs sipp as a child process that logs into a temporary directory of the runner's own, then
 * gathers its exit code and output. start() fixes the deadline, wait() uses up what is left of it,
 * and the destructor stops the process.
 */
#include "support/sipp_runner.h"

#include "support/temp_env.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>

namespace velmora::test {

SippRunner::SippRunner() : dir_(makeTempDir("velmora-sipp")) {}

SippRunner::~SippRunner()
{
    kill();
}

QString SippRunner::scenarioPath(const QString &name)
{
    if (QFileInfo(name).isAbsolute())
        return name;
    return dataDir() + "/sipp/" + name;
}

bool SippRunner::start(const QString &scenario, const QStringList &args, int timeoutMs)
{
    QStringList full{"-sf", scenarioPath(scenario)};
    full << args;
    full << "-nostdin"
         << "-trace_msg" << "-message_file" << dir_ + "/messages.log"
         << "-trace_logs" << "-log_file" << dir_ + "/logs.log"
         << "-trace_err" << "-error_file" << dir_ + "/errors.log";
    deadlineMs_ = QDeadlineTimer(timeoutMs).deadline();
    return process_.start("sipp", full, QProcessEnvironment::systemEnvironment(), dir_ + "/output.log");
}

SippResult SippRunner::wait()
{
    SippResult result;
    QProcess *p = process_.process();
    if (!p)
        return result;
    // Both values are milliseconds on one clock: with a limit of 10000 and wait() called 3000
    // after start(), 7000 remain. Past the deadline the difference is negative, and
    // waitForFinished() takes -1 as no limit, hence the minimum of 1.
    qint64 left = deadlineMs_ - QDeadlineTimer::current().deadline();
    // The state is checked first because waitForFinished() returns false for a process that has
    // already ended, which would look like a timeout.
    if (p->state() != QProcess::NotRunning && !p->waitForFinished(static_cast<int>(std::max<qint64>(left, 1)))) {
        result.timedOut = true;
        process_.stop(500);
    }
    // After a timeout or a crash exitCode stays -1; timedOut tells the two apart.
    if (!result.timedOut && p->exitStatus() == QProcess::NormalExit)
        result.exitCode = p->exitCode();
    for (const char *name : {"output.log", "logs.log", "errors.log"}) {
        QFile f(dir_ + "/" + name);
        if (f.open(QIODevice::ReadOnly))
            result.output += QString::fromUtf8(f.readAll());
    }
    return result;
}

void SippRunner::kill()
{
    process_.stop(500);
}

QString SippRunner::messageLog() const
{
    QFile f(dir_ + "/messages.log");
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

SippResult SippRunner::run(const QString &scenario, const QStringList &args, int timeoutMs)
{
    SippRunner runner;
    if (!runner.start(scenario, args, timeoutMs))
        return {};
    return runner.wait();
}

}  // namespace velmora::test
