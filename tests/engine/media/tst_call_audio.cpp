// Calls with their audio: the engine registered with kamailio, sipp peers whose SDP points at
// an RTP peer of the test, a private PulseAudio server for the microphone (a 1 kHz line) and
// the speaker (whose monitor the test listens to).
#include "support/private_network.h"
#include "call_rig.h"
#include "engine/engine_errno.h"
#include "engine/media/pcma.h"
#include "media_support.h"
#include "support/child_process.h"

#include <QElapsedTimer>
#include <QTest>

#include <cmath>

using namespace velmora::test;
using velmora::media::kPcmaPayloadType;
using velmora::media::kPcmaSilence;

namespace {

const QString kScenarioDir = QStringLiteral(VELMORA_MEDIA_SIPP_DIR);

// The peer's silence that ends a call in the tests that do not wait for the real minute.
constexpr std::uint64_t kShortRtpTimeoutMs = 3000;

// A call from the engine to a sipp UAS that answers with `peer` as its audio.
struct Answered {
    std::unique_ptr<SippRunner> uas;
    QString number;
};

// Telephone events as (event, end packets) runs.
std::vector<std::pair<int, int>> eventRuns(const std::vector<RtpPacket> &events)
{
    std::vector<std::pair<int, int>> runs;
    for (const auto &p : events) {
        if (p.payload.size() != 4)
            continue;
        const int event = p.payload[0];
        const bool end = p.payload[1] & 0x80;
        if (p.marker || runs.empty() || runs.back().first != event || (runs.back().second && !end))
            runs.push_back({event, 0});
        if (end)
            ++runs.back().second;
    }
    return runs;
}

}  // namespace

class TstCallAudio : public QObject {
    Q_OBJECT

    QString line_(CallRig &rig) { return rig.events.lines().join('\n'); }

