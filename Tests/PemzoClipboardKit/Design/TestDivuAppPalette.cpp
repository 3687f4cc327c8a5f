/*
 * Checks the colours that Qt's own widgets get from the program's light or dark scheme, and the
 * size of a confirmation box. The palettes are first tested by themselves for lightness and
 * contrast, then on live widgets while the scheme changes under them. The scheme is one shared
 * object, so a test that changes it affects those after it; tests set the scheme they need and
 * light is restored at the end.
 */
#include "PemzoClipboardKit/Design/DivuAppPalette.h"

#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/SettingsPages/SettingsAlert.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTest>

#include <cmath>

using namespace pemzo;

namespace {

// WCAG's contrast ratio of two opaque colours.
double contrast(const QColor& a, const QColor& b)
{
    // Undoes the gamma curve of each channel and weighs the results by how bright the eye finds
    // them; a channel of 0.5 counts as about 0.21. The weights add up to 1, so black gives 0 and
    // white 1. Alpha is ignored.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // Putting the lighter colour on top makes the order of the arguments irrelevant. Black and
    // white give 1.05 / 0.05 = 21, equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

// The widgets Qt draws itself follow the program's scheme: menus, message
// boxes and file dialogs are dark in dark and light in light, with readable
// text, and a confirmation is wide enough for its message.
class TestDivuAppPalette : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs after the last test even if one failed while the scheme was dark.
    void cleanupTestCase() { DivuScheme::shared().setCurrent(DivuScheme::Value::light); }

    void eachSchemeReads_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void eachSchemeReads()
    {
        QFETCH(bool, dark);
        const QPalette palette = DivuAppPalette::of(dark ? DivuScheme::Value::dark : DivuScheme::Value::light);
        // Lightness goes from 0 to 255. Comparing with the flag checks both ways: dark must be
        // below 80, and light must not be.
        QCOMPARE(palette.color(QPalette::Window).lightness() < 80, dark);
        QCOMPARE(palette.color(QPalette::Base).lightness() < 80, dark);
        // Only the first pair spells out its type; the rest take it from there.
        for (auto [fore, back] : {std::pair{QPalette::WindowText, QPalette::Window}, {QPalette::Text, QPalette::Base},
                                  {QPalette::ButtonText, QPalette::Button},
                                  {QPalette::HighlightedText, QPalette::Highlight},
                                  {QPalette::ToolTipText, QPalette::ToolTipBase}}) {
            const double ratio = contrast(palette.color(QPalette::Active, fore), palette.color(QPalette::Active, back));
            // 4.5 is WCAG's AA minimum for text of normal size.
            QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("role %1 on %2: %3").arg(fore).arg(back).arg(ratio)));
        }
        QVERIFY(palette.color(QPalette::Disabled, QPalette::Text) != palette.color(QPalette::Active, QPalette::Text));
    }

    void qtsOwnWidgetsFollowTheScheme()
    {
        // Starts from a known scheme, whatever ran before.
        DivuScheme::shared().setCurrent(DivuScheme::Value::light);
        DivuAppPalette::follow();
        // These exist before the switch to dark, so they show that a change reaches living widgets
        // and not just new ones.
        QMenu menu;
        QMessageBox box;
        QFileDialog dialog;
        const QList<QWidget*> widgets{&menu, &box, &dialog};
        const auto windows = [&widgets](bool dark) {
            // The change reaches widgets made before it through the event loop.
            QCoreApplication::processEvents();
            for (QWidget* widget : widgets) {
                const QPalette palette = widget->palette();
                if ((palette.color(QPalette::Window).lightness() < 80) != dark
                    || (palette.color(QPalette::WindowText).lightness() > 200) != dark)
                    return false;
            }
            return true;
        };
        // The condition is tried again until it holds or times out, since the palette may take
        // several rounds of the event loop to arrive.
        QTRY_VERIFY(windows(false));
        DivuScheme::shared().setCurrent(DivuScheme::Value::dark);
        QTRY_VERIFY(windows(true));
        // Made after the switch, so it must have the dark palette at once, without events being
        // processed.
        QMenu later;
        QCOMPARE(later.palette().color(QPalette::Window), DivuAppPalette::of(DivuScheme::Value::dark).color(QPalette::Window));
        DivuScheme::shared().setCurrent(DivuScheme::Value::light);
        QTRY_VERIFY(windows(false));
    }

    void aConfirmationIsWideEnoughForItsText()
    {
        QWidget owner;
        owner.resize(780, 620);
        owner.show();
        // Both callbacks do nothing, as only the layout is of interest.
        QMessageBox* box = SettingsAlert::open(
            &owner, QStringLiteral("Unlink this computer?"),
            QStringLiteral("It stops syncing with your phone. The history stays on this computer, and you can link "
                           "again with a new code from your phone."),
            QStringLiteral("Unlink"), [] {}, [] {});
        // The size is settled only once the box is on screen, so measuring has to wait for that.
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QVERIFY2(box->width() >= SettingsAlert::minimumWidth, qPrintable(QString::number(box->width())));
        // The message wraps onto a few lines, not one word a line.
        for (QLabel* label : box->findChildren<QLabel*>()) {
            // Picks out the message among the box's labels by how it starts. It has 24 words, so
            // one word a line would far exceed the four lines allowed.
            if (label->text().startsWith(QStringLiteral("It stops")))
                QVERIFY2(label->height() <= 4 * label->fontMetrics().lineSpacing(), qPrintable(QString::number(label->height())));
        }
        box->close();
    }
};

QTEST_MAIN(TestDivuAppPalette)
#include "TestDivuAppPalette.moc"
