// A helper process owned by a test, leading a process group of its own: dies with the test,
// stopped with SIGTERM then SIGKILL, the processes it started with it.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace velmora::test {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Starts `program`; output (stdout and stderr merged) goes to `logFile` when given,
    // else it is kept in memory (readOutput()).
    bool start(const QString &program, const QStringList &args,
               const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
               const QString &logFile = QString());

    // SIGTERM, then SIGKILL after `graceMs`; then SIGKILL to what is left of its process
    // group (a service's workers that outlived it).
    void stop(int graceMs = 3000);

    bool isRunning() const;
    qint64 pid() const;
    QProcess *process() { return process_.get(); }
    QByteArray readOutput();

private:
    std::unique_ptr<QProcess> process_;
    qint64 group_ = 0;  // the process group the program leads, while it may have members
};

// Polls `ready` every 10 ms until it holds or `timeoutMs` passes, keeping the event loop alive.
bool waitUntil(const std::function<bool()> &ready, int timeoutMs);

// How a helper process run to its end ended.
struct ProcessEnd {
    bool finished = false;  // ended within the time given
    bool crashed = false;   // ended by a signal
    int code = -1;          // exit code, or the signal that ended it
    QByteArray output;      // stdout and stderr merged
};

// Runs `program` to its end, at most `timeoutMs` (then it is stopped).
ProcessEnd runToEnd(const QString &program, const QStringList &args, int timeoutMs);

// Runs a short command to its end (at most `timeoutMs`); returns its exit code, or -1.
int runCommand(const QString &program, const QStringList &args, QByteArray *output = nullptr,
               int timeoutMs = 10000,
               const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
               const QByteArray &input = QByteArray());

// A port on 127.0.0.1 that was free for both TCP and UDP a moment ago.
quint16 freeLoopbackPort();

// True when something listens on 127.0.0.1:port (TCP) or is bound there (UDP).
bool tcpListening(quint16 port);
bool udpBound(quint16 port);

}  // namespace velmora::test
