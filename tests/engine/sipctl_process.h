// The engine's small caller (velmora-sipctl, named by VELMORA_SIPCTL) as a child process: lines
// go to its standard input, its output lines are collected. Every wait is bounded.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace velmora::test {

class SipctlProcess {
public:
    // Starts it with `--ca ca`; false when it could not be started.
    bool start(const QString &ca);
    // Same, with further arguments after `--ca ca`.
    bool start(const QString &ca, const QStringList &arguments);
    // Same, in the environment `env`.
    bool start(const QString &ca, const QProcessEnvironment &env);
    // Starts another line-driven program the same way.
    bool start(const QString &program, const QStringList &args, const QProcessEnvironment &env);
    qint64 pid() const { return process_.processId(); }
    void send(const QByteArray &line);
    // Writes `bytes` as they are (no line end added) and waits until they are written.
    void sendRaw(const QByteArray &bytes);
    // Waits for `line` among the output lines from index `from` on.
    bool waitForLine(const QString &line, int timeoutMs = 5000, int from = 0);
    int indexOf(const QString &line, int from = 0);
    // The first output line from index `from` on matching `pattern`, waiting for it ("" when none
    // came).
    QString waitForMatch(const QRegularExpression &pattern, int timeoutMs = 5000, int from = 0);
    QStringList lines();
    QByteArray all();
    // What it wrote to its standard error so far.
    QByteArray errors() { return process_.readAllStandardError(); }
    // Exit code, or -1 when it did not end in time (then it is killed).
    int finish(int timeoutMs = 10000);
    void closeInput() { process_.closeWriteChannel(); }
    bool running() const { return process_.state() == QProcess::Running; }

private:
    void read();

    QProcess process_;
    QByteArray all_;
    QByteArray pending_;
    QStringList lines_;
};

}  // namespace velmora::test