    // Starts the rig, with the audio session active unless told otherwise.
    static bool start(CallRig &rig, bool active = true)
    {
        QString error;
        if (!rig.start(&error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        return !active || velmora_baresip_set_audio_session_active(rig.engine(), true) == 0;
    }

    // Opens the peer and places the call to it, until it is active.
    Answered callPeer(CallRig &rig, const QString &callId, UdpRtpPeer &peer, int peerTimeoutMs = 20000)
    {
        Answered a;
        if (!peer.isOpen() && !peer.open())
            return a;
        a.uas = rig.startUas(kScenarioDir + "/uas_media_peer.xml", &a.number, {"rtp_port", QString::number(peer.port())},
                             1, peerTimeoutMs);
        if (!a.uas)
            return a;
        if (velmora_baresip_dial(rig.engine(), callId.toUtf8(), a.number.toUtf8()) != 0 ||
            !rig.waitCall(callId, "active"))
            a.uas.reset();
        return a;
    }

    std::unique_ptr<SippRunner> ringing(CallRig &rig, const QString &callId)
    {
        QString number;
        auto uas = rig.startUas("uas_rings.xml", &number);
        if (!uas || velmora_baresip_dial(rig.engine(), callId.toUtf8(), number.toUtf8()) != 0 ||
            !rig.waitCall(callId, "ringing"))
            return nullptr;
        return uas;
    }

    // What is wrong with the ringback's cadence in `heard` ("" when nothing): the first tone
    // (with `whole`, the first tone heard from its start) lasts 1 s at 425 Hz and 4096, then
    // 5 s of silence (in 10 ms windows), then the tone again.
    static QString cadenceFault(const std::vector<std::int16_t> &heard, bool whole)
    {
        const auto spans = soundSpans(heard, 500);
        std::size_t first = whole ? 1 : 0;
        while (first < spans.size() && !spans[first].sound)
            ++first;
        if (first + 2 >= spans.size())
            return QStringLiteral("%1 spans").arg(spans.size());
        const Span &tone = spans[first];
        const Span &gap = spans[first + 1];
        const Span &again = spans[first + 2];
        if (std::abs(int(tone.length) - 8000) > 160)
            return QStringLiteral("tone of %1 samples").arg(tone.length);
        if (std::abs(int(gap.length) - 40000) > 160)
            return QStringLiteral("silence of %1 samples").arg(gap.length);
        if (!again.sound)
            return QStringLiteral("no tone after the silence");
        const std::int16_t *body = heard.data() + tone.start + 400;
        const std::size_t bodyLength = tone.length - 800;
        const double amplitude = toneAmplitude(body, bodyLength, 425);
        if (std::abs(amplitude - 4096) >= 410)
            return QStringLiteral("tone amplitude %1").arg(amplitude);
        const double crossings = crossingRate(body, bodyLength);
        if (std::abs(crossings - 850) >= 20)
            return QStringLiteral("%1 crossings").arg(crossings);
        const double quiet = rms(heard.data() + gap.start + 400, gap.length - 800);
        if (quiet >= 20)
            return QStringLiteral("silence at %1").arg(quiet);
        return QString();
    }

    static std::vector<ServerStream> tones(CallRig &rig)
    {
        return serverStreams(rig.pulse, true, "Call progress tone");
    }

private slots:
    void twoWayPcmaIn20MsPackets()
    {
        CallRig rig;
        QVERIFY(start(rig));
        QVERIFY(!loadSineSource(rig.pulse, "line", 1000).empty());
        UdpRtpPeer peer;
        QVERIFY(peer.open());
        peer.sendTone(700, 6000);
        Answered call = callPeer(rig, "two-way", peer);
        QVERIFY2(call.uas, qPrintable(line_(rig)));

        // ours: PCMA, 160 samples every 20 ms, carrying the microphone's 1 kHz
        QVERIFY(waitUntil([&] { return peer.packets().size() >= 120; }, 8000));
        const auto sent = withPt(peer.packets(), kPcmaPayloadType);
        QVERIFY(sent.size() >= 100);
        for (std::size_t i = sent.size() - 60; i < sent.size(); ++i) {
            QCOMPARE(sent[i].payload.size(), std::size_t(160));
            QCOMPARE(sent[i].ts - sent[i - 1].ts, 160u);
        }
        // 50 packets take a second; a loaded machine may hold some back, so one run of 50 that
        // does is enough
        QStringList spans;
        bool paced = false;
        for (std::size_t i = 50; i < sent.size() && !paced; ++i) {
            const double span = double(sent[i].arrivalMs - sent[i - 50].arrivalMs);
            paced = span >= 900 && span <= 1100;
            spans.append(QString::number(span));
        }
        QVERIFY2(paced, qPrintable(spans.join(' ')));
        const auto samples = pcmaSamples(std::vector<RtpPacket>(sent.end() - 50, sent.end()));
        const double mic = toneAmplitude(samples.data(), samples.size(), 1000);
        QVERIFY2(mic > 1000, qPrintable(QString::number(mic)));

        // theirs: the peer's 700 Hz reaches the speaker at its level; a loaded machine may drop
        // a piece of a second now and then, so up to five seconds are listened to
        QStringList heardLevels;
        bool level = false;
        for (int attempt = 0; attempt < 5 && !level; ++attempt) {
            SourceCapture monitor;
            QVERIFY(monitor.start("speaker.monitor"));
            QVERIFY(waitUntil([&] { return monitor.captured() >= 8000; }, 5000));
            const auto heard = monitor.stop();
            const double amplitude = toneAmplitude(heard.data() + 2000, heard.size() - 2000, 700);
            level = std::abs(amplitude - 6000) < 600;
            heardLevels.append(QString::number(amplitude));
        }
        QVERIFY2(level, qPrintable(heardLevels.join(' ')));
        QVERIFY(!rig.events.lines().join('\n').contains("audio-error"));
        QCOMPARE(velmora_baresip_hangup(rig.engine(), "two-way"), 0);
        QVERIFY(rig.waitCall("two-way", "ended", "normal-clearing"));
    }

    void muteSendsSilence()
    {
        CallRig rig;
        QVERIFY(start(rig));
        QVERIFY(!loadSineSource(rig.pulse, "line", 1000).empty());
        UdpRtpPeer peer;
        Answered call = callPeer(rig, "muted", peer);
        QVERIFY2(call.uas, qPrintable(line_(rig)));
        QVERIFY(waitUntil([&] { return peer.packets().size() >= 25; }, 5000));

        auto silent = [](const RtpPacket &p) {
            return std::all_of(p.payload.begin(), p.payload.end(), [](std::uint8_t b) { return b == kPcmaSilence; });
        };
        // the packets sent before the change may still arrive: counted from the first one after it
        auto lastIs = [&](bool wantSilent) {
            const auto packets = withPt(peer.packets(), kPcmaPayloadType);
            return !packets.empty() && silent(packets.back()) == wantSilent;
        };
        auto packetsAfterClear = [&](std::size_t count) {
            return waitUntil([&] { return withPt(peer.packets(), kPcmaPayloadType).size() >= count; }, 5000);
        };
        QCOMPARE(velmora_baresip_set_mute(rig.engine(), "muted", true), 0);
        QVERIFY(waitUntil([&] { return lastIs(true); }, 5000));
        peer.clear();
        QVERIFY2(packetsAfterClear(20), "a muted call still sends its packets");
        for (const auto &p : withPt(peer.packets(), kPcmaPayloadType))
            QVERIFY(silent(p));

        QCOMPARE(velmora_baresip_set_mute(rig.engine(), "muted", false), 0);
        QVERIFY(waitUntil([&] { return lastIs(false); }, 5000));
        peer.clear();
        QVERIFY(packetsAfterClear(25));
        const auto samples = pcmaSamples(peer.packets());
        QVERIFY(toneAmplitude(samples.data(), samples.size(), 1000) > 1000);
        QCOMPARE(velmora_baresip_set_mute(rig.engine(), "no-such-call", true), int(VELMORA_ENOENT));
        QCOMPARE(velmora_baresip_hangup(rig.engine(), "muted"), 0);
    }

    void dtmfGoesAsTelephoneEvents_data()
    {
        QTest::addColumn<QString>("digits");
        QTest::addColumn<int>("result");
        QTest::addColumn<QList<int>>("events");
        QTest::newRow("12#") << "12#" << 0 << QList<int>{1, 2, 11};
        QTest::newRow("lower-case a goes as A") << "a" << 0 << QList<int>{12};
        QTest::newRow("1x sends nothing") << "1x" << int(VELMORA_EINVAL) << QList<int>{};
    }
    void dtmfGoesAsTelephoneEvents()
    {
        QFETCH(QString, digits);
        QFETCH(int, result);
        QFETCH(QList<int>, events);
        CallRig rig;
        QVERIFY(start(rig));
        UdpRtpPeer peer;
        Answered call = callPeer(rig, "keys", peer);
        QVERIFY2(call.uas, qPrintable(line_(rig)));
        QVERIFY(waitUntil([&] { return peer.packets().size() >= 5; }, 5000));

        QCOMPARE(velmora_baresip_send_dtmf(rig.engine(), "keys", digits.toUtf8()), result);
        if (events.isEmpty()) {
            QTest::qWait(600);
        } else {
            QVERIFY(waitUntil([&] {
                const auto runs = eventRuns(withPt(peer.packets(), 101));
                return int(runs.size()) == events.size() && runs.back().second >= 3;
            }, 5000));
            QTest::qWait(100);
        }
        const auto runs = eventRuns(withPt(peer.packets(), 101));
        QCOMPARE(int(runs.size()), events.size());
        for (int i = 0; i < events.size(); ++i) {
            QCOMPARE(runs[std::size_t(i)].first, events[i]);
            QVERIFY2(runs[std::size_t(i)].second >= 1, "an event without end bit");
        }
        QCOMPARE(velmora_baresip_hangup(rig.engine(), "keys"), 0);
    }

    // Digits are refused while the call cannot send media, and those still queued when the hold
    // stopped the stream are dropped: the peer gets nothing late after the resume.
    void dtmfOnlyWhileMediaFlows()
    {
        CallRig rig;
        QVERIFY(start(rig));
        UdpRtpPeer peer;
        Answered call = callPeer(rig, "keys", peer);
        QVERIFY2(call.uas, qPrintable(line_(rig)));
        QVERIFY(waitUntil([&] { return peer.packets().size() >= 5; }, 5000));
        auto runs = [&] { return eventRuns(withPt(peer.packets(), 101)); };

        // while active a key reaches the peer
        QCOMPARE(velmora_baresip_send_dtmf(rig.engine(), "keys", "1"), 0);
        QVERIFY(waitUntil([&] { const auto r = runs(); return r.size() == 1 && r[0].second >= 1; }, 5000));
        QCOMPARE(runs()[0].first, 1);

        // a long sequence, held at once: what was not sent yet is dropped
        QCOMPARE(velmora_baresip_send_dtmf(rig.engine(), "keys", "2345678"), 0);
        QCOMPARE(velmora_baresip_set_hold(rig.engine(), "keys", true), 0);
        QVERIFY2(rig.waitCall("keys", "held", "local-hold"), qPrintable(line_(rig)));
        const int sentBeforeHold = int(runs().size());
        QVERIFY2(sentBeforeHold < 8, "the whole sequence went out before the hold");
        QCOMPARE(velmora_baresip_send_dtmf(rig.engine(), "keys", "9"), int(VELMORA_ENOTCONN));
        QCOMPARE(velmora_baresip_send_dtmf(rig.engine(), "keys", ""), int(VELMORA_ENOTCONN));

        peer.clear();
        QCOMPARE(velmora_baresip_set_hold(rig.engine(), "keys", false), 0);
        QVERIFY2(rig.waitCall("keys", "active", "local-resume"), qPrintable(line_(rig)));
        QVERIFY(waitUntil([&] { return withPt(peer.packets(), kPcmaPayloadType).size() >= 50; }, 5000));
        QVERIFY2(withPt(peer.packets(), 101).empty(), "digits reached the peer after the resume");

        // an inactive audio session refuses them too
        QCOMPARE(velmora_baresip_set_audio_session_active(rig.engine(), false), 0);
        QCOMPARE(velmora_baresip_send_dtmf(rig.engine(), "keys", "5"), int(VELMORA_ENOTCONN));
        QCOMPARE(velmora_baresip_set_audio_session_active(rig.engine(), true), 0);
        QTest::qWait(300);
        QVERIFY(withPt(peer.packets(), 101).empty());

        // and after the resume a key goes out again
        QCOMPARE(velmora_baresip_send_dtmf(rig.engine(), "keys", "5"), 0);
        QVERIFY(waitUntil([&] { const auto r = runs(); return r.size() == 1 && r[0].second >= 1; }, 5000));
        QCOMPARE(runs()[0].first, 5);
        QCOMPARE(velmora_baresip_hangup(rig.engine(), "keys"), 0);
    }

    void ringbackPlaysItsCadenceOnceAudioIsActive()
    {
        CallRig rig;
        QVERIFY(start(rig, false));
        auto uas = ringing(rig, "rings");
        QVERIFY2(uas, qPrintable(line_(rig)));
        // before the audio session is active no ringback plays
        QTest::qWait(300);
        QVERIFY(tones(rig).empty());

        SourceCapture monitor;
        QVERIFY(monitor.start("speaker.monitor"));
        QCOMPARE(velmora_baresip_set_audio_session_active(rig.engine(), true), 0);  // starts it itself
        QVERIFY(waitUntil([&] { return monitor.captured() >= 8000 * 7; }, 12000));
        const auto heard = monitor.stop();
        QCOMPARE(int(tones(rig).size()), 1);
        // from the start: 1 s of tone, 5 s of silence, then the tone again
        QString fault = cadenceFault(heard, false);
        if (!fault.isEmpty()) {
            // a loaded machine may drop a piece of the sound: one more whole cycle is listened to
            SourceCapture again;
            QVERIFY(again.start("speaker.monitor"));
            QVERIFY(waitUntil([&] { return again.captured() >= 8000 * 13; }, 20000));
            const QString second = cadenceFault(again.stop(), true);
            QVERIFY2(second.isEmpty(), qPrintable(fault + "; then " + second));
        }

        QCOMPARE(velmora_baresip_hangup(rig.engine(), "rings"), 0);
        QVERIFY(rig.waitCall("rings", "ended", "normal-clearing"));
        QVERIFY(waitUntil([&] { return tones(rig).empty(); }, 3000));
    }

    void onlyOneRingbackPlaysAndAnActiveCallStopsIt()
    {
        CallRig rig;
        QVERIFY(start(rig));
        auto first = ringing(rig, "first");
        QVERIFY2(first, qPrintable(line_(rig)));
        QVERIFY(waitUntil([&] { return tones(rig).size() == 1; }, 3000));
        const int firstTone = tones(rig).front().index;

        // a newer ringing call takes the ringback over
        auto second = ringing(rig, "second");
        QVERIFY2(second, qPrintable(line_(rig)));
        QVERIFY(waitUntil([&] {
            const auto t = tones(rig);
            return t.size() == 1 && t.front().index != firstTone;
        }, 3000));
        const int secondTone = tones(rig).front().index;
        QTest::qWait(200);
        QCOMPARE(int(tones(rig).size()), 1);

        // an established call that is not held silences every ringback
        UdpRtpPeer peer;
        Answered active = callPeer(rig, "talking", peer);
        QVERIFY2(active.uas, qPrintable(line_(rig)));
        QVERIFY(waitUntil([&] { return tones(rig).empty(); }, 3000));

        // when it ends, the newest ringing call plays again
        QCOMPARE(velmora_baresip_hangup(rig.engine(), "talking"), 0);
        QVERIFY(rig.waitCall("talking", "ended", "normal-clearing"));
        QVERIFY(waitUntil([&] { return tones(rig).size() == 1; }, 3000));
        QVERIFY(tones(rig).front().index != secondTone);
        // and when that one ends, the older one
        QCOMPARE(velmora_baresip_hangup(rig.engine(), "second"), 0);
        QVERIFY(rig.waitCall("second", "ended", "normal-clearing"));
        QVERIFY(waitUntil([&] { return tones(rig).size() == 1; }, 3000));
        QCOMPARE(velmora_baresip_hangup(rig.engine(), "first"), 0);
        QVERIFY(rig.waitCall("first", "ended", "normal-clearing"));
        QVERIFY(waitUntil([&] { return tones(rig).empty(); }, 3000));
    }

    void anInactiveSessionCorksEveryStreamAndKeepsNewMediaStopped()
    {
        CallRig rig;
        QVERIFY(start(rig));
        UdpRtpPeer peerA, peerB;
        Answered a = callPeer(rig, "a", peerA);
        QVERIFY2(a.uas, qPrintable(line_(rig)));
        auto streams = [&](bool players) { return serverStreams(rig.pulse, players, players ? "Call audio" : "Call microphone"); };
        QVERIFY(waitUntil([&] { return streams(true).size() == 1 && streams(false).size() == 1; }, 3000));

        QCOMPARE(velmora_baresip_set_audio_session_active(rig.engine(), false), 0);
        auto corked = [&](std::size_t count, bool want) {
            auto all = streams(true);
            const auto mics = streams(false);
            all.insert(all.end(), mics.begin(), mics.end());
            return all.size() == 2 * count &&
                   std::all_of(all.begin(), all.end(), [&](const ServerStream &s) { return s.corked == want; });
        };
        QVERIFY(waitUntil([&] { return corked(1, true); }, 3000));
        QTest::qWait(100);
        peerA.clear();

        // a call that starts its media now keeps it stopped
        Answered b = callPeer(rig, "b", peerB);
        QVERIFY2(b.uas, qPrintable(line_(rig)));
        QTest::qWait(500);
        QVERIFY(peerA.packets().empty());
        QVERIFY(peerB.packets().empty());
        QCOMPARE(int(streams(true).size()), 1);

        // active again: the streams run and the second call's audio starts
        QCOMPARE(velmora_baresip_set_audio_session_active(rig.engine(), true), 0);
        QVERIFY(waitUntil([&] { return corked(2, false); }, 3000));
        QVERIFY(waitUntil([&] { return peerA.packets().size() >= 10 && peerB.packets().size() >= 10; }, 3000));
        QVERIFY(!line_(rig).contains("failed"));
        QCOMPARE(velmora_baresip_hangup(rig.engine(), "a"), 0);
        QCOMPARE(velmora_baresip_hangup(rig.engine(), "b"), 0);
    }

    // An audio failure ends the call on the wire: "failed audio-error", then one BYE and
    // "ended normal-clearing" within a second.
    void aKilledStreamIsAnAudioErrorThatEndsTheCall()
    {
        CallRig rig;
        QVERIFY(start(rig));
        UdpRtpPeer peer;
        Answered call = callPeer(rig, "killed", peer);
        QVERIFY2(call.uas, qPrintable(line_(rig)));
        QVERIFY(waitUntil([&] { return serverStreams(rig.pulse, true, "Call audio").size() == 1; }, 3000));

        QVERIFY(killServerStream(rig.pulse, true, serverStreams(rig.pulse, true, "Call audio").front().index));
        QVERIFY2(rig.waitCall("killed", "failed", "audio-error"), qPrintable(line_(rig)));
        QVERIFY2(rig.waitCall("killed", "ended", "normal-clearing", 1000), qPrintable(line_(rig)));
        const SippResult r = call.uas->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(sippFailure(r)));
        QCOMPARE(rig.trace.sent("BYE").size(), 1);
        QCOMPARE(line_(rig).count("audio-error"), 1);
        QCOMPARE(velmora_baresip_hangup(rig.engine(), "killed"), 0);  // nothing left to end
    }

    // The sound server dies under a call, and four more are placed without one: each is ended
    // with a BYE within a second of its failure, and no call slot stays taken: a dial still
    // reaches its far end and an incoming call is still offered.
    void aSoundServerThatIsGoneEndsItsCallsAndFreesTheirSlots()
    {
        CallRig rig;
        QVERIFY(start(rig));
        UdpRtpPeer peer;
        QVERIFY(peer.open());
        QString number;
        auto uas = rig.startUas(kScenarioDir + "/uas_media_peer.xml", &number,
                                {"rtp_port", QString::number(peer.port())}, 5, 60000);
        QVERIFY(uas);
        for (int i = 1; i <= 5; ++i) {
            const QString id = QStringLiteral("gone-%1").arg(i);
            QCOMPARE(velmora_baresip_dial(rig.engine(), id.toUtf8(), number.toUtf8()), 0);
            if (i == 1) {
                QVERIFY2(rig.waitCall(id, "active"), qPrintable(line_(rig)));
                QVERIFY(waitUntil([&] { return serverStreams(rig.pulse, true, "Call audio").size() == 1; }, 3000));
                rig.pulse.stop();  // the running call loses its devices
            }
            QVERIFY2(rig.waitCall(id, "failed", "audio-error", 10000), qPrintable(line_(rig)));
            QVERIFY2(rig.waitCall(id, "ended", "normal-clearing", 1000), qPrintable(line_(rig)));
            QCOMPARE(rig.trace.sent("BYE").size(), i);
        }
        const SippResult r = uas->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(sippFailure(r)));

        QString ringingNumber;
        auto ringing = rig.startUas("uas_rings.xml", &ringingNumber);
        QVERIFY(ringing);
        QCOMPARE(velmora_baresip_dial(rig.engine(), "after", ringingNumber.toUtf8()), 0);
        QVERIFY2(rig.waitCall("after", "ringing"), qPrintable(line_(rig)));
        auto uac = rig.startUac("uac_linked.xml", {"hdrs", "X-Velmora-Linked-ID: after-in", "from_user", "200"});
        QVERIFY(uac);
        const QString offered = rig.events.offeredCallId("after-in", 5000);
        QVERIFY2(!offered.isEmpty(), qPrintable(line_(rig)));
        QCOMPARE(velmora_baresip_hangup(rig.engine(), "after"), 0);
        QCOMPARE(velmora_baresip_hangup(rig.engine(), offered.toUtf8()), 0);
        QVERIFY2(ringing->wait().exitCode == 0, qPrintable(line_(rig)));
        QVERIFY2(uac->wait().exitCode == 0, qPrintable(line_(rig)));
    }

