/*
 * Checks the search over clips: query and text are folded, the query is split into words, and a
 * word matches literally or, more weakly, as letters spread in order over a short window. Text
 * that folds to ASCII takes a path over bytes and other text a general one, so the score table has
 * rows for both. The first table runs the whole path through scoreOf; the later tests take the
 * steps one by one, from window search, folding, splitting and masks to the prepared haystack and
 * query. The last one maps matches back to ranges in the unfolded text.
 */
#include "PemzoSyncCore/Clips/ClipSearch.h"

#include <QTest>

#include <optional>
#include <random>
#include <vector>

using pemzo::ClipSearch;

namespace {

// Stands for "no match" in the tables. It cannot be mistaken for a result, as an empty query
// scores 0 and the weakest match in the table scores 1.
constexpr int noScore = -1;

// Takes the raw query and text through splitting and folding before scoring, so a row can fail
// because of any of these steps.
int scoreOf(const QString& query, const QString& text)
{
    return ClipSearch::score(ClipSearch::words(query), ClipSearch::Haystack(text)).value_or(noScore);
}

QString repeated(const QString& piece, int times)
{
    return piece.repeated(times);
}

// A 10-letter word spread over a window holding 20 other bytes, the most a
// fuzzy match may have: gaps of 3, 3 and seven of 2.
const QString spreadWord = QStringLiteral("a---b---c--d--e--f--g--h--i--j");

} // namespace

class TestClipSearch : public QObject {
    Q_OBJECT

private slots:
    void scores_data();
    void scores();
    void tightestWindow_data();
    void tightestWindow();
    void tightestWindowOverScalars();
    void boundedWindowAgrees();
    void fold_data();
    void fold();
    void words_data();
    void words();
    void mask();
    void haystackPaths_data();
    void haystackPaths();
    void queryScoresLikeWords();
    void highlights_data();
    void highlights();
};

