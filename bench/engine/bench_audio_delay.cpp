// bench_audio_delay [--seconds N] [--rounds N] [--only velmora|baresip] [--sipctl PATH]
//
// What velmora-sipctl and baresip add to the audio path, both ways, in interleaved pairs on
// the rig of call_rig.h: each run registers and takes one call of --seconds (60) with the
// audio delay probe (audio_delay_probe.h) as the RTP peer. Printed per run and over the
// rounds: recorder to network (a sample handed to the softphone's recorder to its RTP packet
// arriving at the probe) and network to output (a packet sent by the probe to its samples
// played by the default sink), median and p95 over the call. One warm-up run of each program
// comes first and is not counted.
#include "audio_delay_probe.h"
#include "call_rig.h"
#include "support/kamailio_fixture.h"
#include "support/pulse_fixture.h"

#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>
#include <vector>

using namespace velmora::bench;
using namespace velmora::test;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    RunOptions o;
    o.sipctl = QString(VELMORA_SIPCTL);
    o.scenario = QString(VELMORA_BENCH_DIR) + "/uac_call_pcma.xml";
    o.cpuCall = false;
    o.delayCall = true;
    int rounds = 1;
    QString only;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--seconds")
            o.seconds = args[i + 1].toInt();
        else if (args[i] == "--rounds")
            rounds = args[i + 1].toInt();
        else if (args[i] == "--only")
            only = args[i + 1];
        else if (args[i] == "--sipctl")
            o.sipctl = args[i + 1];
    }
    if (o.seconds < 2 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_audio_delay [--seconds N] [--rounds N] [--only velmora|baresip] "
                             "[--sipctl PATH]\n");
        return 2;
    }

    PulseFixture pulse;
    KamailioFixture kamailio;
    QString error;
    if (!pulse.start(&error) || !kamailio.start(&error) || !AudioDelayProbe::prepare(pulse, &error)) {
        std::fprintf(stderr, "fixture: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("load average at start: %s (%ld CPUs)\n", qPrintable(loadAverage()), sysconf(_SC_NPROCESSORS_ONLN));

    RunOptions warm = o;
    warm.seconds = 6;
    const Rounds done = runRounds(kamailio, pulse, o, warm, rounds, only, [&](int round, const char *name, const Figures &f) {
        std::printf("round %d %-15s recorder to network %5.1f ms median %5.1f p95 (%zu)  network to output "
                    "%5.1f ms median %5.1f p95 (%zu, sink latency %.1f ms)  packets in %llu out %llu  load %s\n",
                    round, name, percentile(f.delay.sendMs, 0.5), percentile(f.delay.sendMs, 0.95),
                    f.delay.sendMs.size(), percentile(f.delay.receiveMs, 0.5),
                    percentile(f.delay.receiveMs, 0.95), f.delay.receiveMs.size(), f.delay.sinkLatencyMs,
                    static_cast<unsigned long long>(f.delay.packetsIn),
                    static_cast<unsigned long long>(f.delay.packetsOut), qPrintable(loadAverage()));
    });
    const std::vector<Series> series{
        {"recorder to network, median", "ms", 1.0, [](const Figures &f) { return percentile(f.delay.sendMs, 0.5); }, 1},
        {"recorder to network, p95", "ms", 1.0, [](const Figures &f) { return percentile(f.delay.sendMs, 0.95); }, 1},
        {"network to output, median", "ms", 1.0, [](const Figures &f) { return percentile(f.delay.receiveMs, 0.5); }, 1},
        {"network to output, p95", "ms", 1.0, [](const Figures &f) { return percentile(f.delay.receiveMs, 0.95); }, 1},
    };
    std::printf("\n%d s PCMA calls, %d round(s); median [min .. max] over the rounds; ratio = velmora / baresip of "
                "the same round\n",
                o.seconds, rounds);
    printSummary(series, done.velmora, done.baresip);
    std::printf("load average at end: %s\n", qPrintable(loadAverage()));
    return 0;
}
