/*
 * Renders widgets that were never shown into pictures and checks both the result and what is left
 * behind. The size, the PNG encoding and the colours are read back from the pixels. The other
 * tests cover the conditions around a snapshot: layouts are applied first, running animations are
 * taken to their end, an empty size or a missing widget gives nothing, and queued events stay
 * queued until the caller's own loop runs.
 */
#include "PemzoClipboardKit/DivuTestHelpers.h"

#include "PemzoClipboardKit/Design/DivuBackground.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuMotion.h"
#include "PemzoClipboardKit/Design/DivuSwitch.h"
#include "PemzoClipboardKit/Design/Snapshot.h"

#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

using namespace pemzo;
using namespace pemzo::testing;

class TestSnapshot : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pngAtTheGivenSize_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("dark");
        QTest::newRow("wide light") << QSize(120, 40) << false;
        QTest::newRow("wide dark") << QSize(120, 40) << true;
        // The smallest size that can be drawn. Its last pixel is also its first, (0, 0).
        QTest::newRow("one point") << QSize(1, 1) << false;
        QTest::newRow("tall dark") << QSize(30, 300) << true;
    }

    void pngAtTheGivenSize()
    {
        QFETCH(QSize, size);
        QFETCH(bool, dark);
        // Asked over a material: the picture shows plain ink, no veil.
        DivuBackground background(DivuBackground::Material::hudWindow);
        const auto png = Snapshot::png(&background, size, dark);
        QVERIFY(png.has_value());
        // The first four bytes of the PNG signature. The hex escape ends at the P, which isn't a
        // hex digit.
        QVERIFY(png->startsWith("\x89PNG"));
        QImage decoded;
        QVERIFY(decoded.loadFromData(*png, "PNG"));
        QCOMPARE(decoded.size(), size);
        // Reads the far corner, (119, 39) for the wide rows, so a background that stops short of
        // the given size is noticed.
        QCOMPARE_COLOR(decoded.pixelColor(size.width() - 1, size.height() - 1), inkOf(dark));
        // The scheme held for the picture only, and the widget was never left shown.
        QVERIFY(!background.property("divuScheme").isValid());
        QVERIFY(!background.property("divuSolid").isValid());
        QVERIFY(!background.isVisible());
    }

    void nothingToDraw()
    {
        DivuBackground background;
        // One side of zero is enough for no picture: the result is an empty optional, not an empty
        // PNG.
        QVERIFY(!Snapshot::png(&background, {0, 10}, false));
        QVERIFY(!Snapshot::png(nullptr, {10, 10}, false));
    }

    void laysOutBeforeDrawing()
    {
        QWidget holder;
        auto* layout = new QVBoxLayout(&holder);
        layout->setContentsMargins(10, 10, 10, 10);
        auto* button = DivuButton::primary(QStringLiteral("Go"));
        button->setFixedSize(80, 28);
        layout->addWidget(button);
        const QImage image = Snapshot::image(&holder, {100, 48}, true);
        // The size of 100 by 48 less a margin of 10 on each side leaves exactly 80 by 28 at (10,
        // 10).
        QCOMPARE(button->geometry(), QRect(10, 10, 80, 28));
        // This point lies 5 pixels inside the button's left edge and halfway down it, 10 + 14 =
        // 24. The next point, (5, 5), lies in the margin.
        QCOMPARE_COLOR(pixel(image, 15, 24), DivuPalette::amber().resolve(DivuScheme::Value::dark));
        QCOMPARE_COLOR(pixel(image, 5, 5), inkOf(true));
    }

    void doesNotSpinTheEventLoop()
    {
        bool timerRan = false;
        // A timer of zero fires as soon as an event loop turns, so it reveals any event processing
        // during the snapshot. The deferred deletion below does the same for posted events.
        QTimer::singleShot(0, this, [&] { timerRan = true; });
        auto* doomed = new QObject;
        QPointer<QObject> watch(doomed);
        doomed->deleteLater();
        DivuBackground background;
        QVERIFY(Snapshot::png(&background, {50, 50}, false));
        // Queued work waits for the caller's own loop.
        QVERIFY(!timerRan);
        QVERIFY(!watch.isNull());
        // QTRY_VERIFY runs the event loop while it waits, which shows that the work was only held
        // back and not lost.
        QTRY_VERIFY(timerRan);
        QTRY_VERIFY(watch.isNull());
    }

    void showsWhereAnimationsEnd()
    {
        DivuMotion::setReduceMotion(false);
        DivuSwitch toggle(QStringLiteral("Sounds"), DivuBinding<bool>::local(false));
        toggle.click();
        // Makes sure the knob is still moving when the picture is taken; otherwise the test would
        // prove nothing about animations.
        QVERIFY(DivuMotion::running(&toggle, "knob"));
        const QImage image = Snapshot::image(&toggle, {32, 18}, false);
        QCOMPARE(toggle.knob(), 1.0);
        // With the knob at its right end, a point near the left edge at half height shows the
        // amber track.
        QCOMPARE_COLOR(pixel(image, 6, 9), DivuPalette::amber().resolve(DivuScheme::Value::light));
    }
};

QTEST_MAIN(TestSnapshot)
#include "TestSnapshot.moc"