// The literal scores fit one sum: 1000, plus 250 at a word start, plus 150 more at the very start
// of the text, less one for every 8 full characters before the match, up to 200. "Cat food" gives
// 1000 + 250 + 150 = 1400. "The cat" gives 1250, as 4 / 8 rounds down to 0.
void TestClipSearch::scores_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");

    // ASCII path, literal.
    QTest::newRow("at start, case ignored") << "cat" << "Cat food" << 1400;
    QTest::newRow("after a space") << "cat" << "The cat" << 1250;
    QTest::newRow("after punctuation") << "cat" << "(cat)" << 1250;
    QTest::newRow("inside a word") << "cat" << "concatenate" << 1000;
    // A digit counts as part of a word, so no word start bonus is given after it.
    QTest::newRow("after a digit") << "cat" << "9cat" << 1000;
    // The match is at 800, so the penalty is 800 / 8 = 100 and 1250 becomes 1150.
    QTest::newRow("word start at byte 800") << "cat" << repeated("x", 799) + " cat" << 1150;
    // 2000 / 8 would be 250, but the penalty stops at 200, which is why the next row, at 50,001,
    // scores the same.
    QTest::newRow("word start at byte 2000") << "cat" << repeated("x", 1999) + " cat" << 1050;
    QTest::newRow("word start far beyond the cap") << "cat" << repeated("x", 50'000) + " cat" << 1050;
    // 1600 is the first position with the full penalty: 1000 - 200 = 800. This still ranks above
    // the fuzzy scores below, so a late literal match beats an early fuzzy one.
    QTest::newRow("inside a word at the cap, lowest literal") << "cat" << repeated("x", 1600) + "cat" << 800;
    QTest::newRow("two-letter literal") << "at" << "cat" << 1000;
    QTest::newRow("one-letter literal") << "t" << "cat" << 1000;
    // Both letters are there in order, but a word of two letters gets no fuzzy match; the fuzzy
    // rows start at three.
    QTest::newRow("two-letter not literal") << "ct" << "cat" << noScore;

    // ASCII path, fuzzy.
    QTest::newRow("fuzzy ctt in cat toy") << "ctt" << "cat toy" << 570;
    // Fuzzy scores fit 500, plus 120 at a word start, less 25 for each extra character in the
    // window. "ctt" spans the five bytes "cat t", two of them extra, so the row above gives 620 -
    // 50 = 570 and this one, after an x, 500 - 50 = 450.
    QTest::newRow("fuzzy inside a word") << "ctt" << "xcat toy" << 450;
    // 500 - 20 * 25 is 0, which is raised to 1 so that a match still counts for something. At a
    // word start the bonus of 120 is what remains.
    QTest::newRow("fuzzy 20 extra inside a word") << "abcdefghij" << "x" + spreadWord << 1;
    QTest::newRow("fuzzy 20 extra at a word start") << "abcdefghij" << " " + spreadWord << 120;
    // The added dash widens the first gap to 4 and the total to 21, one more than twice the word's
    // 10 letters.
    QTest::newRow("fuzzy 21 extra") << "abcdefghij" << QString(spreadWord).insert(1, "-") << noScore;
    QTest::newRow("fuzzy letter missing from mask") << "ctz" << "cat toy" << noScore;
    QTest::newRow("fuzzy only past 2000 bytes") << "ctt" << repeated("x", 2100) + " cat toy" << noScore;
    QTest::newRow("literal past 2000 bytes") << "toy" << repeated("x", 2100) + " cat toy" << 1050;
    // The letters c and t lie at 1996 and 1998, but the second t is at 2000, just outside the
    // first 2000 bytes that fuzzy matching looks at.
    QTest::newRow("fuzzy straddling 2000 bytes") << "ctt" << repeated("-", 1996) + "cat toy" << noScore;

    // Several words: all must match, scores add up.
    QTest::newRow("two words") << "cat food" << "Cat food bowl" << 2650;
    QTest::newRow("one word missing") << "cat dog" << "cat food" << noScore;
    // "bowl" starts at 8, which costs one point: 1250 - 1 = 1249.
    QTest::newRow("literal and fuzzy word") << "bowl ctt" << "cat toy bowl" << 1249 + 570;
    // A query without words scores 0 and not "no match", so a blank search leaves every clip in,
    // even an empty one.
    QTest::newRow("empty query") << "" << "anything" << 0;
    QTest::newRow("query of spaces") << "  \t " << "anything" << 0;
    QTest::newRow("empty query, empty text") << "" << "" << 0;
    QTest::newRow("word against empty text") << "cat" << "" << noScore;

    // Folding: case, accents and width, in the query and in the text.
    QTest::newRow("Café finds cafe") << "Café" << "cafe" << 1400;
    QTest::newRow("Café finds CAFE") << "Café" << "CAFE" << 1400;
    QTest::newRow("CAFE finds Café") << "CAFE" << "Café" << 1400;
    QTest::newRow("cafe finds decomposed Café") << "cafe" << QString::fromUtf8("Cafe\u0301") << 1400;
    QTest::newRow("full-width query") << QString::fromUtf8("ｃａｆｅ") << "the cafe" << 1250;
    QTest::newRow("full-width text") << "cafe" << QString::fromUtf8("the ＣＡＦＥ") << 1250;
    QTest::newRow("sharp s") << "strasse" << QString::fromUtf8("Straße") << 1400;
    // The scores are added in any order: "cat" at 13 gives 1250 - 1, and "food" at the very start
    // gives 1400.
    QTest::newRow("full-width space splits words")
        << QString::fromUtf8("cat　food") << "food for the cat" << 1249 + 1400;

    // General path: positions count grapheme clusters, fuzzy looks at scalars.
    QTest::newRow("Cyrillic after a space") << QString::fromUtf8("МИР") << QString::fromUtf8("Привет мир") << 1250;
    QTest::newRow("Cyrillic inside a word") << QString::fromUtf8("мир") << QString::fromUtf8("приветмир") << 1000;
    QTest::newRow("Cyrillic at start") << QString::fromUtf8("при") << QString::fromUtf8("Привет") << 1400;
    // 40 emoji of two scalars (four UTF-16 units) each and a space: 41
    // clusters, penalty 5; counting scalars would give 10, UTF-16 units 20.
    QTest::newRow("after emoji, cluster positions")
        << "cat" << repeated(QString::fromUtf8("👍🏽"), 40) + " cat" << 1245;
    // Spacing marks survive folding: 41 clusters again, 81 UTF-16 units.
    QTest::newRow("after spacing marks, cluster positions")
        << QString::fromUtf8("мир") << repeated(QString::fromUtf8("\u0915\u093e"), 40) + QString::fromUtf8(" мир") << 1245;
    // Again 41 clusters and a penalty of 5; counting UTF-16 units would give 81 and a penalty of
    // 10.
    QTest::newRow("after emoji of one scalar")
        << "cat" << repeated(QString::fromUtf8("🎉"), 40) + " cat" << 1245;
    // The Cyrillic letter forces the general path. It and 20 pairs of "a" and CR LF make 41
    // clusters, penalty 5; counting units would give 61 and a penalty of 7.
    QTest::newRow("CR LF is one character")
        << "cat" << QString::fromUtf8("ж") + repeated("a\r\n", 20) + "cat" << 1245;
    // U+0600 opens a cluster with the letter after it, so no letter precedes.
    QTest::newRow("prepended mark before the match") << "cat" << QString::fromUtf8("ж\u0600xcat") << 1250;
    // A letter outside ASCII also counts as part of a word, so there is no word start bonus.
    QTest::newRow("general path after a letter") << "cat" << QString::fromUtf8("жcat") << 1000;
    // The same sum as for ASCII: the window covers all six letters, three of them extra, so 620 -
    // 75 = 545, and 425 without the word start in the next row.
    QTest::newRow("general fuzzy at a word start") << QString::fromUtf8("пвт") << QString::fromUtf8("привет") << 545;
    QTest::newRow("general fuzzy inside a word") << QString::fromUtf8("пвт") << QString::fromUtf8("жпривет") << 425;
    QTest::newRow("general fuzzy after a mark-free emoji") << "ctt" << QString::fromUtf8("😀cat toy") << 570;
    QTest::newRow("general two-letter not literal") << QString::fromUtf8("пв") << QString::fromUtf8("привет") << noScore;
    QTest::newRow("general fuzzy only past 2000 scalars")
        << "ctt" << repeated(QString::fromUtf8("я"), 2100) + " cat toy" << noScore;
    // The limit of 2000 is for fuzzy matching only. A literal match is found beyond it, with the
    // full penalty of 200.
    QTest::newRow("general literal past 2000 scalars")
        << "toy" << repeated(QString::fromUtf8("я"), 2100) + " cat toy" << 1050;
    QTest::newRow("emoji query") << QString::fromUtf8("🐈") << QString::fromUtf8("my 🐈 sleeps") << 1250;
}

