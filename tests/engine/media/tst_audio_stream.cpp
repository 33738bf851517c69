// The call's audio stream on loopback: what it puts on the wire, telephone events, direction,
// interruption and a missing audio driver. No sound server: the driver is not loaded, so the
// stream reports an audio error and keeps the media path alive with silence.
#include "engine/engine_errno.h"
#include "engine/media/audio_session.h"
#include "engine/media/audio_stream.h"
#include "engine/media/pcma.h"
#include "media_support.h"
#include "support/child_process.h"
#include "support/private_network.h"

#include <QTest>

#include <atomic>
#include <mutex>

using namespace velmora::media;
using namespace velmora::test;

namespace {

// Filled by the stream's callbacks on the loop's thread and read by the test's thread, hence the
// atomics and the lock. The callbacks hold a reference to it, so it has to outlive the stream and
// the tests declare it first.
struct Events {
    std::atomic<int> established{0};
    std::mutex lock;
    std::vector<std::string> dtmf;  // "1+" press, "1-" end
    std::atomic<int> errors{0};
    std::atomic<int> lastError{0};
    void key(char k, bool end)
    {
        std::lock_guard<std::mutex> g(lock);
        dtmf.push_back(std::string(1, k) + (end ? "-" : "+"));
    }
    std::vector<std::string> keys()
    {
        std::lock_guard<std::mutex> g(lock);
        return dtmf;
    }
};

}  // namespace

// Each test row gets a loop and a probe of its own from init(). Streams and the probe are made,
// used and destroyed on the loop's thread, while the checks on recorded packets run on the test's
// thread.
class TstAudioStream : public QObject {
    Q_OBJECT

    ReLoop *loop_ = nullptr;
    std::unique_ptr<RtpProbe> probe_;

    // Returns null when the stream can't be allocated. For a remote it only fills in the probe's
    // addresses; the test still has to pass it to setRemote().
    std::unique_ptr<AudioStream> makeStream(Events &events, RemoteAudio *remote = nullptr)
    {
        std::unique_ptr<AudioStream> s;
        loop_->run([&] {
            struct sa local;
            sa_set_str(&local, "127.0.0.1", 0);
            const int err = AudioStream::alloc(
                &s, AudioStreamConfig{}, local,
                [&events](int e) {
                    events.lastError = e;
                    ++events.errors;
                },
                [&events](char k, bool end) { events.key(k, end); }, [&events] { ++events.established; });
            if (err)
                s.reset();
        });
        if (s && remote) {
            loop_->run([&] {
                remote->rtp = probe_->address();
                remote->rtcp = probe_->rtcpAddress();
            });
        }
        return s;
    }

    // Returns fn's result, or -1 when the loop refused the job, so a comparison with 0 fails in
    // that case too.
    int onLoop(const std::function<int()> &fn)
    {
        int r = -1;
        loop_->run([&] { r = fn(); });
        return r;
    }

    // Destroys the stream on the loop's thread and leaves s null, so the end of the test has
    // nothing left to destroy on its own thread.
    void release(std::unique_ptr<AudioStream> &s)
    {
        loop_->run([&] { s.reset(); });
    }

private slots:
    void init()
    {
        loop_ = new ReLoop();
        QVERIFY(loop_->start());
        loop_->run([this] {
            probe_ = std::make_unique<RtpProbe>();
            QCOMPARE(probe_->listen(), 0);
        });
    }

    void cleanup()
    {
        // Also runs after a failed test. The probe must go while the loop still runs, and the
        // interruption, which is set for no particular stream, is lifted so that it can't reach
        // the next test.
        loop_->run([this] {
            probe_.reset();
            audiosess_interrupt(false);
        });
        loop_->stop();
        delete loop_;
        loop_ = nullptr;
    }

