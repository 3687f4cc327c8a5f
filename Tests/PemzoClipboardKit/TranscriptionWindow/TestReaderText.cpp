/*
 * Checks the text view that shows a transcript: its column, its time stamps, how it keeps its
 * place when the paragraphs change, how it scrolls to matches, and what it paints. Places are
 * given as character offsets: beginning() turns a paragraph's index into one, and the reader turns
 * it into a line rectangle in document coordinates, from which top() is taken to get the distance
 * from the upper edge. The reader's timing runs on a fake clock that the tests move by hand; only
 * a scroll put off until there is a size needs the event loop.
 */
#include "PemzoClipboardKit/TranscriptionWindow/ReaderText.h"

#include "PemzoClipboardKit/TranscriptionWindow/MatchMarks.h"
#include "PemzoClipboardKit/TranscriptionWindow/TimePill.h"
#include "PemzoVoice/Transcript/TranscriptFormat.h"
#include "Support/FakeClock.h"
#include "Support/TranscriptValues.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

using namespace pemzo;
using namespace pemzo::test;
using Range = TranscriptSearch::Range;
using Paragraphs = QList<TranscriptParagraph>;
using Column = ReaderText::Column;

// Lets the data table carry a Column through a QVariant. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(pemzo::ReaderText::Column)

namespace pemzo {
// QCOMPARE finds this by argument-dependent lookup, so it must share Column's namespace. A failure
// then reads "590 wide at 155" instead of showing no values. QTest frees the returned string.
char* toString(const ReaderText::Column& column)
{
    return QTest::toString(QStringLiteral("%1 wide at %2").arg(column.width).arg(column.x));
}
} // namespace pemzo

namespace {

// Numbers the words so that each is distinct: words("h0w", 3) is "h0w0 h0w1 h0w2".
QString words(const QString& stem, int n)
{
    QStringList list;
    for (int i = 0; i < n; ++i)
        list.append(stem + QString::number(i));
    return list.join(QLatin1Char(' '));
}

// Sixty paragraphs heard 30 s apart; polished, every three became two that
// share the group's start.
Paragraphs heard()
{
    Paragraphs paragraphs;
    // Paragraph 33 runs from 990 to 1019 s. The second left between neighbours keeps them from
    // overlapping.
    for (int i = 0; i < 60; ++i)
        paragraphs.append({30.0 * i, 30.0 * i + 29, words(QStringLiteral("h%1w").arg(i), 40)});
    return paragraphs;
}

// Group k covers heard paragraphs 3k to 3k + 2 and sits at indexes 2k and 2k + 1. Group 11 is at
// 22 and 23 and runs from 990 to 1079 s, just as heard 33 to 35 do.
Paragraphs polished()
{
    Paragraphs paragraphs;
    for (int k = 0; k < 20; ++k) {
        paragraphs.append({90.0 * k, 90.0 * k + 89, words(QStringLiteral("P%1a").arg(k), 55)});
        paragraphs.append({90.0 * k, 90.0 * k + 89, words(QStringLiteral("P%1b").arg(k), 30)});
    }
    return paragraphs;
}

// Where a paragraph begins in the text.
qsizetype beginning(const Paragraphs& paragraphs, qsizetype index)
{
    // Each paragraph takes its length plus one for the line break after it. With "One.", "Two."
    // and "Three." in front, the fourth begins at 5 + 5 + 7 = 17. An index equal to the size is
    // allowed and gives the full length plus one.
    qsizetype at = 0;
    for (qsizetype i = 0; i < index; ++i)
        at += paragraphs[i].text.size() + 1;
    return at;
}

} // namespace

class TestReaderText : public QObject {
    Q_OBJECT

    struct Rig {
        // The reader is built from the search and the clock, so both are declared before it. The
        // clock is passed twice, so one advance() moves everything the reader times.
        FakeClock clock;
        TranscriptSearch search;
        ReaderText reader{search, clock, clock};