void TestClipSearch::scores()
{
    QFETCH(QString, query);
    QFETCH(QString, text);
    QFETCH(int, expected);
    QCOMPARE(scoreOf(query, text), expected);
}

// The window wanted is the shortest stretch that holds the needle's elements in order. These rows
// settle which one wins on a tie and when there is none.
void TestClipSearch::tightestWindow_data()
{
    QTest::addColumn<QByteArray>("needle");
    QTest::addColumn<QByteArray>("haystack");
    QTest::addColumn<qsizetype>("start"); // -1: none
    QTest::addColumn<qsizetype>("length");

    // The first complete window runs from 1 to 5 and is five long; the later one of three replaces
    // it.
    QTest::newRow("contiguous beats earlier") << QByteArray("abc") << QByteArray("xaxbxcabc") << qsizetype(6) << qsizetype(3);
    QTest::newRow("spread window") << QByteArray("ctt") << QByteArray("cat toy") << qsizetype(0) << qsizetype(5);
    // Either a could open the window that ends at b. The later one, at 1, makes it three long
    // instead of four.
    QTest::newRow("latest start for an end") << QByteArray("ab") << QByteArray("aaxb") << qsizetype(1) << qsizetype(3);
    // A later window has to be strictly shorter to win, so of two with length 3 the first stays.
    QTest::newRow("earliest of equal length") << QByteArray("ab") << QByteArray("axbaxb") << qsizetype(0) << qsizetype(3);
    QTest::newRow("shorter later window") << QByteArray("ab") << QByteArray("axxbaxb") << qsizetype(4) << qsizetype(3);
    QTest::newRow("single element") << QByteArray("b") << QByteArray("aab") << qsizetype(2) << qsizetype(1);
    QTest::newRow("incomplete") << QByteArray("abc") << QByteArray("abxab") << qsizetype(-1) << qsizetype(0);
    QTest::newRow("first element missing") << QByteArray("zab") << QByteArray("abab") << qsizetype(-1) << qsizetype(0);
    // An empty needle gives no window at all, not one of length 0.
    QTest::newRow("empty needle") << QByteArray() << QByteArray("abc") << qsizetype(-1) << qsizetype(0);
    QTest::newRow("needle longer") << QByteArray("abcd") << QByteArray("abc") << qsizetype(-1) << qsizetype(0);
}

