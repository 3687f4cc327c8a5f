/*
 * Checks how spoken addresses are joined and the patterns and helpers behind this. Whole pieces
 * are typed first, from several threads, then single patterns, quote marks and number words are
 * tried by themselves. Qt Test runs the slots in the order they are declared, so the thread test
 * has to stay on top to meet tables that are not yet built.
 */
#include "PemzoVoice/TextRules/Dictation.h"

#include "Support/DictationCases.h"

#include <QTest>

#include <thread>
#include <vector>

using namespace pemzo;
using pemzo::test::typed;

class TestDictationAddresses : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // First, so the tables and patterns are first built here, by eight
    // builders on their own threads at once.
    void firstUseFromManyThreads()
    {
        // One piece goes through several rules: a mail address, a domain with a path, and an
        // amount glued to the word before it, which gets its space back.
        const QString piece = "mail john2 at example dot com, see example dot com slash docs, it costs$5 on Monday";
        const QString expected = "Mail john2@example.com, see example.com/docs, it costs $5 on Monday";
        std::vector<std::thread> threads;
        // The threads only count. A failed QCOMPARE returns from the function it stands in, which
        // would be the lambda and not the test, so the comparison waits until every thread is
        // joined.
        std::atomic<int> right{0};
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&] {
                if (typed({}, {piece}) == expected)
                    ++right;
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        QCOMPARE(right.load(), 8);
    }

    void pieceWithoutAddressesComesBackIdentical_data()
    {
        QTest::addColumn<QString>("piece");
        QTest::newRow("no trigger") << "Hello, World. This is fine!";
        // "at" and "dot" are words that can belong to an address, but their neighbours here form
        // none, so the words must come back as they were.
        QTest::newRow("trigger, nothing to join") << "Meet at noon, dot the i";
    }

    void pieceWithoutAddressesComesBackIdentical()
    {
        QFETCH(QString, piece);
        const QList<SpokenWord> words = SpokenWord::split(piece);
        QCOMPARE(Dictation::addresses(words), words);
    }

    void full_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("matches");
        QTest::addColumn<QStringList>("groups");
        // The list holds the whole match first, then the pattern's groups. A group that took no
        // part, here the one for a fraction or minutes, is an empty string, so the positions stay
        // fixed.
        QTest::newRow("time") << "number" << "3pm" << true << QStringList{"3pm", "", "pm"};
        QTest::newRow("thousands") << "number" << "3.5k" << true << QStringList{"3.5k", ".5", "k"};
        QTest::newRow("clock") << "number" << "12:30" << true << QStringList{"12:30", ":30", ""};
        // Arabic-Indic digits, three and zero: digits of other scripts count as a number too.
        QTest::newRow("other digits") << "number" << "\u0663\u0660" << true << QStringList{"\u0663\u0660", "", ""};
        QTest::newRow("space inside") << "number" << "3 pm" << false << QStringList{};
        QTest::newRow("not at the start") << "number" << "pm3" << false << QStringList{};
        // The pattern has to cover the whole text; a match of "3pm" alone is refused because of
        // the x.
        QTest::newRow("more after") << "number" << "3pmx" << false << QStringList{};
        // The label group repeats, and a repeated group keeps its last round: "co." and not
        // "example.".
        QTest::newRow("domain") << "domain" << "www.example.co.uk" << true
                                << QStringList{"www.example.co.uk", "www.", "co.", "uk"};
        QTest::newRow("domain in capitals") << "domain" << "Example.COM" << true
                                            << QStringList{"Example.COM", "", "Example.", "COM"};
        // "example.com" is found at the front, but "com" is followed by more letters, so this is
        // no domain.
        QTest::newRow("label after the domain") << "domain" << "example.company" << false << QStringList{};
        QTest::newRow("hyphened") << "hyphened" << "Well-hyphenated" << true
                                  << QStringList{"Well-hyphenated", "Well", "ated"};
        QTest::newRow("address part") << "addressPart" << "j.doe_1-x" << true << QStringList{"j.doe_1-x"};
        QTest::newRow("address part after a mark") << "addressPart" << "-doe" << false << QStringList{};
        QTest::newRow("glued money") << "gluedMoney" << "s$5" << true << QStringList{"s$5"};
        QTest::newRow("empty") << "number" << "" << false << QStringList{};
    }

    void full()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, text);
        QFETCH(bool, matches);
        QFETCH(QStringList, groups);
        // The rows choose a pattern by name. A name missing here would give a null pointer, so a
        // new pattern has to be entered here before a row uses it.
        const QHash<QString, const QRegularExpression*> patterns{
            {"number", &Dictation::number()},           {"domain", &Dictation::domain()},
            {"hyphened", &Dictation::hyphened()},       {"addressPart", &Dictation::addressPart()},
            {"gluedMoney", &Dictation::gluedMoney()}};
        // No match gives an empty optional rather than an empty list, so the groups are compared
        // just for rows that match.
        const std::optional<QStringList> result = Dictation::full(*patterns.value(pattern), text);
        QCOMPARE(result.has_value(), matches);
        if (result)
            QCOMPARE(*result, groups);
    }

    void opened_data()
    {
        QTest::addColumn<QString>("chars");
        QTest::addColumn<QString>("closing");
        QTest::addColumn<bool>("open");
        QTest::newRow("quote open") << "say \"hi" << "\"" << true;
        // A quote mark opens and closes with the same character, so it is their number that
        // decides: four here leave none open, one in the row above does.
        QTest::newRow("quotes closed") << "\"a\" and \"b\"" << "\"" << false;
        QTest::newRow("bracket open") << "see (page 2" << ")" << true;
        QTest::newRow("bracket closed") << "see (page 2) now" << ")" << false;
        // The first bracket closes nothing and must not be set against the one opened after it.
        QTest::newRow("reopened") << "a) then (b" << ")" << true;
        QTest::newRow("nothing") << "plain" << ")" << false;
    }

    void opened()
    {
        QFETCH(QString, chars);
        QFETCH(QString, closing);
        QTEST(Dictation::opened(chars, closing), "open");
    }

    void isNumber_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("number");
        QTest::newRow("word") << "Twenty," << true;
        QTest::newRow("noon") << "noon" << true;
        // A currency sign may stand before the digits, as a percent sign, meridiem or ordinal
        // ending may follow them in the rows below.
        QTest::newRow("pounds") << "\u00a35" << true;
        QTest::newRow("dollars and cents") << "$10.50" << true;
        QTest::newRow("percent") << "10%" << true;
        QTest::newRow("time in capitals") << "3:30PM" << true;
        QTest::newRow("ordinal") << "4th." << true;
        // A meridiem needs a digit before it, and in the next row a digit after letters does not
        // make a number.
        QTest::newRow("meridiem alone") << "pm" << false;
        QTest::newRow("word with a digit") << "mp3" << false;
    }

    void isNumber()
    {
        QFETCH(QString, word);
        QTEST(Dictation::isNumber(SpokenWord(word)), "number");
    }
};

QTEST_GUILESS_MAIN(TestDictationAddresses)
#include "TestDictationAddresses.moc"
