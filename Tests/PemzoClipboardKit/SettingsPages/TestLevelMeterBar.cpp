/*
 * Checks a level meter in three ways: the arithmetic of the fill's width, the pixels it paints,
 * and its texts. For the pixels, levels() makes the input, picture() renders a fresh bar of fixed
 * width, and at() reads colours along the middle row.
 */
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/Snapshot.h"
#include "PemzoClipboardKit/SettingsPages/LevelMeterBar.h"

#include <QTest>

using namespace pemzo;

namespace {

constexpr int width = 300;
constexpr int middleOfBar = LevelMeterBar::barHeight / 2;

// The defaults describe an input that is not clipped, so tests about level and background can
// leave the last two out.
InputLevels levels(float level, float floor, float peak = -12, int clipped = 0)
{
    InputLevels l;
    l.level = level;
    l.floor = floor;
    l.peak = peak;
    l.clipped = clipped;
    return l;
}

QImage picture(const InputLevels& l)
{
    LevelMeterBar bar(l);
    return Snapshot::image(&bar, QSize(width, bar.sizeHint().height()), false);
}

QColor at(const QImage& image, int x) { return image.pixelColor(x, middleOfBar); }

} // namespace

class TestLevelMeterBar : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The bar spans -60 to 0 dB, so at width 300 one dB is 5 wide: -58 gives 10 and -30 gives 150.
    // Results stay between 4 and 300.
    void widths_data()
    {
        QTest::addColumn<double>("level");
        QTest::addColumn<double>("fill");
        QTest::newRow("far below the bar") << -90.0 << 4.0;
        QTest::newRow("at its start") << -60.0 << 4.0;
        QTest::newRow("just above the minimum") << -58.0 << 10.0;
        QTest::newRow("middle") << -30.0 << 150.0;
        QTest::newRow("full") << 0.0 << 300.0;
        QTest::newRow("over") << 6.0 << 300.0;
    }

    void widths()
    {
        QFETCH(double, level);
        QFETCH(double, fill);
        QCOMPARE(LevelMeterBar::fillWidth(width, level), fill);
    }

    // Pixels of a grab: the fill's end and the background mark where the levels put them.
    void drawsTheLevels()
    {
        const QColor amber = DivuPalette::amber().light;
        const QColor hot = DivuPalette::hot().light;

        // The fill is at its minimum of 4, so x = 2 is inside and x = 8 outside. A background of
        // -30 puts the mark at 150.
        const QImage quiet = picture(levels(-90, -30));
        QCOMPARE(at(quiet, 2), amber);
        QVERIFY(at(quiet, 8) != amber);
        // The mark sits in the middle, over the track.
        QVERIFY(at(quiet, 151) != at(quiet, 140));
        QCOMPARE(at(quiet, 140), at(quiet, 160));

        // -75 lies below the scale, so the mark is held at the left edge instead of vanishing.
        const QImage full = picture(levels(0, -75));
        QCOMPARE(at(full, width - 6), amber);
        QCOMPARE(at(full, 150), amber);
        // At the leading edge, over the fill.
        QVERIFY(at(full, 1) != amber);
        QCOMPARE(at(full, 10), amber);

        // A single clipped sample recolours the whole fill, which at -30 dB ends at 150: x = 100
        // is inside, x = 200 is not.
        const QImage clipped = picture(levels(-30, -75, 0, 1));
        QCOMPARE(at(clipped, 100), hot);
        QVERIFY(at(clipped, 200) != hot);
    }

    void caption()
    {
        LevelMeterBar bar(levels(-23.4f, -60.6f, -12.2f));
        QCOMPARE(bar.caption(), QStringLiteral("now -23 dB"));
        QCOMPARE(bar.range(), QStringLiteral("background -61 dB · loudest -12 dB"));
        QCOMPARE(bar.accessibleName(), QStringLiteral("Microphone level"));
        // Rounding keeps the sign, so -0.4 reads "-0".
        bar.setLevels(levels(-0.4f, -90, 0));
        QCOMPARE(bar.caption(), QStringLiteral("now -0 dB"));
    }
};

QTEST_MAIN(TestLevelMeterBar)
#include "TestLevelMeterBar.moc"