void TestClipSearch::tightestWindow()
{
    QFETCH(QByteArray, needle);
    QFETCH(QByteArray, haystack);
    QFETCH(qsizetype, start);
    QFETCH(qsizetype, length);

    const auto window = ClipSearch::tightestWindow(QByteArrayView(needle), QByteArrayView(haystack));
    if (start < 0) {
        QVERIFY(!window);
    } else {
        // QVERIFY leaves the function when it fails, so the optional is not dereferenced while
        // empty.
        QVERIFY(window);
        QCOMPARE(*window, (ClipSearch::Window{start, length}));
    }
}

// Runs the same search over char32_t elements, where an emoji is one element, so start and length
// count scalars.
void TestClipSearch::tightestWindowOverScalars()
{
    const auto scalars = [](const QString& text) {
        QList<char32_t> out;
        for (const uint scalar : text.toUcs4())
            out.append(char32_t(scalar));
        return out;
    };
    const QList<char32_t> needle = scalars(QStringLiteral(u"a🐈c"));
    const QList<char32_t> haystack = scalars(QStringLiteral(u"xa🐈xcx🐈a🐈c"));
    const auto window = ClipSearch::tightestWindow(std::span<const char32_t>(needle.constData(), needle.size()),
                                                   std::span<const char32_t>(haystack.constData(), haystack.size()));
    QVERIFY(window);
    // The window from 1 to 4 is complete but four long. The last three elements start at 7; in
    // UTF-16 units that would be 9, with a length of 4.
    QCOMPARE(*window, (ClipSearch::Window{7, 3}));
}

