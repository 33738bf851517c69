// The SDP of a call: our offer, and what the peer's offer or answer negotiates.
#include "engine/engine_errno.h"
#include "engine/ua/call_sdp.h"
#include "engine/ua/media_registry.h"

#include <QRegularExpression>
#include <QTest>

using namespace velmora;

Q_DECLARE_METATYPE(enum sdp_dir)

namespace {

// PCMA at 8000 Hz mono has the static RTP payload type 8, the number the media line and the rtpmap
// line of the offer are checked for. The codec list given to alloc holds this constant's address,
// and namespace scope keeps it alive for the whole run.
const ua::AudioCodec kPcma{"PCMA", 8000, 1, "8"};

// Gives null when alloc fails, so callers test the pointer before using it. The values set here
// come back in the assertions: port 40000, event payload 101 and a ptime of 20.
std::unique_ptr<ua::CallSdp> makeSdp()
{
    struct sa local;
    sa_set_str(&local, "127.0.0.1", 40000);
    std::unique_ptr<ua::CallSdp> sdp;
    if (ua::CallSdp::alloc(&sdp, local, {&kPcma}, 101, 20))
        return nullptr;
    return sdp;
}

QByteArray encode(ua::CallSdp &sdp, bool offer)
{
    struct mbuf *mb = nullptr;
    if (sdp.encode(&mb, offer))
        return {};
    // The text runs from the start of the buffer to its end mark, whatever the read position is.
    // QByteArray makes its own copy, so the buffer can be released right after.
    const QByteArray text(reinterpret_cast<const char *>(mb->buf), int(mb->end));
    mem_deref(mb);
    return text;
}

int decode(ua::CallSdp &sdp, const QByteArray &text, bool offer)
{
    struct mbuf *mb = mbuf_alloc(text.size() + 1);
    mbuf_write_mem(mb, reinterpret_cast<const uint8_t *>(text.constData()), text.size());
    // Writing has moved the position to the end of the text. Without the rewind the decoder would
    // find nothing left to read.
    mb->pos = 0;
    const int err = sdp.decode(mb, offer);
    mem_deref(mb);
    return err;
}

// A peer's SDP with the given media line and attributes.
QByteArray peer(const QByteArray &media, const QByteArray &attributes)
{
    return "v=0\r\no=peer 1 1 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\n" + media + "\r\n" +
           attributes;
}

}  // namespace

