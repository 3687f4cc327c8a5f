/*
 * Checks TranscriptSearch from two sides. The static find is compared with ranges worked out by
 * hand and then, on random text in six locales, with ICU's own string search, run here as the
 * reference. The remaining tests drive a search object: refresh takes the text, finds the matches
 * and settles the current one, and next and previous step through them. The shared sample text
 * fixes the positions these tests count on. The random comparison changes the default locale for
 * the whole process, so it has to put it back.
 */
#include "PemzoClipboardKit/Transcription/TranscriptSearch.h"

#include <QLocale>
#include <QSignalSpy>
#include <QTest>

#include <unicode/ucol.h>
#include <unicode/usearch.h>

#include <random>

using namespace pemzo;
using Range = TranscriptSearch::Range;
using Ranges = QList<Range>;

// Lets the data tables carry a whole list of ranges as one column.
Q_DECLARE_METATYPE(Ranges)

namespace pemzo {
// Sits in the range's own namespace so that QCOMPARE finds it by argument-dependent lookup. A
// failure then prints {3, 4} as 3+4.
char* toString(const TranscriptSearch::Range& range)
{
    return QTest::toString(QStringLiteral("%1+%2").arg(range.location).arg(range.length));
}
} // namespace pemzo

namespace {

// A reader scrolled to a character.
class FakeReader final : public QObject, public TranscriptSearch::Reader {
public:
    explicit FakeReader(qsizetype top) : m_top(top) {}
    qsizetype topCharacter() const override { return m_top; }

private:
    qsizetype m_top;
};

// Three matches of "cat", at 4, 22 and 43.
const QString text = QStringLiteral("The cat sat.\nA dog, a CAT and a bird.\nLast cat.");

// ICU's string search over the whole text, match after match, in the
// locale's collator at primary strength.
Ranges wholeTextSearch(const QString& query, const QString& text, const char* locale)
{
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open(locale, &status);
    // Primary strength compares base letters only, so cafe and CAFÉ are equal. It is set before
    // the search is opened, because the search prepares its pattern with the collator's strength
    // at that moment.
    ucol_setStrength(collator, UCOL_PRIMARY);
    // The search points at both strings and the collator without owning them, so all three must
    // outlive it. Its offsets count UTF-16 units, as QString's do.
    UStringSearch* search = usearch_openFromCollator(reinterpret_cast<const UChar*>(query.utf16()), int32_t(query.size()),
                                                     reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()),
                                                     collator, nullptr, &status);
    Ranges found;
    // ICU goes on after the end of the last hit, since overlapping hits are off by default.
    // U_SUCCESS lets warnings pass, such as a fallback to another locale's rules.
    for (int32_t at = usearch_first(search, &status); U_SUCCESS(status) && at != USEARCH_DONE;
         at = usearch_next(search, &status)) {
        // A query of nothing but ignorable characters can give a hit of length zero; the search
        // ends there and lists nothing for it.
        const int32_t length = usearch_getMatchedLength(search);
        if (length <= 0)
            break;
        found.append({at, length});
    }
    // The search goes first because it still refers to the collator.
    usearch_close(search);
    ucol_close(collator);
    return found;
}

// Pieces of text that collation treats in every way it can: plain and
// accented letters, combining marks, case, expansions and ligatures, wide
// letters, emoji sequences, scripts with marks of their own, ignorable
// characters and line breaks.
const QStringList pieces = {
    "a", "e", "c", "h", "s", "i", "o", "n", "t", " ", " ", ", ", ".", "A", "E", "CH", "ch", "aa", "AA",
    "\u00E9", "e\u0301", "\u00C9", "\u00E6", "ae", "\u00DF", "ss", "\uFB01", "fi", "\u0131", "I", "\u0130",
    "\uFF41", "\u00E5", "a\u030A", "\u00F8", "o\u0308", "\u00F6", "\u00FC", "y",
    "\U0001F600", "\U0001F44D\U0001F3FD", "\U0001F468\u200D\U0001F469", "\U0001F1EB\U0001F1F7",
    "\u4F1A", "\u8B70", "\uAC00", "\u1100\u1161", "\u0915\u093F", "\u0915", "\u0634", "\u05E9",
    "\u200B", "\u200D", "\u00AD", "\n", "\r\n", "\t", "-", "'", "\u2019"};