// Scoring uses the bounded search; it must give the unbounded answer whenever
// that one is short enough. Random texts over a small alphabet hit ties,
// restarts and windows just past the bound.
void TestClipSearch::boundedWindowAgrees()
{
    // The fixed seed makes a failing round come back on the next run.
    std::mt19937 random(5);
    std::uniform_int_distribution<int> letter(0, 3);
    // Needles have at least one element, while a haystack may be empty.
    std::uniform_int_distribution<int> needleLength(1, 5);
    std::uniform_int_distribution<int> haystackLength(0, 40);
    const auto make = [&](int length) {
        QByteArray out;
        for (int i = 0; i < length; ++i)
            out.append("abc-"[letter(random)]);
        return out;
    };
    for (int round = 0; round < 20'000; ++round) {
        // The needle keeps only a, b and c, so a dash in the haystack is filler that can never
        // match. Turning dashes into a also makes repeated letters common in needles.
        const QByteArray needle = make(needleLength(random)).replace('-', 'a');
        const QByteArray haystack = make(haystackLength(random));
        // The same bound as the fuzzy rows above: the needle's own length plus twice as many extra
        // elements. A needle of 2 allows windows up to 6.
        const qsizetype maxLength = 3 * needle.size();
        auto expected = ClipSearch::tightestWindow(QByteArrayView(needle), QByteArrayView(haystack));
        // If the shortest window of all is over the bound, no other can be within it, so the
        // bounded search has to find nothing.
        if (expected && expected->length > maxLength)
            expected.reset();
        const auto bounded = ClipSearch::tightestWindowWithin(std::span<const char>(needle.data(), needle.size()),
                                                              std::span<const char>(haystack.data(), haystack.size()),
                                                              maxLength);
        if (bounded != expected)
            QFAIL(qPrintable(QStringLiteral("needle %1 in %2").arg(needle, haystack)));
        // Wider elements, as the fuzzy window of other texts holds them.
        const auto widened = [](const QByteArray& bytes, auto base) {
            // Adding a constant keeps equal elements equal and different ones different, so
            // positions and lengths must not change with the element type. The cast is needed
            // because char16_t arithmetic is done in int.
            std::vector<decltype(base)> out;
            for (const char c : bytes)
                out.push_back(decltype(base)(base + uchar(c)));
            return out;
        };
        const auto needle16 = widened(needle, char16_t(0x400));
        const auto haystack16 = widened(haystack, char16_t(0x400));
        // These values lie above 0xffff and need the full 32 bits.
        const auto needle32 = widened(needle, char32_t(0x1f300));
        const auto haystack32 = widened(haystack, char32_t(0x1f300));
        if (ClipSearch::tightestWindowWithin(std::span<const char16_t>(needle16), std::span<const char16_t>(haystack16),
                                             maxLength)
                != expected
            || ClipSearch::tightestWindowWithin(std::span<const char32_t>(needle32),
                                                std::span<const char32_t>(haystack32), maxLength)
                != expected)
            QFAIL(qPrintable(QStringLiteral("wide needle %1 in %2").arg(needle, haystack)));
    }
}

// Folding drops case, accents and width. The result may be longer than the text, as with the sharp
// s and the ligature, so offsets in folded text do not carry over to the original.
void TestClipSearch::fold_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("folded");

    QTest::newRow("ASCII upper case") << "Hello WORLD 42!" << "hello world 42!";
    QTest::newRow("precomposed accent") << QString::fromUtf8("Café") << "cafe";
    QTest::newRow("decomposed accent") << QString::fromUtf8("Cafe\u0301") << "cafe";
    QTest::newRow("several accents") << QString::fromUtf8("ÀÉÎÕÜÇÑ") << "aeioucn";
    QTest::newRow("full-width letters") << QString::fromUtf8("ＣＡＦＥ１２") << "cafe12";
    QTest::newRow("ideographic space") << QString::fromUtf8("a　b") << "a b";
    QTest::newRow("half-width katakana") << QString::fromUtf8("ｶﾀｶﾅ") << QString::fromUtf8("カタカナ");
    QTest::newRow("sharp s") << QString::fromUtf8("Straße") << "strasse";
    QTest::newRow("ligature") << QString::fromUtf8("\ufb01le") << "file";
    QTest::newRow("Cyrillic") << QString::fromUtf8("ПРИВЕТ Ёж") << QString::fromUtf8("привет еж");
    // Both small forms of sigma fold to the same letter; otherwise a word in capitals would miss
    // its own lower-case spelling.
    QTest::newRow("Greek final sigma") << QString::fromUtf8("ΟΔΟΣ οδος") << QString::fromUtf8("οδοσ οδοσ");
    // Accents are dropped, but syllables must not be left split into their letters.
    QTest::newRow("Hangul stays composed") << QString::fromUtf8("한국어") << QString::fromUtf8("한국어");
    QTest::newRow("emoji kept") << QString::fromUtf8("👍🏽 OK") << QString::fromUtf8("👍🏽 ok");
    QTest::newRow("empty") << "" << "";
}

void TestClipSearch::fold()
{
    QFETCH(QString, text);
    QFETCH(QString, folded);
    QCOMPARE(ClipSearch::fold(text), folded);
    // Folding twice must change nothing, so text that is already folded can be passed in again.
    QCOMPARE(ClipSearch::fold(folded), folded);
}

