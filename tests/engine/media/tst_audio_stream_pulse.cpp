// Two call audio streams on loopback with their microphones and speakers on a private
// PulseAudio server: A records a 1 kHz sine and plays to "headset", B records the silent "mic"
// and plays to "speaker", whose monitor the test listens to.
#include "engine/engine_errno.h"
#include "engine/media/audio_stream.h"
#include "engine/media/audiounit.h"
#include "media_support.h"
#include "support/child_process.h"
#include "support/pulse_fixture.h"
#include "support/private_network.h"

#include <QTest>

#include <atomic>
#include <cmath>

using namespace velmora::media;
using namespace velmora::test;

class TstAudioStreamPulse : public QObject {
    Q_OBJECT

    PulseFixture pulse_;
    ReLoop loop_;
    std::unique_ptr<AudioStream> a_, b_;
    std::atomic<int> errorsA_{0}, errorsB_{0};
    std::string source_;
    double level_ = 0;

    std::unique_ptr<AudioStream> make(const std::string &source, const std::string &sink, std::atomic<int> &errors)
    {
        std::unique_ptr<AudioStream> s;
        loop_.run([&] {
            AudioStreamConfig config;
            config.sourceDevice = source;
            config.playerDevice = sink;
            struct sa local;
            sa_set_str(&local, "127.0.0.1", 0);
            if (AudioStream::alloc(&s, config, local, [&errors](int) { ++errors; }))
                s.reset();
        });
        return s;
    }

    // What "speaker" plays over the next `ms`: the 1 kHz amplitude.
    double heard(int ms)
    {
        SourceCapture monitor;
        if (!monitor.start("speaker.monitor"))
            return -1;
        waitUntil([&] { return monitor.captured() >= std::size_t(ms) * 8; }, ms + 3000);
        const auto samples = monitor.stop();
        return toneAmplitude(samples.data(), samples.size(), 1000);
    }

    // The tone reaches the speaker again at its full level; a loaded machine may take a while to
    // refill the path, so keep listening for up to 5 s.
    bool levelComesBack()
    {
        return waitUntil([&] { return heard(400) > 0.9 * level_; }, 5000);
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(pulse_.start(&error), qPrintable(error));
        source_ = loadSineSource(pulse_, "line", 1000);
        QVERIFY(!source_.empty());
        // the microphone's own level, for comparison
        SourceCapture direct;
        QVERIFY(direct.start(source_));
        QVERIFY(waitUntil([&] { return direct.captured() >= 8000; }, 5000));
        const auto samples = direct.stop();
        level_ = toneAmplitude(samples.data() + 2000, samples.size() - 2000, 1000);
        QVERIFY2(level_ > 1000, qPrintable(QString::number(level_)));
        QVERIFY(loop_.start());
        int err = -1;
        loop_.run([&] { err = audiounit_init(AudioUnitConfig{}); });
        QCOMPARE(err, 0);
        a_ = make(source_, "headset", errorsA_);
        b_ = make("mic", "speaker", errorsB_);
        QVERIFY(a_ && b_);
        int r = -1;
        loop_.run([&] {
            RemoteAudio toB, toA;
            toB.rtp = b_->localRtp();
            toB.rtcp = b_->localRtcp();
            toA.rtp = a_->localRtp();
            toA.rtcp = a_->localRtcp();
            r = a_->setRemote(toB) | b_->setRemote(toA) | a_->start() | b_->start();
        });
        QCOMPARE(r, 0);
    }

    void cleanupTestCase()
    {
        loop_.run([&] {
            a_.reset();
            b_.reset();
            audiounit_close();
        });
        loop_.stop();
    }

    void theMicrophoneOfOneIsHeardAtTheOther()
    {
        // A-law and the way through the network keep the level within a few per cent, once the
        // streams are up and the buffers primed
        double amplitude = 0;
        QVERIFY2(waitUntil([&] {
                     amplitude = heard(400);
                     return std::abs(amplitude - level_) < 0.1 * level_;
                 }, 5000),
                 qPrintable(QString("%1 heard, %2 recorded").arg(amplitude).arg(level_)));
        QCOMPARE(errorsA_.load() + errorsB_.load(), 0);
    }

    void muteSendsSilenceInstead()
    {
        loop_.run([&] { a_->setMuted(true); });
        QTest::qWait(400);
        const double muted = heard(800);
        QVERIFY2(muted < 30, qPrintable(QString::number(muted)));
        std::uint64_t sentBefore = 0;
        loop_.run([&] { sentBefore = a_->stats().audioSent; });
        QVERIFY2(waitUntil([&] {
            std::uint64_t sent = 0;
            loop_.run([&] { sent = a_->stats().audioSent; });
            return sent >= sentBefore + 8;
        }, 5000), "muted packets still flow");
        loop_.run([&] { a_->setMuted(false); });
        QVERIFY(levelComesBack());
    }

    void aKilledSpeakerIsAnAudioErrorAndTheStreamGoesOn()
    {
        const auto players = serverStreams(pulse_, true, "Call audio");
        int speakerStream = -1;
        for (const auto &p : players) {
            QString sinks;
            pulse_.pactl({"list", "short", "sinks"}, &sinks);
            for (const QString &line : sinks.split('\n')) {
                if (line.section('\t', 1, 1) == "speaker" && line.section('\t', 0, 0).toStdString() == p.device)
                    speakerStream = p.index;
            }
        }
        QVERIFY(speakerStream >= 0);
        QVERIFY(killServerStream(pulse_, true, speakerStream));
        QVERIFY(waitUntil([&] { return errorsB_.load() == 1; }, 5000));
        std::uint64_t before = 0, after = 0;
        bool started = false, hasPlayer = true;
        loop_.run([&] {
            before = b_->stats().audioSent;
            started = b_->started();
            hasPlayer = b_->player() != nullptr;
        });
        QVERIFY(started);
        QVERIFY(!hasPlayer);
        QVERIFY(waitUntil([&] {
            loop_.run([&] { after = b_->stats().audioSent; });
            return after >= before + 8;
        }, 5000));
        QCOMPARE(errorsA_.load(), 0);
        // a restart opens a new speaker
        loop_.run([&] {
            b_->stop();
            b_->start();
        });
        QVERIFY(waitUntil([&] { return serverStreams(pulse_, true, "Call audio").size() == 2; }, 5000));
        QVERIFY(levelComesBack());
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstAudioStreamPulse)
#include "tst_audio_stream_pulse.moc"
