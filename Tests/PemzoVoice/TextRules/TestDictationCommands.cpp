/*
 * Checks how a spoken command is recognised at a place in a piece and what it then does to the
 * dictated text. Some slots call the matching functions straight on split words. Others feed
 * pieces to one Dictation in order, because a later piece acts on the text, the undo entries and
 * the carry that earlier pieces left.
 */
#include "PemzoVoice/TextRules/Dictation.h"

#include "Support/DictationCases.h"

#include <QTest>

using namespace pemzo;
using pemzo::test::makeDictation;

using Kind = VoiceCommands::Command::Kind;
// Lets the enum be a column of a test table, which passes its cells through Qt's metatypes; the
// macro has to stand at global scope.
Q_DECLARE_METATYPE(Kind)

class TestDictationCommands : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A group covers the clauses that refine the command; `next` skips the
    // say-phrase before a replacement.
    void commandAt_data()
    {
        QTest::addColumn<QString>("piece");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("next");
        // The piece has eight words, so the group ends at 8; "the last two words" turns the
        // scratch into deleteWords with count 2.
        QTest::newRow("refined") << "scratch that, i mean the last two words" << Kind::deleteWords << 2 << 8 << 8;
        QTest::newRow("later scratch keeps the precise one")
            << "delete the last word, scratch that" << Kind::deleteWords << 1 << 6 << 6;
        // The command covers words 0 and 1, so it ends at 2; `next` is 4 because "let's" and "say"
        // are skipped, which leaves "Tuesday" as the replacement.
        QTest::newRow("say phrase skipped") << "scratch that, let's say Tuesday" << Kind::scratchThat << 0 << 2 << 4;
        QTest::newRow("new line absorbs nothing") << "new line, the last word" << Kind::newLine << 0 << 2 << 2;
        QTest::newRow("words after") << "scratch that, call me" << Kind::scratchThat << 0 << 2 << 2;
    }

    void commandAt()
    {
        QFETCH(QString, piece);
        QFETCH(Kind, kind);
        QFETCH(int, count);
        QFETCH(int, end);
        QFETCH(int, next);
        const std::optional<Dictation::Group> group = makeDictation().commandAt(SpokenWord::split(piece), 0, true);
        QVERIFY(group);
        QCOMPARE(group->command, (VoiceCommands::Command{kind, count}));
        QCOMPARE(group->end, end);
        QCOMPARE(group->next, next);
    }

    void pleaseAfterACommandMakesItWords()
    {
        QVERIFY(!makeDictation().commandAt(SpokenWord::split(u"scratch that, please"), 0, true));
    }

    void newLineTakesTrailingSpaces()
    {
        Dictation dictation = makeDictation();
        dictation.replaceAll("Hello  ");
        dictation.add("new line");
        QCOMPARE(dictation.text(), "Hello\n");
        dictation.add("new paragraph");
        // One break from the new line before, plus the two of a paragraph.
        QCOMPARE(dictation.text(), "Hello\n\n\n");
    }

    void newLineAt_data()
    {
        QTest::addColumn<QString>("piece");
        QTest::addColumn<int>("words");
        QTest::newRow("two words") << "new line world" << 2;
        // The count runs from the given index, so the filler is part of it: "so" and "newline"
        // make 2.
        QTest::newRow("fillers first") << "so newline world" << 2;
        QTest::newRow("one word") << "newline world" << 1;
        QTest::newRow("mark inside") << "new, line world" << 0;
        QTest::newRow("other words") << "hello world" << 0;
    }

    void newLineAt()
    {
        QFETCH(QString, piece);
        QFETCH(int, words);
        QCOMPARE(Dictation::newLineAt(SpokenWord::split(piece), 0), words);
    }

    // After 51 pieces that changed the text, the state before the first is
    // out of reach of any number of undos.
    void undoReachesBackFiftyPieces()
    {
        Dictation dictation = makeDictation();
        for (int piece = 0; piece < 51; ++piece)
            dictation.add(QString("w%1").arg(piece));
        // Fifty undos take away w50 down to w1; the other ten find nothing to undo and must not be
        // typed as words.
        for (int undo = 0; undo < 60; ++undo)
            dictation.add("undo that");
        QCOMPARE(dictation.text(), "W0");
    }

    // A scratch that ends the piece leaves what it took for the next piece;
    // undo brings back the text from before the scratch.
    void scratchIsUndone()
    {
        Dictation dictation = makeDictation();
        dictation.add("call me");
        dictation.add("on Monday");
        dictation.add("scratch that");
        QCOMPARE(dictation.text(), "Call me");
        // 7 is the length of "Call me", the place where the taken text began; its leading space is
        // kept with it.
        QCOMPARE(dictation.m_carry, (std::optional<Dictation::Carry>(Dictation::Scratched{7, " on Monday"})));
        dictation.add("undo that");
        QCOMPARE(dictation.text(), "Call me on Monday");
        QVERIFY(!dictation.m_carry);
    }
};

QTEST_GUILESS_MAIN(TestDictationCommands)
#include "TestDictationCommands.moc"