void TestClipSearch::words_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("folded and split") << QString::fromUtf8("  Café  ＦＯＯ\tbar\n") << QStringList{"cafe", "foo", "bar"};
    // Splitting follows Unicode white space, not just the ASCII kind.
    QTest::newRow("no-break space splits") << QString::fromUtf8("a\u00a0b") << QStringList{"a", "b"};
    QTest::newRow("order kept, repeats kept") << "b a b" << QStringList{"b", "a", "b"};
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("only whitespace") << " \t\r\n " << QStringList{};
}

void TestClipSearch::words()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QCOMPARE(ClipSearch::words(text), expected);
}

// The mask has one bit for each letter or digit that occurs: a to z are bits 0 to 25, and 0 to 9
// are bits 26 to 35. A word with a bit that the text lacks cannot match, which can be told without
// a search.
void TestClipSearch::mask()
{
    QCOMPARE(ClipSearch::mask("a"), quint64(1));
    QCOMPARE(ClipSearch::mask("z"), quint64(1) << 25);
    QCOMPARE(ClipSearch::mask("0"), quint64(1) << 26);
    QCOMPARE(ClipSearch::mask("9"), quint64(1) << 35);
    // Repeats set the same bit again, so the mask tells nothing about counts or order.
    QCOMPARE(ClipSearch::mask("aa9a"), quint64(1) | quint64(1) << 35);
    // Capitals set no bit, so the input has to be folded first. Bytes from 0x80 up must also be
    // ignored, even where char is signed.
    QCOMPARE(ClipSearch::mask("AZ !~\x7f\x80\xff"), quint64(0));
    QCOMPARE(ClipSearch::mask(""), quint64(0));
}

// Shows which members a haystack fills for which text. Whether it is ASCII is decided after
// folding, so "Àé" takes the byte path with two bytes.
void TestClipSearch::haystackPaths_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ascii");
    QTest::addColumn<qsizetype>("bytes");
    QTest::addColumn<qsizetype>("head");
    QTest::addColumn<quint64>("mask");           // ASCII only
    QTest::addColumn<QList<qsizetype>>("odd");   // the odd breaks, other texts only

    const QList<qsizetype> none;
    QTest::newRow("plain ASCII") << "Ab1" << true << qsizetype(3) << qsizetype(0) << (quint64(1) | 2 | quint64(1) << 27)
                                 << none;
    QTest::newRow("accents fold to ASCII") << QString::fromUtf8("Àé") << true << qsizetype(2) << qsizetype(0)
                                           << (quint64(1) | quint64(1) << 4) << none;
    // The q is at 2000, outside the fuzzy window, so only the bit for a is set although all 2001
    // bytes are kept.
    QTest::newRow("mask over the first 2000 bytes only")
        << repeated("a", 2000) + "q" << true << qsizetype(2001) << qsizetype(0) << quint64(1) << none;
    // Without surrogate pairs one UTF-16 unit is one scalar, so the units serve as they are and
    // head stays empty.
    QTest::newRow("Cyrillic: the window is its units") << QString::fromUtf8("жa") << false << qsizetype(0) << qsizetype(0)
                                                       << quint64(0) << none;
    // Two scalars form one cluster here. The odd break at 2 is the UTF-16 offset where the second
    // scalar starts inside that cluster.
    QTest::newRow("emoji counted as scalars") << QString::fromUtf8("👍🏽") << false << qsizetype(0) << qsizetype(2)
                                              << quint64(0) << QList<qsizetype>{2};
    QTest::newRow("head capped at 2000 scalars")
        << repeated(QString::fromUtf8("🐈"), 2500) << false << qsizetype(0) << qsizetype(2000) << quint64(0) << none;
    // Only the first 2000 units decide whether head is needed, so an emoji right after them leaves
    // it empty.
    QTest::newRow("surrogate past the window") << repeated(QString::fromUtf8("ж"), 2000) + QString::fromUtf8("🐈")
                                               << false << qsizetype(0) << qsizetype(0) << quint64(0) << none;
    QTest::newRow("Hangul breaks before each syllable") << QString::fromUtf8("한국어") << false << qsizetype(0)
                                                        << qsizetype(0) << quint64(0) << none;
    // The letter and the family make six scalars. The family is one cluster from 1 on, and its
    // joiners and later members start inside it at 3, 4, 6 and 7.
    QTest::newRow("more odd breaks than the mask holds")
        << QString::fromUtf8("a👨‍👩‍👧") << false << qsizetype(10) << qsizetype(6) << quint64(0)
        << QList<qsizetype>{3, 4, 6, 7};
}

