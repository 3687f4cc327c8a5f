/*
 * Checks that markAt() gives right answers when eight threads make the first use of its tables
 * together.
 */
#include "PemzoVoice/TextRules/VoiceCommands.h"

#include <QTest>

#include <thread>
#include <vector>

using namespace pemzo;
using namespace pemzo::VoiceCommands;

namespace {

QList<SpokenWord> wordsOf(const QString& piece)
{
    return SpokenWord::split(piece);
}

} // namespace

class TestVoiceCommands : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // First, so the tables are first built here, by eight threads at once.
    void tablesFirstUsedFromManyThreads()
    {
        // "thumbs up emoji" starts at index 2, after "say" and "hi", which is where the threads
        // ask for a mark.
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
        // Compared after the joins, on the test's own thread: a QCOMPARE in a worker would return
        // from its lambda only.
        QCOMPARE(right.load(), 8);
    }
};

QTEST_GUILESS_MAIN(TestVoiceCommands)
#include "TestVoiceCommands.moc"
