#include "PemzoSyncCore/Clips/ClipSearcher.h"

#include <QTest>

#include <random>

using pemzo::ClipSearch;
using pemzo::ClipSearcher;

namespace {

const QStringList vocabulary = {
    "meeting", "notes", "invoice", "2024", "github.com", "pull", "request", "cafe", "menu", "kubectl", "deploy",
    "confirmation", "the", "and", "for", "to", "at", "ctt", "cat", "toy", "number", "$19.99", "#1234", "user@example.com",
    "пароль", "привет", "встреча", "café", "naïve", "Straße", "ＦＵＬＬ", "会議", "東京", "🎉", "👍🏽", "🐈‍⬛", "x", "q",
};

QString randomText(std::mt19937& random)
{
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<qsizetype> word(0, vocabulary.size() - 1);
    std::uniform_int_distribution<int> letter('a', 'z');
    const int roll = percent(random);
    // Mostly short clips, some past the fuzzy window and the filter's size.
    const qsizetype length = roll < 4 ? std::uniform_int_distribution<qsizetype>(2001, 9000)(random)
                                      : std::uniform_int_distribution<qsizetype>(0, 120)(random);
    const bool ascii = percent(random) < 75;
    QString text;
    while (text.size() < length) {
        const int kind = percent(random);
        if (kind < 60) {
            const QString& w = vocabulary[word(random)];
            text += ascii && !QtPrivate::isAscii(QStringView(w)) ? QStringLiteral("plain") : w;
        } else {
            // Letters that make fuzzy and near matches.
            for (int i = 0, n = 1 + percent(random) % 6; i < n; ++i)
                text += QChar(letter(random));
        }
        text += percent(random) < 10 ? QStringLiteral("\n") : percent(random) < 20 ? QStringLiteral("-") : QStringLiteral(" ");
    }
    return text;
}

// What a user types: words of the clips, some cut short, some with letters
// left out, some unknown.
QString randomQuery(std::mt19937& random)
{
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<qsizetype> word(0, vocabulary.size() - 1);
    QStringList words;
    for (int i = 0, n = 1 + percent(random) % 3; i < n; ++i) {
        QString w = vocabulary[word(random)];
        const int kind = percent(random);
        if (kind < 25 && w.size() > 3)
            w.remove(1 + percent(random) % (w.size() - 2), 1);
        else if (kind < 35)
            w = QStringLiteral("zqx").left(1 + percent(random) % 3) + w.left(2);
        else if (kind < 45)
            w = w.toUpper();
        words.append(w);
    }
    return words.join(percent(random) < 10 ? QStringLiteral("  ") : QStringLiteral(" "));
}

QList<ClipSearcher::Hit> plainSearch(const QStringList& words, const QList<ClipSearch::Haystack>& haystacks)
{
    const ClipSearch::Query query(words);
    QList<ClipSearcher::Hit> hits;
    for (qsizetype i = 0; i < haystacks.size(); ++i) {
        if (const auto score = query.score(haystacks[i]))
            hits.append({i, *score});
    }
    return hits;
}

QString describe(const QList<ClipSearcher::Hit>& hits)
{
    QStringList out;
    for (const auto& hit : hits.first(std::min<qsizetype>(hits.size(), 8)))
        out.append(QStringLiteral("%1:%2").arg(hit.index).arg(hit.score));
    return QStringLiteral("%1 hits [%2]").arg(hits.size()).arg(out.join(u' '));
}

} // namespace

