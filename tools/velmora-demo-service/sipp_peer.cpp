/*
 * Runs sipp as a child process and follows its log file by polling, emitting each complete line as
 * a signal. start() resets the log and the read offset, the timer then calls readLog(), and the
 * end of the process triggers one last read before finished is emitted.
 */
#include "sipp_peer.h"

#include <QFile>
#include <QProcess>

namespace velmora::demo {

SippPeer::SippPeer(QObject *parent) : QObject(parent)
{
    poll_.setInterval(100);
    connect(&poll_, &QTimer::timeout, this, &SippPeer::readLog);
}

SippPeer::~SippPeer() { stop(); }

bool SippPeer::start(const QString &scenario, const QStringList &args, const QString &dir)
{
    logFile_ = dir + "/logs.log";
    logRead_ = 0;
    // An old log would be reported again, since reading restarts at offset 0.
    QFile::remove(logFile_);
    QStringList full{"-sf", scenario};
    full << args << "-nostdin" << "-trace_logs" << "-log_file" << logFile_ << "-trace_err" << "-error_file"
         << dir + "/errors.log";
    if (!process_.start("sipp", full, QProcessEnvironment::systemEnvironment(), dir + "/output.log"))
        return false;
    connect(process_.process(), &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        // Picks up lines written since the last poll, so listeners have them all before finished.
        // A crash is reported as -1.
        poll_.stop();
        readLog();
        emit finished(status == QProcess::NormalExit ? code : -1);
    });
    poll_.start();
    return true;
}

void SippPeer::stop()
{
    poll_.stop();
    // A deliberate stop emits no finished signal.
    if (process_.process())
        process_.process()->disconnect(this);
    process_.stop(1000);
}

void SippPeer::readLog()
{
    QFile file(logFile_);
    if (!file.open(QIODevice::ReadOnly) || file.size() <= logRead_)
        return;
    file.seek(logRead_);
    const QByteArray text = file.readAll();
    // Reads up to the last newline and leaves a half-written line for later: for "A\nB\nC" it
    // emits A and B, moves the offset to 4 and reads C once its newline is there.
    const qsizetype end = text.lastIndexOf('\n');
    if (end < 0)
        return;
    logRead_ += end + 1;
    for (const QByteArray &line : text.left(end).split('\n')) {
        if (!line.trimmed().isEmpty())
            emit logged(QString::fromUtf8(line.trimmed()));
    }
}

}  // namespace velmora::demo
