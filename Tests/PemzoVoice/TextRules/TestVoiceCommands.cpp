#include "PemzoVoice/TextRules/VoiceCommands.h"

#include <QTest>

#include <thread>
#include <vector>

using namespace pemzo;
using namespace pemzo::VoiceCommands;

Q_DECLARE_METATYPE(pemzo::VoiceCommands::MarkKind)
Q_DECLARE_METATYPE(pemzo::VoiceCommands::Command::Kind)

namespace {

QList<SpokenWord> wordsOf(const QString& piece)
{
    return SpokenWord::split(piece);
}

QStringList normsOf(const QString& clause)
{
    QStringList norms;
    for (const SpokenWord& word : SpokenWord::split(clause))
        norms.append(word.norm);
    return norms;
}

std::optional<QString> previousOf(const QString& previous)
{
    return previous.isNull() ? std::nullopt : std::optional(previous);
}

} // namespace

class TestVoiceCommands : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // First, so the tables are first built here, by eight threads at once.
    void tablesFirstUsedFromManyThreads()
    {
        const QList<SpokenWord> words = wordsOf("say hi thumbs up emoji");
        std::vector<std::thread> threads;
        std::atomic<int> right{0};
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&] {
                const std::optional<Mark> emoji = VoiceCommands::markAt(words, 2);
                const std::optional<Mark> comma = VoiceCommands::markAt(wordsOf("kama"), 0);
                if (emoji && emoji->text == "\U0001F44D" && comma && comma->misheard)
                    ++right;
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        QCOMPARE(right.load(), 8);
    }

    // The empty text means no mark.
    void markAt_data()
    {
        QTest::addColumn<QString>("piece");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        QTest::addColumn<MarkKind>("kind");
        QTest::addColumn<int>("words");
        QTest::addColumn<bool>("misheard");
        QTest::addColumn<bool>("paired");
        QTest::newRow("period") << "period" << 0 << "." << MarkKind::end << 1 << false << false;
        QTest::newRow("two words") << "a full stop" << 1 << "." << MarkKind::end << 2 << false << false;
        QTest::newRow("last word may carry a mark") << "comma." << 0 << "," << MarkKind::clause << 1 << false
                                                    << false;
        QTest::newRow("inner word may not") << "full, stop" << 0 << "" << MarkKind::end << 0 << false << false;
        QTest::newRow("recogniser capitals") << "Question Mark" << 0 << "?" << MarkKind::end << 2 << false
                                             << false;
        QTest::newRow("three words") << "end of quote" << 0 << "\"" << MarkKind::close << 3 << false << false;
        QTest::newRow("ellipsis") << "dot dot dot" << 0 << "..." << MarkKind::trail << 3 << false << false;
        QTest::newRow("dot alone") << "dot com" << 0 << "" << MarkKind::end << 0 << false << false;
        QTest::newRow("em dash") << "em dash" << 0 << "\u2014" << MarkKind::dash << 2 << false << false;
        QTest::newRow("misheard") << "comet" << 0 << "," << MarkKind::clause << 1 << true << false;
        QTest::newRow("quote alone is paired") << "quote" << 0 << "\"" << MarkKind::open << 1 << false << true;
        QTest::newRow("open quote is not") << "open quote" << 0 << "\"" << MarkKind::open << 2 << false << false;
        QTest::newRow("bracket") << "left bracket" << 0 << "(" << MarkKind::open << 2 << false << false;
        QTest::newRow("phrase cut by the piece's end") << "close" << 0 << "" << MarkKind::end << 0 << false
                                                       << false;
        QTest::newRow("emoji") << "fire emoji" << 0 << "\U0001F525" << MarkKind::symbol << 2 << false << false;
        QTest::newRow("plain word") << "hello" << 0 << "" << MarkKind::end << 0 << false << false;
    }

    void markAt()
    {
        QFETCH(QString, piece);
        QFETCH(int, index);
        QFETCH(QString, text);
        const std::optional<Mark> mark = VoiceCommands::markAt(wordsOf(piece), index);
        if (text.isEmpty()) {
            QVERIFY(!mark);
            return;
        }
        QVERIFY(mark);
        QFETCH(MarkKind, kind);
        QFETCH(int, words);
        QFETCH(bool, misheard);
        QFETCH(bool, paired);
        QCOMPARE(*mark, (Mark{text, kind, words, misheard, paired}));
    }

    void phraseAtLeavesEmojiOut()
    {
        QVERIFY(!phraseAt(wordsOf("fire emoji"), 0));
        QVERIFY(phraseAt(wordsOf("fire comma"), 1));
    }

    // The empty emoji means none.
    void emojiAt_data()
    {
        QTest::addColumn<QString>("piece");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("emoji");
        QTest::addColumn<int>("words");
        QTest::newRow("heart, two code points") << "heart emoji" << 0 << "\u2764\uFE0F" << 2;
        QTest::newRow("two-word name") << "broken heart emoji" << 0 << "\U0001F494" << 3;
        QTest::newRow("three-word name") << "tears of joy emoji" << 0 << "\U0001F602" << 4;
        QTest::newRow("plural trigger") << "party popper emojis" << 0 << "\U0001F389" << 3;
        QTest::newRow("misheard trigger") << "thumbs up emergy" << 0 << "\U0001F44D" << 3;
        QTest::newRow("number name") << "100 emoji" << 0 << "\U0001F4AF" << 2;
        QTest::newRow("longest name first") << "red heart emoji" << 0 << "\u2764\uFE0F" << 3;
        QTest::newRow("inside a piece") << "so red heart emoji now" << 2 << "\u2764\uFE0F" << 2;
        QTest::newRow("face at the end") << "smiley face" << 0 << "\U0001F642" << 2;
        QTest::newRow("face with a mark") << "smiley face. ok" << 0 << "\U0001F642" << 2;
        QTest::newRow("face before more words") << "happy face and" << 0 << "" << 0;
        QTest::newRow("face after a name that is not a face") << "heart face" << 0 << "" << 0;
        QTest::newRow("face names also take emoji") << "upside down emoji" << 0 << "\U0001F643" << 3;
        QTest::newRow("mark inside the name") << "thumbs, up emoji" << 0 << "" << 0;
        QTest::newRow("no trigger") << "fire" << 0 << "" << 0;
        QTest::newRow("unknown name") << "dragon emoji" << 0 << "" << 0;
    }

    void emojiAt()
    {
        QFETCH(QString, piece);
        QFETCH(int, index);
        QFETCH(QString, emoji);
        QFETCH(int, words);
        const std::optional<Mark> mark = VoiceCommands::emojiAt(wordsOf(piece), index);
        if (emoji.isEmpty()) {
            QVERIFY(!mark);
            return;
        }
        QVERIFY(mark);
        QCOMPARE(*mark, (Mark{emoji, MarkKind::symbol, words, false, false}));
    }

    // A null previous word means the phrase opens the piece.
    void noSpaceAt_data()
    {
        QTest::addColumn<QString>("piece");
        QTest::addColumn<QString>("previous");
        QTest::addColumn<bool>("joins");
        QTest::newRow("joins") << "no space bar" << "foo" << true;
        QTest::newRow("letters and numbers") << "no space bar2" << "foo" << true;
        QTest::newRow("nothing before") << "no space bar" << QString() << false;
        QTest::newRow("after have") << "no space bar" << "have" << false;
        QTest::newRow("after a possessive") << "no space bar" << "john's" << false;
        QTest::newRow("before left") << "no space left" << "foo" << false;
        QTest::newRow("mark after space") << "no space, bar" << "foo" << false;
        QTest::newRow("mark after no") << "no, space bar" << "foo" << false;
        QTest::newRow("hyphen in the word after") << "no space bar-baz" << "foo" << false;
        QTest::newRow("nothing after") << "no space" << "foo" << false;
    }

    void noSpaceAt()
    {
        QFETCH(QString, piece);
        QFETCH(QString, previous);
        QFETCH(bool, joins);
        QCOMPARE(VoiceCommands::noSpaceAt(wordsOf(piece), 0, previousOf(previous)), joins);
    }

    // The six conditions of "all caps"; a null previous word means the
    // phrase opens the piece.
    void allCapsAt_data()
    {
        QTest::addColumn<QString>("piece");
        QTest::addColumn<QString>("previous");
        QTest::addColumn<bool>("caps");
        QTest::newRow("last word") << "all caps hello" << "is" << true;
        QTest::newRow("punctuated target") << "all capitals hello, world" << "is" << true;
        QTest::newRow("apostrophe") << "all caps don't" << "is" << true;
        QTest::newRow("first words of the piece") << "all caps hello" << QString() << false;
        QTest::newRow("after in") << "all caps hello" << "in" << false;
        QTest::newRow("mark after all") << "all, caps hello" << "is" << false;
        QTest::newRow("mark after caps") << "all caps. hello" << "is" << false;
        QTest::newRow("no target") << "all caps" << "is" << false;
        QTest::newRow("one letter") << "all caps x" << "is" << false;
        QTest::newRow("digit in the target") << "all caps h3llo" << "is" << false;
        QTest::newRow("already capitals") << "all caps ASAP" << "is" << false;
        QTest::newRow("target not last") << "all caps hello world" << "is" << false;
        QTest::newRow("caps lock") << "all caps lock" << "is" << false;
    }

    void allCapsAt()
    {
        QFETCH(QString, piece);
        QFETCH(QString, previous);
        QFETCH(bool, caps);
        QCOMPARE(VoiceCommands::allCapsAt(wordsOf(piece), 0, previousOf(previous)), caps);
    }

    // What a clause says as a command, as the whole piece and inside one.
    // A count of -1 means no command.
    void command_data()
    {
        using K = Command::Kind;
        QTest::addColumn<QString>("clause");
        QTest::addColumn<K>("kind");
        QTest::addColumn<int>("count");
        QTest::addColumn<K>("wholeKind");
        QTest::addColumn<int>("wholeCount");
        const auto both = [](const char* name, const char* clause, K kind, int count = 0) {
            QTest::newRow(name) << clause << kind << count << kind << count;
        };
        const auto onlyWhole = [](const char* name, const char* clause, K kind) {
            QTest::newRow(name) << clause << kind << -1 << kind << 0;
        };
        const auto none = [](const char* name, const char* clause) {
            QTest::newRow(name) << clause << K::undo << -1 << K::undo << -1;
        };
        both("new line", "new line", K::newLine);
        both("next line", "next line", K::newLine);
        both("newline", "newline", K::newLine);
        both("fillers first", "okay so new line", K::newLine);
        both("new paragraph", "new paragraph", K::newParagraph);
        both("next paragraph", "Next paragraph.", K::newParagraph);
        both("undo that", "undo that", K::undo);
        both("undo the last change", "undo the last change", K::undo);
        onlyWhole("undo", "undo", K::undo);
        onlyWhole("never mind", "never mind", K::scratchThat);
        onlyWhole("nevermind", "nevermind", K::scratchThat);
        both("scratch that", "scratch that", K::scratchThat);
        both("scratched at", "scratched at", K::scratchThat);
        both("scratch dad", "scratch dad", K::scratchThat);
        both("erased that", "erased that", K::scratchThat);
        onlyWhole("he raised that", "he raised that", K::scratchThat);
        both("strike that last part", "strike that last part", K::scratchThat);
        both("delete that bit", "delete that bit", K::scratchThat);
        none("remove that", "remove that");
        both("remove the last sentence", "remove the last sentence", K::eraseSentence);
        both("erase that sentence", "erase that sentence", K::eraseSentence);
        both("delete the previous sentence", "delete the previous sentence", K::eraseSentence);
        both("scratch the last word", "scratch the last word", K::deleteWords, 1);
        both("delete the last three words", "delete the last three words", K::deleteWords, 3);
        both("remove last couple of words", "remove last couple of words", K::deleteWords, 2);
        both("erase the previous 4 words", "erase the previous 4 words", K::deleteWords, 4);
        both("delete the last 20 words", "delete the last 20 words", K::deleteWords, 20);
        none("delete the last 21 words", "delete the last 21 words");
        none("delete the last twenty words", "delete the last twenty words");
        none("delete the last 0 words", "delete the last 0 words");
        none("delete the last words", "delete the last words");
        none("delete the first word", "delete the first word");
        both("he raised the last word", "he raised the last word", K::deleteWords, 1);
        both("go back two words", "go back two words", K::deleteWords, 2);
        both("go back a word", "go back a word", K::deleteWords, 1);
        both("go back to words", "go back to words", K::deleteWords, 2);
        both("go back 20 words", "go back 20 words", K::deleteWords, 20);
        none("go back 21 words", "go back 21 words");
        none("go back one words", "go back one words");
        none("go back two", "go back two");
        none("go back two words now", "go back two words now");
        none("go back", "go back");
        none("fillers only", "okay so");
        none("words", "hello there");
    }

    void command()
    {
        using K = Command::Kind;
        QFETCH(QString, clause);
        QFETCH(K, kind);
        QFETCH(int, count);
        QFETCH(K, wholeKind);
        QFETCH(int, wholeCount);
        const auto expected = [](K kind, int count) {
            return count < 0 ? std::nullopt : std::optional(Command{kind, count});
        };
        QCOMPARE(VoiceCommands::command(normsOf(clause), false), expected(kind, count));
        QCOMPARE(VoiceCommands::command(normsOf(clause), true), expected(wholeKind, wholeCount));
    }

    // A count of -1 means none; -2 means erase the sentence.
    void refinement_data()
    {
        QTest::addColumn<QString>("clause");
        QTest::addColumn<int>("count");
        QTest::newRow("i mean the last two words") << "i mean the last two words" << 2;
        QTest::newRow("just the last word") << "just the last word" << 1;
        QTest::newRow("no actually last sentence") << "no actually last sentence" << -2;
        QTest::newRow("the last sentence") << "the last sentence" << -2;
        QTest::newRow("other words") << "i mean Tuesday" << -1;
    }

    void refinement()
    {
        QFETCH(QString, clause);
        QFETCH(int, count);
        std::optional<Command> expected;
        if (count == -2)
            expected = Command{Command::Kind::eraseSentence, 0};
        else if (count > 0)
            expected = Command{Command::Kind::deleteWords, count};
        QCOMPARE(VoiceCommands::refinement(normsOf(clause)), expected);
    }

    void sayPrefix_data()
    {
        QTest::addColumn<QString>("words");
        QTest::addColumn<int>("skipped");
        QTest::newRow("and then say") << "and then say Friday" << 3;
        QTest::newRow("longest phrase first") << "let's just say Friday" << 3;
        QTest::newRow("let's go with") << "instead let's go with blue" << 4;
        QTest::newRow("make it") << "make it six" << 2;
        QTest::newRow("nothing after the phrase") << "and say" << 0;
        QTest::newRow("and then alone") << "and then Friday" << 0;
        QTest::newRow("no phrase") << "Friday" << 0;
    }

    void sayPrefix()
    {
        QFETCH(QString, words);
        QFETCH(int, skipped);
        QCOMPARE(VoiceCommands::sayPrefix(normsOf(words)), skipped);
    }

    // The words of a "never mind" from the index; -1 means none.
    void neverMindAt_data()
    {
        QTest::addColumn<QString>("piece");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("atClauseStart");
        QTest::addColumn<int>("words");
        QTest::newRow("ends the piece") << "never mind" << 0 << true << 2;
        QTest::newRow("one word") << "nevermind." << 0 << true << 1;
        QTest::newRow("fillers before it") << "oh well, never mind" << 0 << true << 4;
        QTest::newRow("ends its clause") << "never mind, I'll call" << 0 << true << 2;
        QTest::newRow("clause goes on") << "never mind the rain" << 0 << true << -1;
        QTest::newRow("mark after never") << "never, mind" << 0 << true << -1;
        QTest::newRow("mid-clause before an opener") << "at six never mind I'll call" << 2 << false << 2;
        QTest::newRow("mid-clause after I") << "I never mind I'll call" << 1 << false << -1;
        QTest::newRow("mid-clause before other words") << "at six never mind the rain" << 2 << false << -1;
        QTest::newRow("mid-clause at the end") << "at six never mind" << 2 << false << -1;
    }

    void neverMindAt()
    {
        QFETCH(QString, piece);
        QFETCH(int, index);
        QFETCH(bool, atClauseStart);
        QFETCH(int, words);
        const std::optional<int> found = VoiceCommands::neverMindAt(wordsOf(piece), index, atClauseStart);
        QCOMPARE(found, words < 0 ? std::nullopt : std::optional(words));
    }

    // The number of words of the cue found; 0 means none.
    void cueAt_data()
    {
        QTest::addColumn<QString>("piece");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("atClauseStart");
        QTest::addColumn<int>("words");
        QTest::addColumn<bool>("strong");
        QTest::newRow("longest first") << "no no i mean six" << 0 << true << 4 << true;
        QTest::newRow("inline") << "i mean six" << 0 << true << 2 << true;
        QTest::newRow("inline at the end") << "i mean" << 0 << true << 0 << false;
        QTest::newRow("inline mid-clause") << "at five i mean six" << 2 << false << 2 << true;
        QTest::newRow("not mid-clause") << "at five no wait, six" << 2 << false << 0 << false;
        QTest::newRow("ends its clause") << "no wait, six" << 0 << true << 2 << true;
        QTest::newRow("ends the piece") << "no wait" << 0 << true << 2 << true;
        QTest::newRow("runs on") << "no wait six" << 0 << true << 0 << false;
        QTest::newRow("weak") << "sorry." << 0 << true << 1 << false;
        QTest::newRow("shorter row when the longer runs on") << "no, wait six" << 0 << true << 1 << false;
        QTest::newRow("or rather mid-clause") << "at five or rather six" << 2 << false << 2 << true;
        QTest::newRow("plain words") << "at five" << 0 << true << 0 << false;
    }

    void cueAt()
    {
        QFETCH(QString, piece);
        QFETCH(int, index);
        QFETCH(bool, atClauseStart);
        QFETCH(int, words);
        QFETCH(bool, strong);
        const std::optional<Cue> cue = VoiceCommands::cueAt(wordsOf(piece), index, atClauseStart);
        QCOMPARE(cue ? cue->words : 0, words);
        if (cue)
            QCOMPARE(cue->strong, strong);
    }
};

QTEST_GUILESS_MAIN(TestVoiceCommands)
#include "TestVoiceCommands.moc"
