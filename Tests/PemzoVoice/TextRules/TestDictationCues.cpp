#include "PemzoVoice/TextRules/Dictation.h"

#include "Support/DictationCases.h"

#include <QTest>

using namespace pemzo;
using pemzo::test::makeDictation;
using pemzo::test::typed;

class TestDictationCues : public QObject {
    Q_OBJECT

private Q_SLOTS:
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
