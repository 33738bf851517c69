// What a softphone adds to the audio path in a call, both ways, measured from outside it.
//
// The probe is the call's RTP peer and the sound server's user at the same time:
//   - it plays 1 kHz bursts (starting at a peak, about every 500 ms, 60, 80, 100 and 120 ms
//     long in turn) into a null sink "tone" whose monitor is the server's default source, so
//     that the softphone records them;
//   - it records that monitor itself and takes, for each sample, the moment the server handed
//     it out: the block's arrival, the samples before its last one earlier by their distance
//     (as a sound card hands out a captured period). The lower envelope over the call removes
//     the probe's own wake-up delays;
//   - on its RTP socket it notes the arrival of the first packet carrying a burst's first
//     sample: recorder to network = that arrival - the sample's hand-out;
//   - it streams 20 ms PCMA packets on its own clock to the address the softphone sends from
//     (symmetric RTP), with bursts of its own that start inside a packet;
//   - it records the monitor of the default sink "speaker": a sample reaches the output when
//     the server renders it (taken as above) plus the sink's configured latency, the time a
//     sound card would take to play out what the server rendered ahead. Network to output =
//     that - the packet's sending.
// An effect is paired with the latest burst of its length before it, within 1.5 s; what is
// not paired does not count. Median and p95 of each way are given.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace velmora::test {
class PulseFixture;
}

namespace velmora::bench {

struct DelayFigures {
    std::vector<double> sendMs;     // recorder to network, one per burst
    std::vector<double> receiveMs;  // network to output
    double sinkLatencyMs = -1;      // the default sink's configured latency, added to receiveMs
    std::uint64_t packetsIn = 0, packetsOut = 0;
    // bursts seen: into the recorder, in the softphone's packets, sent, at the output
    std::size_t toneBursts = 0, phoneBursts = 0, sentBursts = 0, outputBursts = 0;
};

// Median and 95th percentile of `v` (-1 when empty).
double percentile(std::vector<double> v, double p);

class AudioDelayProbe {
public:
    AudioDelayProbe();
    ~AudioDelayProbe();
    AudioDelayProbe(const AudioDelayProbe &) = delete;
    AudioDelayProbe &operator=(const AudioDelayProbe &) = delete;

    // Loads the "tone" null sink on the fixture's server and makes its monitor the default
    // source; once per server.
    static bool prepare(velmora::test::PulseFixture &pulse, QString *error);

    // Binds the RTP socket on 127.0.0.1 and starts the sound server's streams.
    bool start(velmora::test::PulseFixture &pulse, QString *error);
    quint16 rtpPort() const;
    // Reads the default sink's configured latency now (mid-call).
    void sampleSinkLatency(velmora::test::PulseFixture &pulse);
    // Stops everything and returns the figures.
    DelayFigures finish();

private:
    struct State;
    std::unique_ptr<State> d_;
};

}  // namespace velmora::bench
