#include "PemzoVoice/TextRules/VoiceCommands.h"

#include <QTest>

#include <thread>
#include <vector>

using namespace pemzo;
using namespace pemzo::VoiceCommands;

Q_DECLARE_METATYPE(pemzo::VoiceCommands::MarkKind)

namespace {

QList<SpokenWord> wordsOf(const QString& piece)
{
    return SpokenWord::split(piece);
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
};

QTEST_GUILESS_MAIN(TestVoiceCommands)
#include "TestVoiceCommands.moc"
