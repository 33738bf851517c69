// The hand-over ring between the SIP thread and the sound server's thread: priming, the limit,
// flushes from the writer's side, and a writer and a reader on two threads that lose, repeat
// and reorder nothing.
#include "engine/media/sample_buffer.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using velmora::media::SampleBuffer;

namespace {

// `count` samples numbered from `first` on (never 0, which is silence).
std::vector<std::int16_t> run(int first, std::size_t count)
{
    std::vector<std::int16_t> v(count);
    for (std::size_t i = 0; i < count; ++i)
        v[i] = static_cast<std::int16_t>(first + int(i));
    return v;
}

std::vector<std::int16_t> readOut(SampleBuffer &b, std::size_t count)
{
    std::vector<std::int16_t> v(count, -1);
    b.read(v.data(), count);
    return v;
}

}  // namespace

class TstSampleBuffer : public QObject {
    Q_OBJECT
private slots:
    // Operations on a buffer of min 160, max 480, one step per character: "wN" writes N samples
    // numbered on from the last written, "rN" reads N, "f" flushes. The reads' first sample
    // (0: silence) and the size at the end tell what happened.
    void followsItsRules_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<int>>("firstRead");
        QTest::addColumn<int>("sizeAfter");
        QTest::addColumn<int>("underruns");

        QTest::newRow("silent until it holds the minimum")
            << QStringList{"w100", "r80", "w100", "r80", "r80"} << QList<int>{0, 1, 81} << 40 << 0;
        QTest::newRow("the minimum counts when the read is larger")
            << QStringList{"w200", "r240", "w100", "r240"} << QList<int>{0, 1} << 60 << 0;
        QTest::newRow("a buffer that ran dry fills up to the minimum again")
            << QStringList{"w160", "r160", "r80", "w100", "r80", "w100", "r80"} << QList<int>{1, 0, 0, 161}
            << 120 << 1;
        QTest::newRow("beyond the limit the oldest go")
            << QStringList{"w400", "w400", "r80"} << QList<int>{321} << 400 << 0;
        QTest::newRow("a write longer than the limit keeps its newest")
            << QStringList{"w600", "r80"} << QList<int>{121} << 400 << 0;
        QTest::newRow("a flush drops what came before it")
            << QStringList{"w300", "f", "w200", "r80"} << QList<int>{301} << 120 << 0;
        QTest::newRow("after a flush it fills up to the minimum")
            << QStringList{"w300", "r80", "f", "w100", "r80", "w100", "r80"} << QList<int>{1, 0, 301} << 120 << 0;
        QTest::newRow("flushes one after the other")
            << QStringList{"w300", "f", "w50", "f", "w200", "r80"} << QList<int>{351} << 120 << 0;
    }

    void followsItsRules()
    {
        QFETCH(QStringList, steps);
        QFETCH(QList<int>, firstRead);
        QFETCH(int, sizeAfter);
        QFETCH(int, underruns);
        SampleBuffer b(160, 480);
        QVERIFY(b.ok());
        int next = 1;
        QList<int> reads;
        for (const QString &step : steps) {
            const int n = step.mid(1).toInt();
            if (step[0] == 'w') {
                QCOMPARE(b.write(run(next, n).data(), n), 0);
                next += n;
            } else if (step[0] == 'r') {
                const auto v = readOut(b, n);
                reads << v[0];
                // a read is all silence or one unbroken run
                for (int i = 1; i < n; ++i)
                    QCOMPARE(int(v[i]), v[0] ? v[0] + i : 0);
            } else {
                b.flush();
                QCOMPARE(b.size(), std::size_t(0));
            }
        }
        QCOMPARE(reads, firstRead);
        QCOMPARE(int(b.size()), sizeAfter);
        QCOMPARE(int(b.underruns()), underruns);
    }

    // The sound server's thread writes 20 ms at a time while the SIP thread reads 10 ms at a
    // time; the writer never lets the buffer reach its limit. Every sample arrives once, in
    // order, whatever the interleaving.
    void twoThreadsLoseNothing()
    {
        constexpr std::size_t kTotal = 400000, kChunk = 160, kRead = 80, kMax = 1600;
        SampleBuffer b(kChunk, kMax);
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            std::vector<std::int16_t> chunk(kChunk);
            std::size_t written = 0;
            while (written < kTotal && !stop.load()) {
                if (b.size() + kChunk > kMax) {
                    std::this_thread::yield();
                    continue;
                }
                for (std::size_t i = 0; i < kChunk; ++i)
                    chunk[i] = static_cast<std::int16_t>(1 + (written + i) % 30000);
                if (b.write(chunk.data(), kChunk) == 0)
                    written += kChunk;
            }
        });
        std::size_t received = 0;
        bool ordered = true;
        std::vector<std::int16_t> out(kRead);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (received < kTotal && ordered && std::chrono::steady_clock::now() < deadline) {
            b.read(out.data(), kRead);
            if (out[0] == 0)
                continue;  // filling up
            for (std::size_t i = 0; i < kRead && ordered; ++i)
                ordered = out[i] == static_cast<std::int16_t>(1 + (received + i) % 30000);
            received += kRead;
        }
        stop.store(true);
        writer.join();
        QVERIFY2(ordered, qPrintable(QString("out of order after %1 samples").arg(received)));
        QCOMPARE(received, kTotal);
        QCOMPARE(b.size(), std::size_t(0));
    }

    // The SIP thread flushes the player's buffer while the sound server's thread reads it:
    // every read is silence or one unbroken run, and playout never repeats or goes back.
    void flushesWhileTheReaderReads()
    {
        constexpr std::size_t kRun = 40;
        constexpr int kRounds = 790;  // the numbering stays below 32767
        SampleBuffer b(kRun, 800);
        std::atomic<bool> done{false};
        std::atomic<int> broken{0}, repeated{0}, backwards{0};
        std::thread reader([&] {
            std::vector<std::int16_t> out(kRun);
            int last = 0;
            while (!done.load()) {
                b.read(out.data(), out.size());
                if (out[0] == 0)
                    continue;
                for (std::size_t i = 1; i < out.size(); ++i) {
                    if (out[i] != out[0] + int(i))
                        broken.fetch_add(1);
                }
                if (out[0] <= last)
                    (out[0] == last ? repeated : backwards).fetch_add(1);
                last = out[out.size() - 1];
            }
        });
        int next = 1;
        for (int round = 0; round < kRounds; ++round) {
            const auto v = run(next, kRun);
            while (b.write(v.data(), v.size()) != 0)
                std::this_thread::yield();
            next += int(kRun);
            if (round % 3 == 2)
                b.flush();
            std::this_thread::yield();
        }
        done.store(true);
        reader.join();
        QCOMPARE(broken.load(), 0);
        QCOMPARE(repeated.load(), 0);
        QCOMPARE(backwards.load(), 0);
    }
};

QTEST_APPLESS_MAIN(TstSampleBuffer)
#include "tst_sample_buffer.moc"