    void sendsPcmaPacketsEvery20Ms()
    {
        Events events;
        RemoteAudio remote;
        auto s = makeStream(events, &remote);
        QVERIFY(s);
        QCOMPARE(onLoop([&] { return s->setRemote(remote); }), 0);
        QCOMPARE(onLoop([&] { return s->start(); }), 0);
        // 51 packets have 50 gaps of 20 ms, so packet 50 comes about 1000 ms after packet 0.
        QVERIFY(waitUntil([&] { return probe_->packets().size() >= 51; }, 5000));
        release(s);
        const auto packets = probe_->packets();
        QVERIFY(packets.front().marker);
        for (std::size_t i = 1; i < packets.size(); ++i) {
            const RtpPacket &p = packets[i];
            QCOMPARE(int(p.pt), int(kPcmaPayloadType));
            QCOMPARE(p.payload.size(), std::size_t(160));
            QVERIFY(!p.marker);
            QCOMPARE(p.ssrc, packets[0].ssrc);
            // The cast keeps the difference in 16 bits, so the wrap from 65535 to 0 also counts as
            // 1. The timestamp moves by the 160 samples of a packet.
            QCOMPARE(std::uint16_t(p.seq - packets[i - 1].seq), std::uint16_t(1));
            QCOMPARE(p.ts - packets[i - 1].ts, 160u);
        }
        // 50 packets a second
        const double span = double(packets[50].arrivalMs - packets[0].arrivalMs);
        QVERIFY2(span >= 950 && span <= 1100, qPrintable(QString::number(span)));
        // no microphone works here: silence, and one audio error for the missing driver
        QVERIFY(std::all_of(packets[5].payload.begin(), packets[5].payload.end(),
                            [](std::uint8_t b) { return b == kPcmaSilence; }));
        QCOMPARE(events.errors.load(), 1);
        QCOMPARE(events.lastError.load(), int(VELMORA_ENODEV));
    }