void TestClipSearch::haystackPaths()
{
    QFETCH(QString, text);
    QFETCH(bool, ascii);
    QFETCH(qsizetype, bytes);
    QFETCH(qsizetype, head);
    QFETCH(quint64, mask);
    QFETCH(QList<qsizetype>, odd);

    const ClipSearch::Haystack haystack(text);
    QCOMPARE(haystack.foldedText(), ClipSearch::fold(text));
    QCOMPARE(haystack.ascii, ascii);
    QCOMPARE(haystack.bytes.size(), bytes);
    QCOMPARE(haystack.head.size(), head);
    // For other texts the table's mask is just a filler value and is not compared.
    if (ascii)
        QCOMPARE(haystack.mask, mask);
    QCOMPARE(haystack.oddBreaks(), odd);
}

void TestClipSearch::queryScoresLikeWords()
{
    // The braces matter: with QStringList() this line would declare a function.
    const ClipSearch::Query empty(QStringList{});
    QVERIFY(empty.isEmpty());
    QCOMPARE(empty.score(ClipSearch::Haystack("x")), std::optional<int>(0));

    const ClipSearch::Query query(ClipSearch::words(QString::fromUtf8("Café ctt")));
    QVERIFY(!query.isEmpty());
    QCOMPARE(query.words, (QStringList{"cafe", "ctt"}));
    QCOMPARE(query.ascii, (QList<bool>{true, true}));
    const ClipSearch::Haystack haystack(QString::fromUtf8("cat toy café"));
    // "cafe" starts at 8 and gives 1250 - 1; "ctt" is fuzzy at the very start and gives 570. This
    // equals scoring the words without a prepared query.
    QCOMPARE(query.score(haystack), std::optional<int>(1250 - 1 + 570));

    // A word that is not ASCII never matches fuzzily on the ASCII path.
    const ClipSearch::Query cyrillic(QStringList{QString::fromUtf8("жжж")});
    QCOMPARE(cyrillic.ascii, QList<bool>{false});
    QCOMPARE(ClipSearch::scoreASCII(cyrillic.bytes[0], false, cyrillic.masks[0], ClipSearch::Haystack("abc")),
             std::nullopt);
    // The flag alone decides here: the same word, mask and text score 570 when it is true. A
    // caller has to pass whether the word is ASCII, as nothing is matched fuzzily without it.
    QCOMPARE(ClipSearch::scoreASCII("ctt", false, ClipSearch::mask("ctt"), ClipSearch::Haystack("cat toy")),
             std::nullopt);
    QCOMPARE(ClipSearch::scoreASCII("ctt", true, ClipSearch::mask("ctt"), ClipSearch::Haystack("cat toy")),
             std::optional<int>(570));
    // An empty word is no match, unlike a query without words, which scores 0.
    QCOMPARE(ClipSearch::scoreASCII("", true, 0, ClipSearch::Haystack("cat")), std::nullopt);
}

