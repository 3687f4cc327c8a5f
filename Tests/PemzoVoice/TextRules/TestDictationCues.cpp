#include "PemzoVoice/TextRules/Dictation.h"

#include "Support/DictationCases.h"

#include <QTest>

using namespace pemzo;
using pemzo::test::addBuilderColumns;
using pemzo::test::checkBuilderCase;
using pemzo::test::makeDictation;
using pemzo::test::typed;

class TestDictationCues : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void neverMind_data()
    {
        addBuilderColumns();
        QTest::newRow("mid-clause after I") << "" << QStringList{"I never mind the rain"} << "I never mind the rain";
        QTest::newRow("clause dropped when nothing aligns")
            << "" << QStringList{"let's meet on Tuesday never mind I'll call you"} << "I'll call you";
        QTest::newRow("clause mark before it kept")
            << "" << QStringList{"okay so, let's meet on Tuesday never mind I'll call you"}
            << "Okay so, I'll call you";
        QTest::newRow("the clause after it corrects")
            << "" << QStringList{"let's meet on Tuesday, never mind, on Wednesday"} << "Let's meet on Wednesday";
        QTest::newRow("ends the piece") << "" << QStringList{"Hello there.", "let's meet on Tuesday, never mind"}
                                        << "Hello there.";
        QTest::newRow("subordinate clause") << "" << QStringList{"if it rains, never mind."}
                                            << "If it rains, never mind.";
        QTest::newRow("reassurance") << "" << QStringList{"that's fine by me, never mind."}
                                     << "That's fine by me, never mind.";
        QTest::newRow("two-word clause") << "" << QStringList{"okay fine, never mind."} << "Okay fine, never mind.";
        QTest::newRow("after a finished sentence") << "" << QStringList{"It works.", "no, never mind"}
                                                   << "It works. No, never mind";
        QTest::newRow("after a line break") << "" << QStringList{"call me at noon", "new line", "never mind, call me"}
                                            << "Call me at noon\nNever mind, call me";
        QTest::newRow("scratched clause corrected by the next piece")
            << "" << QStringList{"Hello there.", "let's meet on Tuesday, never mind", "on Wednesday"}
            << "Hello there. Let's meet on Wednesday";
        QTest::newRow("scratched clause stays gone")
            << "" << QStringList{"Hello there.", "let's meet on Tuesday, never mind", "bye"} << "Hello there. Bye";
    }

    void neverMind()
    {
        checkBuilderCase();
    }

    void cues_data()
    {
        addBuilderColumns();
        QTest::newRow("no wait") << "" << QStringList{"meet at five, no wait, six"} << "Meet at six";
        QTest::newRow("no wait without its comma") << "" << QStringList{"meet at five, no wait six"}
                                                   << "Meet at five, no wait six";
        QTest::newRow("no wait in mid-clause") << "" << QStringList{"meet at five no wait, six"}
                                               << "Meet at five no wait, six";
        QTest::newRow("i mean in mid-clause") << "" << QStringList{"meet on Monday I mean Tuesday"}
                                              << "Meet on Tuesday";
        QTest::newRow("or rather in mid-clause") << "" << QStringList{"meet on Monday or rather Tuesday"}
                                                 << "Meet on Tuesday";
        QTest::newRow("i mean at the end") << "" << QStringList{"meet on Monday I mean"} << "Meet on Monday I mean";
        QTest::newRow("four-word cue first") << "" << QStringList{"meet on Monday, no no I mean Tuesday"}
                                             << "Meet on Tuesday";
        QTest::newRow("lead-ins before the cue dropped") << "" << QStringList{"meet at five, well, I mean six"}
                                                         << "Meet at six";
        QTest::newRow("replacement ends the sentence") << "" << QStringList{"meet on Monday, I mean Tuesday. Then lunch"}
                                                       << "Meet on Tuesday. Then lunch";
        QTest::newRow("replacement must end the sentence")
            << "" << QStringList{"meet on Monday, I mean Tuesday, then lunch"}
            << "Meet on Monday, I mean Tuesday, then lunch";
        QTest::newRow("make it keeps going") << "" << QStringList{"meet on Monday, make it Tuesday, then lunch"}
                                             << "Meet on Tuesday, then lunch";
        QTest::newRow("nothing to align") << "" << QStringList{"meet at five, no wait, the park"}
                                          << "Meet at five, no wait, the park";
        QTest::newRow("scratching cue") << "" << QStringList{"meet at four, scratched at five"} << "Meet at five";
        QTest::newRow("scratching cue scratches") << "" << QStringList{"call me", "maybe, scratched at lunch"}
                                                  << "Call me lunch";
        QTest::newRow("scratching cue, long replacement")
            << "" << QStringList{"call me", "maybe, scratched at the big lunch"}
            << "Call me maybe, scratched at the big lunch";
        QTest::newRow("never a question") << "" << QStringList{"is it at five?", "no, six"} << "Is it at five? No, six";
        QTest::newRow("cue ends the piece, next piece aligns") << "" << QStringList{"meet at five, no wait", "six"}
                                                               << "Meet at six";
        QTest::newRow("cue ends the piece, next piece doesn't align")
            << "" << QStringList{"meet at five, no wait", "and then lunch"} << "Meet at five, no wait and then lunch";
        QTest::newRow("cue ends the piece, next piece is a command")
            << "" << QStringList{"meet at five, no wait", "new line"} << "Meet at five, no wait\n";
    }

    void cues()
    {
        checkBuilderCase();
    }

    // A cue at the end of a piece: undo of the next piece's correction brings
    // back the cue words.
    void correctionAcrossPiecesIsUndone()
    {
        Dictation dictation = makeDictation();
        dictation.add("meet at five, no wait");
        QCOMPARE(dictation.text(), "Meet at five, no wait");
        dictation.add("six");
        QCOMPARE(dictation.text(), "Meet at six");
        dictation.add("undo that");
        QCOMPARE(dictation.text(), "Meet at five, no wait");
    }

    // What the controller types to build the tables at start, from a fresh
    // builder each time.
    void warmUp()
    {
        const QString expected = "So this is a warm up, no wait, a test";
        QCOMPARE(typed("Hi. ", {"um so this is a warm up, no wait, a test"}), expected);
        QCOMPARE(typed("Hi. ", {"um so this is a warm up, no wait, a test"}), expected);
    }
};

QTEST_GUILESS_MAIN(TestDictationCues)
#include "TestDictationCues.moc"
