// bench_call_media [--seconds N] [--rounds N] [--only velmora|baresip] [--maps on] [--sipctl PATH]
//                  [--peer echo|stream]
//
// velmora-sipctl beside the baresip command-line program, in interleaved pairs (the order
// alternates from round to round) on one fixture: kamailio is the TLS registrar and proxy
// (velmora registers as alice, baresip as bob); a sipp UAC calls the softphone over UDP offering
// PCMA and telephone-event, holds the call N seconds with -rtp_echo (every RTP packet goes back
// to its sender, so the softphone sends and receives 50 packets a second) and hangs up. Audio
// goes through a private PulseAudio server with null devices (baresip through ALSA's pulse
// plugin). The softphone auto-answers. Each run gives:
//   start to REGISTER 200 - from just before the process is started to kamailio logging the
//                           registration (its xlog right after save("location"), just before
//                           it sends the 200), seen through inotify on kamailio's log;
//   RSS registered        - VmRSS 1 s after that, no call;
//   phone CPU, server CPU - utime + stime from /proc/PID/stat of the softphone and of the
//                           PulseAudio server, read right before the call and after it ended;
//   peak RSS              - VmHWM of the softphone after the call.
// With --maps on, the resident memory of each mapped file of a registered softphone is printed.
// --sipctl runs another build of velmora-sipctl (an older one, to compare) in place of this one.
// With --peer stream the sipp UAC does not echo: it sends 20 ms PCMA packets of its own (sipp's
// rtp_stream, silence) on its own clock, as a real peer does; nothing reads the softphone's
// packets there (the UDP counters show them as not delivered).
// One warm-up run of each program comes first and is not counted. Memory is printed in MiB
// (/proc's "kB" are KiB; 1 MiB = 1024 KiB). The UDP datagram counters of /proc/net/snmp over
// the call are printed as a check, the load average as a note of the machine's load.
#include "support/child_process.h"
#include "support/kamailio_fixture.h"
#include "support/pulse_fixture.h"
#include "support/sipp_runner.h"
#include "support/temp_env.h"
#include "support/test_pki.h"

#include <QCoreApplication>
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

