/*
 * Starts one softphone at a time as a child process, waits for its registration to appear in
 * kamailio's log, places sipp calls to it and turns /proc readings and the audio probe's results
 * into one Figures per run. Control goes from runRounds through runProgram to a runner for each
 * program; both runners share measureRegistration and measureCalls, and each call passes through
 * runCall. The log watch has to exist before the softphone starts, because it ignores what was
 * logged earlier. A figure that was not taken stays at -1, and ok with problem tells whether the
 * run counts. printSummary relies on both result vectors having one entry per round, so failed and
 * skipped runs are stored too.
 */
#include "call_rig.h"

#include "support/child_process.h"
#include "support/kamailio_fixture.h"
#include "support/pulse_fixture.h"
#include "support/sipp_runner.h"
#include "support/temp_env.h"
#include "support/test_pki.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>
#include <QThread>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

using namespace velmora::test;

namespace velmora::bench {

namespace {


// User plus system time of the whole process since it started, or -1 when it cannot be read, for
// example because the process is gone. Callers subtract two readings, so they must check both for
// -1 first.
double cpuSeconds(qint64 pid)
{
    QFile f(QString("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // The command name may itself hold spaces or parentheses, so the split starts after the last
    // ')', not at the first space.
    const QString line = QString::fromLatin1(f.readAll());
    // fields after the command name, which is in parentheses
    const QStringList fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    // The list begins at the third field of the stat line (the state), so utime, field 14, is at
    // index 11 and stime at 12. With 100 ticks per second, 250 and 50 ticks give 3.0 s.
    const double ticks = fields[11].toDouble() + fields[12].toDouble();  // utime, stime
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// A "kB" field of /proc/PID/status (VmRSS, VmHWM) in MiB.
double statusMiB(qint64 pid, const char *field)
{
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        // The caller passes the name with its colon. "VmRSS:   20480 kB" is cut to "20480 kB", its
        // first word is taken, and 20480 / 1024 gives 20 MiB.
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}


// Watches kamailio's log from now on and tells when it logs the registration of `aor`.
class RegistrationWatch {
public:
    RegistrationWatch(const QString &logPath, const QString &aor) : path_(logPath), marker_("REGISTERED " + aor.toUtf8())
    {
        fd_ = inotify_init1(IN_CLOEXEC);
        if (fd_ >= 0)
            inotify_add_watch(fd_, QFile::encodeName(path_).constData(), IN_MODIFY);
        // All runs share one log, so reading starts at its present end; otherwise the registration
        // of an earlier round would match at once.
        offset_ = QFileInfo(path_).size();
    }
    ~RegistrationWatch()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    // Waits for the line; the time it was seen, or an invalid timer.
    bool wait(int timeoutMs, QElapsedTimer *seenAt)
    {
        QElapsedTimer t;
        t.start();
        // The log is read before the first wait, so a line written before this call is still
        // found. inotify only shortens the delay: poll returns after 50 ms anyway, and it ignores
        // a negative descriptor, so without inotify this turns into plain polling.
        while (t.elapsed() < timeoutMs) {
            if (found()) {
                *seenAt = QElapsedTimer();
                // The timer is started at the moment of the sighting; the caller gets the time of
                // the event from how long it has been running.
                seenAt->start();
                return true;
            }
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                // The events' content does not matter, but they must be read: left queued, they
                // would keep the descriptor readable and the loop would spin without waiting.
                char events[4096];
                (void)!read(fd_, events, sizeof events);
            }
        }
        return false;
    }

private:
    // Reads what was appended since the last look and searches it together with the unfinished
    // line kept from before.
    bool found()
    {
        QFile f(path_);
        if (!f.open(QIODevice::ReadOnly) || !f.seek(offset_))
            return false;
        buffer_ += f.readAll();
        const bool hit = buffer_.contains(marker_);
        offset_ = f.pos();
        // Complete lines have been searched and can go. The tail after the last newline stays, so
        // a marker split over two reads, "REGIST" and then "ERED sip:...", is still matched.
        const int nl = buffer_.lastIndexOf('\n');
        if (nl >= 0)
            buffer_.remove(0, nl + 1);
        return hit;
    }

    QString path_;
    QByteArray marker_;
    QByteArray buffer_;
    qint64 offset_ = 0;
    int fd_ = -1;
};

// Datagrams received and sent so far by all processes in this network namespace, not by the
// softphone alone: kamailio's and sipp's traffic counts too. Both are 0 when the file cannot be
// read.
void udpCounters(qint64 *in, qint64 *out)
{
    QFile f("/proc/net/snmp");
    *in = *out = 0;
    if (!f.open(QIODevice::ReadOnly))
        return;
    QStringList header;
    for (const QByteArray &raw : f.readAll().split('\n')) {
        const QString line = QString::fromLatin1(raw);
        if (!line.startsWith("Udp: "))
            continue;
        const QStringList cols = line.mid(5).split(' ');
        // The file has two "Udp: " lines, names first and values second. Columns are looked up by
        // name, so their order may differ between kernels; a missing name yields 0.
        if (header.isEmpty()) {
            header = cols;
            continue;
        }
        *in = cols.value(header.indexOf("InDatagrams")).toLongLong();
        *out = cols.value(header.indexOf("OutDatagrams")).toLongLong();
    }
}


// The resident KiB of each mapped file of the process (anonymous memory under ""), largest first.
void printMaps(const char *name, qint64 pid)
{
    QFile f(QString("/proc/%1/smaps").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return;
    std::map<QString, qint64> rss;
    QString current;
    for (const QByteArray &raw : f.readAll().split('\n')) {
        const QString line = QString::fromLatin1(raw);
        // A line such as "7f10-7f20 r-xp ..." opens a mapping, and the "Rss:" line below it
        // belongs to that mapping. The path is everything from the sixth field on, so spaces in it
        // survive; several mappings of one file add up under one key.
        if (QRegularExpression("^[0-9a-f]+-[0-9a-f]+ ").match(line).hasMatch())
            current = line.section(' ', 5).trimmed();
        else if (line.startsWith("Rss:"))
            rss[current] += line.mid(4).trimmed().section(' ', 0, 0).toLongLong();
    }
    std::vector<std::pair<qint64, QString>> sorted;
    for (const auto &[file, kib] : rss)
        sorted.emplace_back(kib, file);
    std::sort(sorted.rbegin(), sorted.rend());
    std::printf("  %s registered, %zu mappings; resident KiB by file:\n", name, sorted.size());
    for (std::size_t i = 0; i < sorted.size() && i < 16; ++i)
        std::printf("    %6lld %s\n", static_cast<long long>(sorted[i].first), qPrintable(sorted[i].second));
}

// Waits for the registration seen by `watch`, then takes the time and, 1 s later, the RSS.
bool measureRegistration(Figures &f, RegistrationWatch &watch, const QElapsedTimer &started, qint64 pid,
                         const char *name, bool maps)
{
    QElapsedTimer seen;
    if (!watch.wait(10000, &seen))
        return false;
    // Both timers are still running, so their difference is the time between their starts: 430 ms
    // on `started` and 5 ms on `seen` make 425 ms. The work done after the sighting cancels out.
    f.registerMs = double(started.nsecsElapsed() - seen.nsecsElapsed()) / 1e6;
    QThread::msleep(1000);
    f.rssRegisteredMiB = statusMiB(pid, "VmRSS:");
    if (maps)
        printMaps(name, pid);
    return true;
}

// Context switches of all the threads of `pid` so far.
qint64 contextSwitches(qint64 pid)
{
    qint64 total = 0;
    const QDir tasks(QString("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(tid) + "/status");
        // A thread may end between the listing and this open; it is passed over and the others
        // still count.
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : f.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    return total;
}

// Takes the difference of two totals, so it must run while no call is up. 1200 switches before and
// 1500 after 10 s give 30 per second. Without an idle spell the figure stays at -1.
void measureIdle(Figures &f, qint64 pid, int seconds)
{
    if (seconds <= 0)
        return;
    const qint64 before = contextSwitches(pid);
    QElapsedTimer t;
    t.start();
    QThread::msleep(static_cast<unsigned long>(seconds) * 1000);
    const qint64 after = contextSwitches(pid);
    // Divides by the measured time, since the sleep can last longer than asked.
    f.idleWakeupsPerSecond = double(after - before) / (double(t.nsecsElapsed()) / 1e9);
}

// The UAC scenario with the audio offered on 127.0.0.1:`port` (the probe's), written under a
// fresh folder; "" when it cannot be written.
QString probeScenario(const QString &scenario, quint16 port)
{
    QFile in(scenario);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    QString xml = QString::fromUtf8(in.readAll());
    // Without this exact text the port could not be replaced and the audio would miss the probe,
    // so the scenario is refused here.
    if (!xml.contains("m=audio [media_port] "))
        return {};
    // sipp would fill in its own media port for the keyword; a fixed number makes the softphone
    // send its RTP to the probe instead.
    xml.replace("m=audio [media_port] ", QString("m=audio %1 ").arg(port));
    QFile out(makeTempDir("velmora-bench-delay") + "/uac_call_probe.xml");
    if (!out.open(QIODevice::WriteOnly) || out.write(xml.toUtf8()) < 0)
        return {};
    return out.fileName();
}

// One call of `seconds` from sipp to `user` with `scenario`; `whileUp` runs every 50 ms
// meanwhile. The sipp result's problem, or "".
QString runCall(KamailioFixture &kamailio, const QString &user, qint64 pid, int seconds, const QString &scenario,
                bool echo, const std::function<void(qint64 elapsedMs)> &whileUp)
{
    // sipp's -d sets the length of the scenario's pause in milliseconds and -m 1 ends it after one
    // call. For 60 s that is 60000, with 90 s as the limit given to the runner and 63 s in the
    // loop below. The loop ends early when the softphone's /proc entry disappears.
    const quint16 sippPort = freeLoopbackPort();
    const quint16 mediaPort = freeLoopbackPort();
    SippRunner sipp;
    QStringList args{QString("127.0.0.1:%1").arg(kamailio.udpPort()), "-i", "127.0.0.1", "-p",
                     QString::number(sippPort), "-mi", "127.0.0.1", "-mp", QString::number(mediaPort),
                     "-s", user, "-d", QString::number(seconds * 1000), "-m", "1"};
    if (echo)
        args << "-rtp_echo";
    if (!sipp.start(scenario, args, (seconds + 30) * 1000))
        return "sipp did not start";
    QElapsedTimer t;
    t.start();
    // the call's pause starts once answered; wait until it must be over, then for sipp
    while (t.elapsed() < qint64(seconds + 3) * 1000 && QDir(QString("/proc/%1").arg(pid)).exists()) {
        if (whileUp)
            whileUp(t.elapsed());
        QThread::msleep(50);
    }
    const SippResult r = sipp.wait();
    // Only the last 2000 characters of the output are kept, to hold the problem text to a readable
    // length.
    return r.exitCode == 0 ? QString() : "sipp: " + r.output.right(2000);
}

// The CPU call: sipp echoes, the recorder on the null source.
void measureCpu(Figures &f, KamailioFixture &kamailio, PulseFixture &pulse, const QString &user, qint64 pid,
                const RunOptions &o, const std::function<void()> &whileRinging)
{
    // A delay call leaves the default source on the tone sink's monitor, so it is set again for
    // each CPU call, before the call is placed.
    pulse.pactl({"set-default-source", "mic"});
    QString scenario = o.scenario;
    if (!o.echo)
        scenario = streamScenario(o.scenario, makeTempDir("velmora-bench-stream"));
    qint64 in0, out0;
    // The readings enclose the whole of runCall, so the figures cover ringing, set-up and hang-up
    // as well as the talk time.
    udpCounters(&in0, &out0);
    const double cpu0 = cpuSeconds(pid);
    const double server0 = cpuSeconds(pulse.pid());
    f.problem = runCall(kamailio, user, pid, o.seconds, scenario, o.echo, [&](qint64) {
        if (whileRinging)
            whileRinging();
    });
    const double cpu1 = cpuSeconds(pid);
    const double server1 = cpuSeconds(pulse.pid());
    qint64 in1, out1;
    udpCounters(&in1, &out1);
    f.cpuSeconds = cpu1 - cpu0;
    f.serverCpuSeconds = server1 - server0;
    f.udpIn = in1 - in0;
    f.udpOut = out1 - out0;
    // Each reading is checked by itself, because a -1 inside a difference would no longer be
    // recognisable. A softphone that died during the call gives cpu1 = -1 and so a failed run.
    f.ok = f.problem.isEmpty() && cpu0 >= 0 && cpu1 >= 0 && server0 >= 0 && server1 >= 0;
    if (!f.ok && f.problem.isEmpty())
        f.problem = "no CPU figures";
}

// The delay call: the probe is the peer, the recorder on the tone sink's monitor.
void measureDelay(Figures &f, KamailioFixture &kamailio, PulseFixture &pulse, const QString &user, qint64 pid,
                  const RunOptions &o, const std::function<void()> &whileRinging)
{
    // Set first, so that each early return below counts as a failure.
    f.ok = false;
    pulse.pactl({"set-default-source", "tone.monitor"});
    AudioDelayProbe probe;
    QString error;
    // The probe has to be running before the scenario is written, since the scenario carries its
    // RTP port.
    if (!probe.start(pulse, &error)) {
        f.problem = error;
        return;
    }
    const QString scenario = probeScenario(o.scenario, probe.rtpPort());
    if (scenario.isEmpty()) {
        f.problem = "cannot write the probe's scenario";
        return;
    }
    bool sampled = false;
    // Echo is off because the probe is the audio peer here; sipp handles only the signalling.
    f.problem = runCall(kamailio, user, pid, o.seconds, scenario, false, [&](qint64 elapsedMs) {
        if (whileRinging)
            whileRinging();
        // Seconds times 500 is half the call in milliseconds: 30000 for a 60 s call. The flag
        // keeps it to one sample, though this runs about every 50 ms.
        if (!sampled && elapsedMs > qint64(o.seconds) * 500) {
            probe.sampleSinkLatency(pulse);
            sampled = true;
        }
    });
    f.delay = probe.finish();
    f.ok = f.problem.isEmpty();
    // A call can succeed for sipp and still give no delay in one direction. That is turned into a
    // failure, and the counts show at which stage the bursts were lost.
    if (f.ok && (f.delay.sendMs.empty() || f.delay.receiveMs.empty())) {
        f.ok = false;
        f.problem = QString("no delay paired (%1 packets in, %2 out; bursts: %3 into the recorder, %4 from the "
                            "softphone, %5 sent, %6 at the output)")
                        .arg(f.delay.packetsIn)
                        .arg(f.delay.packetsOut)
                        .arg(f.delay.toneBursts)
                        .arg(f.delay.phoneBursts)
                        .arg(f.delay.sentBursts)
                        .arg(f.delay.outputBursts);
    }
}

// The calls of `o` against the registered softphone; `afterCall` after each one.
void measureCalls(Figures &f, KamailioFixture &kamailio, PulseFixture &pulse, const QString &user, qint64 pid,
                  const RunOptions &o, const std::function<void()> &whileRinging,
                  const std::function<bool(Figures &)> &afterCall)
{
    // The idle spell comes before the first call, so that no call's after-effects add wake-ups.
    measureIdle(f, pid, o.idleSeconds);
    // With neither call asked for, the run still counts as a success.
    f.ok = true;
    if (o.cpuCall) {
        measureCpu(f, kamailio, pulse, user, pid, o, whileRinging);
        if (!f.ok || (afterCall && !afterCall(f)))
            return;
    }
    if (o.delayCall) {
        // Measured into a separate Figures, from which only the delay, ok and problem are copied,
        // so the CPU call's figures in `f` stay as they are.
        Figures d;
        measureDelay(d, kamailio, pulse, user, pid, o, whileRinging);
        f.delay = d.delay;
        f.ok = d.ok;
        f.problem = d.problem;
        if (!f.ok || (afterCall && !afterCall(f)))
            return;
    }
    // VmHWM is the highest resident size of the process's life, so one reading at the end covers
    // both calls. It needs the process still alive, and a failed call returns before it.
    f.peakRssMiB = statusMiB(pid, "VmHWM:");
}

Figures runVelmora(KamailioFixture &kamailio, PulseFixture &pulse, const RunOptions &o)
{
    Phone phone;
    Figures f;
    // Made before the process starts, so the registration cannot be logged ahead of the offset
    // where the watch begins.
    RegistrationWatch watch(kamailio.logPath(), "sip:alice@velmora.test");
    QElapsedTimer started;
    started.start();
    if (!phone.start(o.sipctl, {"--ca", TestPki::shared().caFile}, pulse.environment())) {
        f.problem = "velmora-sipctl did not start";
        return f;
    }
    // the commands wait in the pipe until the engine has started
    phone.write(QString("configure 127.0.0.1 %1 tls velmora.test alice alice alice-secret Alice").arg(kamailio.tlsPort()));
    phone.write("register");
    phone.write("audio 1");
    phone.write("autoclaim on");
    if (!measureRegistration(f, watch, started, phone.pid(), "velmora-sipctl", o.printMaps)) {
        // No output is expected to match this pattern; the wait is there for its side effect of
        // reading pending output for about 100 ms, so that the transcript below holds the latest
        // lines.
        phone.waitFor(QRegularExpression("^never$"), 100);
        f.problem = "not registered:\n" + phone.transcript();
        return f;
    }
    // answer every call that is offered and claimed
    auto answer = [&] {
        // Runs from runCall's loop throughout the call, so it must not block: a timeout of 0
        // checks the lines at hand and allows just a brief read. A matched line is consumed, so
        // one offer is answered once.
        const auto m = phone.waitFor(QRegularExpression("^call (\\S+) incoming"), 0);
        if (m.hasMatch())
            phone.write("answer " + m.captured(1));
    };
    // Waiting for the end keeps the next call from starting while this one is still up in the
    // softphone.
    auto ended = [&](Figures &figures) {
        if (phone.waitFor(QRegularExpression("^call \\S+ ended"), 5000).hasMatch())
            return true;
        figures.ok = false;
        figures.problem = "the call did not end:\n" + phone.transcript();
        return false;
    };
    measureCalls(f, kamailio, pulse, "alice", phone.pid(), o, answer, ended);
    // leave no contact behind, as baresip does when it quits
    phone.write("unregister");
    phone.waitFor(QRegularExpression("^reg disconnected"), 2000);
    phone.write("quit");
    // Here the same unmatched wait ends as soon as the process exits, or after 2 s; stop() then
    // deals with one that is still running.
    phone.waitFor(QRegularExpression("^never$"), 2000);
    phone.stop();
    return f;
}

Figures runBaresip(KamailioFixture &kamailio, PulseFixture &pulse, const RunOptions &o)
{
    Figures f;
    const QString dir = makeTempDir("velmora-bench-baresip");
    const quint16 listen = freeLoopbackPort();
    {
        // The block ends before baresip is started: each stream is destroyed ahead of its file, so
        // the text is flushed and the files are closed by the time they are read.
        QFile config(dir + "/config");
        config.open(QIODevice::WriteOnly);
        QTextStream s(&config);
        s << "poll_method\tepoll\n"
          << "sip_listen\t127.0.0.1:" << listen << "\n"
          << "sip_cafile\t" << TestPki::shared().caFile << "\n"
          << "call_local_timeout\t120\n"
          << "call_max_calls\t4\n"
          << "audio_player\talsa,pulse\n"
          << "audio_source\talsa,pulse\n"
          << "audio_alert\talsa,pulse\n"
          << "module_path\t/usr/lib/baresip/modules\n"
          << "module\tstdio.so\n"
          << "module\tg711.so\n"
          << "module\talsa.so\n"
          << "module_app\taccount.so\n"
          << "module_app\tmenu.so\n"
          << "net_interface\t127.0.0.1\n";
        QFile accounts(dir + "/accounts");
        accounts.open(QIODevice::WriteOnly);
        QTextStream a(&accounts);
        // answermode=auto makes baresip pick up by itself, so this runner needs no answer
        // callback. PCMA is the only codec allowed, matching the call's offer.
        a << "<sip:bob@velmora.test;transport=tls>;auth_pass=bob-secret;outbound=\"sip:127.0.0.1:"
          << kamailio.tlsPort() << ";transport=tls\";answermode=auto;regint=600;audio_codecs=pcma\n";
        QFile contacts(dir + "/contacts");
        contacts.open(QIODevice::WriteOnly);
    }
    Phone phone;
    RegistrationWatch watch(kamailio.logPath(), "sip:bob@velmora.test");
    QElapsedTimer started;
    started.start();
    if (!phone.start("baresip", {"-f", dir}, pulse.environment())) {
        f.problem = "baresip did not start";
        return f;
    }
    if (!measureRegistration(f, watch, started, phone.pid(), "baresip", o.printMaps)) {
        phone.waitFor(QRegularExpression("^never$"), 100);
        f.problem = "baresip not registered:\n" + phone.transcript();
        phone.stop();
        return f;
    }
    // Both callbacks are empty; the measuring functions test them before calling.
    measureCalls(f, kamailio, pulse, "bob", phone.pid(), o, {}, {});
    phone.write("q");
    phone.waitFor(QRegularExpression("^never$"), 2000);
    phone.stop();
    return f;
}

// The -1 values stand for "no run to show" and are printed as they are.
struct Spread {
    double median = -1, min = -1, max = -1;
};

// Takes a copy, so sorting leaves the caller's round order alone. An even count averages the two
// middle values: 1, 2, 4, 9 give a median of 3, from 1 to 9.
Spread spreadOf(std::vector<double> v)
{
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    const double median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    return {median, v.front(), v.back()};
}

// For example 2.5, 3.14 and 4 with one decimal become "3.1 [2.5 .. 4.0]".
QString spreadText(const std::vector<double> &v, int decimals)
{
    const Spread s = spreadOf(v);
    return QString("%1 [%2 .. %3]").arg(s.median, 0, 'f', decimals).arg(s.min, 0, 'f', decimals).arg(s.max, 0, 'f', decimals);
}

}  // namespace

// Lines already read are tried first, then new output is read until the time is up or the process
// has ended; both of these return a match without a result. A failed wait consumes nothing, so a
// later call with another pattern sees the same lines.
QRegularExpressionMatch Phone::waitFor(const QRegularExpression &pattern, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        for (int i = seen_; i < lines_.size(); ++i) {
            auto m = pattern.match(lines_[i]);
            if (m.hasMatch()) {
                // Lines skipped before the match are given up as well: later waits start after
                // this one. They remain in lines_ for the transcript.
                seen_ = i + 1;
                return m;
            }
        }
        if (t.elapsed() > timeoutMs || !process_.isRunning())
            return {};
        // Waits at most 50 ms at a time, so the timeout is overrun only slightly and the end of
        // the process is noticed soon.
        process_.process()->waitForReadyRead(50);
        buffer_ += process_.readOutput();
        int nl;
        // Only whole lines are decoded; a partial one stays as bytes until its newline arrives, so
        // no UTF-8 character is cut. Trimming also drops a carriage return, which would get in the
        // way of patterns ending in "$".
        while ((nl = buffer_.indexOf('\n')) >= 0) {
            lines_.append(QString::fromUtf8(buffer_.left(nl)).trimmed());
            buffer_.remove(0, nl + 1);
        }
    }
}


Figures runProgram(Program program, KamailioFixture &kamailio, PulseFixture &pulse, const RunOptions &options)
{
    return program == Program::Velmora ? runVelmora(kamailio, pulse, options) : runBaresip(kamailio, pulse, options);
}

QString streamScenario(const QString &scenario, const QString &dir)
{
    // The audio file holds 8000 A-law bytes, one second at 8 kHz. In the rtp_stream action -1
    // repeats it without end and 8 is the payload type of PCMA.
    QFile in(scenario);
    QFile audio(dir + "/silence.alaw");
    if (!in.open(QIODevice::ReadOnly) || !audio.open(QIODevice::WriteOnly) ||
        audio.write(QByteArray(8000, char(0xd5))) != 8000)
        return {};
    audio.close();
    QString xml = QString::fromUtf8(in.readAll());
    const QString stream = QString("  <nop><action><exec rtp_stream=\"%1,-1,8\"/></action></nop>\n  <pause/>")
                               .arg(audio.fileName());
    // The pause must appear with exactly this indentation, else there is nowhere to insert the
    // stream. The replacement repeats the pause, which still holds the call open while the audio
    // plays.
    if (!xml.contains("  <pause/>"))
        return {};
    xml.replace("  <pause/>", stream);
    QFile out(dir + "/uac_call_pcma_stream.xml");
    if (!out.open(QIODevice::WriteOnly) || out.write(xml.toUtf8()) < 0)
        return {};
    return out.fileName();
}

void printSummary(const std::vector<Series> &series, const std::vector<Figures> &velmora,
                  const std::vector<Figures> &baresip)
{
    for (const Series &s : series) {
        std::vector<double> values[2], ratios;
        for (const Figures &f : velmora)
            if (f.ok)
                values[0].push_back(s.of(f));
        for (const Figures &f : baresip)
            if (f.ok)
                values[1].push_back(s.of(f));
        // Entries with the same index come from the same round, so a failure of either program
        // drops only that round's ratio. The check for > 0 rules out division by zero and figures
        // left at -1.
        for (std::size_t i = 0; i < std::min(velmora.size(), baresip.size()); ++i)
            if (velmora[i].ok && baresip[i].ok && s.of(baresip[i]) > 0)
                ratios.push_back(s.of(velmora[i]) / s.of(baresip[i]));
        std::printf("  %-34s velmora %-28s baresip %-28s", s.name,
                    qPrintable(spreadText(values[0], s.decimals) + " " + s.unit),
                    qPrintable(spreadText(values[1], s.decimals) + " " + s.unit));
        // This is the median of the rounds' ratios, not the ratio of the medians: 1, 6, 8 against
        // 2, 2, 8 gives 0.5, 3, 1 and so 1.00, where the medians would give 3.
        if (!ratios.empty())
            std::printf(" ratio %s", qPrintable(spreadText(ratios, 2)));
        if (s.goal > 0)
            std::printf("  (goal <= %.1f)", s.goal);
        std::printf("\n");
    }
}

QString loadAverage()
{
    QFile f("/proc/loadavg");
    // Keeps the first three fields: "0.52 0.61 0.58 1/812 4711" becomes "0.52 0.61 0.58".
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(' ', 0, 2) : QString("?");
}

Rounds runRounds(KamailioFixture &kamailio, PulseFixture &pulse, const RunOptions &options, const RunOptions &warm,
                 int rounds, const QString &only,
                 const std::function<void(int round, const char *name, const Figures &)> &printRun)
{
    Rounds out;
    // The three arrays share one index, 0 for velmora and 1 for baresip; skipped() uses it as
    // well.
    std::vector<Figures> *runs[2] = {&out.velmora, &out.baresip};
    const char *names[2] = {"velmora-sipctl", "baresip"};
    const Program programs[2] = {Program::Velmora, Program::Baresip};
    auto skipped = [&](int which) { return !only.isEmpty() && only != (which == 0 ? "velmora" : "baresip"); };
    for (int which = 0; which < 2; ++which) {
        if (skipped(which))
            continue;
        // The result is used only to report a failure; it never enters `out`.
        const Figures f = runProgram(programs[which], kamailio, pulse, warm);
        if (!f.ok)
            std::printf("%s: warm-up failed (going on): %s\n", names[which], qPrintable(f.problem));
    }
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            // Round 0 runs velmora and then baresip, round 1 the reverse, so a slow drift of the
            // machine does not always favour the same program.
            const int which = (round + k) % 2;  // alternate who goes first
            if (skipped(which)) {
                // A default Figures has ok false, so it fills the round's place without being
                // counted.
                runs[which]->push_back(Figures());
                continue;
            }
            const Figures f = runProgram(programs[which], kamailio, pulse, options);
            // Stored before the check, so a failed run also keeps its place and the two vectors
            // stay aligned by round.
            runs[which]->push_back(f);
            if (!f.ok) {
                std::printf("round %d %-15s failed: %s\n", round + 1, names[which], qPrintable(f.problem));
                std::fflush(stdout);
                continue;
            }
            printRun(round + 1, names[which], f);
            std::fflush(stdout);
        }
    }
    return out;
}

}  // namespace velmora::bench