    // The peer goes silent without a BYE (its host gone): once no RTP or RTCP came for the
    // timeout (shortened here) the call ends "rtp-timeout", with a BYE; a talking peer keeps it.
    void aSilentPeerEndsTheCall()
    {
        CallRig rig;
        rig.trace.setRtpTimeoutMs(kShortRtpTimeoutMs);
        QVERIFY(start(rig));
        UdpRtpPeer peer;
        Answered call = callPeer(rig, "quiet", peer, 60000);
        QVERIFY2(call.uas, qPrintable(line_(rig)));
        peer.sendTone(700, 3000);
        QTest::qWait(int(kShortRtpTimeoutMs) * 3 / 2);
        QVERIFY2(!line_(rig).contains("failed"), qPrintable(line_(rig)));

        QElapsedTimer silence;
        peer.sendTone(0, 0);
        silence.start();
        QVERIFY2(rig.waitCall("quiet", "failed", "rtp-timeout", int(kShortRtpTimeoutMs) * 3), qPrintable(line_(rig)));
        QVERIFY2(silence.elapsed() >= qint64(kShortRtpTimeoutMs) - 100, qPrintable(QString::number(silence.elapsed())));
        QVERIFY2(rig.waitCall("quiet", "ended", "normal-clearing", 1000), qPrintable(line_(rig)));
        const SippResult r = call.uas->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(sippFailure(r)));
        QCOMPARE(rig.trace.sent("BYE").size(), 1);
    }

    // Silence while the call is held ends nothing; once resumed the count runs again.
    void silenceWhileHeldKeepsTheCall()
    {
        CallRig rig;
        rig.trace.setRtpTimeoutMs(kShortRtpTimeoutMs);
        QVERIFY(start(rig));
        UdpRtpPeer peer;  // never sends
        Answered call = callPeer(rig, "held", peer, 60000);
        QVERIFY2(call.uas, qPrintable(line_(rig)));
        QCOMPARE(velmora_baresip_set_hold(rig.engine(), "held", true), 0);
        QVERIFY2(rig.waitCall("held", "held", "local-hold"), qPrintable(line_(rig)));
        QTest::qWait(int(kShortRtpTimeoutMs) * 3);
        QVERIFY2(!line_(rig).contains("failed"), qPrintable(line_(rig)));

        QCOMPARE(velmora_baresip_set_hold(rig.engine(), "held", false), 0);
        QVERIFY2(rig.waitCall("held", "active", "local-resume"), qPrintable(line_(rig)));
        QVERIFY2(rig.waitCall("held", "failed", "rtp-timeout", int(kShortRtpTimeoutMs) * 3), qPrintable(line_(rig)));
        QVERIFY2(rig.waitCall("held", "ended", "normal-clearing", 1000), qPrintable(line_(rig)));
        const SippResult r = call.uas->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(sippFailure(r)));
    }

    // The real timeout, once: a peer silent from the answer on is ended 60 to 62 s later.
    void aSilentPeerEndsTheCallAfterAMinute()
    {
        CallRig rig;
        QVERIFY(start(rig));
        UdpRtpPeer peer;  // never sends
        QElapsedTimer silence;
        silence.start();
        Answered call = callPeer(rig, "minute", peer, 90000);
        QVERIFY2(call.uas, qPrintable(line_(rig)));
        QVERIFY2(rig.waitCall("minute", "failed", "rtp-timeout", 70000), qPrintable(line_(rig)));
        QVERIFY2(silence.elapsed() >= 60000 && silence.elapsed() <= 63000, qPrintable(QString::number(silence.elapsed())));
        QVERIFY2(rig.waitCall("minute", "ended", "normal-clearing", 1000), qPrintable(line_(rig)));
        const SippResult r = call.uas->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(sippFailure(r)));
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstCallAudio)
#include "tst_call_audio.moc"
