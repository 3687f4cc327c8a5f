#include "PemzoVoice/TextRules/Dictation.h"

#include "Support/DictationCases.h"

#include <QTest>

using namespace pemzo;
using pemzo::test::addBuilderColumns;
using pemzo::test::checkBuilderCase;
using pemzo::test::makeDictation;

using Kind = VoiceCommands::Command::Kind;
Q_DECLARE_METATYPE(Kind)

class TestDictationCommands : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void commandsThroughTheBuilder_data()
    {
        addBuilderColumns();
        QTest::newRow("new line, next word capitalised") << "" << QStringList{"hello", "new line", "world"}
                                                         << "Hello\nWorld";
        QTest::newRow("next paragraph") << "" << QStringList{"hello", "next paragraph", "world"}
                                        << "Hello\n\nWorld";
        QTest::newRow("new line inside a piece") << "" << QStringList{"hello, new line, world"} << "Hello,\nWorld";
        QTest::newRow("fillers before new line") << "" << QStringList{"hello", "okay new line"} << "Hello\n";
        QTest::newRow("new line ends a clause") << "" << QStringList{"call me tomorrow new line"}
                                                << "Call me tomorrow\n";
        QTest::newRow("new line after a subject") << "" << QStringList{"then I new line"} << "Then I new line";
        QTest::newRow("scratch that after a subject") << "" << QStringList{"we scratch that"} << "We scratch that";
        QTest::newRow("new line after a spoken period") << "" << QStringList{"hello period new line world"}
                                                        << "Hello.\nWorld";
        QTest::newRow("new line after a spoken comma") << "" << QStringList{"hello comma next line the end"}
                                                       << "Hello,\nThe end";
        QTest::newRow("undo that across pieces") << "" << QStringList{"hello there", "world", "undo that"}
                                                 << "Hello there";
        QTest::newRow("undo that twice") << "" << QStringList{"hello there", "world", "undo that", "undo that"}
                                         << "";
        QTest::newRow("undo that inside a piece") << "" << QStringList{"first", "hello there, undo that"}
                                                  << "First";
        QTest::newRow("Hello. Undo that.") << "" << QStringList{"first", "Hello. Undo that."} << "First";
        QTest::newRow("undo takes back a mark on the text before") << ""
                                                                   << QStringList{"hello,", "period", "undo that"}
                                                                   << "Hello,";
        QTest::newRow("undo alone with nothing to edit") << "" << QStringList{"undo"} << "Undo";
        QTest::newRow("undo alone") << "" << QStringList{"hello", "world", "undo"} << "Hello";
        QTest::newRow("undo inside a clause is a word") << "" << QStringList{"hello", "undo it"} << "Hello undo it";
        QTest::newRow("never mind alone") << "" << QStringList{"hello.", "call me", "never mind"} << "Hello.";
        QTest::newRow("scratch that, latest piece of the sentence")
            << "" << QStringList{"Meet at noon.", "call me", "tomorrow", "scratch that"} << "Meet at noon. Call me";
        QTest::newRow("scratch that never reaches past the sentence")
            << "" << QStringList{"Meet at noon. Call me", "scratch that"} << "Meet at noon.";
        QTest::newRow("scratch that after a new line") << "" << QStringList{"hello", "new line", "scratch that"}
                                                       << "Hello";
        QTest::newRow("scratch that, then a new line")
            << "" << QStringList{"hello", "new line", "scratch that", "world"} << "Hello world";
        QTest::newRow("scratch that, please") << "" << QStringList{"hello", "scratch that, please"}
                                              << "Hello scratch that, please";
        QTest::newRow("scratch that, and then say Friday") << "" << QStringList{"meet on Monday", "scratch that, and then say Friday"}
                                                          << "Meet on Friday";
        QTest::newRow("delete the last word, and then say Friday")
            << "" << QStringList{"meet on Monday", "delete the last word, and then say Friday"} << "Meet on Friday";
        QTest::newRow("refined scratch") << "" << QStringList{"one two three four", "scratch that, i mean the last two words"}
                                         << "One two";
        QTest::newRow("scratch the last word") << "" << QStringList{"one two three", "scratch the last word"}
                                               << "One two";
        QTest::newRow("go back two words") << "" << QStringList{"one two three", "go back two words"} << "One";
        QTest::newRow("more words than the text") << "" << QStringList{"one two", "delete the last five words"}
                                                  << "";
        QTest::newRow("deleting takes the comma") << "" << QStringList{"one, two", "delete the last word"}
                                                  << "One";
        QTest::newRow("remove that") << "" << QStringList{"hello", "remove that"} << "Hello remove that";
        QTest::newRow("remove the last sentence") << "" << QStringList{"First one. Second one", "remove the last sentence"}
                                                  << "First one.";
        QTest::newRow("lead-in opening its clause dropped") << "" << QStringList{"I said, okay, delete the last word"}
                                                            << "I";
        QTest::newRow("lead-in inside the clause kept") << "" << QStringList{"I said okay, delete the last word"}
                                                        << "I said";
        QTest::newRow("okay, scratch that") << "" << QStringList{"Meet at noon.", "call me", "okay, scratch that"}
                                            << "Meet at noon.";
        QTest::newRow("scratch, then a correction") << "" << QStringList{"call me", "on Monday", "scratch that", "on Tuesday"}
                                                    << "Call me on Tuesday";
        QTest::newRow("scratch, then a command") << "" << QStringList{"call me", "on Monday", "scratch that", "new line"}
                                                 << "Call me\n";
        QTest::newRow("scratch, then other words") << "" << QStringList{"call me", "on Monday", "scratch that", "later"}
                                                   << "Call me later";
    }

    void commandsThroughTheBuilder()
    {
        checkBuilderCase();
    }

    // A group covers the clauses that refine the command; `next` skips the
    // say-phrase before a replacement.
    void commandAt_data()
    {
        QTest::addColumn<QString>("piece");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("next");
        QTest::newRow("refined") << "scratch that, i mean the last two words" << Kind::deleteWords << 2 << 8 << 8;
        QTest::newRow("later scratch keeps the precise one")
            << "delete the last word, scratch that" << Kind::deleteWords << 1 << 6 << 6;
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
        QCOMPARE(dictation.text(), "Hello\n\n\n");
    }

    void newLineAt_data()
    {
        QTest::addColumn<QString>("piece");
        QTest::addColumn<int>("words");
        QTest::newRow("two words") << "new line world" << 2;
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
        QCOMPARE(dictation.m_carry, (std::optional<Dictation::Carry>(Dictation::Scratched{7, " on Monday"})));
        dictation.add("undo that");
        QCOMPARE(dictation.text(), "Call me on Monday");
        QVERIFY(!dictation.m_carry);
    }
};

QTEST_GUILESS_MAIN(TestDictationCommands)
#include "TestDictationCommands.moc"