class TestClipSearcher : public QObject {
    Q_OBJECT

private slots:
    // Over a seeded random history, every keystroke of random queries gives
    // the plain search's matches, scores and order, whether the search runs
    // in one thread or many, and whether it narrows the last one's or not.
    void agreesWithPlainSearch_data()
    {
        QTest::addColumn<int>("clips");
        QTest::addColumn<int>("seed");
        QTest::newRow("one thread") << 900 << 1;
        QTest::newRow("worker threads") << 9000 << 2;
        QTest::newRow("worker threads, other seed") << 6000 << 3;
    }
    void agreesWithPlainSearch()
    {
        QFETCH(int, clips);
        QFETCH(int, seed);
        std::mt19937 random(seed);
        QList<ClipSearch::Haystack> haystacks;
        for (int i = 0; i < clips; ++i)
            haystacks.emplace_back(randomText(random));
        QList<const ClipSearch::Haystack*> pointers;
        for (const auto& haystack : std::as_const(haystacks))
            pointers.append(&haystack);

        ClipSearcher searcher;
        qsizetype narrowed = 0;
        for (int q = 0; q < 40; ++q) {
            const QString query = randomQuery(random);
            for (qsizetype k = 1; k <= query.size(); ++k) {
                if (query[k - 1].isHighSurrogate())
                    continue;
                const QStringList words = ClipSearch::words(query.first(k));
                const auto expected = plainSearch(words, haystacks);
                const auto found = searcher.search(words, pointers, 1);
                if (found != expected)
                    QFAIL(qPrintable(QStringLiteral("typed \"%1\": %2, the plain search %3")
                                         .arg(query.first(k), describe(found), describe(expected))));
                narrowed += searcher.lastScored() < clips;
            }
            // Deleting a letter scores everything again, and still agrees.
            const QStringList shorter = ClipSearch::words(query.first(std::max<qsizetype>(1, query.size() / 2)));
            QCOMPARE(searcher.search(shorter, pointers, 1), plainSearch(shorter, haystacks));
            QCOMPARE(searcher.lastScored(), qsizetype(clips));
        }
        QVERIFY2(narrowed > 100, "the queries should exercise narrowing");
    }

    // Another list of haystacks is scored whole, even for a grown query.
    void newGenerationScoresEverything()
    {
        QList<ClipSearch::Haystack> first{ClipSearch::Haystack("cat"), ClipSearch::Haystack("dog")};
        QList<ClipSearch::Haystack> second{ClipSearch::Haystack("dog"), ClipSearch::Haystack("category")};
        QList<const ClipSearch::Haystack*> a{&first[0], &first[1]};
        QList<const ClipSearch::Haystack*> b{&second[0], &second[1]};
        ClipSearcher searcher;
        QCOMPARE(searcher.search({"ca"}, a, 1), (QList<ClipSearcher::Hit>{{0, 1400}}));
        QCOMPARE(searcher.search({"cat"}, b, 2), (QList<ClipSearcher::Hit>{{1, 1400}}));
        QCOMPARE(searcher.lastScored(), 2);
        searcher.forget();
        QCOMPARE(searcher.search({"cate"}, b, 2), (QList<ClipSearcher::Hit>{{1, 1400}}));
        QCOMPARE(searcher.lastScored(), 2);
    }

    void narrows_data()
    {
        QTest::addColumn<QStringList>("previous");
        QTest::addColumn<QStringList>("next");
        QTest::addColumn<bool>("narrows");
        QTest::newRow("last word longer") << QStringList{"me"} << QStringList{"mee"} << true;
        QTest::newRow("same words") << QStringList{"cat", "toy"} << QStringList{"cat", "toy"} << true;
        QTest::newRow("word added") << QStringList{"cat"} << QStringList{"cat", "t"} << true;
        QTest::newRow("last word longer and word added") << QStringList{"ca"} << QStringList{"cat", "t"} << true;
        QTest::newRow("letter deleted") << QStringList{"cat"} << QStringList{"ca"} << false;
        QTest::newRow("earlier word changed") << QStringList{"cat", "t"} << QStringList{"cap", "to"} << false;
        QTest::newRow("word removed") << QStringList{"cat", "toy"} << QStringList{"cat"} << false;
        QTest::newRow("from nothing") << QStringList{} << QStringList{"c"} << false;
        QTest::newRow("last word replaced") << QStringList{"cat"} << QStringList{"dog"} << false;
    }
    void narrows()
    {
        QFETCH(QStringList, previous);
        QFETCH(QStringList, next);
        QFETCH(bool, narrows);
        QCOMPARE(ClipSearcher::narrows(previous, next), narrows);
    }