// Each test function works on a fresh CallSdp, so no negotiated state passes from one row to the
// next. What they share is libre, started once before the first test and closed after the last.
class TstCallSdp : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QCOMPARE(libre_init(), 0); }
    void cleanupTestCase() { libre_close(); }

    void offersPcmaAndTelephoneEvents()
    {
        auto sdp = makeSdp();
        QVERIFY(sdp);
        const QByteArray offer = encode(*sdp, true);
        // The line breaks on both sides make these checks match a whole line. With them, a media
        // line that listed a third payload after 101 would fail.
        QVERIFY2(offer.contains("\r\nc=IN IP4 127.0.0.1\r\n"), offer.constData());
        QVERIFY2(offer.contains("\r\nm=audio 40000 RTP/AVP 8 101\r\n"), offer.constData());
        QVERIFY(offer.contains("\r\na=rtpmap:8 PCMA/8000\r\n"));
        QVERIFY(offer.contains("\r\na=rtpmap:101 telephone-event/8000\r\n"));
        QVERIFY(offer.contains("\r\na=fmtp:101 0-15\r\n"));
        QVERIFY(offer.contains("\r\na=ptime:20\r\n"));
        QVERIFY(offer.contains("\r\na=sendrecv\r\n"));
        // Two rtpmap lines, for 8 and 101, mean that no further codec is offered.
        QCOMPARE(offer.count("a=rtpmap:"), 2);
        // The direction can change on an existing object and shows in the next encoded text.
        sdp->setLocalDirection(SDP_SENDONLY);
        QVERIFY(encode(*sdp, true).contains("\r\na=sendonly\r\n"));
    }

    // The direction columns are seen from our side, so a peer that is sendonly gives send false
    // and receive true. An rtcpPort of 6001 is the RTP port 6000 plus one, used when the peer
    // names no other. In the failing rows the numbers are placeholders that are not compared, but
    // remoteHolds is.
    void negotiates_data()
    {
        QTest::addColumn<QByteArray>("remote");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("televPt");
        QTest::addColumn<int>("ptime");
        QTest::addColumn<int>("rtcpPort");
        QTest::addColumn<bool>("send");
        QTest::addColumn<bool>("receive");
        QTest::addColumn<bool>("remoteHolds");
        const QByteArray events = "a=rtpmap:8 PCMA/8000\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n";
        const QByteArray audio = "m=audio 6000 RTP/AVP 8 101";
        QTest::newRow("sendrecv") << peer(audio, events + "a=sendrecv\r\n") << 0 << 101 << 20 << 6001 << true << true << false;
        QTest::newRow("no direction") << peer(audio, events) << 0 << 101 << 20 << 6001 << true << true << false;
        // A hold is a peer that does not want our audio, which covers both sendonly and inactive.
        // A recvonly peer still takes it and is not holding.
        QTest::newRow("peer holds: sendonly") << peer(audio, events + "a=sendonly\r\n") << 0 << 101 << 20 << 6001 << false << true << true;
        QTest::newRow("peer holds: inactive") << peer(audio, events + "a=inactive\r\n") << 0 << 101 << 20 << 6001 << false << false << true;
        QTest::newRow("peer answers our hold: recvonly") << peer(audio, events + "a=recvonly\r\n") << 0 << 101 << 20 << 6001 << true << false << false;
        // The three values differ from the usual ones at once: event payload 96 instead of our own
        // 101, ptime 30 instead of 20, and an explicit RTCP port instead of 6001. The event
        // payload also stands before the codec in the list.
        QTest::newRow("other event payload, ptime, rtcp")
            << peer("m=audio 6000 RTP/AVP 96 8", "a=rtpmap:96 telephone-event/8000\r\na=rtpmap:8 PCMA/8000\r\na=ptime:30\r\na=rtcp:7000\r\n")
            << 0 << 96 << 30 << 7000 << true << true << false;
        QTest::newRow("no telephone-event") << peer("m=audio 6000 RTP/AVP 8", "a=rtpmap:8 PCMA/8000\r\n") << 0 << -1 << 20 << 6001 << true << true << false;
        // Payload 8 is assigned to PCMA by the RTP audio profile, so the media line alone
        // identifies the codec.
        QTest::newRow("static PCMA without rtpmap") << peer("m=audio 6000 RTP/AVP 8", "") << 0 << -1 << 20 << 6001 << true << true << false;
        QTest::newRow("PCMU only") << peer("m=audio 6000 RTP/AVP 0", "a=rtpmap:0 PCMU/8000\r\n") << int(VELMORA_EPROTO) << 0 << 0 << 0 << false << false << false;
        // Port 0 in a media line is how SDP refuses a stream, so PCMA being listed does not help.
        QTest::newRow("audio refused") << peer("m=audio 0 RTP/AVP 8", "") << int(VELMORA_EPROTO) << 0 << 0 << 0 << false << false << false;
        QTest::newRow("video only") << peer("m=video 6000 RTP/AVP 96", "a=rtpmap:96 H264/90000\r\n") << int(VELMORA_EPROTO) << 0 << 0 << 0 << false << false << false;
        // Text that does not parse gives EBADMSG, while the rows above parse but contain no usable
        // audio and give EPROTO.
        QTest::newRow("not SDP") << QByteArray("hello") << int(VELMORA_EBADMSG) << 0 << 0 << 0 << false << false << false;
    }

    void negotiates()
    {
        QFETCH(QByteArray, remote);
        QFETCH(int, result);
        QFETCH(int, televPt);
        QFETCH(int, ptime);
        QFETCH(int, rtcpPort);
        QFETCH(bool, send);
        QFETCH(bool, receive);
        QFETCH(bool, remoteHolds);
        auto sdp = makeSdp();
        QVERIFY(sdp);
        QCOMPARE(decode(*sdp, remote, true), result);
        ua::MediaParams params;
        QCOMPARE(sdp->negotiated(&params), result == 0);
        // Compared before the early return, so a failed decode must also leave the peer as not
        // holding.
        QCOMPARE(sdp->remoteHolds(), remoteHolds);
        if (result)
            return;
        QCOMPARE(params.codec, std::string("PCMA"));
        QCOMPARE(params.payloadType, 8);
        QCOMPARE(params.srate, 8000u);
        QCOMPARE(params.televPayloadType, televPt);
        QCOMPARE(int(params.ptime), ptime);
        QCOMPARE(int(sa_port(&params.remoteRtp)), 6000);
        QCOMPARE(int(sa_port(&params.remoteRtcp)), rtcpPort);
        QCOMPARE(params.send, send);
        QCOMPARE(params.receive, receive);
        // our answer follows the peer's direction
        const QByteArray answer = encode(*sdp, false);
        // Our direction mirrors the peer's: for a sendonly offer, send is false and receive true,
        // so the answer must say recvonly.
        const char *expected = send && receive ? "a=sendrecv" : send ? "a=sendonly" : receive ? "a=recvonly" : "a=inactive";
        QVERIFY2(answer.contains(QByteArray("\r\n") + expected + "\r\n"), answer.constData());
        // Other payload numbers may stand before or after 8, since the peer may list its event
        // payload first. The space or line break after 8 keeps a number such as 80 from matching.
        QVERIFY2(QRegularExpression(R"(\r\nm=audio 40000 RTP/AVP( \d+)* 8( |\r))").match(QString::fromLatin1(answer)).hasMatch(),
                 answer.constData());
    }
};

QTEST_GUILESS_MAIN(TstCallSdp)
#include "tst_call_sdp.moc"
