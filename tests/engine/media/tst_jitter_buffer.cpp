// The adaptive jitter buffer against simulated networks: packets of 20 ms whose samples all
// carry their packet number, delivered at scripted times while playout asks for 20 ms every
// 20 ms. What comes out tells which packet played when.
#include "engine/media/jitter_buffer.h"

#include <QTest>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

using velmora::media::JitterBuffer;
using velmora::media::JitterConfig;

namespace {

struct Packet {
    int number;            // sample value - 1; also the frame's position in the stream
    std::uint64_t arrival; // ms
    std::uint32_t ssrc = 1;
};

struct Scenario {
    std::vector<Packet> packets;
    std::uint32_t ts0 = 1000;
    bool adaptive = true;
    std::uint64_t duration = 0;  // ms of playout; default: last arrival + 500
};

struct Outcome {
    std::vector<int> played;      // packet numbers in playout order
    int concealed = 0;            // gets that played no received packet, before the last one that did
    std::uint32_t maxDepthMs = 0;
    std::uint32_t maxTargetMs = 0;
    std::uint32_t finalTargetMs = 0;
    velmora::media::JitterStats stats;
    std::map<int, std::uint64_t> playedAt;  // packet -> ms
};

Outcome simulate(const Scenario &s)
{
    JitterConfig config;
    config.adaptive = s.adaptive;
    JitterBuffer jb(config);
    Outcome o;
    std::vector<Packet> queue = s.packets;
    std::stable_sort(queue.begin(), queue.end(), [](const Packet &a, const Packet &b) { return a.arrival < b.arrival; });
    std::uint64_t end = s.duration;
    if (!end)
        end = (queue.empty() ? 0 : queue.back().arrival) + 500;
    std::size_t next = 0;
    std::int16_t frame[160];
    std::int16_t out[160];
    int concealedSoFar = 0;
    for (std::uint64_t t = 0; t <= end; ++t) {
        while (next < queue.size() && queue[next].arrival == t) {
            const Packet &p = queue[next++];
            std::fill(std::begin(frame), std::end(frame), static_cast<std::int16_t>(p.number + 1));
            jb.put(s.ts0 + static_cast<std::uint32_t>(p.number) * 160, p.ssrc, frame, 160, t);
            o.maxDepthMs = std::max(o.maxDepthMs, jb.depthMs());
        }
        o.maxTargetMs = std::max(o.maxTargetMs, jb.targetMs());
        if (t % 20 != 7)
            continue;
        const auto kind = jb.get(out, 160);
        if (kind == JitterBuffer::Output::Priming)
            continue;
        // received audio: the samples of one packet, or of two consecutive ones when the
        // playout position is not on a packet boundary
        const std::int16_t first = out[0], last = out[159];
        const bool received = kind == JitterBuffer::Output::Audio && first > 0 && (last == first || last == first + 1) &&
                              std::all_of(std::begin(out), std::end(out), [&](std::int16_t v) { return v == first || v == last; });
        if (received) {
            for (int v : {int(first), int(last)}) {
                if (o.played.empty() || o.played.back() != v - 1) {
                    o.played.push_back(v - 1);
                    o.playedAt[v - 1] = t;
                }
            }
            o.concealed = concealedSoFar;
            o.stats = jb.stats();  // as of the last packet played: the stream's tail is not counted
        } else {
            ++concealedSoFar;
        }
    }
    o.finalTargetMs = jb.targetMs();
    return o;
}

// Packets 0..n-1, one every 20 ms, with a delay function.
std::vector<Packet> steady(int n, const std::function<std::uint64_t(int)> &delay = {})
{
    std::vector<Packet> v;
    for (int k = 0; k < n; ++k)
        v.push_back({k, std::uint64_t(k) * 20 + (delay ? delay(k) : 0)});
    return v;
}

bool inOrder(const std::vector<int> &played)
{
    return std::is_sorted(played.begin(), played.end()) &&
           std::adjacent_find(played.begin(), played.end()) == played.end();
}

// A stall of `length` ms every `every` packets: the held packets then arrive in a burst.
std::vector<Packet> stalls(int n, int every, std::uint64_t length)
{
    std::vector<Packet> v;
    std::uint64_t release = 0;
    for (int k = 0; k < n; ++k) {
        std::uint64_t due = std::uint64_t(k) * 20;
        if (k > 0 && k % every == 0)
            release = due + length;
        v.push_back({k, std::max(due, release)});
    }
    return v;
}

}  // namespace

