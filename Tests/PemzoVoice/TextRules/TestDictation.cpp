/*
 * Exercises the text that dictation builds: pieces are appended to it, and undo, corrections and
 * carries from one piece to the next change it. A piece goes in whole through add(), or is run by
 * hand as beginPiece(), some edits and endPiece(), and leaves at most one undo entry. Many tests
 * set or read the text, the segment starts, the undo entries and the carry directly, to reach one
 * rule without the spoken command that would lead to it.
 */
#include "PemzoVoice/TextRules/Dictation.h"

#include "Support/DictationCases.h"

#include <QRandomGenerator>
#include <QTest>

using namespace pemzo;
using pemzo::test::makeDictation;

using Starts = QList<qsizetype>;

class TestDictation : public QObject {
    Q_OBJECT

    // One piece that is only an undo command, as the walk runs it.
    static void undoPiece(Dictation& dictation)
    {
        // undo() depends on the piece around it: with nothing changed since beginPiece() it takes
        // back the latest entry, but after a change it takes back just what the piece itself did.
        dictation.beginPiece();
        dictation.undo();
        dictation.endPiece();
    }

    // Sets the text and the segment starts by hand, so positions can be tested on layouts that
    // dictated pieces need not produce. The undo entries are left as they are, so undo() knows
    // nothing of this text.
    static Dictation withText(const QString& text, const Starts& starts)
    {
        Dictation dictation = makeDictation();
        dictation.m_t = text;
        dictation.m_starts = starts;
        return dictation;
    }

private Q_SLOTS:
    // The final text loses the white space at its ends, but keeps the one
    // space that joins it to the words before the caret.
    void finalText_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<QString>("final");
        QTest::newRow("empty field") << "" << QStringList{"hello world"} << "Hello world";
        // The caret stands in mid-sentence, so "hello" gets no capital, and the space before it
        // belongs to the final text although white space at the ends is stripped.
        QTest::newRow("after a word: the joining space stays") << "Hello world" << QStringList{"hello world"}
                                                               << " hello world";
        QTest::newRow("after a sentence") << "Hi." << QStringList{"there"} << " There";
        QTest::newRow("after a space: nothing to join") << "Hi. " << QStringList{"there"} << "There";
        QTest::newRow("after a line break") << "Hi\n" << QStringList{"there"} << "There";
        // "new line" is taken as a command and types a break. At the end of the text that break is
        // white space and is stripped, while the joining space at the front stays.
        QTest::newRow("a trailing line break goes") << "Hi" << QStringList{"there", "new line"} << " there";
        QTest::newRow("nothing typed") << "Hi" << QStringList{"   "} << "";
    }
    void finalText()
    {
        QFETCH(QString, before);
        QFETCH(QStringList, pieces);
        QFETCH(QString, final);
        Dictation dictation = makeDictation(before);
        for (const QString& piece : pieces)
            dictation.add(piece);
        QCOMPARE(dictation.finalText(), final);
    }

    void keepsCase_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("keeps");
        QTest::newRow("I") << "I" << true;
        QTest::newRow("I'm") << "I'm" << true;
        QTest::newRow("I've with a curly apostrophe") << "I\u2019ve" << true;
        QTest::newRow("acronym") << "NASA" << true;
        QTest::newRow("dotted acronym") << "U.S." << true;
        QTest::newRow("weekday") << "Monday," << true;
        QTest::newRow("month") << "March" << true;
        // Naming a day is not enough to keep a capital: Monday keeps it, Today and Yesterday do
        // not.
        QTest::newRow("today") << "Today" << false;
        QTest::newRow("yesterday") << "Yesterday" << false;
        QTest::newRow("tomorrow, a known word") << "Tomorrow" << false;
        QTest::newRow("known word") << "Apple" << false;
        // A capitalised word that is not among the known words is taken to need its capital. The
        // same word in lower case, in the next row, has none to keep.
        QTest::newRow("unknown word") << "Zorblax" << true;
        QTest::newRow("lower case") << "zorblax" << false;
        // A single capital is not read as an acronym. "I" is kept as a word of its own, "A" is
        // not.
        QTest::newRow("single capital") << "A" << false;
    }

    void keepsCase()
    {
        QFETCH(QString, word);
        QFETCH(bool, keeps);
        QCOMPARE(makeDictation().keepsCase(SpokenWord(word)), keeps);
    }

    void isName_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("name");
        QTest::newRow("unknown capitalised") << "John," << true;
        QTest::newRow("known word") << "Apple" << false;
        // Narrower than keepsCase(): NASA keeps its capitals there, yet does not count as a name
        // here.
        QTest::newRow("acronym") << "NASA" << false;
        QTest::newRow("contraction of I") << "I'd" << false;
        QTest::newRow("one letter") << "J" << false;
        QTest::newRow("lower case") << "john" << false;
        // The capital is an E followed by a combining accent, two code units for one letter, and
        // must still be seen as a capital followed by lower case.
        QTest::newRow("decomposed capital") << "E\u0301mile" << true;
    }

    void isName()
    {
        QFETCH(QString, word);
        QFETCH(bool, name);
        QCOMPARE(makeDictation().isName(SpokenWord(word)), name);
    }

    // Nothing typed, nothing to undo, and a carry from the piece before is gone.
    void whiteSpacePieceTypesNothing_data()
    {
        QTest::addColumn<QString>("piece");
        QTest::newRow("empty") << "";
        QTest::newRow("spaces") << "   ";
        QTest::newRow("line breaks and tabs") << "\n\t \r\n";
    }

    void whiteSpacePieceTypesNothing()
    {
        QFETCH(QString, piece);
        Dictation dictation = makeDictation();
        dictation.add("hello there");
        // Set by hand, with 11 being the length of "Hello there". The next piece must clear the
        // carry even when it types nothing, or a later piece would be taken for a correction of
        // text long past.
        dictation.m_carry = Dictation::Cued{11, true};
        dictation.add(piece);
        QCOMPARE(dictation.text(), "Hello there");
        // The one entry is that of "hello there"; a piece of white space adds none, so the next
        // undo does not seem to do nothing.
        QCOMPARE(dictation.m_undos.size(), 1);
        QVERIFY(!dictation.m_carry);
    }

    void positions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Starts>("starts");
        QTest::addColumn<int>("contentEnd");
        QTest::addColumn<int>("sentenceStart");
        QTest::addColumn<int>("clauseStart");
        QTest::addColumn<int>("scope");
        QTest::newRow("empty") << "" << Starts{} << 0 << 0 << 0 << 0;
        QTest::newRow("clause after a comma") << "Hello there, friend" << Starts{0} << 19 << 0 << 13 << 0;
        // The content ends at 20, before the closing full stop and space. The sentence starts at
        // 5, right after "Done." and before the space, whereas the clause starts at 16, on the
        // first letter after the comma and its space.
        QTest::newRow("trailing marks and spaces") << "Done. Next one, then. " << Starts{0, 5} << 20 << 5 << 16
                                                   << 5;
        // The latest segment starts at 0, but the sentence starts at 5, and the later of the two
        // is the scope. In the next row the segment at 15 is later than the sentence, so it wins.
        QTest::newRow("scope never before the sentence") << "Done. Next one, then. " << Starts{0} << 20 << 5
                                                         << 16 << 5;
        QTest::newRow("scope at the latest segment") << "Done. Next one, then. " << Starts{0, 5, 15} << 20 << 5
                                                     << 16 << 15;
        // The segment at 9 holds nothing but the trailing space, past the content end at 8, so it
        // is passed over and the scope goes back to the segment at 0.
        QTest::newRow("segment after the content") << "Hi there. " << Starts{0, 9} << 8 << 0 << 0 << 0;
        QTest::newRow("line break") << "First line\nsecond" << Starts{0} << 17 << 11 << 11 << 11;
        // Line breaks count as content, so content end and sentence start are both 6 and the
        // current sentence is empty. The scope then goes back to the latest segment, at 4, which
        // holds the two breaks.
        QTest::newRow("ends in line breaks") << "Para\n\n" << Starts{0, 4} << 6 << 6 << 6 << 4;
        QTest::newRow("only line breaks") << "\n\n" << Starts{0} << 2 << 2 << 2 << 0;
        QTest::newRow("em dash clause") << "wait \u2014 go" << Starts{0} << 9 << 0 << 7 << 0;
        // A full stop or colon with no space after it ends neither sentence nor clause, so both
        // starts stay at 0.
        QTest::newRow("marks inside a word") << "v1.2 at 3:30 pm" << Starts{0} << 15 << 0 << 0 << 0;
    }

    void positions()
    {
        QFETCH(QString, text);
        QFETCH(Starts, starts);
        QFETCH(int, contentEnd);
        QFETCH(int, sentenceStart);
        QFETCH(int, clauseStart);
        QFETCH(int, scope);
        const Dictation dictation = withText(text, starts);
        QCOMPARE(dictation.contentEnd(), contentEnd);
        QCOMPARE(dictation.sentenceStart(), sentenceStart);
        QCOMPARE(dictation.clauseStart(), clauseStart);
        QCOMPARE(dictation.scope(), scope);
    }

    void clauseEnd()
    {
        const Dictation::Words words = SpokenWord::split(u"call me, then go home");
        // The result is the index of the clause's last word, itself included. From word 0 the
        // comma on "me," ends the clause at 1; from word 2 no mark follows, so the last word, 4,
        // ends it.
        QCOMPARE(Dictation::clauseEnd(words, 0), 1);
        QCOMPARE(Dictation::clauseEnd(words, 2), 4);
        // Starting at 3, in the middle of "ab", gives the rest of that run, {3, 4}. The positions
        // count from the start of the whole text, and the end is one past the last character.
        QCOMPARE(Dictation::nonSpaceRuns(u"  ab c\n d", 3),
                 (QList<Dictation::Run>{{3, 4}, {5, 6}, {8, 9}}));
    }

    // The words of the current line, at most 12, from at most the last 300
    // characters (as a reader counts them), a cut word left out.
    void tailSpans_data()
    {
        // Each accented letter is two code units but one character to a reader: 588 units here,
        // 294 characters. A limit counted in units would cut this word.
        const QString accented = QString("e\u0301").repeated(294);
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<int>("firstStart");
        QTest::newRow("empty") << "" << QStringList{} << 0;
        QTest::newRow("after the line break") << "one two\nthree four" << QStringList{"three", "four"} << 8;
        QTest::newRow("the last twelve")
            << "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14"
            << QStringList{"w3", "w4", "w5", "w6", "w7", "w8", "w9", "w10", "w11", "w12", "w13", "w14"} << 6;
        // The last 300 of the 310 characters begin inside the run of x, so that word is incomplete
        // and is left out. "end." starts at 306, after 305 letters and a space.
        QTest::newRow("a cut word dropped") << QString(305, u'x') + " end." << QStringList{"end."} << 306;
        // Five letters, a space and 294 accented letters make exactly 300, so the first word is
        // whole. The next row has two letters more, and its first word is cut and dropped.
        QTest::newRow("300 characters, none cut") << "aaaaa " + accented << QStringList{"aaaaa", accented} << 0;
        QTest::newRow("302 characters, first cut") << "aaaaaaa " + accented << QStringList{accented} << 8;
    }

    void tailSpans()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, words);
        const QList<Span> spans = withText(text, {0}).tailSpans();
        QStringList raws;
        for (const Span& span : spans) {
            QCOMPARE(text.mid(span.start, span.end - span.start), span.word.raw);
            // Words read back from the typed text carry -1, which tells them from the words of a
            // piece, numbered from 0 in these tests.
            QCOMPARE(span.word.index, -1);
            raws.append(span.word.raw);
        }
        QCOMPARE(raws, words);
        QFETCH(int, firstStart);
        if (!spans.isEmpty())
            QCOMPARE(spans.first().start, firstStart);
    }

    void previewChangesNothing()
    {
        Dictation dictation = makeDictation();
        dictation.add("It works.");
        // The preview shows what add() would type: the joining space and the capital after a full
        // stop are there, the white space at the ends is not. Neither the text nor the undo
        // entries may change.
        QCOMPARE(dictation.preview("  next one \n"), " Next one");
        QCOMPARE(dictation.preview(" \n "), "");
        QCOMPARE(dictation.text(), "It works.");
        QCOMPARE(dictation.m_undos.size(), 1);
        QCOMPARE(makeDictation("Well,").preview("Hello"), " hello");
    }

    void replaceAllIsOneUndoableChange()
    {
        Dictation dictation = makeDictation();
        dictation.add("hello there");
        // The text is already the same, so no entry is made; otherwise one undo would appear to do
        // nothing.
        dictation.replaceAll("Hello there");
        QCOMPARE(dictation.m_undos.size(), 1);
        dictation.replaceAll("Hi, you");
        QCOMPARE(dictation.text(), "Hi, you");
        // A whole replacement leaves a single segment starting at 0, whatever segments the text
        // had before.
        QCOMPARE(dictation.m_starts, Starts{0});
        QCOMPARE(dictation.m_undos.size(), 2);
        undoPiece(dictation);
        QCOMPARE(dictation.text(), "Hello there");
        undoPiece(dictation);
        QCOMPARE(dictation.text(), "");
    }

    // The pieces "hello" and "world", then undo, leave the first piece; a
    // further undo leaves nothing.
    void undoWalksBackOnePiece()
    {
        Dictation dictation = makeDictation();
        dictation.add("hello");
        dictation.add("world");
        QCOMPARE(dictation.text(), "Hello world");
        undoPiece(dictation);
        QCOMPARE(dictation.text(), "Hello");
        // Undo brings back the segment starts together with the text; a start left over from
        // "world" would point past the end of "Hello".
        QCOMPARE(dictation.m_starts, Starts{0});
        undoPiece(dictation);
        QCOMPARE(dictation.text(), "");
        QCOMPARE(dictation.m_starts, Starts{});
        // With no entry left, undo does nothing, and the empty text stays empty.
        undoPiece(dictation);
        QCOMPARE(dictation.text(), "");
    }

    // The piece "Hello. Undo that." takes back its own words and leaves no entry.
    void undoInsideAPieceTakesBackItsWords()
    {
        Dictation dictation = makeDictation();
        dictation.add("first");
        dictation.beginPiece();
        dictation.appendWords({SpokenWord("Hello.", 0)});
        QCOMPARE(dictation.text(), "First hello.");
        // The text has changed since beginPiece(), so this goes back to "First" and leaves the
        // entry of the first piece alone.
        dictation.undo();
        dictation.endPiece();
        QCOMPARE(dictation.text(), "First");
        // At endPiece() the text equals what it was at beginPiece(), so the piece adds no entry of
        // its own.
        QCOMPARE(dictation.m_undos.size(), 1);
        QCOMPARE(dictation.m_starts, Starts{0});
    }

    void undoStackKeepsFifty()
    {
        Dictation dictation = makeDictation();
        // 51 pieces are one more than the limit, so the entry of "w0" is dropped. Fifty undos then
        // take back w50 down to w1, and the other ten find nothing, which leaves "W0".
        for (int piece = 0; piece < 51; ++piece)
            dictation.add(QString("w%1").arg(piece));
        QCOMPARE(dictation.m_undos.size(), Dictation::undoLimit);
        for (int undo = 0; undo < 60; ++undo)
            undoPiece(dictation);
        QCOMPARE(dictation.text(), "W0");
    }

    // An edit in the middle of the text is undone as well as one at its end.
    void undoAfterAnEditInside()
    {
        Dictation dictation = makeDictation();
        dictation.add("meet on Monday at noon");
        dictation.beginPiece();
        // The correction is one day word, and "Monday" is the day word it replaces. The text after
        // it, " at noon", must survive both the edit and its undo.
        QVERIFY(dictation.align({SpokenWord("Tuesday", 0)}, false, 0, false));
        dictation.endPiece();
        QCOMPARE(dictation.text(), "Meet on Tuesday at noon");
        undoPiece(dictation);
        QCOMPARE(dictation.text(), "Meet on Monday at noon");
    }

    // The undo entries hold edits, not copies: checked against a model that
    // keeps whole copies, over a seeded run of appends, cuts, replacements,
    // undos and whole replacements.
    void undoMatchesFullCopies()
    {
        struct Copy {
            QString text;
            Starts starts;
        };
        // The seed is fixed, so a failing run can be repeated step by step.
        QRandomGenerator random(23);
        // The thumbs-up sign takes two UTF-16 units, and the offsets drawn below count units, so a
        // random edit may fall between its halves.
        const QStringList vocabulary{"alpha", "beta,", "gamma.", "delta", "\u00e9t\u00e9", "\U0001F44D", "x"};
        Dictation dictation = makeDictation();
        // The model's undo stack: the text and starts as they were before each change that made an
        // entry, oldest first.
        QList<Copy> copies;
        for (int piece = 0; piece < 3000; ++piece) {
            if (random.bounded(20) == 0) {
                // About one time in three the replacement equals the current text, to check that
                // this adds no entry.
                const QString text = random.bounded(3) == 0 ? dictation.text() : vocabulary[random.bounded(7)];
                if (text != dictation.text()) {
                    copies.append({dictation.text(), dictation.m_starts});
                    if (copies.size() > Dictation::undoLimit)
                        copies.removeFirst();
                }
                dictation.replaceAll(text);
                continue;
            }
            dictation.beginPiece();
            // The state that an undo inside this piece goes back to, and that the text is compared
            // with at the end of the piece.
            Copy snapshot{dictation.text(), dictation.m_starts};
            const int edits = 1 + random.bounded(3);
            for (int edit = 0; edit < edits; ++edit) {
                const int size = int(dictation.text().size());
                switch (random.bounded(5)) {
                case 0:
                case 1:
                    dictation.appendWords({SpokenWord(vocabulary[random.bounded(7)], edit)});
                    break;
                case 2:
                    dictation.truncate(random.bounded(size + 1), random.bounded(2) == 0);
                    break;
                case 3: {
                    const int from = random.bounded(size + 1);
                    // bounded() leaves out its upper limit, so the +1 lets the stretch reach the
                    // end of the text. An empty stretch, from equal to to, is possible and makes a
                    // plain insertion.
                    const int to = from + random.bounded(size - from + 1);
                    dictation.replaceChars(from, to, vocabulary[random.bounded(7)]);
                    break;
                }
                case 4: {
                    Copy expected = snapshot;
                    // With the text as it was at the snapshot, undo takes the latest whole entry,
                    // or changes nothing if there is none. Otherwise it goes back to the snapshot.
                    // The choice rests on the text alone, not on the starts.
                    if (dictation.text() == snapshot.text) {
                        expected = copies.isEmpty() ? Copy{dictation.text(), dictation.m_starts}
                                                    : copies.takeLast();
                    }
                    dictation.undo();
                    QCOMPARE(dictation.text(), expected.text);
                    QCOMPARE(dictation.m_starts, expected.starts);
                    // What follows in this piece is measured from the restored state. Undo and
                    // then append, for example, makes an entry that leads back to the text just
                    // after the undo.
                    snapshot = expected;
                    break;
                }
                }
            }
            // The model's counterpart of endPiece(): several edits give one entry, and edits that
            // cancel out give none. It must look at the text before endPiece() runs, as the counts
            // are compared right after.
            if (dictation.text() != snapshot.text) {
                copies.append(snapshot);
                if (copies.size() > Dictation::undoLimit)
                    copies.removeFirst();
            }
            dictation.endPiece();
            QCOMPARE(dictation.m_undos.size(), copies.size());
        }
    }

    // Segment starts after a replaced stretch move with the text, so a later
    // scratch cuts where its segment began.
    void startsFollowAReplacement()
    {
        Dictation dictation = makeDictation();
        dictation.add("meet on Monday");
        dictation.add("at noon");
        // The second segment starts at 14, the length of "Meet on Monday", so it includes its
        // joining space and a cut there leaves no space behind.
        QCOMPARE(dictation.m_starts, (Starts{0, 14}));
        QVERIFY(dictation.align({SpokenWord("Tuesday", 0)}, false, 0, false));
        QCOMPARE(dictation.text(), "Meet on Tuesday at noon");
        // "Tuesday" is one letter longer than "Monday", so the start after it moves from 14 to 15.
        QCOMPARE(dictation.m_starts, (Starts{0, 15}));
        QCOMPARE(dictation.scope(), 15);
    }

    // A cue at the end of the previous piece: the next piece's first clause
    // replaces what it corrects, or follows the cue's words.
    void cuedCarry_data()
    {
        QTest::addColumn<QString>("piece");
        QTest::addColumn<QString>("expected");
        QTest::newRow("aligned") << "six" << "Meet at six";
        // The first clause, "six.", takes the place of "five" and of the cue; the rest of the
        // piece is then appended as usual.
        QTest::newRow("aligned, the rest follows") << "six. Then lunch" << "Meet at six. Then lunch";
        QTest::newRow("not aligned") << "and then lunch" << "Meet at five, no wait and then lunch";
    }

    void cuedCarry()
    {
        QFETCH(QString, piece);
        QFETCH(QString, expected);
        Dictation dictation = makeDictation();
        dictation.add("meet at five, no wait");
        // The position is 13, just after the comma of "Meet at five,", where the cue's own words
        // begin. If the correction aligns, the text from there on goes with the cue; if not, "no
        // wait" stays and the piece follows it.
        dictation.m_carry = Dictation::Cued{QString("Meet at five,").size(), true};
        const int entries = int(dictation.m_undos.size());
        dictation.add(piece);
        QCOMPARE(dictation.text(), expected);
        QVERIFY(!dictation.m_carry);
        // Dropping the cue, replacing the word and appending the rest make one entry, so a single
        // undo brings back the whole earlier text.
        QCOMPARE(dictation.m_undos.size(), entries + 1);
        undoPiece(dictation);
        QCOMPARE(dictation.text(), "Meet at five, no wait");
    }

    // A scratch at the end of the previous piece: the scratched words come
    // back with the part the new clause corrects replaced.
    void scratchedCarry()
    {
        Dictation dictation = makeDictation();
        dictation.add("call me");
        dictation.add("on Monday");
        dictation.cutTo(7);
        // Holds the place of the cut, 7, the length of "Call me", and the words removed there.
        // "Tuesday" matches their Monday, so they come back with the day replaced, and so does the
        // segment start at 7.
        dictation.m_carry = Dictation::Scratched{7, " on Monday"};
        dictation.add("Tuesday");
        QCOMPARE(dictation.text(), "Call me on Tuesday");
        QCOMPARE(dictation.m_starts, (Starts{0, 7}));

        Dictation unaligned = makeDictation();
        unaligned.add("call me");
        unaligned.add("on Monday");
        unaligned.cutTo(7);
        // "later" matches nothing in " on Monday", so the scratched words stay away and the piece
        // is appended as if there were no carry.
        unaligned.m_carry = Dictation::Scratched{7, " on Monday"};
        unaligned.add("later");
        QCOMPARE(unaligned.text(), "Call me later");
    }
};

QTEST_GUILESS_MAIN(TestDictation)
#include "TestDictation.moc"
