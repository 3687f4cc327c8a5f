#include "PemzoVoice/TextRules/VocabFixer.h"

#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace pemzo;

namespace {

VocabEntry word(const QString& text, const QStringList& heardAs = {}, bool own = true)
{
    return VocabEntry{text, heardAs, own};
}

} // namespace

class TestVocabFixer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tablesFromTheEntries()
    {
        const VocabFixer fixer({word("Vantorix", {"fan tories", "", "42"}), word("ice cream")}, {});
        QCOMPARE(fixer.targets().size(), 3); // forms without letters are left out
        QCOMPARE(fixer.maxWords(), 4);
        QCOMPARE(VocabFixer({}, {}).maxWords(), 2);
    }

    // The vocabulary comes from the phone: a form of more than eight words is
    // left out, so one huge form can't make every token try that many windows.
    void longFormsAreLeftOut()
    {
        QStringList many;
        for (int i = 0; i < 2000; ++i)
            many.append(QStringLiteral("secret%1").arg(i));
        const QString eight = QStringLiteral("one two three four five six seven eight");
        QTest::ignoreMessage(QtWarningMsg, "vocabulary: 2 forms of more than 8 words are left out");
        const VocabFixer fixer({word("Vantorix", {many.join(u' '), eight}), word(many.join(u' '))}, {});
        QCOMPARE(fixer.targets().size(), 2);
        QCOMPARE(fixer.maxWords(), 10);
        QCOMPARE(fixer.fix(eight + QStringLiteral(" more")), QStringLiteral("Vantorix more"));
    }

    // One fixer serves the dictation queue and the transcription workers at once.
    void oneFixerServesManyThreads()
    {
        const VocabFixer fixer({word("Vantorix", {"fan tories"}), word("Kubernetes")}, {});
        const QString text = QStringLiteral("ask fan tories, then van torix on kubernetes");
        const QString expected = QStringLiteral("ask Vantorix, then Vantorix on Kubernetes");
        std::atomic<int> right{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 200; ++i)
                    right += fixer.fix(text) == expected;
            });
        }
        for (auto& thread : threads)
            thread.join();
        QCOMPARE(right.load(), 8 * 200);
    }
};

QTEST_GUILESS_MAIN(TestVocabFixer)
#include "TestVocabFixer.moc"
