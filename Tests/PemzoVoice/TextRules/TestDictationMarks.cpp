/*
 * Checks when spoken mark names become marks and when they stay words, and how capitals, emoji and
 * all caps follow from that. Nearly all of it is tables: a row gives the text before the caret,
 * the pieces in the order they are spoken, and the text that should be typed in the end. Many rows
 * come in pairs that differ in one word or in where a piece is cut, and such a pair pins down the
 * condition that decides between mark and word. The expected text leaves out what stood before the
 * caret.
 */
#include "PemzoVoice/TextRules/Dictation.h"

#include "Support/DictationCases.h"

#include <QTest>

using namespace pemzo;
using pemzo::test::addBuilderColumns;
using pemzo::test::checkBuilderCase;
using pemzo::test::typed;

class TestDictationMarks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Spoken marks inside one piece, as full typed texts.
    void marksInsideAPiece_data()
    {
        addBuilderColumns();
        QTest::newRow("comma") << "" << QStringList{"hello comma world"} << "Hello, world";
        // The recogniser's comma and the spoken one merge, so the result has one comma, not two.
        QTest::newRow("recogniser's comma beside a spoken one") << "" << QStringList{"Hello, comma world"}
                                                                << "Hello, world";
        // Both marks are spoken here, so both stay, in the order spoken; the next row has a
        // recogniser's mark, which gives way instead.
        QTest::newRow("spoken marks add up") << "" << QStringList{"really question mark exclamation mark"}
                                             << "Really?!";
        QTest::newRow("spoken mark replaces the recogniser's") << "" << QStringList{"really? exclamation mark"}
                                                               << "Really!";
        QTest::newRow("two-word phrase") << "" << QStringList{"done full stop next one"} << "Done. Next one";
        QTest::newRow("semi colon") << "" << QStringList{"apples semi colon pears"} << "Apples; pears";
        QTest::newRow("dash") << "" << QStringList{"hello dash world"} << "Hello \u2014 world";
        QTest::newRow("dash takes the comma before it") << "" << QStringList{"hello, em dash world"}
                                                        << "Hello \u2014 world";
        // After "I" the word is a verb, so it stays although words follow it.
        QTest::newRow("dash after a subject") << "" << QStringList{"I dash out"} << "I dash out";
        QTest::newRow("dash before home") << "" << QStringList{"run dash home"} << "Run dash home";
        // A dash needs words after it; at the end of the piece it stays a word.
        QTest::newRow("dash ends the piece") << "" << QStringList{"then dash"} << "Then dash";
        QTest::newRow("hyphen") << "" << QStringList{"well hyphen known"} << "Well-known";
        // The word after decides: "known" can be joined on, while "I" and, in the next row,
        // "don't" leave "hyphen" as typed.
        QTest::newRow("hyphen before I") << "" << QStringList{"well hyphen I"} << "Well hyphen I";
        QTest::newRow("hyphen before an apostrophe") << "" << QStringList{"well hyphen don't"}
                                                     << "Well hyphen don't";
        QTest::newRow("hyphen at the end") << "" << QStringList{"well hyphen"} << "Well hyphen";
        // The recogniser has already joined the mark's name to the word before, so one raw word
        // has to be taken apart first.
        QTest::newRow("hyphen glued on") << "" << QStringList{"well-hyphen known"} << "Well-known";
        QTest::newRow("ellipsis at the end") << "" << QStringList{"and then ellipsis"} << "And then...";
        // "ellipsis" is a mark at the end of a piece but a word before other words; "dot dot dot"
        // in the next row is a mark in both places.
        QTest::newRow("ellipsis before a word") << "" << QStringList{"wait ellipsis okay"} << "Wait ellipsis okay";
        QTest::newRow("dot dot dot before a word") << "" << QStringList{"so dot dot dot anyway"} << "So... anyway";
        QTest::newRow("quotes") << "" << QStringList{"say open quote hello close quote"} << "Say \"hello\"";
        // A bare "quote" opens a quotation when a closing phrase follows; the next row lacks one,
        // so the word stays.
        QTest::newRow("paired quote") << "" << QStringList{"say quote hello unquote"} << "Say \"hello\"";
        QTest::newRow("lone quote") << "" << QStringList{"he said quote hello"} << "He said quote hello";
        QTest::newRow("close quote with none open") << "" << QStringList{"hello close quote"}
                                                    << "Hello close quote";
        // The full stop heard after the closing phrase moves inside the quote, but stays outside
        // the bracket in the next row.
        QTest::newRow("full stop inside the quote") << "" << QStringList{"say open quote hello close quote."}
                                                    << "Say \"hello.\"";
        QTest::newRow("full stop after the bracket")
            << "" << QStringList{"call me open bracket maybe close bracket."} << "Call me (maybe).";
        QTest::newRow("bracket with nothing after it") << "" << QStringList{"call me open bracket"}
                                                       << "Call me open bracket";
        // "Open" stays a word at the start and "quote" opens the pair; the stop moved inside the
        // quote still ends the sentence, so "then" gets a capital.
        QTest::newRow("sentence after a closing quote") << "" << QStringList{"open quote hi close quote. then"}
                                                        << "Open \"hi.\" Then";
        QTest::newRow("mark opening the piece's words") << "" << QStringList{"comma and then"} << "Comma and then";
        QTest::newRow("whole piece in quotes") << "" << QStringList{"open quote hello close quote"}
                                               << "Open \"hello\"";
        // "period" shows that the speaker is dictating marks, so "comet" is read as a comma;
        // without such a mark, as in the next row, it stays.
        QTest::newRow("misheard comma with a real mark") << "" << QStringList{"Hi comet how are you period"}
                                                         << "Hi, how are you.";
        QTest::newRow("misheard comma alone") << "" << QStringList{"Hi comet how are you"}
                                              << "Hi comet how are you";
        // The real mark is not enough by itself: after "red" the word "comet" makes sense and
        // stays.
        QTest::newRow("misheard comma after a plain word") << "" << QStringList{"red comet period"}
                                                           << "Red comet.";
        // The phrase goes and its neighbours close up; the next two rows keep it as words, after
        // "have" and after "the".
        QTest::newRow("no space") << "" << QStringList{"foo no space bar"} << "Foobar";
        QTest::newRow("no space as words") << "" << QStringList{"I have no space left"} << "I have no space left";
        QTest::newRow("no space after a stop word") << "" << QStringList{"the no space bar"}
                                                    << "The no space bar";
    }

    // Qt Test pairs this slot with marksInsideAPiece_data() by name and runs it once for each row;
    // the shared check takes no arguments and reads the current row itself.
    void marksInsideAPiece() { checkBuilderCase(); }

    // Mark words meant as words.
    void literalMarkWords_data()
    {
        addBuilderColumns();
        QTest::newRow("trial period") << "" << QStringList{"it is a trial period"} << "It is a trial period";
        QTest::newRow("her period") << "" << QStringList{"she missed her period"} << "She missed her period";
        QTest::newRow("colon cancer") << "" << QStringList{"screening for colon cancer"}
                                      << "Screening for colon cancer";
        QTest::newRow("the comma") << "" << QStringList{"remove the comma here"} << "Remove the comma here";
        QTest::newRow("the comma key") << "" << QStringList{"the comma key"} << "The comma key";
        // "key" after the mark's name is enough, whatever comes before it.
        QTest::newRow("comma key after any word") << "" << QStringList{"a broken comma key"}
                                                  << "A broken comma key";
        // The article counts even with another word between it and the mark's name.
        QTest::newRow("an oxford comma") << "" << QStringList{"an oxford comma"} << "An oxford comma";
        QTest::newRow("possessive before") << "" << QStringList{"John's period"} << "John's period";
        // A demonstrative makes the mark a word only when a word follows it.
        QTest::newRow("this period, words follow") << "" << QStringList{"this period lasts"}
                                                   << "This period lasts";
        QTest::newRow("this period, at the end") << "" << QStringList{"this period"} << "This.";
        // A piece of only "period" is normally a full stop, so the words of the piece before have
        // to be looked at: "the trial" makes it a word.
        QTest::newRow("trial, then period") << "" << QStringList{"the trial", "period"} << "The trial period";
        // The recogniser's full stop belongs to the word here and stays after it.
        QTest::newRow("the, then comma") << "" << QStringList{"remove the", "comma."} << "Remove the comma.";
    }

    void literalMarkWords() { checkBuilderCase(); }

    // A mark phrase that opens a piece goes onto the text before it.
    void marksOpeningAPiece_data()
    {
        addBuilderColumns();
        QTest::newRow("period alone") << "" << QStringList{"hello there", "period"} << "Hello there.";
        QTest::newRow("period replaces the recogniser's comma") << "" << QStringList{"Hello there,", "period"}
                                                                << "Hello there.";
        // The full stop the recogniser put after "Comma" sets the phrase apart from the words; it
        // isn't typed, and "And" loses its capital because a comma goes before it.
        QTest::newRow("comma with words after it") << "" << QStringList{"hello there", "Comma. And then"}
                                                   << "Hello there, and then";
        QTest::newRow("full stop with words after it") << "" << QStringList{"hello there", "Full stop. Then more"}
                                                       << "Hello there. Then more";
        // With no mark after it, "comma" can't be told from an ordinary first word, so the whole
        // piece stays words.
        QTest::newRow("comma without its own mark") << "" << QStringList{"hello there", "comma and then"}
                                                    << "Hello there comma and then";
        QTest::newRow("kama alone") << "" << QStringList{"hello", "kama"} << "Hello,";
        // Unlike "kama", "comet" alone in a piece stays a word.
        QTest::newRow("comet alone") << "" << QStringList{"hello", "comet"} << "Hello comet";
        // A misheard name needs the piece to itself: "kama," stays a word here, where a true
        // "Comma." would have become the mark.
        QTest::newRow("misheard with words after it") << "" << QStringList{"hello", "kama, and then"}
                                                      << "Hello kama, and then";
        // The earlier piece already ended its sentence, so the quote goes after the full stop; in
        // the next row the bracket has to go in before it.
        QTest::newRow("close quote after the full stop") << "" << QStringList{"he said open quote hello.", "close quote"}
                                                         << "He said \"hello.\"";
        QTest::newRow("close bracket before the full stop")
            << "" << QStringList{"call me open bracket maybe.", "close bracket"} << "Call me (maybe).";
        QTest::newRow("close quote with none open") << "" << QStringList{"hello", "close quote"}
                                                    << "Hello close quote";
        // Only the comma is typed, since "Dear Sam" stands before the caret and is not part of the
        // result.
        QTest::newRow("after a letter before the caret") << "Dear Sam" << QStringList{"comma"} << ",";
        // With a space already before the caret, neither the mark nor the word is typed.
        QTest::newRow("after a space before the caret") << "Dear Sam " << QStringList{"comma"} << "";
        // A mark can't open a line, so the word is typed, with the capital of a new line.
        QTest::newRow("after a line break") << "Dear Sam\n" << QStringList{"comma"} << "Comma";
        QTest::newRow("nothing before") << "" << QStringList{"period"} << "Period";
        // The text of a finished piece can still change: "comet" stays a word until "question
        // mark" in the second piece shows that marks are being spoken.
        QTest::newRow("misheard comma repaired by a later mark")
            << "" << QStringList{"Hi comet", "how are you question mark"} << "Hi, how are you?";
        QTest::newRow("misheard comma kept without a mark") << "" << QStringList{"Hi comet", "how are you"}
                                                            << "Hi comet how are you";
        // After "Zorblax" the later "period" turns "kama" into a comma; in the next row "red"
        // keeps "comet" a word in spite of the same mark.
        QTest::newRow("misheard comma after a name") << "" << QStringList{"Zorblax kama", "hello period"}
                                                     << "Zorblax, hello.";
        QTest::newRow("misheard comma after a plain word") << "" << QStringList{"red comet", "hello period"}
                                                           << "Red comet hello.";
    }

    void marksOpeningAPiece() { checkBuilderCase(); }

    // Capitals follow marks: a sentence end gives one; after a clause mark or
    // a dash the recogniser's capitals go until a lower-case or punctuated
    // word, sparing words that keep their case.
    void capitalsAfterMarks_data()
    {
        addBuilderColumns();
        QTest::newRow("after a period") << "" << QStringList{"hello period the end"} << "Hello. The end";
        QTest::newRow("after a question mark") << "" << QStringList{"really question mark yes"} << "Really? Yes";
        // "Tomorrow" is lowered and "I" keeps its capital; the lower-case "call" then ends the
        // lowering before "John" is reached.
        QTest::newRow("after a comma") << "" << QStringList{"yes comma Tomorrow I call John"}
                                       << "Yes, tomorrow I call John";
        // "pie" ends the lowering, so the second "Apple" keeps the capital it was heard with.
        QTest::newRow("until a lower-case word") << "" << QStringList{"hello comma Apple pie Apple"}
                                                 << "Hello, apple pie Apple";
        // The word that carries the comma is itself lowered; the lowering ends after it.
        QTest::newRow("until a punctuated word") << "" << QStringList{"hello comma Apple, Apple"}
                                                 << "Hello, apple, Apple";
        QTest::newRow("name kept") << "" << QStringList{"hello comma Zorblax is here"} << "Hello, Zorblax is here";
        // Both "The" and "Car," are lowered, and the comma on the second one spares "Red".
        QTest::newRow("after a dash") << "" << QStringList{"wait dash The Car, Red"} << "Wait \u2014 the car, Red";
        // An ellipsis leaves the case as heard: "The" keeps its capital here, while "anyway" in an
        // earlier table stays lower-case.
        QTest::newRow("after an ellipsis") << "" << QStringList{"so dot dot dot The end"} << "So... The end";
    }

    void capitalsAfterMarks() { checkBuilderCase(); }

    void capitalsOffAfterAPeriod()
    {
        // With capitals off, neither the first word nor the word after the full stop is raised.
        QCOMPARE(typed({}, {"hello period the end"}, false), "hello. the end");
    }

    // A piece of only an emoji name is the emoji; a mark of any other kind
    // with nothing before it is typed as words.
    void emojiNames_data()
    {
        addBuilderColumns();
        QTest::newRow("emoji alone") << "" << QStringList{"thumbs up emoji"} << "\U0001F44D";
        QTest::newRow("emoji after words") << "" << QStringList{"that was great thumbs up emoji"}
                                           << "That was great \U0001F44D";
        // The full stop was heard on the word "emoji", so it has to move onto the picture that
        // replaces the word.
        QTest::newRow("emoji keeps the mark after it") << "" << QStringList{"nice fire emoji."}
                                                       << "Nice \U0001F525.";
        // The heart is U+2764 followed by the variation selector U+FE0F, which asks for the
        // coloured picture; without it the comparison fails although the two may look alike.
        QTest::newRow("heart, two code points") << "" << QStringList{"heart emoji"} << "\u2764\uFE0F";
        QTest::newRow("face at the end") << "" << QStringList{"see you happy face"} << "See you \U0001F60A";
        // "happy face" lacks the word "emoji", so words after it are enough to keep it as words.
        QTest::newRow("face with words after it") << "" << QStringList{"happy face and"} << "Happy face and";
        QTest::newRow("named emoji meant as words") << "" << QStringList{"the heart emoji is red"}
                                                    << "The heart emoji is red";
        // The plural counts too, and the spoken "period" before it is still turned into its mark.
        QTest::newRow("after a sentence end") << "" << QStringList{"done period party popper emojis"}
                                              << "Done. \U0001F389";
    }

    void emojiNames() { checkBuilderCase(); }

    void allCaps_data()
    {
        addBuilderColumns();
        // The phrase goes and one word is raised; its full stop stays.
        QTest::newRow("last word") << "" << QStringList{"this is all caps important."} << "This is IMPORTANT.";
        QTest::newRow("capitals") << "" << QStringList{"this is all capitals urgent"} << "This is URGENT";
        // No word follows that could be raised, so the phrase is kept.
        QTest::newRow("in all caps") << "" << QStringList{"write it in all caps"} << "Write it in all caps";
        QTest::newRow("caps lock") << "" << QStringList{"turn on all caps lock"} << "Turn on all caps lock";
        // "ASAP" is in capitals already, so the phrase would change nothing and is taken as words.
        QTest::newRow("already capitals") << "" << QStringList{"say all caps ASAP"} << "Say all caps ASAP";
        // With no word before it in the piece, the phrase is not taken as an instruction.
        QTest::newRow("first words of a piece") << "" << QStringList{"all caps hello"} << "All caps hello";
    }

    void allCaps() { checkBuilderCase(); }
};

QTEST_GUILESS_MAIN(TestDictationMarks)
#include "TestDictationMarks.moc"