    // A grown word whose start only occurs spread out still finds the clips
    // where the whole word lies within a fuzzy window.
    void narrowingKeepsFuzzyCandidates()
    {
        QList<ClipSearch::Haystack> haystacks{ClipSearch::Haystack("m-e-e-t"), ClipSearch::Haystack("mat")};
        QList<const ClipSearch::Haystack*> pointers{&haystacks[0], &haystacks[1]};
        ClipSearcher searcher;
        QCOMPARE(searcher.search({"me"}, pointers, 1), QList<ClipSearcher::Hit>{});
        QCOMPARE(searcher.search({"mee"}, pointers, 1), (QList<ClipSearcher::Hit>{{0, 500 - 2 * 25 + 120}}));
        QCOMPARE(searcher.lastScored(), 1);
    }

    // The filter of long texts only ever skips scans that would find nothing.
    void filterChangesNoScore()
    {
        std::mt19937 random(11);
        int filtered = 0;
        for (int round = 0; round < 300; ++round) {
            QString text = randomText(random);
            while (text.size() <= ClipSearch::filterAbove)
                text += randomText(random);
            const ClipSearch::Haystack with(text);
            ClipSearch::Haystack without = with;
            without.filter.reset();
            filtered += bool(with.filter);
            for (int q = 0; q < 20; ++q) {
                const QStringList words = ClipSearch::words(randomQuery(random));
                const ClipSearch::Query query(words);
                if (query.score(with) != query.score(without))
                    QFAIL(qPrintable(QStringLiteral("query \"%1\"").arg(words.join(u' '))));
            }
        }
        QCOMPARE(filtered, 300);
        QVERIFY(!ClipSearch::Haystack(QString(ClipSearch::filterAbove, u'a')).filter);
    }

