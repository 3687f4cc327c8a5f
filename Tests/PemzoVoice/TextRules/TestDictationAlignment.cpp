/*
 * Checks how a spoken correction finds the words it replaces in the current sentence. Each row
 * sets the typed text directly, offers the correction to align() from sentenceStart(), and
 * compares both the answer and the text; a refusal must leave the text untouched. The last tests
 * cover corrections with nothing to work on and the kinds of word, such as days and numbers, by
 * which a replacement is found.
 */
#include "PemzoVoice/TextRules/Dictation.h"

#include "Support/DictationCases.h"

#include <QTest>

using namespace pemzo;
using pemzo::test::makeDictation;

class TestDictationAlignment : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A correction offered against the typed text, from the start of its
    // current sentence.
    void align_data()
    {
        // The text already in the field before the dictation. It decides whether a replacement at
        // the very start gets a capital.
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("correction");
        QTest::addColumn<bool>("strong");
        QTest::addColumn<bool>("moreAfter");
        QTest::addColumn<QString>("expected"); // empty: refused

        QTest::newRow("day") << "" << "meet on Monday at noon" << "Tuesday" << false << false
                             << "meet on Tuesday at noon";
        // "at" stands before the number in both texts, so 3 gives way to 4, and the "pm" after it
        // is not doubled.
        QTest::newRow("time with pm") << "" << "call me at 3 pm" << "at 4 pm" << false << false
                                      << "call me at 4 pm";
        QTest::newRow("time in one word") << "" << "call me at 3pm" << "4pm" << false << false << "call me at 4pm";
        // Both "red" and "blue" are colours; the search takes the later one, the word most likely
        // just spoken.
        QTest::newRow("the latest of a kind") << "" << "red car, blue door" << "green" << false << false
                                              << "red car, green door";
        // The words before the replaced one must agree: the text has "on" before the day and the
        // correction has "at", so it is refused.
        QTest::newRow("prefix must match") << "" << "meet on Monday" << "at Tuesday" << false << false << "";
        QTest::newRow("prefix of three") << "" << "meet on Monday" << "let us say Tuesday" << false << false
                                         << "";
        // A name can replace a name when the correction is strong. The next row is the same but
        // weak, and is refused.
        QTest::newRow("strong name") << "" << "send it to John" << "Jane" << true << false << "send it to Jane";
        QTest::newRow("weak name") << "" << "send it to John" << "Jane" << false << false << "";
        // The first word of a sentence has a capital anyway, so it is not accepted as a name to
        // replace, even by a strong correction.
        QTest::newRow("name never the first word") << "" << "John sent it" << "Jane" << true << false << "";
        QTest::newRow("last word") << "" << "buy some green apples" << "some red apples" << false << false
                                   << "buy some red apples";
        // Both texts run from "some" to "apples". Three such words are enough for a weak
        // correction above, but a stretch of four needs a strong one.
        QTest::newRow("last word, four only when strong") << "" << "buy some nice green apples"
                                                          << "some nice red apples" << false << false << "";
        QTest::newRow("last word, four when strong") << "" << "buy some nice green apples" << "some nice red apples"
                                                     << true << false << "buy some nice red apples";
        // The correction opens with "the blue", found in the text. From there to the end the text
        // is replaced, so "near the door" goes too.
        QTest::newRow("opening, strong") << "" << "pick the blue car near the door" << "the blue truck" << true
                                         << false << "pick the blue truck";
        QTest::newRow("opening, weak") << "" << "pick the blue car near the door" << "the blue truck" << false
                                       << false << "";
        // One opening word is enough here: "near" is found and "near the door" becomes "near the
        // window".
        QTest::newRow("opening word") << "" << "pick the car near the door" << "near the window" << true << false
                                      << "pick the car near the window";
        // A typed question is not corrected, even by a strong correction of the same kind.
        QTest::newRow("question") << "" << "is it Monday?" << "Tuesday" << true << false << "";
        QTest::newRow("full stop kept") << "" << "We leave Monday." << "Tuesday" << false << false
                                        << "We leave Tuesday.";
        QTest::newRow("correction's question mark") << "" << "We leave Monday." << "Tuesday?" << false << false
                                                    << "We leave Tuesday?";
        // With more words to come the sentence does not end here, so the correction's comma
        // replaces the typed full stop instead of giving way to it.
        QTest::newRow("more after: the correction's mark") << "" << "We leave Monday." << "Tuesday," << false
                                                           << true << "We leave Tuesday,";
        // The replaced word is not the last one, so the typed comma stays and the correction's
        // full stop is dropped.
        QTest::newRow("inner word keeps its mark") << "" << "Monday, then lunch" << "Tuesday." << false << false
                                                   << "Tuesday, then lunch";
        // The sentence starts after "Monday.", so that day is out of reach and nothing else is a
        // day.
        QTest::newRow("only the current sentence") << "" << "See you Monday. We meet soon" << "Tuesday" << false
                                                   << false << "";
        QTest::newRow("at the start, after nothing") << "" << "red is fine" << "blue" << false << false
                                                     << "Blue is fine";
        // The comma before the caret means the sentence goes on, so "Blue" loses its capital. In
        // the rows around it, after nothing and after a full stop, "blue" gains one.
        QTest::newRow("at the start, after a comma") << "Well, " << "Red is fine" << "Blue" << false << false
                                                     << "blue is fine";
        QTest::newRow("at the start, after a sentence") << "Done. " << "red is fine" << "blue" << false << false
                                                        << "Blue is fine";
    }

    void align()
    {
        QFETCH(QString, before);
        QFETCH(QString, typed);
        QFETCH(QString, correction);
        QFETCH(bool, strong);
        QFETCH(bool, moreAfter);
        QFETCH(QString, expected);
        Dictation dictation = makeDictation(before);
        dictation.m_t = typed;
        const bool aligned =
            dictation.align(SpokenWord::split(correction), strong, dictation.sentenceStart(), moreAfter);
        // An empty expected text stands for a refusal, so the same column checks the returned
        // value and the text.
        QCOMPARE(aligned, !expected.isEmpty());
        QCOMPARE(dictation.text(), aligned ? expected : typed);
    }

    void nothingToAlign()
    {
        Dictation dictation = makeDictation();
        dictation.m_t = "call me at 3 pm";
        QVERIFY(!dictation.align({}, true, 0, false));
        // The text is 15 characters long, so a search from 15 has no words left to match, though
        // the same correction aligns from the sentence start.
        QVERIFY(!dictation.align(SpokenWord::split(u"at 4 pm"), true, 15, false));
        QCOMPARE(dictation.text(), "call me at 3 pm");
    }

    void kindOf_data()
    {
        QTest::addColumn<QString>("word");
        // The kind travels as an int so that -1 can stand for a word of no kind.
        QTest::addColumn<int>("kind"); // -1: none
        QTest::newRow("weekday") << "Monday," << int(Dictation::Kind::day);
        QTest::newRow("tonight") << "tonight" << int(Dictation::Kind::day);
        QTest::newRow("month") << "march" << int(Dictation::Kind::month);
        QTest::newRow("colour") << "Grey" << int(Dictation::Kind::colour);
        // "noon" counts as a number, since it can take the place of a time, while "tonight" counts
        // as a day.
        QTest::newRow("number word") << "noon" << int(Dictation::Kind::number);
        QTest::newRow("money") << "$10.50" << int(Dictation::Kind::number);
        QTest::newRow("clock") << "3:30pm." << int(Dictation::Kind::number);
        QTest::newRow("nothing") << "apple" << -1;
    }

    void kindOf()
    {
        QFETCH(QString, word);
        QFETCH(int, kind);
        const std::optional<Dictation::Kind> found = Dictation::kindOf(SpokenWord(word));
        QCOMPARE(found ? int(*found) : -1, kind);
    }
};

QTEST_GUILESS_MAIN(TestDictationAlignment)
#include "TestDictationAlignment.moc"
