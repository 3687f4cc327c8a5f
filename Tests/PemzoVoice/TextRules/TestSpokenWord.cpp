/*
 * Checks how a raw word is divided into its closing marks, its core and a normal form for
 * matching, and how text is cut into numbered words. The matching rules compare normal forms, so a
 * change here reaches them all.
 */
#include "PemzoVoice/TextRules/SpokenWord.h"

#include <QTest>

using namespace pemzo;

class TestSpokenWord : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void forms_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("punct");
        QTest::addColumn<QString>("core");
        QTest::addColumn<QString>("norm");
        QTest::addColumn<bool>("endsSentence");
        QTest::newRow("comma") << "Hello," << "," << "Hello" << "hello" << false;
        QTest::newRow("marks in a row") << "wait\u2026?!" << "\u2026?!" << "wait" << "wait" << true;
        // The normal form has a straight apostrophe, so one spelling in a word list matches both
        // kinds; the core keeps the curly one.
        QTest::newRow("curly apostrophe") << "Don\u2019t." << "." << "Don\u2019t" << "don't" << true;
        QTest::newRow("only marks") << "..." << "..." << "" << "" << true;
        // Only the marks at the end are split off; the normal form drops the inner one as well,
        // which makes "U.S." equal to "us".
        QTest::newRow("inner marks stay in the core") << "U.S." << "." << "U.S" << "us" << true;
        QTest::newRow("clock time") << "3:30pm" << "" << "3:30pm" << "330pm" << false;
        QTest::newRow("currency") << "\u00a35;" << ";" << "\u00a35" << "5" << false;
        QTest::newRow("accented") << "Zo\u00eb!" << "!" << "Zo\u00eb" << "zo\u00eb" << true;
        // Quotes stay in the core and count as no closing mark, yet the normal form is without
        // them.
        QTest::newRow("quote is no mark") << "\"hi\"" << "" << "\"hi\"" << "hi" << false;
    }

    void forms()
    {
        QFETCH(QString, raw);
        const SpokenWord word(raw, 3);
        QCOMPARE(word.raw, raw);
        QCOMPARE(word.index, 3);
        QTEST(word.punct, "punct");
        QTEST(word.core, "core");
        QTEST(word.norm, "norm");
        QTEST(word.endsSentence(), "endsSentence");
    }

    void split()
    {
        // The no-break space parts words like any other white space, and a run of spaces gives no
        // empty words.
        const QList<SpokenWord> words = SpokenWord::split(u"  Hello,\u00a0world \n\tagain ");
        QCOMPARE(words.size(), 3);
        QCOMPARE(words[0].raw, "Hello,");
        QCOMPARE(words[1].raw, "world");
        QCOMPARE(words[2].raw, "again");
        QCOMPARE(words[2].index, 2);
        QVERIFY(SpokenWord::split(u" \n ").isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSpokenWord)
#include "TestSpokenWord.moc"