class TstJitterBuffer : public QObject {
    Q_OBJECT
private slots:
    void cleanPathPlaysEverythingAtTheMinimumDelay()
    {
        const Outcome o = simulate({steady(200)});
        QCOMPARE(int(o.played.size()), 200);
        QVERIFY(inOrder(o.played));
        QCOMPARE(o.concealed, 0);
        QCOMPARE(o.finalTargetMs, 40u);
        // played 40 ms (the target) after it arrived, give or take one get
        const std::uint64_t delay = o.playedAt.at(100) - 100 * 20;
        QVERIFY2(delay >= 20 && delay <= 60, qPrintable(QString::number(delay)));
    }

    void damagedPaths_data()
    {
        QTest::addColumn<int>("scenario");
        QTest::addColumn<int>("minPlayed");
        QTest::addColumn<int>("maxConcealed");
        QTest::addColumn<int>("late");
        QTest::addColumn<int>("duplicate");
        // 1 2: swapped pairs arrive 15 ms apart, inside the minimum delay
        QTest::newRow("reordered") << 0 << 200 << 0 << 0 << 0;
        QTest::newRow("one lost") << 1 << 199 << 1 << 0 << 0;
        QTest::newRow("duplicated") << 2 << 200 << 0 << 0 << 1;
        QTest::newRow("one far too late") << 3 << 199 << 1 << 1 << 0;
        QTest::newRow("timestamps wrap") << 4 << 200 << 0 << 0 << 0;
    }
    void damagedPaths()
    {
        QFETCH(int, scenario);
        QFETCH(int, minPlayed);
        QFETCH(int, maxConcealed);
        QFETCH(int, late);
        QFETCH(int, duplicate);
        Scenario s;
        switch (scenario) {
        case 0:
            s.packets = steady(200, [](int k) { return k % 2 == 0 ? 15 : 0; });
            break;
        case 1:
            s.packets = steady(200);
            s.packets.erase(s.packets.begin() + 100);
            break;
        case 2:
            s.packets = steady(200);
            s.packets.push_back({50, 50 * 20 + 5});
            break;
        case 3:
            s.packets = steady(200, [](int k) { return k == 100 ? 400 : 0; });
            break;
        case 4:
            s.packets = steady(200);
            s.ts0 = 0xffffffffu - 50 * 160 + 1;
            break;
        }
        const Outcome o = simulate(s);
        QVERIFY2(int(o.played.size()) >= minPlayed, qPrintable(QString::number(o.played.size())));
        QVERIFY(inOrder(o.played));
        QVERIFY2(o.concealed <= maxConcealed, qPrintable(QString::number(o.concealed)));
        QCOMPARE(int(o.stats.late), late);
        QCOMPARE(int(o.stats.duplicate), duplicate);
        QCOMPARE(int(o.stats.resets), 0);
    }

