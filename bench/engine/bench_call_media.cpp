// bench_call_media [--seconds N] [--rounds N] [--only velmora|baresip]
//
// CPU time and peak memory of a softphone through one two-way G.711 call: velmora-sipctl
// beside the baresip command-line program, on the same call through the same fixture, in
// alternating order in one run. kamailio is the TLS registrar and proxy (the softphones
// register over TLS, velmora as alice, baresip as bob); a sipp UAC calls the softphone over
// UDP offering PCMA and telephone-event, holds the call N seconds with -rtp_echo (every RTP
// packet goes back to its sender, so the softphone sends and receives 50 packets a second)
// and hangs up. Audio goes through a private PulseAudio server with null devices (baresip
// through ALSA's pulse plugin). The softphone auto-answers.
//
// CPU = utime + stime of the whole softphone process from /proc/PID/stat, read right before
// the call and after it ended; peak RSS = the largest VmRSS sampled every 0.5 s during the
// call. The UDP datagram counters of /proc/net/snmp over the call are printed as a check.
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
#include <QRegularExpression>
#include <QTextStream>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace velmora::test;

namespace {

struct Figures {
    double cpuSeconds = -1;
    double peakRssMb = -1;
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

double rssMb(qint64 pid)
{
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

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

// Runs the call against the registered softphone `user` and measures `pid` meanwhile.
Figures measureCall(KamailioFixture &kamailio, const QString &user, qint64 pid, int seconds,
                    const std::function<void()> &whileRinging = {})
{
    Figures f;
    const quint16 sippPort = freeLoopbackPort();
    const quint16 mediaPort = freeLoopbackPort();
    SippRunner sipp;
    qint64 in0, out0;
    udpCounters(&in0, &out0);
    const double cpu0 = cpuSeconds(pid);
    const QStringList args{QString("127.0.0.1:%1").arg(kamailio.udpPort()), "-i", "127.0.0.1", "-p",
                           QString::number(sippPort), "-mi", "127.0.0.1", "-mp", QString::number(mediaPort),
                           "-rtp_echo", "-s", user, "-d", QString::number(seconds * 1000), "-m", "1"};
    if (!sipp.start(QString(VELMORA_BENCH_DIR) + "/uac_call_pcma.xml", args, (seconds + 30) * 1000)) {
        f.problem = "sipp did not start";
        return f;
    }
    double peak = 0;
    QElapsedTimer t;
    t.start();
    qint64 nextSample = 0;
    // the call's pause starts once answered; sample until it must be over, then wait for sipp
    while (t.elapsed() < qint64(seconds + 3) * 1000 && QDir(QString("/proc/%1").arg(pid)).exists()) {
        if (t.elapsed() >= nextSample) {
            peak = std::max(peak, rssMb(pid));
            nextSample += 500;
        }
        if (whileRinging)
            whileRinging();
        QThread::msleep(50);
    }
    const SippResult r = sipp.wait();
    const double cpu1 = cpuSeconds(pid);
    qint64 in1, out1;
    udpCounters(&in1, &out1);
    f.cpuSeconds = cpu1 - cpu0;
    f.peakRssMb = peak;
    f.udpIn = in1 - in0;
    f.udpOut = out1 - out0;
    f.ok = r.exitCode == 0 && cpu0 >= 0 && cpu1 >= 0;
    if (!f.ok)
        f.problem = "sipp: " + r.output.right(2000);
    return f;
}

Figures runVelmora(KamailioFixture &kamailio, PulseFixture &pulse, int seconds)
{
    Phone phone;
    Figures f;
    const QString sipctl = QString(VELMORA_SIPCTL);
    if (!phone.start(sipctl, {"--ca", TestPki::shared().caFile}, pulse.environment())) {
        f.problem = "velmora-sipctl did not start";
        return f;
    }
    if (!phone.waitFor(QRegularExpression("^ready$"), 5000).hasMatch()) {
        f.problem = "velmora-sipctl not ready:\n" + phone.transcript();
        return f;
    }
    phone.write(QString("configure 127.0.0.1 %1 tls velmora.test alice alice alice-secret Alice").arg(kamailio.tlsPort()));
    phone.write("register");
    phone.write("audio 1");
    phone.write("autoclaim on");
    if (!phone.waitFor(QRegularExpression("^reg registered"), 10000).hasMatch()) {
        f.problem = "not registered:\n" + phone.transcript();
        return f;
    }
    // answer every call that is offered and claimed
    auto answer = [&] {
        const auto m = phone.waitFor(QRegularExpression("^call (\\S+) incoming"), 0);
        if (m.hasMatch())
            phone.write("answer " + m.captured(1));
    };
    f = measureCall(kamailio, "alice", phone.pid(), seconds, answer);
    if (!phone.waitFor(QRegularExpression("^call \\S+ ended"), 5000).hasMatch() && f.ok) {
        f.ok = false;
        f.problem = "the call did not end:\n" + phone.transcript();
    }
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
    if (!phone.start("baresip", {"-f", dir}, pulse.environment())) {
        f.problem = "baresip did not start";
        return f;
    }
    if (!phone.waitFor(QRegularExpression("200 OK|registered successfully"), 10000).hasMatch()) {
        f.problem = "baresip not registered:\n" + phone.transcript();
        phone.stop();
        return f;
    }
    f = measureCall(kamailio, "bob", phone.pid(), seconds);
    phone.write("q");
    phone.waitFor(QRegularExpression("^never$"), 2000);
    phone.stop();
    return f;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 60, rounds = 1;
    QString only;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--seconds")
            seconds = args[i + 1].toInt();
        else if (args[i] == "--rounds")
            rounds = args[i + 1].toInt();
        else if (args[i] == "--only")
            only = args[i + 1];
    }
    if (seconds < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_call_media [--seconds N] [--rounds N] [--only velmora|baresip]\n");
        return 2;
    }

    PulseFixture pulse;
    KamailioFixture kamailio;
    QString error;
    if (!pulse.start(&error) || !kamailio.start(&error)) {
        std::fprintf(stderr, "fixture: %s\n", qPrintable(error));
        return 1;
    }

    std::vector<double> cpu[2], rss[2];
    const char *names[2] = {"velmora-sipctl", "baresip"};
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            const int which = (round + k) % 2;  // alternate who goes first
            if (!only.isEmpty() && only != (which == 0 ? "velmora" : "baresip"))
                continue;
            const Figures f = which == 0 ? runVelmora(kamailio, pulse, seconds) : runBaresip(kamailio, pulse, seconds);
            if (!f.ok) {
                std::fprintf(stderr, "%s: call failed: %s\n", names[which], qPrintable(f.problem));
                return 1;
            }
            cpu[which].push_back(f.cpuSeconds);
            rss[which].push_back(f.peakRssMb);
            std::printf("round %d %-15s cpu %6.2f s (%4.1f %% of a core)  peak rss %6.1f MB  udp in %lld out %lld\n",
                        round + 1, names[which], f.cpuSeconds, 100.0 * f.cpuSeconds / seconds, f.peakRssMb,
                        static_cast<long long>(f.udpIn), static_cast<long long>(f.udpOut));
            std::fflush(stdout);
        }
    }
    std::printf("\n%d s two-way PCMA call, medians of %d round(s):\n", seconds, rounds);
    for (int which = 0; which < 2; ++which) {
        if (cpu[which].empty())
            continue;
        std::printf("  %-15s cpu %6.2f s  peak rss %6.1f MB\n", names[which], median(cpu[which]), median(rss[which]));
    }
    return 0;
}
