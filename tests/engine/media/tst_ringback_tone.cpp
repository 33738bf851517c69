// The local ringback tone's buffer.
#include "engine/media/ringback.h"
#include "engine/ua/libre.h"
#include "media_support.h"

#include <QTest>

#include <cmath>
#include <cstring>
#include <vector>

using namespace velmora::media;

namespace {

// Gives back a copy of the samples, or an empty vector when the allocation, the write or the
// length check fails, so the size comparison in the first test catches all three.
std::vector<std::int16_t> written()
{
    struct mbuf *mb = mbuf_alloc(kRingbackBytes);
    std::vector<std::int16_t> v;
    if (mb && ringback_write(mb) == 0 && mb->end == kRingbackBytes) {
        v.resize(kRingbackSamples);
        // Copies from the start of the storage, so the position the write left in the buffer does
        // not matter.
        std::memcpy(v.data(), mb->buf, kRingbackBytes);
    }
    mem_deref(mb);
    return v;
}

}  // namespace

class TstRingbackTone : public QObject {
    Q_OBJECT
private slots:
    void isSixSecondsOfSamples()
    {
        const auto tone = written();
        // At 8000 samples a second, 48000 samples last six seconds, and two bytes each make 96000.
        QCOMPARE(tone.size(), std::size_t(48000));
        QCOMPARE(kRingbackBytes, std::size_t(96000));
    }

    void rampsRiseAndFallLinearlyOverFortySamples()
    {
        const auto tone = written();
        QCOMPARE(tone[0], std::int16_t(0));
        QCOMPARE(tone[7999], std::int16_t(0));
        for (std::size_t i = 0; i < 40; ++i) {
            // the envelope 4096 * i / 40 bounds the rise, and the sine's value times it is the sample
            const double up = 4096.0 * double(i) / 40.0;
            const double phase = std::sin(2 * M_PI * 425.0 * double(i) / 8000.0);
            // The product is cut towards zero, not rounded: for i = 1 the envelope is 102.4 and
            // the sine about 0.3276, so 33.55 becomes 33.
            QCOMPARE(tone[i], std::int16_t(std::trunc(up * phase)));
            QVERIFY(std::abs(tone[i]) <= up);
            // The fall mirrors the rise: the bound is 3993.6 at sample 7960 and 0 at 7999.
            const std::size_t j = 7960 + i;
            const double down = 4096.0 * double(7999 - j) / 40.0;
            QVERIFY(std::abs(tone[j]) <= down);
        }
        // the ramp ends where the full amplitude starts: the first crest after it is near 4096
        int crest = 0;
        // A period is 8000 / 425, about 18.8 samples, so these 40 samples span two full periods
        // and must contain a crest.
        for (std::size_t i = 40; i < 80; ++i)
            crest = std::max(crest, std::abs(int(tone[i])));
        QVERIFY2(crest > 4000 && crest <= 4096, qPrintable(QString::number(crest)));
    }

    void oneSecondOf425HzThenSilence()
    {
        const auto tone = written();
        // Leaves out both 40-sample ramps, which would lower the measured amplitude: 8000 - 2 * 40
        // = 7920.
        const double amplitude = velmora::test::toneAmplitude(tone.data() + 40, 7920, 425.0);
        QVERIFY2(std::abs(amplitude - 4096) < 60, qPrintable(QString::number(amplitude)));
        QVERIFY(velmora::test::toneAmplitude(tone.data() + 40, 7920, 850.0) < 40);
        const double crossings = velmora::test::crossingRate(tone.data() + 40, 7920);
        // A sine crosses zero twice a period, hence 850 for 425 Hz.
        QVERIFY2(std::abs(crossings - 850) < 5, qPrintable(QString::number(crossings)));
        for (std::size_t i = 8000; i < 48000; ++i) {
            if (tone[i] != 0)
                QFAIL(qPrintable(QString("sample %1 is %2").arg(i).arg(tone[i])));
        }
    }
};

QTEST_GUILESS_MAIN(TstRingbackTone)
#include "tst_ringback_tone.moc"
