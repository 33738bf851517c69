// The rig of the call benches: velmora-sipctl or the baresip command-line program registered
// on one fixture (kamailio as TLS registrar and proxy, velmora as alice, baresip as bob, a
// private PulseAudio server with null devices, baresip through ALSA's pulse plugin), then
// called by a sipp UAC over UDP offering PCMA and telephone-event. The softphone auto-answers.
//
// One run of a program gives, as asked by its options:
//   start to REGISTER 200 - from just before the process is started to kamailio logging the
//                           registration (its xlog right after save("location")), seen through
//                           inotify on kamailio's log;
//   RSS registered        - VmRSS 1 s after that, no call;
//   idle wake-ups         - context switches of all the softphone's threads (voluntary and not,
//                           /proc/PID/task/*/status) over a registered idle spell, per second;
//   CPU call              - sipp echoes every RTP packet (-rtp_echo), the recorder on the null
//                           source "mic": utime + stime from /proc/PID/stat of the softphone
//                           and of the sound server over the call, UDP datagram counters;
//   delay call            - the RTP peer and the tones are the audio delay probe's
//                           (audio_delay_probe.h), the recorder on the tone sink's monitor;
//   peak RSS              - VmHWM after the calls.
#pragma once

#include "audio_delay_probe.h"
#include "support/child_process.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace velmora::test {
class KamailioFixture;
class PulseFixture;
}  // namespace velmora::test

namespace velmora::bench {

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
    QRegularExpressionMatch waitFor(const QRegularExpression &pattern, int timeoutMs);
    QString transcript() const { return lines_.join('\n'); }
    void stop() { process_.stop(3000); }
    bool running() const { return process_.isRunning(); }

private:
    velmora::test::ChildProcess process_;
    QByteArray buffer_;
    QStringList lines_;
    int seen_ = 0;
};


struct RunOptions {
    int seconds = 60;       // each call
    int idleSeconds = 0;    // 0: no idle spell
    bool cpuCall = true;
    bool delayCall = false;
    bool printMaps = false;  // resident memory of each mapped file, registered
    QString sipctl;          // the velmora-sipctl to run
    QString scenario;        // the echoing UAC scenario
    bool echo = true;        // the CPU call's peer echoes (else it streams silence)
};

struct Figures {
    double registerMs = -1;  // start to REGISTER 200
    double rssRegisteredMiB = -1;
    double idleWakeupsPerSecond = -1;
    double cpuSeconds = -1;  // the softphone over the CPU call
    double serverCpuSeconds = -1;
    double peakRssMiB = -1;
    qint64 udpIn = 0, udpOut = 0;
    DelayFigures delay;
    bool ok = false;
    QString problem;
};

enum class Program { Velmora, Baresip };

// Runs `program` once on the fixtures as `options` ask.
Figures runProgram(Program program, velmora::test::KamailioFixture &kamailio, velmora::test::PulseFixture &pulse,
                   const RunOptions &options);

// The UAC scenario turned into one where sipp streams A-law silence from a file of its own
// once the call is up, written under `dir`; "" when it cannot be written.
QString streamScenario(const QString &scenario, const QString &dir);

// One figure of every run, printed for both programs.
struct Series {
    const char *name;
    const char *unit;
    double goal;  // the ratio velmora / baresip aimed at; <= 0: none
    std::function<double(const Figures &)> of;
    int decimals;
};

// Prints each series: velmora's and baresip's median [min .. max] over the runs that
// succeeded, and the ratio velmora / baresip of the rounds where both did (the runs of a
// program are in round order, one per round).
void printSummary(const std::vector<Series> &series, const std::vector<Figures> &velmora,
                  const std::vector<Figures> &baresip);

// The machine's load average ("1 5 15").
QString loadAverage();

// Both programs' runs, in round order (velmora first, baresip second).
struct Rounds {
    std::vector<Figures> velmora;
    std::vector<Figures> baresip;
};

// One warm-up run of each program as `warm` asks (not counted), then `rounds` rounds of both,
// the order alternating; `only` ("velmora", "baresip" or "") skips the other program (its
// rounds hold a failed run). `printRun` shows each run that succeeded; failures are printed
// and left out, and the other rounds go on.
Rounds runRounds(velmora::test::KamailioFixture &kamailio, velmora::test::PulseFixture &pulse,
                 const RunOptions &options, const RunOptions &warm, int rounds, const QString &only,
                 const std::function<void(int round, const char *name, const Figures &)> &printRun);

}  // namespace velmora::bench