        explicit Rig(QSize size = {900, 600})
        {
            reader.resize(size);
            reader.show();
        }
        // Whether a character's line stands 12 points below the top edge, give or take the rounding of a scroll.
        bool readingLineAt(qsizetype character) const
        {
            // The line's rectangle is in document coordinates; taking off the scroll position
            // gives its distance from the top edge.
            return std::abs(reader.lineRect(character).top() - reader.top() - 12) < 1;
        }
    };

private Q_SLOTS:
    void column_data()
    {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<bool>("times");
        QTest::addColumn<Column>("column");
        // The column is centred here: (900 - 590) / 2 = 155.
        QTest::newRow("900 wide") << 900.0 << true << Column{590, 155};
        // Too narrow to centre: the times keep 98 on the left and 28 stays free on the right, as
        // 98 + 374 + 28 = 500.
        QTest::newRow("500 wide") << 500.0 << true << Column{374, 98};
        // Without times both margins are 28, which leaves 500 - 56 = 444.
        QTest::newRow("500 wide, no times") << 500.0 << false << Column{444, 28};
        // The margins would leave 240 - 98 - 28 = 114, but the width stops at 200, so the column
        // runs past the right edge.
        QTest::newRow("narrower than a column") << 240.0 << true << Column{200, 98};
    }

    void column()
    {
        QFETCH(qreal, width);
        QFETCH(bool, times);
        QFETCH(Column, column);
        QCOMPARE(ReaderText::column(width, times), column);
    }

    // The column the reader lays its text in, at its own width.
    void theTextStandsInTheColumn()
    {
        Rig rig;
        rig.reader.showParagraphs(heard(), true);
        // Worked out from the viewport, not the widget, since a scroll bar can take some of the
        // widget's width.
        const Column column = ReaderText::column(rig.reader.viewport()->width(), true);
        QCOMPARE(rig.reader.currentColumn(), column);
        const QRectF first = rig.reader.lineRect(0);
        QCOMPARE(first.left(), column.x);
        QCOMPARE(first.top(), ReaderText::verticalInset);
        QVERIFY(first.width() <= column.width + 0.5);
        // Without times the column moves; the text stays as it was.
        rig.reader.showParagraphs(heard(), false);
        QCOMPARE(rig.reader.currentColumn(), ReaderText::column(rig.reader.viewport()->width(), false));
        // Sixty paragraphs have 59 breaks between them, so the one that beginning() counts after
        // the last is taken off.
        QCOMPARE(rig.reader.toPlainText().size(), beginning(heard(), 60) - 1);
    }

    void oneStampForAPolishedGroup()
    {
        Rig rig;
        const Paragraphs group{{0, 40, "One."}, {0, 40, "Two."}, {0, 40, "Three."}, {75, 80, "Four."}};
        rig.reader.showParagraphs(group, true);
        // A stamp appears only where the start time changes: the three paragraphs at 0 s share
        // one, and 75 s gives "01:15" at character 17.
        QCOMPARE(rig.reader.stamps(), (QList<ReaderText::Stamp>{{0, "00:00"}, {beginning(group, 3), "01:15"}}));
        QCOMPARE(rig.reader.toPlainText(), "One.\nTwo.\nThree.\nFour.");
        // "One." fills characters 0 to 3 and its break is 4, so 5 is the first letter of "Two.".
        QCOMPARE(rig.reader.paragraph(5)->text, "Two.");
        // An offset past the end gives the last paragraph, not null.
        QCOMPARE(rig.reader.paragraph(1000)->text, "Four.");
    }