    // The shortcuts of texts that are not ASCII change no score: counting
    // clusters by the characters that each stand alone (loneUnits) or by the
    // odd breaks kept with the haystack gives what the boundary finder over
    // the text gives, and the fuzzy window read from the text's own units
    // what its scalars give.
    void shortcutsChangeNoScore()
    {
        const QStringList joining = {
            QString::fromUtf8("नमस्ते"), QString::fromUtf8("धन्यवाद"), QString::fromUtf8("कि"), QString::fromUtf8("한국어"),
            QString::fromUtf8("\u1100\u1100\u1161\u11a8"), QString::fromUtf8("🇩🇪"), QString::fromUtf8("🇩🇪🇫🇷🇯"),
            QString::fromUtf8("👍🏽"), QString::fromUtf8("🏽"), QString::fromUtf8("🐈‍⬛"), QString::fromUtf8("👨‍👩‍👧"),
            QString::fromUtf8("\u200d"), QString::fromUtf8("1️⃣"), QString::fromUtf8("\u0600"), QString::fromUtf8("ไทย"),
            QString::fromUtf8("ཀྵ"), "\r\n", "\r", "\n",
            // One cluster longer than the look-behind of the check before a match.
            "x" + QString(70, QChar(0x20e3))};
        std::mt19937 random(12);
        std::uniform_int_distribution<qsizetype> pick(0, joining.size() - 1);
        std::uniform_int_distribution<int> percent(0, 99);
        const auto boundary = [](const QString& text, qsizetype at) {
            return at == 0 || at == text.size() || !text[at].isLowSurrogate();
        };
        // The plain path: the boundary finder over the text up to each match,
        // the fuzzy window as scalars.
        const auto plain = [](ClipSearch::Haystack haystack) {
            haystack.loneUnits = 0;
            haystack.bytes.clear();
            haystack.mask = 0;
            // Scalars as they come, a lone surrogate as it is.
            const QString& folded = haystack.folded;
            haystack.head.clear();
            for (qsizetype i = 0; i < folded.size() && haystack.head.size() < ClipSearch::fuzzyWindow; ++i) {
                const bool pair = folded[i].isHighSurrogate() && i + 1 < folded.size() && folded[i + 1].isLowSurrogate();
                haystack.head.append(pair ? QChar::surrogateToUcs4(folded[i], folded[i + 1]) : folded[i].unicode());
                i += pair;
            }
            return haystack;
        };
        // What random texts rarely reach: a word starting inside a surrogate
        // pair (in the skin tone); a match in a text longer than the odd
        // breaks are kept for while its clusters are still under the cap; a
        // script whose breaks the boundary finder works out over the whole
        // run of it, emoji before it included, so that the text up to a
        // match breaks otherwise than the whole text.
        const QList<std::pair<QString, QString>> cases = {
            {QString::fromUtf8("abcdef👍🏽z"), QChar(0xdffd) + QStringLiteral("z")},
            {("x" + QString(40, QChar(0x20e3))).repeated(1000) + " needle", "needle"},
            {QString::fromUtf8("👍🏽🎉🎉🎉🎉🎉🎉🎉🎉कि"), QString::fromUtf8("कि")},
            {QString::fromUtf8("👍🏽🎉🎉🎉🎉🎉🎉🎉🎉ไทย"), QString::fromUtf8("ไทย")},
        };
        for (const auto& [text, word] : cases) {
            const ClipSearch::Haystack with(text);
            const ClipSearch::Query query(ClipSearch::words(word));
            QVERIFY(query.score(with));
            QCOMPARE(query.score(with), query.score(plain(with)));
        }

        int partly = 0;
        int joined = 0;
        int units = 0;
        int matched = 0;
        int fuzzy = 0;
        for (int round = 0; round < 500; ++round) {
            QString text = QString::fromUtf8("привет ") + randomText(random);
            const int kind = percent(random);
            // Some past the distance cap and the first prefix the joins are
            // found over, some past where joins are kept at all.
            const qsizetype atLeast = kind < 6 ? 9000 : kind < 8 ? 40'000 : 0;
            while (text.size() < atLeast)
                text += randomText(random) + joining[pick(random)];
            for (int i = 0, n = kind < 8 ? 30 : percent(random) % 6; i < n; ++i) {
                qsizetype at = std::uniform_int_distribution<qsizetype>(0, text.size())(random);
                while (!boundary(text, at))
                    --at;
                text.insert(at, joining[pick(random)]);
            }
            const ClipSearch::Haystack with(text);
            if (with.ascii)
                continue;
            ClipSearch::Haystack joinsOnly = with;
            joinsOnly.loneUnits = 0;
            const ClipSearch::Haystack old = plain(with);
            partly += with.loneUnits < with.folded.size();
            joined += !with.oddBreaks().isEmpty();
            units += with.head.isEmpty();
            for (int q = 0; q < 20; ++q) {
                // A stretch of the text itself, so that it matches at many
                // places; some start inside a surrogate pair.
                const QString& folded = with.folded;
                qsizetype from = std::uniform_int_distribution<qsizetype>(0, folded.size() - 1)(random);
                while (q % 5 != 1 && !boundary(folded, from))
                    --from;
                qsizetype to = std::min(folded.size(), from + 1 + percent(random) % 4);
                while (!boundary(folded, to))
                    ++to;
                const QStringList words = q % 4 ? ClipSearch::words(folded.sliced(from, to - from))
                                                : ClipSearch::words(randomQuery(random));
                if (words.isEmpty())
                    continue;
                const ClipSearch::Query query(words);
                const auto expected = query.score(old);
                matched += expected.has_value();
                fuzzy += expected.value_or(1000) < 1000;
                bool longer = false;
                bool oldLonger = false;
                const auto narrowing = ClipSearch::scoreForNarrowing(query, with, longer);
                if (narrowing != ClipSearch::scoreForNarrowing(query, old, oldLonger) || longer != oldLonger)
                    QFAIL(qPrintable(QStringLiteral("narrowing by \"%1\"").arg(words.join(u' '))));
                if (query.score(with) != expected || query.score(joinsOnly) != expected)
                    QFAIL(qPrintable(QStringLiteral("query \"%1\" in a text of %2 units: %3 and %4, the plain path %5")
                                         .arg(words.join(u' '))
                                         .arg(folded.size())
                                         .arg(query.score(with).value_or(-1))
                                         .arg(query.score(joinsOnly).value_or(-1))
                                         .arg(expected.value_or(-1))));
            }
        }
        QVERIFY(partly > 100);
        QVERIFY(joined > 100);
        QVERIFY(units > 50);
        QVERIFY(matched > 3000);
        QVERIFY(fuzzy > 100);
    }
};

QTEST_GUILESS_MAIN(TestClipSearcher)
#include "TestClipSearcher.moc"