    void stallsRaiseTheDelayWithinTheMaximum_data()
    {
        QTest::addColumn<int>("stallMs");
        QTest::addColumn<int>("expectTargetAtLeast");
        QTest::newRow("100 ms") << 100 << 100;
        QTest::newRow("150 ms") << 150 << 150;
        QTest::newRow("400 ms, clamped") << 400 << 200;
    }
    void stallsRaiseTheDelayWithinTheMaximum()
    {
        QFETCH(int, stallMs);
        QFETCH(int, expectTargetAtLeast);
        const Outcome o = simulate({stalls(600, 100, std::uint64_t(stallMs))});
        QVERIFY2(int(o.maxTargetMs) >= expectTargetAtLeast, qPrintable(QString::number(o.maxTargetMs)));
        QVERIFY(o.maxTargetMs <= 200);
        QVERIFY(inOrder(o.played));
        QVERIFY2(o.maxDepthMs <= 200 + 20, qPrintable(QString::number(o.maxDepthMs)));
        // once the delay covers the stalls, later stalls are ridden out: the last stall
        // (packet 500) plays without a concealed get around it
        if (stallMs <= 150) {
            for (int k = 495; k < 520; ++k)
                QVERIFY2(o.playedAt.count(k), qPrintable(QString("packet %1 not played").arg(k)));
        }
    }

    void aFixedBufferKeepsTheMinimum()
    {
        Scenario s{stalls(300, 100, 120)};
        s.adaptive = false;
        const Outcome o = simulate(s);
        QCOMPARE(o.maxTargetMs, 40u);
        QVERIFY(o.concealed > 0);  // the stalls are not covered
    }

    void aCleanPathFallsBackToTheMinimumAfterTheWindow()
    {
        // one stall early, then 20 s of a clean path: the delay statistics forget it
        auto packets = stalls(1100, 5000, 0);
        for (auto &p : packets) {
            if (p.number >= 10 && p.number < 15)
                p.arrival = std::max<std::uint64_t>(p.arrival, 10 * 20 + 120);
        }
        const Outcome o = simulate({packets});
        QVERIFY(o.maxTargetMs >= 120);
        QCOMPARE(o.finalTargetMs, 40u);
    }

    void aFastSenderIsKeptNearTheTarget()
    {
        // the sender's clock runs 2 % fast: packets come every 19.6 ms
        std::vector<Packet> v;
        for (int k = 0; k < 1500; ++k)
            v.push_back({k, std::uint64_t(k * 196 / 10)});
        const Outcome o = simulate({v});
        QVERIFY2(o.stats.skipped > 0, "the buffer never shrank");
        QVERIFY2(o.maxDepthMs <= o.maxTargetMs + 3 * 20, qPrintable(QString::number(o.maxDepthMs)));
        QVERIFY(inOrder(o.played));
    }

    void aPauseOfTheSenderPrimesAgain()
    {
        // 1 s without packets (and without timestamps), then the stream goes on
        std::vector<Packet> v = steady(100);
        for (int k = 150; k < 250; ++k)
            v.push_back({k, std::uint64_t(k) * 20});
        const Outcome o = simulate({v});
        QCOMPARE(int(o.stats.underruns), 1);
        QCOMPARE(int(o.stats.resets), 0);
        QVERIFY(o.playedAt.count(99) && o.playedAt.count(150) && o.playedAt.count(249));
        // after priming again the new talk spurt is delayed by the target, not by the pause
        const std::uint64_t delay = o.playedAt.at(200) - 200 * 20;
        QVERIFY2(delay <= 60, qPrintable(QString::number(delay)));
    }

    void aNewSourceOrATimestampJumpStartsOver_data()
    {
        QTest::addColumn<bool>("newSsrc");
        QTest::newRow("new SSRC") << true;
        QTest::newRow("timestamp jump") << false;
    }
    void aNewSourceOrATimestampJumpStartsOver()
    {
        QFETCH(bool, newSsrc);
        std::vector<Packet> v = steady(100);
        for (int k = 0; k < 100; ++k) {
            // same timing; either another SSRC or a stream 10 minutes ahead
            Packet p{newSsrc ? k : k + 8000 * 600 / 160, std::uint64_t(100 + k) * 20, newSsrc ? 2u : 1u};
            v.push_back(p);
        }
        const Outcome o = simulate({v});
        QCOMPARE(int(o.stats.resets), 1);
        QVERIFY2(int(o.played.size()) >= 190, qPrintable(QString::number(o.played.size())));
    }
};

QTEST_GUILESS_MAIN(TstJitterBuffer)
#include "tst_jitter_buffer.moc"
