/*
 * Checks how dictation, sync and flash state turn into a tray symbol with a dimming flag, how that
 * pair is drawn, and how the tool tip is put together. The table-driven slots read their rows by
 * column name, so a column renamed in a _data slot must be renamed in its QFETCH too. The dimming
 * test goes past the flag and compares rendered pixels.
 */
#include "PemzoClipboardKit/Tray/StatusIcon.h"

#include <QGuiApplication>
#include <QTest>

using namespace pemzo;
using Sync = StatusIcon::Sync;

// QTest keeps table cells by meta type, so the enum has to be known to it before it can be a
// column.
Q_DECLARE_METATYPE(StatusIcon::Sync)

class TestStatusIcon : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void icon_data()
    {
        QTest::addColumn<bool>("dictating");
        QTest::addColumn<Sync>("sync");
        QTest::addColumn<bool>("flashing");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<bool>("dimmed");
        QTest::newRow("connected") << false << Sync::connected << false << "doc.on.clipboard" << false;
        QTest::newRow("not connected is dimmed") << false << Sync::other << false << "doc.on.clipboard" << true;
        QTest::newRow("flash shows filled, not dimmed") << false << Sync::other << true << "doc.on.clipboard.fill"
                                                        << false;
        QTest::newRow("paused is dimmed") << false << Sync::paused << false << "pause.circle" << true;
        // The flash loses the symbol to the pause but still lifts the dimming: pause.circle comes
        // out undimmed, unlike in the row before.
        QTest::newRow("paused wins over the flash") << false << Sync::paused << true << "pause.circle" << false;
        QTest::newRow("dictating whatever the sync") << true << Sync::paused << false << "waveform" << false;
        QTest::newRow("dictating not linked") << true << Sync::other << true << "waveform" << false;
    }

    void icon()
    {
        QFETCH(bool, dictating);
        QFETCH(Sync, sync);
        QFETCH(bool, flashing);
        QFETCH(QString, symbol);
        QFETCH(bool, dimmed);
        const StatusIcon icon = StatusIcon::of(dictating, sync, flashing);
        QCOMPARE(icon.symbol, symbol);
        QCOMPARE(icon.dimmed, dimmed);
        // A symbol name that draws nothing would still pass the two comparisons above.
        QVERIFY(!StatusIcon::trayIcon(icon).isNull());
    }

    void dimmedGlyphIsFainter()
    {
        const QImage plain = StatusIcon::trayIcon({"doc.on.clipboard", false}).pixmap(22).toImage();
        const QImage dim = StatusIcon::trayIcon({"doc.on.clipboard", true}).pixmap(22).toImage();
        // Total opacity over the picture, summed in 64 bits, serves as the measure of how strong
        // the glyph looks.
        auto alpha = [](const QImage& image) {
            qint64 sum = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    sum += qAlpha(image.pixel(x, y));
            return sum;
        };
        // Without this an empty picture, with a sum of 0, would pass as fainter.
        QVERIFY(alpha(dim) > 0);
        QVERIFY(alpha(dim) < alpha(plain) * 0.6);
    }

    void toolTip_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<std::optional<QString>>("phone");
        QTest::addColumn<QString>("expected");
        QTest::newRow("name only") << "" << std::optional<QString>() << "Pemzo Clipboard";
        QTest::newRow("status and phone") << "Connected" << std::optional<QString>("Dodu online")
                                          << "Pemzo Clipboard\nConnected\nDodu online";
        // A phone text that is present but empty must leave no trailing line break.
        QTest::newRow("empty phone line dropped") << "Paused" << std::optional<QString>("")
                                                  << "Pemzo Clipboard\nPaused";
    }

    void toolTip()
    {
        QFETCH(QString, status);
        QFETCH(std::optional<QString>, phone);
        QFETCH(QString, expected);
        QCOMPARE(StatusIcon::toolTip(status, phone), expected);
    }
};

QTEST_MAIN(TestStatusIcon)
#include "TestStatusIcon.moc"