    void aSwitchOfVersionKeepsTheMoment()
    {
        Rig rig;
        rig.reader.showParagraphs(heard(), true);
        rig.reader.scrollTo(beginning(heard(), 33), false);
        QVERIFY(rig.readingLineAt(beginning(heard(), 33)));
        // Heard 33 starts at 990 s, where polished group 11 starts.
        rig.reader.showParagraphs(polished(), true);
        // Both halves of group 11 start at 990, so the time alone can't tell them apart. The next
        // check makes sure that the first half, index 22, is at the reading line.
        QCOMPARE(rig.reader.paragraph(rig.reader.topCharacter())->start, 990);
        QVERIFY(rig.readingLineAt(beginning(polished(), 22)));
        rig.reader.showParagraphs(heard(), true);
        // The way back has to land on the same paragraph, so switching to and fro doesn't drift.
        QCOMPARE(rig.reader.paragraph(rig.reader.topCharacter())->start, 990);
        QVERIFY(rig.readingLineAt(beginning(heard(), 33)));
        // The first paragraph, or one before the rest: the top.
        rig.reader.scrollTo(0, false);
        rig.reader.showParagraphs(polished(), true);
        QCOMPARE(rig.reader.top(), 0);
    }

    void aCurrentMatchInTheMiddleStaysWhereItIs()
    {
        Rig rig;
        rig.reader.showParagraphs(heard(), true);
        rig.reader.scrollTo(beginning(heard(), 20), false);
        const int top = rig.reader.top();
        const int visible = rig.reader.viewport()->height();
        // A line halfway down, and one far below.
        const int middle = rig.reader.document()->documentLayout()->hitTest(
            QPointF(rig.reader.currentColumn().x + 1, top + visible / 2), Qt::FuzzyHit);
        // The fuzzy hit test gives the nearest character even when the point falls between two
        // lines, so this range is always a real place in view.
        const Range near{middle, 3};
        const Range far{beginning(heard(), 50), 3};
        // The second argument is the index of the current match. This one is already near the
        // middle, so the reader must not move.
        rig.reader.highlight({near, far}, 0);
        QCOMPARE(rig.reader.top(), top);
        // The new current match is out of view, so it is brought to the centre, within a point for
        // rounding.
        rig.reader.highlight({near, far}, 1);
        const qreal centre = rig.reader.lineRect(far.location).center().y() - rig.reader.top();
        QVERIFY2(std::abs(centre - visible / 2.0) <= 1, qPrintable(QString::number(centre)));
        // The marks: one place each, moved only with new matches.
        QCOMPARE(rig.reader.marks()->places().size(), 2);
        QCOMPARE(rig.reader.marks()->current(), std::optional<qsizetype>(1));
        QVERIFY(rig.reader.marks()->places().at(0) < rig.reader.marks()->places().at(1));
        QCOMPARE(rig.reader.marks()->geometry(),
                 QRect(rig.reader.width() - MatchMarks::inset, 0, MatchMarks::width, rig.reader.height()));
    }

    void aScrollAskedBeforeASizeWaitsForIt()
    {
        // With no size there is nothing to scroll within, so the request has to be kept rather
        // than lost.
        Rig rig(QSize(0, 0));
        rig.reader.showParagraphs(heard(), true);
        rig.reader.highlight({{beginning(heard(), 40), 4}}, 0);
        QVERIFY(rig.reader.pendingScroll());
        QCOMPARE(rig.reader.top(), 0);
        rig.reader.resize(900, 600);
        // The kept scroll is carried out from the event loop after the resize, not inside
        // resize(), hence the wait.
        QTRY_VERIFY(!rig.reader.pendingScroll());
        const qreal centre = rig.reader.lineRect(beginning(heard(), 40)).center().y() - rig.reader.top();
        QVERIFY2(std::abs(centre - rig.reader.viewport()->height() / 2.0) <= 1, qPrintable(QString::number(centre)));
    }