void TestClipSearch::highlights_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("text");
    // What is drawn under each range, in order, and where each range starts
    // (UTF-16 offsets).
    QTest::addColumn<QStringList>("drawn");
    QTest::addColumn<QList<qsizetype>>("starts");

    using Starts = QList<qsizetype>;
    QTest::newRow("literal, case ignored") << "cat" << "The Cat" << QStringList{"Cat"} << Starts{4};
    QTest::newRow("fuzzy letters in order") << "ctt" << "cat toy" << QStringList{"c", "t", "t"} << Starts{0, 2, 4};
    QTest::newRow("no match") << "xyz" << "cat" << QStringList{} << Starts{};
    QTest::newRow("two letters, not literal") << "ct" << "cat" << QStringList{} << Starts{};
    // Highlighting takes each word for itself, so "cat" is marked although this query would get no
    // score.
    QTest::newRow("one word of two missing") << "cat xyz" << "cat" << QStringList{"cat"} << Starts{0};
    // Ranges come in the order of the query's words, not of the text, so starts can go down. Code
    // that draws them from left to right has to sort them first.
    QTest::newRow("word by word") << "cat food" << "Food for the cat" << QStringList{"cat", "Food"} << Starts{13, 0};
    QTest::newRow("empty query") << " " << "cat" << QStringList{} << Starts{};
    // 👍🏽 is four units, the family sequence eight, then a space.
    QTest::newRow("after emoji")
        << "cafe" << QString::fromUtf8("👍🏽👨‍👩‍👧 Café") << QStringList{QString::fromUtf8("Café")} << Starts{13};
    QTest::newRow("after combining marks")
        << "naive" << QString::fromUtf8("e\u0301e\u0301 nai\u0308ve") << QStringList{QString::fromUtf8("nai\u0308ve")}
        << Starts{5};
    QTest::newRow("match ends in a combining mark")
        << "cafe" << QString::fromUtf8("Cafe\u0301 ok") << QStringList{QString::fromUtf8("Cafe\u0301")} << Starts{0};
    // The match is seven letters long in folded text but covers six units of the original, and the
    // range is given in the latter.
    QTest::newRow("folding longer than the character")
        << "strasse" << QString::fromUtf8("Die Straße") << QStringList{QString::fromUtf8("Straße")} << Starts{4};
    // The sharp s folds to two letters, yet the marked s is the one at 2, which gives the tighter
    // window.
    QTest::newRow("fuzzy skips a character folding to two")
        << "sxs" << QString::fromUtf8("ß s x s") << QStringList{"s", "x", "s"} << Starts{2, 4, 6};
    QTest::newRow("full-width text")
        << "cat" << QString::fromUtf8("a ｃａｔ") << QStringList{QString::fromUtf8("ｃａｔ")} << Starts{2};
    QTest::newRow("fuzzy after emoji")
        << "ctt" << QString::fromUtf8("🐈\u200d⬛ cat toy") << QStringList{"c", "t", "t"} << Starts{5, 7, 9};
    QTest::newRow("fuzzy over folded characters")
        << "ctt" << QString::fromUtf8("ÇA\u0301T TOY") << QStringList{QString::fromUtf8("Ç"), "T", "T"}
        << Starts{0, 3, 5};
    QTest::newRow("Cyrillic after emoji")
        << QString::fromUtf8("мир") << QString::fromUtf8("🌍 Мир") << QStringList{QString::fromUtf8("Мир")} << Starts{3};
    // Unlike scoring, highlighting looks for fuzzy letters beyond the first 2000 characters.
    QTest::newRow("no limit of 2000")
        << "ctt" << repeated("x", 3000) + "c t t" << QStringList{"c", "t", "t"} << Starts{3000, 3002, 3004};
}

void TestClipSearch::highlights()
{
    QFETCH(QString, query);
    QFETCH(QString, text);
    QFETCH(QStringList, drawn);
    QFETCH(QList<qsizetype>, starts);

    const QList<ClipSearch::Range> ranges = ClipSearch::highlights(query, text);
    QStringList under;
    QList<qsizetype> at;
    for (const ClipSearch::Range& range : ranges) {
        // Checked before mid is called, because mid quietly clips a range that runs past the end
        // and would hide a wrong length.
        QVERIFY(range.start >= 0 && range.length > 0 && range.start + range.length <= text.size());
        under.append(text.mid(range.start, range.length));
        at.append(range.start);
    }
    // Text and offset are both compared, as the same letter can occur more than once: "t" at 2 and
    // "t" at 4 look alike in the first list.
    QCOMPARE(under, drawn);
    QCOMPARE(at, starts);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestClipSearch)
#include "TestClipSearch.moc"
