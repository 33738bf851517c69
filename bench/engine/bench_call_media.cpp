// bench_call_media [--seconds N] [--rounds N] [--only velmora|baresip] [--idle N] [--delay on|off]
//                  [--maps on] [--sipctl PATH] [--peer echo|stream]
//
// velmora-sipctl beside the baresip command-line program, in interleaved pairs (the order
// alternates from round to round) on the rig of call_rig.h. Each run of a program: the
// registration, an idle spell of --idle seconds (10) counting the wake-ups, a CPU call of
// --seconds (60) where sipp echoes every RTP packet (so the softphone sends and receives 50
// packets a second), then, unless --delay off, a delay call of as long with the audio delay
// probe as the peer (audio_delay_probe.h). Both calls run on one registration.
// With --maps on, the resident memory of each mapped file of a registered softphone is printed.
// --sipctl runs another build of velmora-sipctl (an older one, to compare) in place of this one.
// With --peer stream the CPU call's sipp does not echo: it sends 20 ms PCMA packets of its own
// (sipp's rtp_stream, silence) on its own clock, as a real peer does; nothing reads the
// softphone's packets there (the UDP counters show them as not delivered).
// One warm-up run of each program comes first and is not counted. Memory is printed in MiB
// (/proc's "kB" are KiB; 1 MiB = 1024 KiB). The UDP datagram counters of /proc/net/snmp over
// the CPU call are printed as a check, the load average as a note of the machine's load.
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
    o.idleSeconds = 10;
    o.delayCall = true;
    int rounds = 1;
    QString only, peer = "echo", delay = "on";
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--seconds")
            o.seconds = args[i + 1].toInt();
        else if (args[i] == "--rounds")
            rounds = args[i + 1].toInt();
        else if (args[i] == "--only")
            only = args[i + 1];
        else if (args[i] == "--idle")
            o.idleSeconds = args[i + 1].toInt();
        else if (args[i] == "--delay")
            delay = args[i + 1];
        else if (args[i] == "--maps")
            o.printMaps = args[i + 1] == "on";
        else if (args[i] == "--sipctl")
            o.sipctl = args[i + 1];
        else if (args[i] == "--peer")
            peer = args[i + 1];
    }
    o.echo = peer == "echo";
    o.delayCall = delay == "on";
    if (o.seconds < 1 || rounds < 1 || o.idleSeconds < 0 || (peer != "echo" && peer != "stream") ||
        (delay != "on" && delay != "off")) {
        std::fprintf(stderr, "usage: bench_call_media [--seconds N] [--rounds N] [--only velmora|baresip] [--idle N] "
                             "[--delay on|off] [--maps on] [--sipctl PATH] [--peer echo|stream]\n");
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

    // Warm-up, not counted: the first registration after kamailio started, and the first run of
    // each program, are several times slower than the rest.
    RunOptions warm = o;
    warm.seconds = 1;
    warm.idleSeconds = 0;
    warm.delayCall = false;
    const Rounds done = runRounds(kamailio, pulse, o, warm, rounds, only, [&](int round, const char *name, const Figures &f) {
        std::printf("round %d %-15s register %6.1f ms  rss registered %5.1f MiB  idle %6.2f wake-ups/s  "
                    "cpu %5.2f s  server cpu %5.2f s  peak rss %5.1f MiB  udp in %lld out %lld",
                    round, name, f.registerMs, f.rssRegisteredMiB, f.idleWakeupsPerSecond,
                    f.cpuSeconds, f.serverCpuSeconds, f.peakRssMiB, static_cast<long long>(f.udpIn),
                    static_cast<long long>(f.udpOut));
        if (o.delayCall)
            std::printf("  delay to network %5.1f/%5.1f ms, to output %5.1f/%5.1f ms (median/p95, sink %.1f ms)",
                        percentile(f.delay.sendMs, 0.5), percentile(f.delay.sendMs, 0.95),
                        percentile(f.delay.receiveMs, 0.5), percentile(f.delay.receiveMs, 0.95),
                        f.delay.sinkLatencyMs);
        std::printf("  load %s\n", qPrintable(loadAverage()));
    });

    std::vector<Series> series{
        {"start to REGISTER 200", "ms", 1.0, [](const Figures &f) { return f.registerMs; }, 1},
        {"idle wake-ups, registered", "/s", -1, [](const Figures &f) { return f.idleWakeupsPerSecond; }, 2},
        {"phone CPU in the call", "s", 0.5, [](const Figures &f) { return f.cpuSeconds; }, 2},
        {"sound-server CPU in the call", "s", -1, [](const Figures &f) { return f.serverCpuSeconds; }, 2},
        {"phone + sound-server CPU", "s", 0.8, [](const Figures &f) { return f.cpuSeconds + f.serverCpuSeconds; }, 2},
        {"peak RSS (VmHWM)", "MiB", 1.0, [](const Figures &f) { return f.peakRssMiB; }, 1},
        {"RSS registered, no call", "MiB", 1.0, [](const Figures &f) { return f.rssRegisteredMiB; }, 1},
    };
    if (o.delayCall) {
        series.push_back({"delay recorder to network, median", "ms", 1.0,
                          [](const Figures &f) { return percentile(f.delay.sendMs, 0.5); }, 1});
        series.push_back({"delay recorder to network, p95", "ms", 1.0,
                          [](const Figures &f) { return percentile(f.delay.sendMs, 0.95); }, 1});
        series.push_back({"delay network to output, median", "ms", 1.0,
                          [](const Figures &f) { return percentile(f.delay.receiveMs, 0.5); }, 1});
        series.push_back({"delay network to output, p95", "ms", 1.0,
                          [](const Figures &f) { return percentile(f.delay.receiveMs, 0.95); }, 1});
    }
    std::printf("\n%d s two-way PCMA calls (CPU: %s), %d round(s); median [min .. max]; ratio = velmora / baresip "
                "of the same round\n",
                o.seconds, o.echo ? "the peer echoes each packet" : "the peer streams on its own clock", rounds);
    printSummary(series, done.velmora, done.baresip);
    std::printf("load average at end: %s\n", qPrintable(loadAverage()));
    return 0;
}
