/*
 * Builds a menu header from a small state value and checks what it shows: title, subtitle, dot
 * colour and where the parts sit. The two _data slots fill tables, and Qt Test runs the slot of
 * the same name once per row, fetching the columns by name. The edition is process-wide, so
 * subtitle() sets it before building its header and cleanup() resets it. Pixels and positions are
 * read after picture() has rendered the header.
 */
#include "PemzoClipboardKit/DivuTestHelpers.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuMenuHeader.h"
#include "PemzoClipboardKit/Design/DivuStatusDot.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoSyncCore/Edition.h"

#include <QTest>

using namespace pemzo;
using namespace pemzo::testing;

// Lets a tone travel through a test table's column, which stores its values by meta-type.
Q_DECLARE_METATYPE(DivuTone)

class TestDivuMenuHeader : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this after every row, also after a failed one, so an edition set in subtitle()
    // can't leak into the next test.
    void cleanup() { Edition::setCurrentForTesting(std::nullopt); }

    // Six cases for two editions give 12 rows. Together they fix an order: not linked beats
    // paused, paused beats the phone line, and the "hasn't connected yet" sentence is left for a
    // linked header with neither.
    void subtitle_data()
    {
        QTest::addColumn<bool>("publicEdition");
        QTest::addColumn<bool>("linked");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("phoneLine"); // empty: none
        QTest::addColumn<QString>("subtitle");
        for (bool isPublic : {false, true}) {
            const QString p = isPublic ? QStringLiteral("phone") : QStringLiteral("Dodu");
            const QString edition = isPublic ? QStringLiteral("public: ") : QStringLiteral("personal: ");
            // The edition prefix keeps the row names distinct, as in "public: paused" and
            // "personal: paused".
            auto row = [&](const char* name, bool linked, bool paused, const QString& line, const QString& subtitle) {
                QTest::newRow(qPrintable(edition + QLatin1String(name))) << isPublic << linked << paused << line << subtitle;
            };
            const QString prompt = QStringLiteral("Link with Pemzo on your ") + p + QStringLiteral(" to share one clipboard");
            row("not linked", false, false, QString(), prompt);
            row("not linked, paused, with a line", false, true, QStringLiteral("Pixel · active now"), prompt);
            row("paused", true, true, QString(), QStringLiteral("Copies stay on this computer until you resume"));
            row("paused with a line", true, true, QStringLiteral("Pixel · active now"), QStringLiteral("Copies stay on this computer until you resume"));
            row("phone line", true, false, QStringLiteral("Pixel · active now"), QStringLiteral("Pixel · active now"));
            row("no line yet", true, false, QString(), QStringLiteral("Your ") + p + QStringLiteral(" hasn't connected yet"));
        }
    }

    void subtitle()
    {
        QFETCH(bool, publicEdition);
        QFETCH(bool, linked);
        QFETCH(bool, paused);
        QFETCH(QString, phoneLine);
        QFETCH(QString, subtitle);
        Edition::setCurrentForTesting(publicEdition ? Edition::publicEdition(Edition::publicBundleID) : Edition::personal());
        // The table can't hold a missing line, so an empty string becomes nullopt here.
        DivuMenuHeaderState state{QStringLiteral("Connected"), DivuTone::good, linked, paused,
                                  phoneLine.isEmpty() ? std::nullopt : std::optional(phoneLine)};
        DivuMenuHeader header(state);
        QCOMPARE(header.subtitleText()->text(), subtitle);
        // The state says "Connected" in every row, so an unlinked header has to replace the title
        // it was given.
        QCOMPARE(header.titleText()->text(), linked ? QStringLiteral("Connected") : QStringLiteral("Not linked"));
    }

    void dotFollowsTone_data()
    {
        QTest::addColumn<DivuTone>("tone");
        QTest::addColumn<bool>("linked");
        QTest::addColumn<DivuColor>("colour");
        QTest::newRow("good") << DivuTone::good << true << DivuPalette::good();
        QTest::newRow("busy") << DivuTone::busy << true << DivuPalette::amber();
        QTest::newRow("bad") << DivuTone::bad << true << DivuPalette::hot();
        QTest::newRow("idle") << DivuTone::idle << true << DivuPalette::faint();
        // Being unlinked changes the title and subtitle but not the dot, which still follows the
        // tone.
        QTest::newRow("bad while not linked") << DivuTone::bad << false << DivuPalette::hot();
    }

    void dotFollowsTone()
    {
        QFETCH(DivuTone, tone);
        QFETCH(bool, linked);
        QFETCH(DivuColor, colour);
        DivuMenuHeader header({QStringLiteral("Offline"), tone, linked, false, std::nullopt});
        QCOMPARE(header.dot()->color(), colour);
        QCOMPARE(header.dot()->dotSize(), 7.0);
        const QImage image = picture(&header, true);
        // geometry() is in the parent's coordinates, so this point fits the header's image as long
        // as the dot is its direct child.
        const QPoint c = header.dot()->geometry().center();
        QCOMPARE_COLOR(pixel(image, c.x(), c.y()), colour.resolve(DivuScheme::Value::dark));
    }

    void layout()
    {
        DivuMenuHeader header({QStringLiteral("Connected"), DivuTone::good, true, false, QStringLiteral("Pixel · active now")});
        picture(&header, false);
        QCOMPARE(header.width(), 300);
        QVERIFY(qAbs(DivuFont::designSize(header.titleText()->textFont()) - 13) < 0.01);
        QCOMPARE(header.titleText()->textFont().weight(), QFont::DemiBold);
        QVERIFY(qAbs(DivuFont::designSize(header.subtitleText()->textFont()) - 11.5) < 0.01);
        QCOMPARE(header.subtitleText()->x(), 14);
        QCOMPARE(header.subtitleText()->linesAt(header.subtitleText()->width()).size(), 1);
        // The dot itself (not its glow) starts at 14 and the title 7 after it.
        const QRectF dot(header.dot()->geometry());
        // The widget is wider than the 7 point disc, so the disc's left edge is found from the
        // centre: 17.5 - 3.5 = 14. QRectF keeps the half that QRect::center() would round away.
        QCOMPARE(dot.center().x() - 3.5, 14.0);
        QCOMPARE(header.titleText()->x(), 14 + 7 + 7);
    }

    void followsTheState()
    {
        // A header built without a state counts as not linked; setState() must then refresh both
        // title and dot.
        DivuMenuHeader header;
        QCOMPARE(header.titleText()->text(), QStringLiteral("Not linked"));
        header.setState({QStringLiteral("Connected · 3 waiting to send"), DivuTone::good, true, false, std::nullopt});
        QCOMPARE(header.titleText()->text(), QStringLiteral("Connected · 3 waiting to send"));
        QCOMPARE(header.dot()->color(), DivuPalette::good());
    }
};

QTEST_MAIN(TestDivuMenuHeader)
#include "TestDivuMenuHeader.moc"
