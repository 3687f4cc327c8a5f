/*
 * Pins how the phone's words and the Mac's entries become one list. Words match by a key that
 * ignores case and extra blanks, and the newer side wins; the phone's record has a single time,
 * which all its words share. The phone's words come first, the Mac-only ones after them. The
 * helpers phone(), live() and deleted() build the inputs for the table, which merge() runs row by
 * row, while clean() tests the tidying of spellings by itself.
 */
#include "PemzoSyncCore/AI/WordMerge.h"

#include <QTest>

using namespace pemzo;
using Source = MergedWord::Source;

// QTest keeps table columns by metatype, so addColumn and QFETCH need these types declared. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::optional<pemzo::AISettings>)
Q_DECLARE_METATYPE(QList<pemzo::MacWord>)
Q_DECLARE_METATYPE(QList<pemzo::MergedWord>)

namespace {

// Rows place Mac entries around this time: phoneTime + 1 is newer, phoneTime is a tie, and 2 or 3
// is older.
constexpr qint64 phoneTime = 1'000;

// The phone's record, changed last at phoneTime: its words with their spellings.
AISettings phone(const QList<std::pair<QString, QStringList>>& words, std::optional<qint64> wordsFromMac = std::nullopt)
{
    AISettings settings;
    settings.updated = phoneTime;
    for (const auto& [word, spellings] : words) {
        settings.myWords.append(word);
        // A word without spellings gets no entry at all, rather than an empty list.
        if (!spellings.isEmpty())
            settings.heardAs.insert(word, spellings);
    }
    // When set, Mac-only words up to this time count as taken in by the phone.
    settings.wordsFromMac = wordsFromMac;
    return settings;
}

MacWord live(const QString& word, qint64 updated, const QStringList& heardAs = {})
{
    return MacWord{word, heardAs, updated, false};
}

// A deleted word stays an entry with a time, so it can outrank an older live one.
MacWord deleted(const QString& word, qint64 updated) { return MacWord{word, {}, updated, true}; }

const QString vantorix = QStringLiteral("Vantorix");
const QStringList fanTories{QStringLiteral("fan tories")};

} // namespace

namespace QTest {
// QCOMPARE prints differing words through this, for example as Vantorix [fan tories] both. QTest
// frees the result with delete[], so it has to come from qstrdup.
template<>
char* toString(const MergedWord& word)
{
    const char* source = word.source == Source::phone ? "phone" : word.source == Source::mac ? "mac" : "both";
    return qstrdup(QStringLiteral("%1 [%2] %3")
                       .arg(word.text, word.heardAs.join(u'|'), QLatin1String(source))
                       .toUtf8()
                       .constData());
}
} // namespace QTest