    // The event code of a digit is its own value, * is 10, # is 11 and A to D are 12 to 15.
    void telephoneEventsCarryEndBits_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("1 2 #") << "12#" << QList<int>{1, 2, 11};
        QTest::newRow("A") << "A" << QList<int>{12};
        QTest::newRow("* D 0") << "*D0" << QList<int>{10, 15, 0};
    }
    void telephoneEventsCarryEndBits()
    {
        QFETCH(QString, keys);
        QFETCH(QList<int>, expected);
        Events events;
        RemoteAudio remote;
        remote.televPt = 101;
        auto s = makeStream(events, &remote);
        QVERIFY(s);
        // The results are joined with a bitwise or, so no call is skipped after an error and 0
        // means that all succeeded. The keys are handed over in one go, without waiting for their
        // packets.
        QCOMPARE(onLoop([&] {
                     int err = s->setRemote(remote) | s->start();
                     for (QChar k : keys)
                         err |= s->sendDigit(k.toLatin1());
                     return err | s->sendDigit(kKeyRelease);
                 }),
                 0);
        // The verdict of checkEvents() is ignored here, as the last event may still be under way;
        // it is taken after the wait. back() is reached only when the sizes match, and every row
        // expects at least one event.
        auto ended = [&] {
            std::vector<EventRun> runs;
            checkEvents(withPt(probe_->packets(), 101), &runs);
            return runs.size() == std::size_t(expected.size()) && runs.back().ends >= 3;
        };
        QVERIFY(waitUntil(ended, 5000));
        // Gives surplus packets time to arrive, as the check below wants exactly three ends per
        // event.
        QTest::qWait(100);
        release(s);

        const auto all = probe_->packets();
        std::vector<EventRun> runs;
        const QString problem = checkEvents(withPt(all, 101), &runs);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(int(runs.size()), int(expected.size()));
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(runs[std::size_t(i)].event, expected[i]);
            QCOMPARE(runs[std::size_t(i)].ends, 3);
        }
        // the events replace the audio while they are sent, and audio goes on afterwards
        const auto events101 = withPt(all, 101);
        bool overlap = false;
        // Arrival times may jitter, so 5 ms at either edge are not counted: with events from 1000
        // to 1400, audio at 1006 to 1394 is an overlap.
        for (const auto &a : withPt(all, kPcmaPayloadType)) {
            if (a.arrivalMs > events101.front().arrivalMs + 5 && a.arrivalMs + 5 < events101.back().arrivalMs)
                overlap = true;
        }
        QVERIFY(!overlap);
        QVERIFY(withPt(all, kPcmaPayloadType).back().arrivalMs > events101.back().arrivalMs);
    }

    // An upper-case A is a valid key in the test above, so the lower-case row shows that case
    // matters.
    void aKeyOutsideTheAlphabetSendsNothing_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("x") << int('x');
        QTest::newRow("lower-case a") << int('a');
        QTest::newRow("E") << int('E');
        QTest::newRow("nul") << 0;
    }
    void aKeyOutsideTheAlphabetSendsNothing()
    {
        QFETCH(int, key);
        Events events;
        RemoteAudio remote;
        remote.televPt = 101;
        auto s = makeStream(events, &remote);
        QCOMPARE(onLoop([&] { return s->setRemote(remote) | s->start(); }), 0);
        QCOMPARE(onLoop([&] { return s->sendDigit(key); }), int(VELMORA_EINVAL));
        // A release without an accepted key is no error. The 15 packets awaited next, about 300
        // ms, leave time for a wrongly sent event to show up.
        QCOMPARE(onLoop([&] { return s->sendDigit(kKeyRelease); }), 0);
        QVERIFY(waitUntil([&] { return probe_->packets().size() >= 15; }, 5000));
        release(s);
        QVERIFY(withPt(probe_->packets(), 101).empty());
    }

    void noTelephoneEventsWhenThePeerRefusedThem()
    {
        Events events;
        RemoteAudio remote;  // no telephone-event payload type
        auto s = makeStream(events, &remote);
        // Without a payload type the key is accepted and dropped: sendDigit() returns 0, not an
        // error.
        QCOMPARE(onLoop([&] { return s->setRemote(remote) | s->start() | s->sendDigit('5') | s->sendDigit(kKeyRelease); }), 0);
        QVERIFY(waitUntil([&] { return probe_->packets().size() >= 25; }, 5000));
        release(s);
        QVERIFY(withPt(probe_->packets(), 101).empty());
    }

    void twoStreamsTalkToEachOther()
    {
        Events a, b;
        auto sa_ = makeStream(a);
        auto sb = makeStream(b);
        QVERIFY(sa_ && sb);
        // Each stream gets the other's addresses. Only sa_ sends a key, so b records it and a must
        // stay empty.
        QCOMPARE(onLoop([&] {
                     RemoteAudio toB, toA;
                     toB.rtp = sb->localRtp();
                     toB.rtcp = sb->localRtcp();
                     toB.televPt = 101;
                     toA.rtp = sa_->localRtp();
                     toA.rtcp = sa_->localRtcp();
                     toA.televPt = 101;
                     return sa_->setRemote(toB) | sb->setRemote(toA) | sa_->start() | sb->start() |
                            sa_->sendDigit('7') | sa_->sendDigit(kKeyRelease);
                 }),
                 0);
        QVERIFY(waitUntil([&] { return b.keys().size() >= 2; }, 5000));
        QCOMPARE(b.keys(), (std::vector<std::string>{"7+", "7-"}));
        // The counters are read on the loop's thread. 25 packets are half a second of audio in
        // each direction.
        QVERIFY(waitUntil([&] {
            std::uint64_t ra = 0, rb = 0;
            loop_->run([&] {
                ra = sa_->stats().audioReceived;
                rb = sb->stats().audioReceived;
            });
            return ra >= 25 && rb >= 25;
        }, 5000));
        QVERIFY(a.keys().empty());
        // the peer's first packet is announced once per start
        QCOMPARE(a.established.load(), 1);
        QCOMPARE(b.established.load(), 1);
        // After a restart the peer's next packet counts as the first again; the extra 100 ms show
        // that those after it are not announced.
        loop_->run([&] {
            sb->stop();
            sb->start();
        });
        QVERIFY(waitUntil([&] { return b.established.load() == 2; }, 2000));
        QTest::qWait(100);
        QCOMPARE(b.established.load(), 2);
        release(sa_);
        release(sb);
    }

    void theDirectionDecidesWhatIsSent()
    {
        Events events;
        RemoteAudio remote;
        auto s = makeStream(events, &remote);
        QCOMPARE(onLoop([&] { return s->setRemote(remote) | s->start(); }), 0);
        QVERIFY(waitUntil([&] { return probe_->packets().size() >= 5; }, 5000));
        RemoteAudio receiveOnly = remote;
        receiveOnly.send = false;
        QCOMPARE(onLoop([&] { return s->setRemote(receiveOnly); }), 0);
        // Lets packets that are already on their way arrive before the probe is cleared. The 300
        // ms after that would bring about 15 packets if the stream still sent.
        QTest::qWait(60);
        probe_->clear();
        QTest::qWait(300);
        QVERIFY(probe_->packets().empty());
        QCOMPARE(onLoop([&] { return s->setRemote(remote); }), 0);
        QVERIFY(waitUntil([&] { return probe_->packets().size() >= 5; }, 5000));
        release(s);
    }

    void stopAndInterruptionSilenceTheWire_data()
    {
        QTest::addColumn<bool>("interrupt");
        QTest::newRow("stopped") << false;
        QTest::newRow("session interrupted") << true;
    }
    void stopAndInterruptionSilenceTheWire()
    {
        QFETCH(bool, interrupt);
        Events events;
        RemoteAudio remote;
        auto s = makeStream(events, &remote);
        QCOMPARE(onLoop([&] { return s->setRemote(remote) | s->start(); }), 0);
        QVERIFY(waitUntil([&] { return probe_->packets().size() >= 5; }, 5000));
        loop_->run([&] {
            if (interrupt)
                audiosess_interrupt(true);
            else
                s->stop();
        });
        QTest::qWait(60);
        // Copied before clear(), because its last packet is what the first one after the gap is
        // compared with.
        const auto before = probe_->packets();
        probe_->clear();
        QTest::qWait(300);
        QVERIFY(probe_->packets().empty());
        bool started = false;
        loop_->run([&] {
            // Read before sending is resumed, since start() would make it true in the stopped row
            // as well.
            started = s->started();
            if (interrupt)
                audiosess_interrupt(false);
            else
                s->start();
        });
        QCOMPARE(started, interrupt);  // interruption keeps the stream started, only silent
        QVERIFY(waitUntil([&] { return probe_->packets().size() >= 5; }, 5000));
        const auto after = probe_->packets();
        release(s);
        // the first packet after the gap starts a talk spurt; the clock went on meanwhile
        QVERIFY(after.front().marker);
        // Nothing was sent in the gap, so the sequence number goes up by one, but the timestamp
        // covers the silence: the two waits are 360 ms, or 2880 units at 8 kHz, and 1600 are
        // required.
        QCOMPARE(std::uint16_t(after.front().seq - before.back().seq), std::uint16_t(1));
        QVERIFY(after.front().ts - before.back().ts >= 160u * 10);
    }

    void muteSurvivesStopAndStart()
    {
        Events events;
        RemoteAudio remote;
        auto s = makeStream(events, &remote);
        // The mute is set before the stream has a peer or is started, and has to last through both
        // starts and the stop.
        const bool muted = onLoop([&] {
            s->setMuted(true);
            s->setRemote(remote);
            s->start();
            s->stop();
            s->start();
            return int(s->muted());
        });
        QVERIFY(muted);
        release(s);
    }

    void badSettingsAreRefused_data()
    {
        QTest::addColumn<int>("ptime");
        QTest::addColumn<int>("bufferMin");
        QTest::addColumn<int>("bufferMax");
        // Each row breaks one rule and leaves the rest at usable values.
        QTest::newRow("ptime 0") << 0 << 20 << 160;
        QTest::newRow("ptime 25") << 25 << 20 << 160;
        QTest::newRow("buffer max below min") << 20 << 160 << 20;
    }
    void badSettingsAreRefused()
    {
        QFETCH(int, ptime);
        QFETCH(int, bufferMin);
        QFETCH(int, bufferMax);
        AudioStreamConfig config;
        config.ptimeMs = std::uint32_t(ptime);
        config.bufferMinMs = std::uint32_t(bufferMin);
        config.bufferMaxMs = std::uint32_t(bufferMax);
        // The stream is local to the job, so it would be destroyed on the loop's thread if alloc()
        // accepted the settings.
        QCOMPARE(onLoop([&] {
                     std::unique_ptr<AudioStream> s;
                     struct sa local;
                     sa_set_str(&local, "127.0.0.1", 0);
                     return AudioStream::alloc(&s, config, local, nullptr);
                 }),
                 int(VELMORA_EINVAL));
        Events events;
        auto s = makeStream(events);
        RemoteAudio noAddress;
        // A stream can't start before setRemote(), and a remote without an address is refused.
        QCOMPARE(onLoop([&] { return s->start(); }), int(VELMORA_EINVAL));
        QCOMPARE(onLoop([&] { return s->setRemote(noAddress); }), int(VELMORA_EINVAL));
        release(s);
    }

    void rangesParse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        // Equal bounds are a valid range. The whole text has to match, so a unit at the end, a
        // sign in front or an empty bound makes it fail.
        QTest::newRow("40-200") << "40-200" << true << 40 << 200;
        QTest::newRow("20-20") << "20-20" << true << 20 << 20;
        QTest::newRow("reversed") << "200-40" << false << 0 << 0;
        QTest::newRow("no dash") << "40" << false << 0 << 0;
        QTest::newRow("trailing") << "40-200ms" << false << 0 << 0;
        QTest::newRow("negative") << "-40-200" << false << 0 << 0;
        QTest::newRow("empty max") << "40-" << false << 0 << 0;
    }
    void rangesParse()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(int, min);
        QFETCH(int, max);
        std::uint32_t a = 0, b = 0;
        QCOMPARE(parse_ms_range(text.toStdString(), &a, &b), ok);
        // After a refusal the outputs are not looked at, so the zeros in those rows are only
        // fillers.
        if (ok) {
            QCOMPARE(int(a), min);
            QCOMPARE(int(b), max);
        }
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstAudioStream)
#include "tst_audio_stream.moc"
