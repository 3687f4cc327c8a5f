// The felt look: a grain that is the same on every run, and a surface whose
// gradient, warm glow and cut-out follow its warmth, alarm and shape.

#include "PemzoClipboardKit/DivuTestHelpers.h"

#include "PemzoClipboardKit/Pill/Felt.h"
#include "PemzoClipboardKit/Pill/FeltSurface.h"

#include <QTest>

using namespace pemzo;
using namespace pemzo::testing;

namespace {

// The average colour of a small patch, so the grain's noise evens out.
QColor patch(const QImage& image, QPoint at, int radius = 3)
{
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int y = at.y() - radius; y <= at.y() + radius; ++y)
        for (int x = at.x() - radius; x <= at.x() + radius; ++x) {
            const QColor c = image.pixelColor(x, y);
            r += c.redF();
            g += c.greenF();
            b += c.blueF();
            ++n;
        }
    return QColor::fromRgbF(float(r / n), float(g / n), float(b / n));
}

} // namespace

class TestFelt : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void grainIsFixedGreyNoise()
    {
        const QByteArray bytes = Felt::grainBytes();
        QCOMPARE(bytes.size(), 102400);
        QCOMPARE(Felt::grainBytes(), bytes);
        // xorshift64 (13, 7, 17) from 9E3779B97F4A7C15, grey = 70 + state % 116.
        QCOMPARE(bytes.left(16).toHex(' ').toUpper(), QByteArray("AB AB AB FF 64 64 64 FF 78 78 78 FF AA AA AA FF"));
        int lowest = 255, highest = 0;
        for (qsizetype i = 0; i < bytes.size(); i += 4) {
            const int grey = quint8(bytes[i]);
            QCOMPARE(quint8(bytes[i + 1]), quint8(grey));
            QCOMPARE(quint8(bytes[i + 2]), quint8(grey));
            QCOMPARE(quint8(bytes[i + 3]), quint8(255));
            lowest = std::min(lowest, grey);
            highest = std::max(highest, grey);
        }
        QCOMPARE(lowest, 70);
        QCOMPARE(highest, 185);

        const QImage& grain = Felt::grain();
        QCOMPARE(grain.size(), QSize(160, 160));
        QCOMPARE(grain.deviceIndependentSize(), QSizeF(80, 80));
        QCOMPARE(grain.pixelColor(0, 0), QColor(0xAB, 0xAB, 0xAB));
        QCOMPARE(grain.pixelColor(1, 0), QColor(0x64, 0x64, 0x64));
    }

    void surfaceIsCutToItsShape()
    {
        const FeltSurface felt{PillShape{false, 0}, 0.5, false};
        const QImage image = felt.render(QSizeF(200, 40), 1);
        QCOMPARE(image.size(), QSize(200, 40));
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(199, 39)), 0);
        QCOMPARE(qAlpha(image.pixel(100, 20)), 255);
        QCOMPARE(qAlpha(image.pixel(3, 20)), 255);
        // Twice the pixels on a sharper screen.
        QCOMPARE(felt.render(QSizeF(200, 40), 2).size(), QSize(400, 80));
        QVERIFY(felt.render(QSizeF(0, 40), 1).isNull());
    }

    void alarmTurnsTheFeltRed()
    {
        const QImage calm = FeltSurface{PillShape{true, 0}, 0.35, false}.render(QSizeF(300, 80), 1);
        const QImage alarm = FeltSurface{PillShape{true, 0}, 0.35, true}.render(QSizeF(300, 80), 1);
        // The top is ink either way; the far lower right, out of the glow, ends indigo or dark red.
        QVERIFY(close(patch(calm, {150, 4}), patch(alarm, {150, 4}), 12));
        const QColor calmEnd = patch(calm, {290, 74});
        const QColor alarmEnd = patch(alarm, {290, 74});
        QVERIFY2(calmEnd.blue() > calmEnd.red() + 60, qPrintable(describe(calmEnd)));
        QVERIFY2(alarmEnd.red() > alarmEnd.blue(), qPrintable(describe(alarmEnd)));
    }

    void warmthBrightensTheLowerLeft()
    {
        const QImage cold = FeltSurface{PillShape{true, 0}, 0, false}.render(QSizeF(300, 80), 1);
        const QImage warm = FeltSurface{PillShape{true, 0}, 1, false}.render(QSizeF(300, 80), 1);
        const QColor coldGlow = patch(cold, {90, 70});
        const QColor warmGlow = patch(warm, {90, 70});
        QVERIFY2(warmGlow.red() > coldGlow.red() + 10, qPrintable(describe(coldGlow) + QLatin1Char(' ') + describe(warmGlow)));
        // Peach, not blue, where it glows.
        QVERIFY(warmGlow.red() > warmGlow.blue());
    }
};

QTEST_MAIN(TestFelt)
#include "TestFelt.moc"
