/*
 * Checks that a row title fitted to a width stays within it, both as plain text and with bold
 * search matches. A data table supplies title, highlights, width and whether a cut is expected,
 * and the test slot runs once per row. Each fitted title is measured again with its own formats,
 * then compared with the original text. Titles that fit must come back unchanged, while cut ones
 * must be a prefix plus an ellipsis, or empty.
 */
#include "PemzoClipboardKit/HistoryWindow/HistoryPaint.h"

#include "PemzoClipboardKit/Design/DivuFont.h"

#include <QTest>

using namespace pemzo;

Q_DECLARE_METATYPE(QList<pemzo::HighlightRange>)

namespace {

const QString aptLine =
    QStringLiteral("Get:7 http://deb.debian.org/debian bookworm/main amd64 Packages [8,787 kB] bookworm bookworm");

// Every occurrence of the word, as the search marks it.
QList<HighlightRange> matches(const QString& text, const QString& word)
{
    QList<HighlightRange> ranges;
    // The search resumes one character after each hit, so overlapping hits count too. In "short
    // one" the word "one" gives the single range {6, 3}.
    for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1))
        ranges.append({int(at), int(word.size())});
    return ranges;
}

} // namespace

// A row's title beside its age: one line that never runs past its width.
class TestHistoryPaint : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void titleFitsItsWidth_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QList<HighlightRange>>("highlights");
        QTest::addColumn<qreal>("width");
        QTest::addColumn<bool>("cut");
        QTest::newRow("short, whole") << QStringLiteral("short one") << matches("short one", "one") << 300.0 << false;
        QTest::newRow("long, no search") << aptLine << QList<HighlightRange>() << 250.0 << true;
        // Bold matches all along: measured plain, the cut would leave it too wide.
        QTest::newRow("long, bold up to the cut")
            << aptLine << matches(aptLine, "http://deb.debian.org/debian bookworm/main") << 250.0 << true;
        // The match is the last 17 characters, far past the cut, so no empty or out-of-range
        // format may remain of it.
        QTest::newRow("a match cut away") << aptLine << matches(aptLine, "bookworm bookworm") << 250.0 << true;
        QTest::newRow("no room") << aptLine << matches(aptLine, "Get") << 0.0 << true;
    }

    void titleFitsItsWidth()
    {
        QFETCH(QString, title);
        QFETCH(QList<HighlightRange>, highlights);
        QFETCH(qreal, width);
        QFETCH(bool, cut);
        const QFont font = DivuFont::system(13);
        const HistoryPaint::Title fitted = HistoryPaint::fitTitle(title, highlights, font, Qt::red, width);
        QVERIFY2(HistoryPaint::titleWidth(fitted, font) <= width,
                 qPrintable(QString::number(HistoryPaint::titleWidth(fitted, font))));
        if (!cut) {
            QCOMPARE(fitted.text, title);
            QCOMPARE(fitted.formats.size(), highlights.size());
            return;
        }
        QVERIFY(fitted.text.size() < title.size());
        // With width 0 not even the ellipsis fits, so an empty title is a valid result and has
        // nothing more to check.
        if (fitted.text.isEmpty())
            return;
        QVERIFY(fitted.text.endsWith(QChar(0x2026)));
        QVERIFY(title.startsWith(fitted.text.chopped(1)));
        // Bold and coloured only where a match is kept; never the ellipsis.
        for (const QTextLayout::FormatRange& range : fitted.formats) {
            QVERIFY(range.length > 0);
            // The last character is the ellipsis, so a kept title of 30 characters may be
            // formatted up to 29 at most.
            QVERIFY(range.start + range.length <= fitted.text.size() - 1);
            QCOMPARE(range.format.fontWeight(), int(QFont::Bold));
        }
    }
};

QTEST_MAIN(TestHistoryPaint)
#include "TestHistoryPaint.moc"
