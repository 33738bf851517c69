// The call's audio stream with a working microphone on a private PulseAudio server, seen on
// the wire: the microphone goes out at 50 packets a second without a gap, telephone events take
// the place of its audio, an interrupted session keeps time, and a microphone that dies leaves
// the packet clock sending silence.
#include "engine/engine_errno.h"
#include "engine/media/audio_session.h"
#include "engine/media/audio_stream.h"
#include "engine/media/audiounit.h"
#include "engine/media/pcma.h"
#include "media_support.h"
#include "support/child_process.h"
#include "support/private_network.h"
#include "support/pulse_fixture.h"

#include <QTest>

#include <atomic>

using namespace velmora::media;
using namespace velmora::test;

// Runs one AudioStream against a local RtpProbe and judges it by the packets the probe has stored,
// each with its arrival time. The PulseAudio server, the sine source and the loop live for the
// whole test case, while each test gets a fresh probe and starts its own stream. Calls on the
// stream go through the loop, and the test thread polls the probe and the error counter meanwhile.
// The helpers cut the capture down to audio, measure its tone and check that consecutive packets
// join up.
class TstAudioStreamDevices : public QObject {
    Q_OBJECT

    PulseFixture pulse_;
    ReLoop loop_;
    std::string source_;
    std::unique_ptr<RtpProbe> probe_;
    std::unique_ptr<AudioStream> stream_;
    // Raised by the stream's error handler and read by the polling test thread, hence atomic;
    // init() sets it back to zero, so a test can compare it with an exact count.
    std::atomic<int> errors_{0};
    std::atomic<int> lastError_{0};

    // The lambda writes into a local by reference, so this relies on run() returning only after fn
    // has finished. The -1 stays if fn never ran, which callers expecting 0 see as a failure.
    int onLoop(const std::function<int()> &fn)
    {
        int r = -1;
        loop_.run([&] { r = fn(); });
        return r;
    }

    // A started stream recording the sine and playing to "headset", sending to the probe.
    bool startStream(int televPt = -1)
    {
        return onLoop([&] {
                   AudioStreamConfig config;
                   config.sourceDevice = source_;
                   config.playerDevice = "headset";
                   struct sa local;
                   // Port 0 lets the system pick a free port.
                   sa_set_str(&local, "127.0.0.1", 0);
                   if (AudioStream::alloc(&stream_, config, local, [this](int e) {
                           lastError_ = e;
                           ++errors_;
                       }))
                       return -1;
                   RemoteAudio remote;
                   remote.rtp = probe_->address();
                   remote.rtcp = probe_->rtcpAddress();
                   remote.televPt = televPt;
                   // With a bitwise or both calls are made whatever either returns, and one
                   // nonzero result is enough to make startStream() false.
                   return stream_->setRemote(remote) | stream_->start();
               }) == 0;
    }

    // The audio packets once the microphone is heard: from the first one that is not silence.
    std::vector<RtpPacket> heardAudio()
    {
        const auto audio = withPt(probe_->packets(), kPcmaPayloadType);
        auto first = std::find_if(audio.begin(), audio.end(), [](const RtpPacket &p) {
            return std::any_of(p.payload.begin(), p.payload.end(), [](std::uint8_t b) { return b != kPcmaSilence; });
        });
        // Only leading silence is cut. Silent packets further on stay in, so that checkRun() still
        // sees an unbroken sequence; a capture of nothing but silence gives an empty vector.
        return {first, audio.end()};
    }

    bool waitForHeard(std::size_t count, int timeoutMs = 5000)
    {
        // Filters the probe's whole capture anew on each poll, so a probe_->clear() beforehand
        // makes the count start from zero.
        return waitUntil([&] { return heardAudio().size() >= count; }, timeoutMs);
    }

    static double amplitude(const std::vector<RtpPacket> &packets)
    {
        const auto samples = pcmaSamples(packets);
        return toneAmplitude(samples.data(), samples.size(), 1000);
    }

