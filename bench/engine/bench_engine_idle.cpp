// bench_engine_idle [--seconds N] [--rounds N] [--only velmora|baresip] [--sipctl PATH]
//
// Wake-ups of a registered softphone that does nothing: velmora-sipctl beside the baresip
// command-line program, in interleaved rounds (the order alternates) on one fixture: kamailio
// as the TLS registrar (velmora registers as alice, baresip as bob), a private PulseAudio
// server with null devices. Each run registers, lets the start settle for 2 s, then counts over
// N seconds (default 60) the context switches (voluntary and not) of every thread of the
// process, from /proc/PID/task/TID/status: a thread that sleeps and wakes once counts one.
// Prints wake-ups per second per run and per thread (by name, for naming their sources), and
// the median over the rounds; threads born or gone during the window are listed as such.
#include "call_rig.h"
#include "support/child_process.h"
#include "support/kamailio_fixture.h"
#include "support/pulse_fixture.h"
#include "support/temp_env.h"
#include "support/test_pki.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

using namespace velmora::test;
using velmora::bench::Phone;

namespace {

// The kernel's counters run from the thread's start, so a single snapshot says little;
// countWakeups uses the difference of two.
struct ThreadCount {
    QString name;
    qint64 switches = 0;
};

// Context switches of each thread of `pid`, by thread id.
std::map<QString, ThreadCount> threadSwitches(qint64 pid)
{
    // Keyed by thread id and not by name, because several threads of a process can share a name.
    std::map<QString, ThreadCount> out;
    const QDir tasks(QString("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(tid + "/status"));
        if (!f.open(QIODevice::ReadOnly))
            continue;  // gone meanwhile
        ThreadCount c;
        // Files in /proc report a size of 0, so the content is read whole; a loop that tests
        // atEnd() would stop at once. The two counters are added: 150 voluntary and 3 nonvoluntary
        // switches give 153.
        for (const QByteArray &line : f.readAll().split('\n')) {
            if (line.startsWith("Name:"))
                c.name = QString::fromUtf8(line.mid(5).trimmed());
            else if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                c.switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
        out[tid] = c;
    }
    return out;
}

// Result of one run of either program. ok starts false, so a run counts only when countWakeups has
// reached its end; otherwise problem holds the reason.
struct Run {
    static Run failed(const QString &problem)
    {
        Run r;
        r.problem = problem;
        return r;
    }
    bool ok = false;
    QString problem;
    double perSecond = 0;
    QStringList threads;  // "name: N/s", busiest first
};

// Counts the wake-ups of `pid` over `seconds`.
Run countWakeups(qint64 pid, int seconds)
{
    // The snapshots enclose the sleep, and the measured time is the divisor, since a sleep can
    // last longer than asked.
    Run run;
    const auto before = threadSwitches(pid);
    QElapsedTimer t;
    t.start();
    QThread::sleep(seconds);
    const auto after = threadSwitches(pid);
    const double elapsed = double(t.nsecsElapsed()) / 1e9;
    // A process that has ended has no task directory, which leaves the map empty.
    if (before.empty() || after.empty()) {
        run.problem = "the process is gone";
        return run;
    }
    std::vector<std::pair<double, QString>> rows;
    qint64 total = 0;
    for (const auto &[tid, c] : after) {
        const auto was = before.find(tid);
        // A thread missing from the first snapshot started in the window, so its whole count
        // belongs to it. A thread that went from 1000 to 1120 switches over 60 s adds 120 to the
        // total and shows as 2.000/s.
        const qint64 delta = c.switches - (was == before.end() ? 0 : was->second.switches);
        total += delta;
        rows.emplace_back(double(delta) / elapsed,
                          c.name + (was == before.end() ? " (born in the window)" : QString()));
    }
    // The final count of an ended thread cannot be read any more, so it adds nothing to the total.
    // The rate of -1 only marks the row: it sorts below the real rates and is printed without a
    // number.
    for (const auto &[tid, c] : before)
        if (!after.count(tid))
            rows.emplace_back(-1.0, c.name + " (gone in the window, not counted)");
    // Sorting through reverse iterators puts the highest rate first.
    std::sort(rows.rbegin(), rows.rend());
    for (const auto &[rate, name] : rows)
        run.threads << (rate < 0 ? name : QString("%1: %2/s").arg(name).arg(rate, 0, 'f', 3));
    run.perSecond = double(total) / elapsed;
    run.ok = true;
    return run;
}


// The path built in at compile time, which --sipctl replaces before the first run.
QString g_sipctl = QString(VELMORA_SIPCTL);

// Starts a new process for each run, so no state of the program carries over from one round to the
// next. The transcript goes into the error text to show how far the registration got.
Run runVelmora(KamailioFixture &kamailio, PulseFixture &pulse, int seconds)
{
    Phone phone;
    if (!phone.start(g_sipctl, {"--ca", TestPki::shared().caFile}, pulse.environment()))
        return Run::failed("velmora-sipctl did not start");
    phone.write(QString("configure 127.0.0.1 %1 tls velmora.test alice alice alice-secret Alice").arg(kamailio.tlsPort()));
    phone.write("register");
    if (!phone.waitFor(QRegularExpression("^reg registered"), 10000).hasMatch())
        return Run::failed("not registered:\n" + phone.transcript());
    QThread::sleep(2);
    Run run = countWakeups(phone.pid(), seconds);
    // Comes after the count, so the traffic of signing off is not in the figure. The answer is
    // awaited for at most 2 s and its absence does not fail the run.
    phone.write("unregister");
    phone.waitFor(QRegularExpression("^reg disconnected"), 2000);
    phone.write("quit");
    phone.stop();
    return run;
}

// Does the same as runVelmora for baresip, which takes its settings from files in a directory of
// its own instead of from typed commands. The settling time and the count must stay equal in both
// functions, or the figures no longer compare.
Run runBaresip(KamailioFixture &kamailio, PulseFixture &pulse, int seconds)
{
    const QString dir = makeTempDir("velmora-bench-idle-baresip");
    {
        // The inner block matters: at its end the streams flush and the files close, so baresip
        // finds complete files when it starts. Each stream is declared after its file and is
        // therefore destroyed first, while the file is still open.
        QFile config(dir + "/config");
        if (!config.open(QIODevice::WriteOnly))
            return Run::failed("cannot write baresip's configuration");
        QTextStream s(&config);
        s << "poll_method\tepoll\n"
          << "sip_listen\t127.0.0.1:" << freeLoopbackPort() << "\n"
          << "sip_cafile\t" << TestPki::shared().caFile << "\n"
          << "audio_player\talsa,pulse\naudio_source\talsa,pulse\naudio_alert\talsa,pulse\n"
          << "module_path\t/usr/lib/baresip/modules\n"
          << "module\tstdio.so\nmodule\tg711.so\nmodule\talsa.so\n"
          << "module_app\taccount.so\nmodule_app\tmenu.so\n"
          << "net_interface\t127.0.0.1\n";
        QFile accounts(dir + "/accounts");
        if (!accounts.open(QIODevice::WriteOnly))
            return Run::failed("cannot write baresip's accounts");
        QTextStream a(&accounts);
        // The outbound proxy sends bob's registration to the fixture's TLS port, so the domain
        // needs no DNS lookup. The registration interval of 600 s is ten times the default window
        // of 60 s.
        a << "<sip:bob@velmora.test;transport=tls>;auth_pass=bob-secret;outbound=\"sip:127.0.0.1:"
          << kamailio.tlsPort() << ";transport=tls\";regint=600;audio_codecs=pcma\n";
        // Left empty; failing to create it does not end the run, unlike the two files above.
        QFile contacts(dir + "/contacts");
        (void)contacts.open(QIODevice::WriteOnly);
    }
    Phone phone;
    if (!phone.start("baresip", {"-f", dir}, pulse.environment()))
        return Run::failed("baresip did not start");
    if (!phone.waitFor(QRegularExpression("200 OK"), 10000).hasMatch()) {
        phone.stop();
        return Run::failed("baresip not registered:\n" + phone.transcript());
    }
    QThread::sleep(2);
    Run run = countWakeups(phone.pid(), seconds);
    // Baresip's own quit key, sent before stop() as "quit" is for velmora-sipctl.
    phone.write("q");
    phone.stop();
    return run;
}

// Averages the two middle values when their number is even: 1, 2, 3 and 10 give 2.5. An empty list
// gives -1, which main avoids printing by skipping a program without runs.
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
    // Options are read in pairs, so a last option without a value is ignored and its default
    // stays.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--seconds")
            seconds = args[i + 1].toInt();
        else if (args[i] == "--rounds")
            rounds = args[i + 1].toInt();
        else if (args[i] == "--only")
            only = args[i + 1];
        else if (args[i] == "--sipctl")
            g_sipctl = args[i + 1];
    }
    // toInt() gives 0 for text that is not a number, so such a value for --seconds or --rounds
    // ends here too.
    if (seconds < 1 || rounds < 1 || (!only.isEmpty() && only != "velmora" && only != "baresip")) {
        std::fprintf(stderr, "usage: bench_engine_idle [--seconds N] [--rounds N] [--only velmora|baresip] [--sipctl PATH]\n");
        return 2;
    }
    // Both fixtures outlive the phones, which are local to the run functions, so each phone has
    // its registrar and sound server until it is gone.
    PulseFixture pulse;
    KamailioFixture kamailio;
    QString error;
    if (!pulse.start(&error) || !kamailio.start(&error)) {
        std::fprintf(stderr, "fixture: %s\n", qPrintable(error));
        return 1;
    }
    // Index 0 is velmora and 1 is baresip; names, rates and which all depend on this order.
    const char *names[2] = {"velmora-sipctl", "baresip"};
    std::vector<double> rates[2];
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            // Round 0 runs 0 then 1, round 1 runs 1 then 0, so a steady drift of the machine does
            // not burden the same program each time.
            const int which = (round + k) % 2;  // alternate who goes first
            if (!only.isEmpty() && only != (which == 0 ? "velmora" : "baresip"))
                continue;
            const Run r = which == 0 ? runVelmora(kamailio, pulse, seconds) : runBaresip(kamailio, pulse, seconds);
            // One failed run ends the whole benchmark without a median; the rounds printed so far
            // remain.
            if (!r.ok) {
                std::fprintf(stderr, "%s: run failed: %s\n", names[which], qPrintable(r.problem));
                return 1;
            }
            rates[which].push_back(r.perSecond);
            std::printf("round %d %-15s %.3f wake-ups/s over %d s\n", round + 1, names[which], r.perSecond, seconds);
            for (const QString &t : r.threads)
                std::printf("    %s\n", qPrintable(t));
            // Output to a pipe or file is buffered in blocks, and a run can last a minute or more;
            // flushing shows each result as it comes.
            std::fflush(stdout);
        }
    }
    std::printf("\nregistered and idle, wake-ups per second, median of %d round(s):", rounds);
    // With --only, the other program has no rates and is left out of the line.
    for (int which = 0; which < 2; ++which)
        if (!rates[which].empty())
            std::printf("  %s %.3f", names[which], median(rates[which]));
    std::printf("\n");
    return 0;
}