// Counts pieces, not characters: "CH", "e" and a single emoji are three pieces but five UTF-16
// units.
QString randomText(std::mt19937& random, int pieceCount)
{
    // Both bounds are inclusive, hence the minus one.
    std::uniform_int_distribution<qsizetype> pick(0, pieces.size() - 1);
    QString text;
    for (int i = 0; i < pieceCount; ++i)
        text += pieces[pick(random)];
    return text;
}

} // namespace

class TestTranscriptSearch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void find_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("text");
        QTest::addColumn<Ranges>("expected");
        // "Un " fills offsets 0 to 2, so the match starts at 3.
        QTest::newRow("without its accent") << "Cafe" << "Un café noir" << Ranges{{3, 4}};
        QTest::newRow("with an accent the text lacks") << "café" << "CAFE" << Ranges{{0, 4}};
        QTest::newRow("accents and capitals") << "resume" << "R\u00E9sum\u00E9, RESUME and resume"
                                              << Ranges{{0, 6}, {8, 6}, {19, 6}};
        // The accent is a fifth unit after four letters. A match of length 4 would cut it off its
        // e.
        QTest::newRow("a combining accent belongs to its letter") << "cafe" << "cafe\u0301!" << Ranges{{0, 5}};
        // After the match at 0 the search resumes at 2, so the pair at 1 is not reported.
        QTest::newRow("matches never overlap") << "aa" << "aaaa" << Ranges{{0, 2}, {2, 2}};
        // Each emoji takes two units: the first word starts at 2 + 1 = 3, and the second at 8 + 2
        // + 1 = 11.
        QTest::newRow("UTF-16 offsets after an emoji") << "cafe" << "\U0001F600 caf\u00E9 \U0001F44D cafe"
                                                       << Ranges{{3, 4}, {11, 4}};
        QTest::newRow("across a line break") << "cat sat" << "a\ncat sat" << Ranges{{2, 7}};
        QTest::newRow("not there") << "dog" << "cat" << Ranges{};
        QTest::newRow("an empty query") << "" << "cat" << Ranges{};
        QTest::newRow("an empty text") << "cat" << "" << Ranges{};
    }

    void find()
    {
        QFETCH(QString, query);
        QFETCH(QString, text);
        QFETCH(Ranges, expected);
        QCOMPARE(TranscriptSearch::find(query, text), expected);
    }

    void agreesWithTheWholeTextSearch_data()
    {
        QTest::addColumn<QString>("locale");
        // Several of these have rules of their own that the pieces touch: Danish sorts aa with å,
        // Czech takes ch as one letter, and Turkish keeps dotless and dotted i apart.
        for (const char* locale : {"en_US", "de_DE", "da_DK", "cs_CZ", "tr_TR", "ja_JP"})
            QTest::newRow(locale) << QString::fromLatin1(locale);
    }

    // Random texts and queries (slices of the text, their case changed, or
    // new text) find what ICU's search of the whole text finds.
    void agreesWithTheWholeTextSearch()
    {
        QFETCH(QString, locale);
        // The two searches learn the locale differently: find takes no locale and is expected to
        // follow this default, while ICU gets the name.
        QLocale::setDefault(QLocale(locale));
        const QByteArray name = locale.toLatin1();
        // The seed is fixed and set anew for each row, so every locale sees the same texts and
        // queries.
        std::mt19937 random(74);
        for (int round = 0; round < 400; ++round) {
            // From 5 to 64 pieces. The text is never empty, so the remainders by its size below
            // are defined.
            const QString text = randomText(random, 5 + int(random() % 60));
            QString query;
            switch (random() % 3) {
            case 0: {
                // The slice may start inside a surrogate pair or between a letter and its accent,
                // so broken characters are searched for too. Near the end, mid returns what is
                // left.
                const qsizetype from = qsizetype(random() % text.size());
                query = text.mid(from, 1 + qsizetype(random() % 6));
                break;
            }
            case 1:
                // Upper case can change the length as well: ß becomes SS.
                query = text.mid(qsizetype(random() % text.size()), 3).toUpper();
                break;
            default:
                // These pieces are drawn apart from the text, so the query may not occur in it at
                // all.
                query = randomText(random, 1 + int(random() % 3));
                break;
            }
            const Ranges expected = wholeTextSearch(query, text, name.constData());
            const Ranges got = TranscriptSearch::find(query, text);
            if (got != expected)
                QFAIL(qPrintable(QStringLiteral("\"%1\" in \"%2\": %3 matches, expected %4")
                                     .arg(query.toHtmlEscaped(), text.toHtmlEscaped())
                                     .arg(got.size())
                                     .arg(expected.size())));
        }
        // Later tests expect English again.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // With 3 matches and the last current, next wraps to the first and
    // previous wraps back.
    void moving()
    {
        TranscriptSearch search(QStringLiteral("cat"));
        // The query alone finds nothing; there is no text until the first refresh.
        QCOMPARE(search.count(), TranscriptSearch::noMatches);
        search.next();
        QCOMPARE(search.current(), std::nullopt);
        search.refresh(text);
        QCOMPARE(search.matches(), (Ranges{{4, 3}, {22, 3}, {43, 3}}));
        QCOMPARE(search.current(), 0);
        // From index 0 this wraps to index 2, which the count shows from one as 3.
        search.previous();
        QCOMPARE(search.count(), "3 of 3");
        search.next();
        QCOMPARE(search.count(), "1 of 3");
        search.next();
        QCOMPARE(search.count(), "2 of 3");
    }

    void startsWhereTheReaderIs_data()
    {
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("current");
        QTest::newRow("at the top") << 0 << 0;
        QTest::newRow("in the middle, between matches") << 10 << 1;
        // A match that starts exactly at the top character is taken, so the test is at or after,
        // not after.
        QTest::newRow("on a match") << 22 << 1;
        // The last match starts at 43, before 45, so none starts at or after the top and the
        // choice wraps to the first.
        QTest::newRow("below every match") << 45 << 0;
    }

    void startsWhereTheReaderIs()
    {
        QFETCH(int, top);
        QFETCH(int, current);
        FakeReader reader(top);
        TranscriptSearch search(QStringLiteral("cat"));
        // The reader has to be known before refresh, which is where the current match is picked.
        search.setReader(&reader);
        search.refresh(text);
        QCOMPARE(search.current(), current);
    }

    void aGoneReaderCountsAsNone()
    {
        // On the heap, so that it can go before the search does. Were its top of 30 still used,
        // the current match would be index 2, at 43, and not 0.
        auto* reader = new FakeReader(30);
        TranscriptSearch search(QStringLiteral("cat"));
        search.setReader(reader);
        QCOMPARE(search.reader(), reader);
        delete reader;
        QCOMPARE(search.reader(), nullptr);
        search.refresh(text);
        QCOMPARE(search.current(), 0);
    }

    // The query is trimmed of spaces and tabs; the same trimmed query over
    // the same text is not searched again, so the current match stays.
    void refresh()
    {
        TranscriptSearch search(QStringLiteral("cat"));
        // Each emission stands for one search that was really carried out, which is how a skipped
        // one is noticed.
        QSignalSpy searched(&search, &TranscriptSearch::matchesChanged);
        search.refresh(text);
        // Moves off index 0, so that a needless new search would show by setting it back.
        search.next();
        search.setQuery(QStringLiteral(" \tcat  "));
        search.refresh(text);
        QCOMPARE(searched.count(), 1);
        QCOMPARE(search.current(), 1);

        // New text is searched again, and the current match returns to the first.
        search.refresh(text + QStringLiteral(" One more cat."));
        QCOMPARE(searched.count(), 2);
        QCOMPARE(search.count(), "1 of 4");

        // Trims to an empty query, which clears the matches of the text before.
        search.setQuery(QStringLiteral("   "));
        search.refresh(text);
        QCOMPARE(search.matches(), Ranges{});
        QCOMPARE(search.current(), std::nullopt);
        QCOMPARE(search.count(), TranscriptSearch::noMatches);
        search.previous();
        QCOMPARE(search.current(), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestTranscriptSearch)
#include "TestTranscriptSearch.moc"
