/*
 * Checks how recognised segments are laid out as paragraphs, cleaned one by one for subtitles, and
 * counted in words. Segments are first put in time order. A new paragraph then starts after a long
 * silence, after a shorter silence or enough words at the end of a sentence, or after very many
 * words anywhere. The data rows come in pairs on either side of a limit, so a changed limit fails
 * one of the two. With cleaning on, fillers go and spoken marks are written, with each piece
 * depending on the text before it.
 */
#include "PemzoVoice/Transcript/TranscriptLayout.h"

#include "Support/TranscriptValues.h"

#include <QTest>

using namespace pemzo;
using Segment = OfflineTranscriber::Segment;
using Paragraphs = QList<TranscriptParagraph>;
using Segments = QList<Segment>;

namespace {

// "w w … w" of n words, then the ending.
QString words(int n, const QString& ending = {})
{
    // The ending joins the last word with no space, so words(110, ".") still counts as 110 words.
    QStringList list(n, QStringLiteral("w"));
    return list.join(QLatin1Char(' ')) + ending;
}

} // namespace

class TestTranscriptLayout : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void paragraphs_data()
    {
        QTest::addColumn<Segments>("segments");
        QTest::addColumn<bool>("cleanUp");
        QTest::addColumn<Paragraphs>("expected");

        const QString five = QStringLiteral("One two three four five.");
        const QString six = QStringLiteral("One two three four five six.");
        QTest::newRow("no segments") << Segments{} << true << Paragraphs{};
        QTest::newRow("only white space") << Segments{{0, 1, " "}, {1, 2, "\n\t"}} << true << Paragraphs{};
        // The silence is 3.6 − 2 = 1.6 s and a sentence has ended, but five words are too few for
        // a break.
        QTest::newRow("1.6 s after five words")
            << Segments{{0, 2, five}, {3.6, 4, "Next."}} << false << Paragraphs{{0, 4, five + " Next."}};
        QTest::newRow("1.6 s after six words")
            << Segments{{0, 2, six}, {3.6, 4, "Next."}} << false << Paragraphs{{0, 2, six}, {3.6, 4, "Next."}};
        // 3.59 − 2 is 1.59 s, just short of the limit, so the sixth word makes no difference.
        QTest::newRow("a little under 1.6 s after six words")
            << Segments{{0, 2, six}, {3.59, 4, "Next."}} << false << Paragraphs{{0, 4, six + " Next."}};
        // A silence of 5.5 − 1 = 4.5 s breaks by itself, with one word and no end of a sentence.
        QTest::newRow("4.5 s after one word, inside a sentence")
            << Segments{{0, 1, "Hello"}, {5.5, 6, "world"}} << false
            << Paragraphs{{0, 1, "Hello"}, {5.5, 6, "world"}};
        // The segments touch at 50 s, so the break comes from the length alone.
        QTest::newRow("a sentence ends after 110 words")
            << Segments{{0, 50, words(110, ".")}, {50, 51, "More."}} << false
            << Paragraphs{{0, 50, words(110, ".")}, {50, 51, "More."}};
        QTest::newRow("a sentence ends after 109 words")
            << Segments{{0, 50, words(109, ".")}, {50, 51, "More."}} << false
            << Paragraphs{{0, 51, words(109, ".") + " More."}};
        // At 220 words the paragraph is cut even in mid-sentence, which bounds its length when the
        // recogniser gives no full stops.
        QTest::newRow("220 words inside a sentence")
            << Segments{{0, 90, words(220)}, {90, 91, "on"}} << false
            << Paragraphs{{0, 90, words(220)}, {90, 91, "on"}};
        QTest::newRow("219 words inside a sentence")
            << Segments{{0, 90, words(219)}, {90, 91, "on"}} << false << Paragraphs{{0, 91, words(219) + " on"}};
        // The end of a sentence is looked for behind closing quotes and brackets, so the last
        // character alone doesn't settle it.
        QTest::newRow("a full stop inside closing quotes")
            << Segments{{0, 2, "He said \u201Cone two three four five six.\u201D"}, {3.6, 4, "Next."}} << false
            << Paragraphs{{0, 2, "He said \u201Cone two three four five six.\u201D"}, {3.6, 4, "Next."}};
        QTest::newRow("a question mark inside a bracket")
            << Segments{{0, 2, "One two three (four five six?)"}, {3.6, 4, "Next."}} << false
            << Paragraphs{{0, 2, "One two three (four five six?)"}, {3.6, 4, "Next."}};
        // Six words and 1.6 s would be enough after a full stop, so the colon is what prevents the
        // break.
        QTest::newRow("a colon ends no sentence")
            << Segments{{0, 2, "One two three four five six:"}, {3.6, 4, "next."}} << false
            << Paragraphs{{0, 4, "One two three four five six: next."}};
        // The sort has to be stable: "first" and "second" both start at 0 and must keep their
        // order. The 9 s of silence before "last" then make the break.
        QTest::newRow("out of time order, equal starts in input order")
            << Segments{{10, 11, "last"}, {0, 1, "first"}, {0, 1, "second"}} << false
            << Paragraphs{{0, 1, "first second"}, {10, 11, "last"}};
        // Each segment is trimmed before the join puts one space between them. The paragraph runs
        // from the first start to the last end.
        QTest::newRow("trimmed on the way")
            << Segments{{0, 1, "  Hello  "}, {1, 2, "\nworld\n"}} << false << Paragraphs{{0, 2, "Hello world"}};
        QTest::newRow("cleaned: capitals, marks, no fillers")
            << Segments{{0, 1, "um so we met"}, {1, 2, "uh at noon period"}} << true
            << Paragraphs{{0, 2, "So we met at noon."}};
        // The group of fillers writes nothing, and the next group goes on
        // from the last paragraph written: the sentence is still open.
        QTest::newRow("a group of only fillers")
            << Segments{{0, 1, "so we went"}, {6, 7, "um uh"}, {12, 13, "and then"}} << true
            << Paragraphs{{0, 1, "So we went"}, {12, 13, "and then"}};
        // The words cut one group in two, and as nothing tells when they were spoken, both parts
        // keep the group's times of 0 to 2.
        QTest::newRow("a spoken new paragraph")
            << Segments{{0, 1, "first part new paragraph"}, {1, 2, "second part"}} << true
            << Paragraphs{{0, 2, "First part"}, {0, 2, "Second part"}};
    }

    void paragraphs()
    {
        QFETCH(Segments, segments);
        QFETCH(bool, cleanUp);
        QFETCH(Paragraphs, expected);
        QCOMPARE(TranscriptLayout::paragraphs(segments, cleanUp), expected);
    }

    void cleanSegments_data()
    {
        QTest::addColumn<Segments>("segments");
        QTest::addColumn<Segments>("expected");
        QTest::newRow("none") << Segments{} << Segments{};
        // Sorting comes before cleaning, as "We walked" leaves its sentence open and so "and"
        // stays lower case.
        QTest::newRow("in time order, each cleaned after the one before")
            << Segments{{2, 3, "and then home period"}, {0, 1, "we walked"}}
            << Segments{{0, 1, "We walked"}, {2, 3, "and then home."}};
        // The spoken command goes without leaving a line break, so the cue stays one line of text.
        QTest::newRow("a spoken new line stays inside the cue")
            << Segments{{0, 1, "we met. New line. Then we left"}} << Segments{{0, 1, "We met. Then we left"}};
        // The filler's segment is dropped, but the full stop before it still counts, and "then"
        // gets its capital.
        QTest::newRow("a segment of fillers goes, the context stays")
            << Segments{{0, 1, "we stopped period"}, {1, 2, "um"}, {2, 3, "then we left"}}
            << Segments{{0, 1, "We stopped."}, {2, 3, "Then we left"}};
    }

    void cleanSegments()
    {
        QFETCH(Segments, segments);
        QFETCH(Segments, expected);
        QCOMPARE(TranscriptLayout::cleanSegments(segments, true), expected);
    }

    void carryCapitals_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The filler hands its capital to the next word, so the sentence still starts with one if
        // the filler goes. The comma doesn't hide the filler.
        QTest::newRow("a capital filler") << "Um, so it went" << "Um, So it went";
        // Each capital filler acts on the word right after it, so one text can change in several
        // places.
        QTest::newRow("another filler, then the next") << "Umm so Er and" << "Umm So Er And";
        QTest::newRow("a lower-case filler") << "um, so it went" << "um, so it went";
        // A filler all in capitals is emphasis, not the start of a sentence, and passes nothing
        // on.
        QTest::newRow("a filler in capitals") << "UM so" << "UM so";
        QTest::newRow("the next word already upper") << "Um So" << "Um So";
        // The spacing is left alone, and a word after two spaces isn't raised.
        QTest::newRow("double spaces kept") << "Uh  so" << "Uh  so";
        // With no word after the filler there is nothing to raise.
        QTest::newRow("a single word") << "Um" << "Um";
    }

    void carryCapitals()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(TranscriptLayout::carryCapitals(text), expected);
    }

    void wordCount()
    {
        // Spaces around a segment's text add no words: 2 + 1 = 3.
        QCOMPARE(TranscriptLayout::wordCount({{0, 1, "two words"}, {1, 2, "  single  "}}), 3);
        QCOMPARE(TranscriptLayout::wordCount({}), 0);
    }
};

QTEST_GUILESS_MAIN(TestTranscriptLayout)
#include "TestTranscriptLayout.moc"