    void theTimePill()
    {
        Rig rig;
        TimePill* pill = rig.reader.pill();
        // A pill of 64 by 22, set 22 in from the right and 12 down: in a reader 900 wide its left
        // edge is at 900 - 64 - 22 = 814.
        QCOMPARE(pill->geometry(), QRect(rig.reader.width() - 64 - 22, 12, 64, 22));
        // A short transcript never shows it.
        rig.reader.showParagraphs(heard().mid(0, 2), true);
        // Gets past the quiet spell after a rebuild, so that only the shortness of the text can
        // keep the pill hidden.
        rig.clock.advance(1);
        rig.reader.verticalScrollBar()->setValue(40);
        QVERIFY(!pill->isShowing());

        rig.reader.showParagraphs(heard(), true);
        // Makes sure the text is long enough for the pill, so the next check shows the effect of
        // the rebuild alone.
        QVERIFY(rig.reader.documentHeight() > 3 * rig.reader.viewport()->height());
        // Not right after a rebuild.
        rig.reader.verticalScrollBar()->setValue(2000);
        QVERIFY(!pill->isShowing());
        // Long enough for the quiet spell to end; the same kind of scroll now brings the pill up.
        rig.clock.advance(0.6);
        rig.reader.verticalScrollBar()->setValue(4000);
        QVERIFY(pill->isShowing());
        const auto top = rig.reader.paragraph(rig.reader.topCharacter());
        QCOMPARE(pill->text(), TranscriptFormat::clock(top->start));
        // It fades 1.1 s after the last scroll.
        rig.clock.advance(1);
        QVERIFY(pill->isShowing());
        // This scroll, 1 s after the first, starts the countdown again. The pill would have gone
        // at 1.1 s; it is still there at 2 s and goes at 2.1 s.
        rig.reader.verticalScrollBar()->setValue(4100);
        rig.clock.advance(1);
        QVERIFY(pill->isShowing());
        rig.clock.advance(0.1);
        QVERIFY(!pill->isShowing());
    }

    void matchesArePaintedBehindTheText()
    {
        Rig rig;
        rig.reader.showParagraphs(heard().mid(0, 3), true);
        // Offsets from the full list hold for the shortened one too, because its first three
        // paragraphs are the same.
        const Range current{beginning(heard(), 1), 4};
        const Range other{beginning(heard(), 2), 4};
        rig.reader.highlight({current, other}, 0);
        QImage image(rig.reader.size(), QImage::Format_ARGB32);
        rig.reader.render(&image);
        // Beside the text: the window's own background.
        const QColor plain = image.pixelColor(5, 5);
        // Just left of each match's first letter, inside its box.
        const auto beside = [&](const Range& match) {
            QTextCursor cursor(rig.reader.document());
            cursor.setPosition(int(match.location));
            // cursorRect() answers in viewport coordinates while the image covers the whole
            // reader, so the viewport's position is added.
            const QRect at = rig.reader.cursorRect(cursor).translated(rig.reader.viewport()->pos());
            return image.pixelColor(at.left() - 1, at.center().y());
        };
        // Three steps of leeway in each channel absorb the rounding of blended colours.
        const auto near = [](const QColor& found, const QColor& wanted) {
            return std::abs(found.red() - wanted.red()) <= 3 && std::abs(found.green() - wanted.green()) <= 3
                   && std::abs(found.blue() - wanted.blue()) <= 3;
        };
        const QColor amber(0xFF, 0x8A, 0x3D);
        const QColor opaque = beside(current);
        // The current match is painted in full amber, with nothing of the background showing
        // through.
        QVERIFY2(near(opaque, amber), qPrintable(opaque.name()));
        // The other matches: amber at 0.26 over the background.
        const auto over = [&](int under, int ink) { return int(std::lround(under * 0.74 + ink * 0.26)); };
        const QColor faint = beside(other);
        // On a white background, for example, blue would be 255 × 0.74 + 61 × 0.26 = 204.56,
        // rounded to 205.
        const QColor blended(over(plain.red(), 0xFF), over(plain.green(), 0x8A), over(plain.blue(), 0x3D));
        QVERIFY2(near(faint, blended), qPrintable(faint.name() + " instead of " + blended.name()));
    }
};

QTEST_MAIN(TestReaderText)
#include "TestReaderText.moc"