class TestWordMerge : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void merge_data()
    {
        QTest::addColumn<std::optional<AISettings>>("phoneRecord");
        QTest::addColumn<QList<MacWord>>("mac");
        QTest::addColumn<QList<MergedWord>>("merged");

        const std::optional<AISettings> none;
        const auto withVantorix = std::optional(phone({{vantorix, fanTories}}));

        // The winner brings its own spellings, and the loser's "al fa" is not merged in.
        QTest::newRow("same key, the second newer: the second wins")
            << none << QList<MacWord>{live(QStringLiteral("alpha"), 1, {QStringLiteral("al fa")}), live(QStringLiteral("Alpha"), 2)}
            << QList<MergedWord>{{QStringLiteral("Alpha"), {}, Source::mac}};
        QTest::newRow("same key, equal times: the first wins")
            << none << QList<MacWord>{live(QStringLiteral("alpha"), 1, {QStringLiteral("al fa")}), live(QStringLiteral("Alpha"), 1)}
            << QList<MergedWord>{{QStringLiteral("alpha"), {QStringLiteral("al fa")}, Source::mac}};
        QTest::newRow("a newer deleted Mac entry hides the phone's word")
            << withVantorix << QList<MacWord>{deleted(QStringLiteral("vantorix"), phoneTime + 1)} << QList<MergedWord>{};
        // 1001 beats 1000, so the Mac's text and spellings replace the phone's. They are cleaned
        // on the way: outer blanks go, the two spellings become one and the empty one is dropped.
        QTest::newRow("a newer live Mac entry replaces the phone's word")
            << withVantorix
            << QList<MacWord>{live(QStringLiteral(" vantorix  "), phoneTime + 1,
                                   {QStringLiteral("van torix"), QStringLiteral("van  torix"), QString()})}
            << QList<MergedWord>{{QStringLiteral("vantorix"), {QStringLiteral("van torix")}, Source::both}};
        // The phone wins a tie, and the Mac's spelling "x" is not added.
        QTest::newRow("a tie: the phone's word, from both")
            << withVantorix << QList<MacWord>{live(QStringLiteral("vantorix"), phoneTime, {QStringLiteral("x")})}
            << QList<MergedWord>{{vantorix, fanTories, Source::both}};
        // The deleted entry loses the tie and, not being live, doesn't count as a source.
        QTest::newRow("a tie with a deleted entry: the phone's word alone")
            << withVantorix << QList<MacWord>{deleted(QStringLiteral("vantorix"), phoneTime)}
            << QList<MergedWord>{{vantorix, fanTories, Source::phone}};
        // The spelling stored under "tabb" is not carried over to the first word.
        QTest::newRow("phone words differing in case: the first")
            << std::optional(phone({{QStringLiteral("Tabb"), {}}, {QStringLiteral("tabb"), {QStringLiteral("tab")}}}))
            << QList<MacWord>{} << QList<MergedWord>{{QStringLiteral("Tabb"), {}, Source::phone}};
        QTest::newRow("no phone record: each live Mac word once, in order")
            << none
            << QList<MacWord>{live(QStringLiteral("b"), 5), deleted(QStringLiteral("c"), 6), live(QStringLiteral("a"), 7),
                              live(QStringLiteral("b"), 5)}
            << QList<MergedWord>{{QStringLiteral("b"), {}, Source::mac}, {QStringLiteral("a"), {}, Source::mac}};
        // The limit is inclusive: an entry at 500 counts as taken in, so its absence from the
        // phone's list stands.
        QTest::newRow("a Mac-only word the phone took in is hidden")
            << std::optional(phone({}, 500)) << QList<MacWord>{live(QStringLiteral("Qorvel"), 500)} << QList<MergedWord>{};
        QTest::newRow("a Mac-only word one millisecond later is shown")
            << std::optional(phone({}, 500)) << QList<MacWord>{live(QStringLiteral("Qorvel"), 501)}
            << QList<MergedWord>{{QStringLiteral("Qorvel"), {}, Source::mac}};
        // Without wordsFromMac, Qorvel is shown although its time, 3, lies before the phone's
        // 1000. The older VANTORIX changes neither text nor spellings, only the source.
        QTest::newRow("a Mac word matching a phone word is listed once, after it the Mac-only words")
            << withVantorix
            << QList<MacWord>{live(QStringLiteral("Qorvel"), 3), live(QStringLiteral("VANTORIX"), 2)}
            << QList<MergedWord>{{vantorix, fanTories, Source::both}, {QStringLiteral("Qorvel"), {}, Source::mac}};
        // The newest entry has to be picked before deleted ones are dropped. The other way round,
        // the live copy from time 4 would bring the word back.
        QTest::newRow("an older live copy after a newer deleted one stays hidden")
            << none << QList<MacWord>{deleted(QStringLiteral("a"), 9), live(QStringLiteral("a"), 4)} << QList<MergedWord>{};
    }

    void merge()
    {
        QFETCH(std::optional<AISettings>, phoneRecord);
        QFETCH(QList<MacWord>, mac);
        QFETCH(QList<MergedWord>, merged);
        QCOMPARE(WordMerge::merge(phoneRecord, mac), merged);
    }

    void clean()
    {
        const QStringList spellings{QStringLiteral("fan tories"), QStringLiteral(" fan   tories"), QString(),
                                    QStringLiteral("FAN TORIES"), QStringLiteral("fan\u00A0tories\n")};
        // The first, second and last spellings become the same text, kept once in first place.
        // Case is not folded here, unlike in the word keys, so FAN TORIES stays.
        QCOMPARE(WordMerge::clean(spellings), (QStringList{QStringLiteral("fan tories"), QStringLiteral("FAN TORIES")}));
    }
};

QTEST_GUILESS_MAIN(TestWordMerge)
#include "TestWordMerge.moc"