namespace {

struct Figures {
    double registerMs = -1;     // start to REGISTER 200
    double rssRegisteredMiB = -1;
    double cpuSeconds = -1;     // the softphone over the call
    double serverCpuSeconds = -1;
    double peakRssMiB = -1;
    qint64 udpIn = 0, udpOut = 0;
    bool ok = false;
    QString problem;
};

double cpuSeconds(qint64 pid)
{
    QFile f(QString("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QString line = QString::fromLatin1(f.readAll());
    // fields after the command name, which is in parentheses
    const QStringList fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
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
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

QString loadAverage()
{
    QFile f("/proc/loadavg");
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(' ', 0, 2) : QString("?");
}

// Watches kamailio's log from now on and tells when it logs the registration of `aor`.
class RegistrationWatch {
public:
    RegistrationWatch(const QString &logPath, const QString &aor) : path_(logPath), marker_("REGISTERED " + aor.toUtf8())
    {
        fd_ = inotify_init1(IN_CLOEXEC);
        if (fd_ >= 0)
            inotify_add_watch(fd_, QFile::encodeName(path_).constData(), IN_MODIFY);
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
        while (t.elapsed() < timeoutMs) {
            if (found()) {
                *seenAt = QElapsedTimer();
                seenAt->start();
                return true;
            }
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char events[4096];
                (void)!read(fd_, events, sizeof events);
            }
        }
        return false;
    }

private:
    bool found()
    {
        QFile f(path_);
        if (!f.open(QIODevice::ReadOnly) || !f.seek(offset_))
            return false;
        buffer_ += f.readAll();
        const bool hit = buffer_.contains(marker_);
        offset_ = f.pos();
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
        if (header.isEmpty()) {
            header = cols;
            continue;
        }
        *in = cols.value(header.indexOf("InDatagrams")).toLongLong();
        *out = cols.value(header.indexOf("OutDatagrams")).toLongLong();
    }
}

// A softphone process with its output read line by line.
class Phone {
public:
    bool start(const QString &program, const QStringList &args, const QProcessEnvironment &env)
    {
        return process_.start(program, args, env);
    }
    qint64 pid() const { return process_.pid(); }
    void write(const QString &line)
    {
        process_.process()->write((line + "\n").toUtf8());
        process_.process()->waitForBytesWritten(1000);
    }
    // Waits for a line matching `pattern` after the last line matched; returns its match.
    QRegularExpressionMatch waitFor(const QRegularExpression &pattern, int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            for (int i = seen_; i < lines_.size(); ++i) {
                auto m = pattern.match(lines_[i]);
                if (m.hasMatch()) {
                    seen_ = i + 1;
                    return m;
                }
            }
            if (t.elapsed() > timeoutMs || !process_.isRunning())
                return {};
            process_.process()->waitForReadyRead(50);
            buffer_ += process_.readOutput();
            int nl;
            while ((nl = buffer_.indexOf('\n')) >= 0) {
                lines_.append(QString::fromUtf8(buffer_.left(nl)).trimmed());
                buffer_.remove(0, nl + 1);
            }
        }
    }
    QString transcript() const { return lines_.join('\n'); }
    void stop() { process_.stop(3000); }
    bool running() const { return process_.isRunning(); }

private:
    ChildProcess process_;
    QByteArray buffer_;
    QStringList lines_;
    int seen_ = 0;
};

bool g_printMaps = false;
QString g_sipctl = QString(VELMORA_SIPCTL);
QString g_scenario = QString(VELMORA_BENCH_DIR) + "/uac_call_pcma.xml";
bool g_echo = true;

// The echoing UAC scenario turned into one where sipp streams A-law silence from a file of its
// own once the call is up, written under `dir`; "" when it cannot be written.
QString streamScenario(const QString &dir)
{
    QFile in(g_scenario);
    QFile audio(dir + "/silence.alaw");
    if (!in.open(QIODevice::ReadOnly) || !audio.open(QIODevice::WriteOnly) ||
        audio.write(QByteArray(8000, char(0xd5))) != 8000)
        return {};
    audio.close();
    QString xml = QString::fromUtf8(in.readAll());
    const QString stream = QString("  <nop><action><exec rtp_stream=\"%1,-1,8\"/></action></nop>\n  <pause/>")
                               .arg(audio.fileName());
    if (!xml.contains("  <pause/>"))
        return {};
    xml.replace("  <pause/>", stream);
    QFile out(dir + "/uac_call_pcma_stream.xml");
    if (!out.open(QIODevice::WriteOnly) || out.write(xml.toUtf8()) < 0)
        return {};
    return out.fileName();
}

// Runs the call against the registered softphone `user` and measures `pid` and the sound
// server meanwhile; fills the call's fields of `f`.
void measureCall(Figures &f, KamailioFixture &kamailio, qint64 serverPid, const QString &user, qint64 pid,
                 int seconds, const std::function<void()> &whileRinging = {})
{
    const quint16 sippPort = freeLoopbackPort();
    const quint16 mediaPort = freeLoopbackPort();
    SippRunner sipp;
    qint64 in0, out0;
    udpCounters(&in0, &out0);
    const double cpu0 = cpuSeconds(pid);
    const double server0 = cpuSeconds(serverPid);
    QStringList args{QString("127.0.0.1:%1").arg(kamailio.udpPort()), "-i", "127.0.0.1", "-p",
                     QString::number(sippPort), "-mi", "127.0.0.1", "-mp", QString::number(mediaPort),
                     "-s", user, "-d", QString::number(seconds * 1000), "-m", "1"};
    if (g_echo)
        args << "-rtp_echo";
    if (!sipp.start(g_scenario, args, (seconds + 30) * 1000)) {
        f.problem = "sipp did not start";
        return;
    }
    QElapsedTimer t;
    t.start();
    // the call's pause starts once answered; wait until it must be over, then for sipp
    while (t.elapsed() < qint64(seconds + 3) * 1000 && QDir(QString("/proc/%1").arg(pid)).exists()) {
        if (whileRinging)
            whileRinging();
        QThread::msleep(50);
    }
    const SippResult r = sipp.wait();
    const double cpu1 = cpuSeconds(pid);
    const double server1 = cpuSeconds(serverPid);
    qint64 in1, out1;
    udpCounters(&in1, &out1);
    f.cpuSeconds = cpu1 - cpu0;
    f.serverCpuSeconds = server1 - server0;
    f.peakRssMiB = statusMiB(pid, "VmHWM:");
    f.udpIn = in1 - in0;
    f.udpOut = out1 - out0;
    f.ok = r.exitCode == 0 && cpu0 >= 0 && cpu1 >= 0 && server0 >= 0 && server1 >= 0;
    if (!f.ok)
        f.problem = "sipp: " + r.output.right(2000);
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
                         const char *name)
{
    QElapsedTimer seen;
    if (!watch.wait(10000, &seen))
        return false;
    f.registerMs = double(started.nsecsElapsed() - seen.nsecsElapsed()) / 1e6;
    QThread::msleep(1000);
    f.rssRegisteredMiB = statusMiB(pid, "VmRSS:");
    if (g_printMaps)
        printMaps(name, pid);
    return true;
}

Figures runVelmora(KamailioFixture &kamailio, PulseFixture &pulse, int seconds)
{
    Phone phone;
    Figures f;
    RegistrationWatch watch(kamailio.logPath(), "sip:alice@velmora.test");
    QElapsedTimer started;
    started.start();
    if (!phone.start(g_sipctl, {"--ca", TestPki::shared().caFile}, pulse.environment())) {
        f.problem = "velmora-sipctl did not start";
        return f;
    }
    // the commands wait in the pipe until the engine has started
    phone.write(QString("configure 127.0.0.1 %1 tls velmora.test alice alice alice-secret Alice").arg(kamailio.tlsPort()));
    phone.write("register");
    phone.write("audio 1");
    phone.write("autoclaim on");
    if (!measureRegistration(f, watch, started, phone.pid(), "velmora-sipctl")) {
        phone.waitFor(QRegularExpression("^never$"), 100);
        f.problem = "not registered:\n" + phone.transcript();
        return f;
    }
    // answer every call that is offered and claimed
    auto answer = [&] {
        const auto m = phone.waitFor(QRegularExpression("^call (\\S+) incoming"), 0);
        if (m.hasMatch())
            phone.write("answer " + m.captured(1));
    };
    measureCall(f, kamailio, pulse.pid(), "alice", phone.pid(), seconds, answer);
    if (!phone.waitFor(QRegularExpression("^call \\S+ ended"), 5000).hasMatch() && f.ok) {
        f.ok = false;
        f.problem = "the call did not end:\n" + phone.transcript();
    }
    // leave no contact behind, as baresip does when it quits
    phone.write("unregister");
    phone.waitFor(QRegularExpression("^reg disconnected"), 2000);
    phone.write("quit");
    phone.waitFor(QRegularExpression("^never$"), 2000);
    phone.stop();
    return f;
}

Figures runBaresip(KamailioFixture &kamailio, PulseFixture &pulse, int seconds)
{
    Figures f;
    const QString dir = makeTempDir("velmora-bench-baresip");
    const quint16 listen = freeLoopbackPort();
    {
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
    if (!measureRegistration(f, watch, started, phone.pid(), "baresip")) {
        phone.waitFor(QRegularExpression("^never$"), 100);
        f.problem = "baresip not registered:\n" + phone.transcript();
        phone.stop();
        return f;
    }
    measureCall(f, kamailio, pulse.pid(), "bob", phone.pid(), seconds);
    phone.write("q");
    phone.waitFor(QRegularExpression("^never$"), 2000);
    phone.stop();
    return f;
}

struct Spread {
    double median = -1, min = -1, max = -1;
};

Spread spreadOf(std::vector<double> v)
{
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    const double median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    return {median, v.front(), v.back()};
}

QString spreadText(const std::vector<double> &v, int decimals)
{
    const Spread s = spreadOf(v);
    return QString("%1 [%2 .. %3]").arg(s.median, 0, 'f', decimals).arg(s.min, 0, 'f', decimals).arg(s.max, 0, 'f', decimals);
}

// One figure of every run: (velmora, baresip).
struct Series {
    const char *name;
    const char *unit;
    double goal;  // the ratio velmora / baresip aimed at
    std::function<double(const Figures &)> of;
    int decimals;
};

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 60, rounds = 1;
    QString only, peer = "echo";
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--seconds")
            seconds = args[i + 1].toInt();
        else if (args[i] == "--rounds")
            rounds = args[i + 1].toInt();
        else if (args[i] == "--only")
            only = args[i + 1];
        else if (args[i] == "--maps")
            g_printMaps = args[i + 1] == "on";
        else if (args[i] == "--sipctl")
            g_sipctl = args[i + 1];
        else if (args[i] == "--peer")
            peer = args[i + 1];
    }
    g_echo = peer == "echo";
    if (seconds < 1 || rounds < 1 || (peer != "echo" && peer != "stream")) {
        std::fprintf(stderr, "usage: bench_call_media [--seconds N] [--rounds N] [--only velmora|baresip] [--maps on] "
                             "[--sipctl PATH] [--peer echo|stream]\n");
        return 2;
    }

    if (!g_echo) {
        g_scenario = streamScenario(makeTempDir("velmora-bench-stream"));
        if (g_scenario.isEmpty()) {
            std::fprintf(stderr, "cannot write the streaming scenario\n");
            return 1;
        }
    }
    PulseFixture pulse;
    KamailioFixture kamailio;
    QString error;
    if (!pulse.start(&error) || !kamailio.start(&error)) {
        std::fprintf(stderr, "fixture: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("load average at start: %s (%ld CPUs)\n", qPrintable(loadAverage()), sysconf(_SC_NPROCESSORS_ONLN));

    std::vector<Figures> runs[2];
    const char *names[2] = {"velmora-sipctl", "baresip"};
    // Warm-up, not counted: the first registration after kamailio started, and the first run of
    // each program, are several times slower than the rest.
    for (int which = 0; which < 2; ++which) {
        if (!only.isEmpty() && only != (which == 0 ? "velmora" : "baresip"))
            continue;
        const Figures f = which == 0 ? runVelmora(kamailio, pulse, 1) : runBaresip(kamailio, pulse, 1);
        if (!f.ok) {
            std::fprintf(stderr, "%s: warm-up failed: %s\n", names[which], qPrintable(f.problem));
            return 1;
        }
    }
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            const int which = (round + k) % 2;  // alternate who goes first
            if (!only.isEmpty() && only != (which == 0 ? "velmora" : "baresip"))
                continue;
            const Figures f = which == 0 ? runVelmora(kamailio, pulse, seconds) : runBaresip(kamailio, pulse, seconds);
            if (!f.ok) {
                std::fprintf(stderr, "%s: run failed: %s\n", names[which], qPrintable(f.problem));
                return 1;
            }
            runs[which].push_back(f);
            std::printf("round %d %-15s register %6.1f ms  rss registered %5.1f MiB  cpu %5.2f s  server cpu %5.2f s  "
                        "peak rss %5.1f MiB  udp in %lld out %lld  load %s\n",
                        round + 1, names[which], f.registerMs, f.rssRegisteredMiB, f.cpuSeconds, f.serverCpuSeconds,
                        f.peakRssMiB, static_cast<long long>(f.udpIn), static_cast<long long>(f.udpOut),
                        qPrintable(loadAverage()));
            std::fflush(stdout);
        }
    }

    const std::vector<Series> series{
        {"start to REGISTER 200", "ms", 1.0, [](const Figures &f) { return f.registerMs; }, 1},
        {"phone CPU in the call", "s", 0.5, [](const Figures &f) { return f.cpuSeconds; }, 2},
        {"sound-server CPU in the call", "s", -1, [](const Figures &f) { return f.serverCpuSeconds; }, 2},
        {"phone + sound-server CPU", "s", 0.8, [](const Figures &f) { return f.cpuSeconds + f.serverCpuSeconds; }, 2},
        {"peak RSS (VmHWM)", "MiB", 1.0, [](const Figures &f) { return f.peakRssMiB; }, 1},
        {"RSS registered, no call", "MiB", 1.0, [](const Figures &f) { return f.rssRegisteredMiB; }, 1},
    };
    std::printf("\n%d s two-way PCMA call (%s), %d round(s); median [min .. max]; ratio = velmora / baresip of the "
                "same round\n",
                seconds, g_echo ? "the peer echoes each packet" : "the peer streams on its own clock", rounds);
    for (const Series &s : series) {
        std::vector<double> values[2], ratios;
        for (int which = 0; which < 2; ++which)
            for (const Figures &f : runs[which])
                values[which].push_back(s.of(f));
        for (std::size_t i = 0; i < std::min(values[0].size(), values[1].size()); ++i)
            if (values[1][i] > 0)
                ratios.push_back(values[0][i] / values[1][i]);
        std::printf("  %-30s velmora %-26s baresip %-26s", s.name,
                    qPrintable(spreadText(values[0], s.decimals) + " " + s.unit),
                    qPrintable(spreadText(values[1], s.decimals) + " " + s.unit));
        if (!ratios.empty())
            std::printf(" ratio %s", qPrintable(spreadText(ratios, 2)));
        if (s.goal > 0)
            std::printf("  (goal <= %.1f)", s.goal);
        std::printf("\n");
    }
    std::printf("load average at end: %s\n", qPrintable(loadAverage()));
    return 0;
}
