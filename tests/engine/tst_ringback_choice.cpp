// Which call plays the local ringback.
#include "engine/velmora_baresip_audio.h"

#include <QTest>

using velmora::engine::RingbackCall;
using velmora::engine::ringback_choose;

// Checks ringback_choose() against a table of call lists: it returns the index of the call whose
// ringback is to be played, or -1 for silence. Each row in choose_data() starts from a call that
// qualifies and changes one condition, and choose() runs once per row. The lists are ordered
// newest first, so the lowest qualifying index wins. The metatype declaration lets the vector
// serve as a test data column.
Q_DECLARE_METATYPE(std::vector<RingbackCall>)

namespace {

// A call that meets every condition; the variants below each switch one flag, so a changed result
// points to that flag.
RingbackCall ringingOut()
{
    RingbackCall c;
    c.ringingState = true;
    c.outgoing = true;
    c.ringing = true;
    return c;
}

RingbackCall established(bool held = false)
{
    RingbackCall c;
    c.established = true;
    c.locallyHeld = held;
    return c;
}

}  // namespace

class TstRingbackChoice : public QObject {
    Q_OBJECT
private slots:
    void choose_data()
    {
        QTest::addColumn<bool>("audioActive");
        QTest::addColumn<bool>("interrupted");
        QTest::addColumn<std::vector<RingbackCall>>("calls");  // newest first
        QTest::addColumn<int>("chosen");

        // Same flags as a plain ringing call, so the choice must stay 0.
        RingbackCall early = ringingOut();  // 183 after 180: still rings, state EARLY
        RingbackCall progress = ringingOut();
        progress.ringing = false;  // CALL_PROGRESS cleared it
        RingbackCall incoming = ringingOut();
        incoming.outgoing = false;
        RingbackCall heldRinging = ringingOut();
        heldRinging.locallyHeld = true;
        RingbackCall dialing = ringingOut();
        dialing.ringingState = false;  // OUTGOING, before any provisional response

        QTest::newRow("audio never activated") << false << false << std::vector{ringingOut()} << -1;
        QTest::newRow("ringing outgoing call") << true << false << std::vector{ringingOut()} << 0;
        QTest::newRow("interrupted") << true << true << std::vector{ringingOut()} << -1;
        QTest::newRow("two ringing: the newest") << true << false << std::vector{ringingOut(), ringingOut()} << 0;
        // The dialing call at index 0 is passed over, not treated as a reason for silence, so the
        // older call at index 1 is chosen.
        QTest::newRow("newest not ringing yet") << true << false << std::vector{dialing, ringingOut()} << 1;
        QTest::newRow("early after ringing") << true << false << std::vector{early} << 0;
        QTest::newRow("early media cleared it") << true << false << std::vector{progress} << -1;
        QTest::newRow("incoming rings locally elsewhere") << true << false << std::vector{incoming} << -1;
        QTest::newRow("locally held ringing call") << true << false << std::vector{heldRinging} << -1;
        // An established call that is not held silences the ringback wherever it stands in the
        // list; this row and the next try both orders.
        QTest::newRow("an established call stops it") << true << false << std::vector{ringingOut(), established()} << -1;
        QTest::newRow("established newer than the ringing one")
            << true << false << std::vector{established(), ringingOut()} << -1;
        // Only the hold flag differs from the row with the established call last, and it turns -1
        // into 0.
        QTest::newRow("a held established call does not") << true << false
                                                         << std::vector{ringingOut(), established(true)} << 0;
        QTest::newRow("no calls") << true << false << std::vector<RingbackCall>{} << -1;
    }
    void choose()
    {
        QFETCH(bool, audioActive);
        QFETCH(bool, interrupted);
        QFETCH(std::vector<RingbackCall>, calls);
        QFETCH(int, chosen);
        QCOMPARE(ringback_choose(audioActive, interrupted, calls), chosen);
    }
};

QTEST_GUILESS_MAIN(TstRingbackChoice)
#include "tst_ringback_choice.moc"
