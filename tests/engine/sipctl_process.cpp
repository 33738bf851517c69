/*
 * Runs a line-driven child process and gathers its standard output for lookups. The shorter
 * start() overloads fill in the program, and where needed the environment, and end in the one that
 * launches. Output is taken in when a lookup, a wait or finish() calls read(), which feeds both
 * the raw bytes and the list of complete lines. Lines are only ever appended, so an index found
 * earlier stays valid as a later `from`.
 */
#include "sipctl_process.h"

#include "support/child_process.h"

namespace velmora::test {

bool SipctlProcess::start(const QString &ca)
{
    return start(ca, QStringList());
}

bool SipctlProcess::start(const QString &ca, const QStringList &arguments)
{
    return start(qEnvironmentVariable("VELMORA_SIPCTL"), QStringList{"--ca", ca} + arguments,
                 QProcessEnvironment::systemEnvironment());
}

bool SipctlProcess::start(const QString &ca, const QProcessEnvironment &env)
{
    return start(qEnvironmentVariable("VELMORA_SIPCTL"), QStringList{"--ca", ca}, env);
}

bool SipctlProcess::start(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    process_.setProgram(program);
    process_.setArguments(args);
    process_.setProcessEnvironment(env);
    // Keeps standard error out of the collected lines; errors() reads it separately.
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start();
    return process_.waitForStarted(5000);
}

void SipctlProcess::send(const QByteArray &line)
{
    process_.write(line + "\n");
}

void SipctlProcess::sendRaw(const QByteArray &bytes)
{
    process_.write(bytes);
    process_.waitForBytesWritten(2000);
}

bool SipctlProcess::waitForLine(const QString &line, int timeoutMs, int from)
{
    return waitUntil([&] {
        read();
        // Lines collected before the call count too, so a caller expecting a repeated line must
        // pass a `from` beyond the earlier one.
        return lines_.indexOf(line, from) >= 0;
    }, timeoutMs);
}

int SipctlProcess::indexOf(const QString &line, int from)
{
    read();
    return lines_.indexOf(line, from);
}

QString SipctlProcess::waitForMatch(const QRegularExpression &pattern, int timeoutMs, int from)
{
    QString found;
    waitUntil([&] {
        read();
        for (int i = from; i < lines_.size(); ++i) {
            if (pattern.match(lines_[i]).hasMatch()) {
                found = lines_[i];
                return true;
            }
        }
        return false;
    }, timeoutMs);
    return found;
}

QStringList SipctlProcess::lines()
{
    read();
    return lines_;
}

QByteArray SipctlProcess::all()
{
    read();
    return all_;
}

int SipctlProcess::finish(int timeoutMs)
{
    if (!waitUntil([&] { return process_.state() == QProcess::NotRunning; }, timeoutMs)) {
        process_.kill();
        process_.waitForFinished(2000);
        return -1;
    }
    // Picks up what was written just before the exit, so lines() and all() include it.
    read();
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

void SipctlProcess::read()
{
    const QByteArray chunk = process_.readAllStandardOutput();
    all_ += chunk;
    pending_ += chunk;
    int nl;
    // A chunk may end mid-line: "ab\ncd" appends "ab" and keeps "cd" until its newline comes.
    // Decoding whole lines also keeps a split UTF-8 character intact.
    while ((nl = pending_.indexOf('\n')) >= 0) {
        lines_.append(QString::fromUtf8(pending_.left(nl)));
        pending_.remove(0, nl + 1);
    }
}

}  // namespace velmora::test