    // Each packet follows the one before: sequence + 1, timestamp + one packet, no marker.
    static QString checkRun(const std::vector<RtpPacket> &packets)
    {
        // Starting at 1 leaves the first packet's own marker unchecked, and a run of no or one
        // packet passes.
        for (std::size_t i = 1; i < packets.size(); ++i) {
            const RtpPacket &p = packets[i], &prev = packets[i - 1];
            // The cast keeps the step right when the sequence number wraps: from 65535 to 0 the
            // difference is -65535, which is 1 in 16 bits.
            if (std::uint16_t(p.seq - prev.seq) != 1 || p.ts - prev.ts != 160 || p.marker ||
                p.payload.size() != 160)
                return QString("packet %1: seq %2 after %3, ts +%4, marker %5")
                    .arg(i)
                    .arg(p.seq)
                    .arg(prev.seq)
                    .arg(p.ts - prev.ts)
                    .arg(p.marker);
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(pulse_.start(&error), qPrintable(error));
        source_ = loadSineSource(pulse_, "line", 1000);
        QVERIFY(!source_.empty());
        QVERIFY(loop_.start());
        // Needs the server started and the loop running, so it comes last.
        QCOMPARE(onLoop([] { return audiounit_init(AudioUnitConfig{}); }), 0);
    }

    void init()
    {
        errors_ = 0;
        lastError_ = 0;
        loop_.run([this] {
            probe_ = std::make_unique<RtpProbe>();
            QCOMPARE(probe_->listen(), 0);
        });
    }

    void cleanup()
    {
        // Runs after a failed test too, so an interruption that a test did not get round to ending
        // cannot silence the next one.
        loop_.run([this] {
            stream_.reset();
            probe_.reset();
            audiosess_interrupt(false);
        });
    }

    void cleanupTestCase()
    {
        // The audio unit is closed on the loop, so the loop may stop only afterwards.
        loop_.run([] { audiounit_close(); });
        loop_.stop();
    }

    void theMicrophoneGoesOutAtThePacketPace()
    {
        QVERIFY(startStream());
        // Index 105 is read below, so at least 106 packets are needed.
        QVERIFY(waitForHeard(110));
        std::uint64_t sent = 0;
        loop_.run([&] { sent = stream_->stats().audioSent; });
        const auto audio = heardAudio();
        const QString problem = checkRun(audio);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // 50 packets a second, once the microphone runs
        const double span = double(audio[105].arrivalMs - audio[5].arrivalMs);
        // From packet 5 to packet 105 there are 100 steps of 20 ms, 2000 ms in all; starting at 5
        // leaves out the first moments.
        QVERIFY2(span >= 1900 && span <= 2150, qPrintable(QString::number(span)));
        const double level = amplitude(audio);
        QVERIFY2(level > 1000, qPrintable(QString::number(level)));
        QVERIFY(sent >= audio.size());
        QCOMPARE(errors_.load(), 0);
    }

    void telephoneEventsTakeThePlaceOfTheMicrophone()
    {
        QVERIFY(startStream(101));
        QVERIFY(waitForHeard(10));
        QCOMPARE(onLoop([&] {
                     return stream_->sendDigit('1') | stream_->sendDigit(kKeyRelease) | stream_->sendDigit('#') |
                            stream_->sendDigit(kKeyRelease);
                 }),
                 0);
        // Polled while events are still arriving, so the verdict of checkEvents() is ignored here
        // and taken once from the final capture.
        auto ended = [&] {
            std::vector<EventRun> runs;
            checkEvents(withPt(probe_->packets(), 101), &runs);
            return runs.size() == 2 && runs.back().ends >= 3;
        };
        QVERIFY(waitUntil(ended, 5000));
        // Gives the microphone time to return: 200 ms is about ten packets, and five are asked for
        // below.
        QTest::qWait(200);
        const auto all = probe_->packets();
        std::vector<EventRun> runs;
        const auto events = withPt(all, 101);
        const QString problem = checkEvents(events, &runs);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(int(runs.size()), 2);
        QCOMPARE(runs[0].event, 1);
        // Telephone event code 11 stands for '#'.
        QCOMPARE(runs[1].event, 11);
        QCOMPARE(runs[0].ends, 3);
        QCOMPARE(runs[1].ends, 3);
        // no audio while the events are sent; the microphone is heard again afterwards, and
        // the timestamps went on by the packet times the events took (within one packet: the
        // clock and the microphone each have their own phase)
        std::vector<RtpPacket> before, after;
        for (const auto &p : withPt(all, kPcmaPayloadType)) {
            // Arrival times may overlap by up to 5 ms at either edge of the events before an audio
            // packet counts as sent among them.
            QVERIFY(!(p.arrivalMs > events.front().arrivalMs + 5 && p.arrivalMs + 5 < events.back().arrivalMs));
            (p.arrivalMs <= events.front().arrivalMs ? before : after).push_back(p);
        }
        QVERIFY(!before.empty());
        QVERIFY(after.size() >= 5);
        QVERIFY(amplitude(after) > 1000);
        // Audio and events share one sequence: with 20 event packets after audio packet 100, the
        // next audio packet is 121.
        QCOMPARE(std::uint16_t(after.front().seq - before.back().seq), std::uint16_t(events.size() + 1));
        const std::uint32_t gap = after.front().ts - before.back().ts;
        const std::uint32_t packets = std::uint32_t(events.size());
        // For 20 event packets the timestamp may move on by 3200 to 3520.
        QVERIFY2(gap >= 160u * packets && gap <= 160u * (packets + 2),
                 qPrintable(QString("%1 after %2 event packets").arg(gap).arg(packets)));
    }

    void stopAndInterruptionSilenceTheMicrophone_data()
    {
        QTest::addColumn<bool>("interrupt");
        QTest::newRow("stopped") << false;
        QTest::newRow("session interrupted") << true;
    }
    void stopAndInterruptionSilenceTheMicrophone()
    {
        QFETCH(bool, interrupt);
        QVERIFY(startStream());
        QVERIFY(waitForHeard(10));
        loop_.run([&] {
            if (interrupt)
                audiosess_interrupt(true);
            else
                stream_->stop();
        });
        // Three packet times for what was already on its way, so that before.back() is the last
        // packet sent and the cleared probe stays empty.
        QTest::qWait(60);
        const auto before = probe_->packets();
        probe_->clear();
        QTest::qWait(400);
        QVERIFY(probe_->packets().empty());
        loop_.run([&] {
            if (interrupt)
                audiosess_interrupt(false);
            else
                stream_->start();
        });
        QVERIFY(waitForHeard(10));
        const auto after = probe_->packets();
        // a new talk spurt; the clock went on meanwhile
        QVERIFY(after.front().marker);
        // Sequence numbers count packets sent, so the pause takes none.
        QCOMPARE(std::uint16_t(after.front().seq - before.back().seq), std::uint16_t(1));
        // 20 packets of 160 samples are 400 ms, the length of the second wait alone.
        QVERIFY(after.front().ts - before.back().ts >= 160u * 20);
        // The step from the marker packet to the next one is left out of the check.
        const QString problem = checkRun(std::vector<RtpPacket>(after.begin() + 1, after.end()));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(amplitude(heardAudio()) > 1000);
        QCOMPARE(errors_.load(), 0);
    }

    void aDeadMicrophoneLeavesTheClockSendingSilence()
    {
        QVERIFY(startStream());
        QVERIFY(waitForHeard(10));
        const auto recorders = serverStreams(pulse_, false, "Call microphone");
        QCOMPARE(int(recorders.size()), 1);
        QVERIFY(killServerStream(pulse_, false, recorders.front().index));
        QVERIFY(waitUntil([&] { return errors_.load() == 1; }, 5000));
        // Starts as true so that the check below fails unless the loop really reported a missing
        // recorder.
        bool hasRecorder = true;
        loop_.run([&] { hasRecorder = stream_->recorder() != nullptr; });
        QVERIFY(!hasRecorder);
        // Lets the change from microphone to clock pass before the capture is cleared, as
        // checkRun() would report any irregular step in it.
        QTest::qWait(100);
        probe_->clear();
        QVERIFY(waitUntil([&] { return probe_->packets().size() >= 51; }, 5000));
        const auto silence = probe_->packets();
        const QString problem = checkRun(silence);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        const double span = double(silence[50].arrivalMs - silence[0].arrivalMs);
        // 51 packets span 50 steps of 20 ms, 1000 ms in all.
        QVERIFY2(span >= 950 && span <= 1100, qPrintable(QString::number(span)));
        QVERIFY(std::all_of(silence.back().payload.begin(), silence.back().payload.end(),
                            [](std::uint8_t b) { return b == kPcmaSilence; }));
        // the next start opens a microphone again
        probe_->clear();
        loop_.run([&] {
            stream_->stop();
            stream_->start();
        });
        QVERIFY(waitForHeard(10));
        // Still the one error from the killed recorder: the restart added none.
        QCOMPARE(errors_.load(), 1);
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstAudioStreamDevices)
#include "tst_audio_stream_devices.moc"
