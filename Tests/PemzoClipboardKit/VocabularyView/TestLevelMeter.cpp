// The take's level bar: how far a linear level fills it, and how it draws.

#include "PemzoClipboardKit/DivuTestHelpers.h"

#include "PemzoClipboardKit/Design/DivuMotion.h"
#include "PemzoClipboardKit/VocabularyView/LevelMeter.h"

#include <QTest>

using namespace pemzo;
using namespace pemzo::testing;

// Checks the level bar in two data-driven tests: the static mapping from a linear level to a
// fraction, and the pixels of a painted meter. The mapping rows fit a scale that is linear in
// decibels, empty at -52 dB and full at -12 dB, with levels outside it clamped. A level set on the
// meter becomes its shown fraction, which decides how much of the width is painted.
class TestLevelMeter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fill_data()
    {
        QTest::addColumn<float>("level");
        QTest::addColumn<double>("fill");
        QTest::newRow("full at 1.0") << 1.0f << 1.0;
        QTest::newRow("full above 1.0") << 4.0f << 1.0;
        QTest::newRow("full at -12 dB") << 0.2512f << 1.0;
        // 20 * log10(0.02512) is about -32 dB, and (-32 + 52) / 40 gives 0.5.
        QTest::newRow("half at -32 dB") << 0.02512f << 0.5;
        QTest::newRow("empty at 0.0025 (about -52 dB)") << 0.0025f << 0.0;
        QTest::newRow("empty at 0") << 0.0f << 0.0;
        QTest::newRow("empty below 0") << -0.5f << 0.0;
    }

    void fill()
    {
        QFETCH(float, level);
        QFETCH(double, fill);
        QVERIFY2(std::abs(LevelMeter::fill(level) - fill) < 0.001, qPrintable(QString::number(LevelMeter::fill(level))));
    }

    void drawsTheFillOverTheTrack_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void drawsTheFillOverTheTrack()
    {
        QFETCH(bool, dark);
        // Reduced motion lets the fraction be read right after setLevel, with no animation to wait
        // for.
        DivuMotion::setReduceMotion(true);
        LevelMeter meter;
        QCOMPARE(meter.size(), QSize(160, 6));
        meter.setLevel(0.02512f);
        QVERIFY(std::abs(meter.shownFraction() - 0.5) < 0.001);
        const QImage image = picture(&meter, dark, meter.size());
        // Half of 160 px is 80, so x = 40 falls in the fill and x = 120 in the bare track.
        QCOMPARE_COLOR(pixel(image, 40, 3), DivuPalette::amber().resolve(schemeOf(dark)));
        QCOMPARE_COLOR(pixel(image, 120, 3), over(DivuPalette::hairline().resolve(schemeOf(dark)), inkOf(dark)));
        DivuMotion::setReduceMotion(false);
    }
};

QTEST_MAIN(TestLevelMeter)
#include "TestLevelMeter.moc"
