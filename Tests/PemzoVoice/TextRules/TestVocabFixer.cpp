#include "PemzoVoice/TextRules/VocabFixer.h"

#include <QSet>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace pemzo;

namespace {

using Entries = QList<VocabEntry>;

VocabEntry word(const QString& text, const QStringList& heardAs = {}, bool own = true)
{
    return VocabEntry{text, heardAs, own};
}

} // namespace

class TestVocabFixer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void skeleton_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a word") << "Vantorix" << "vantarax";
        QTest::newRow("two words") << "van torix" << "van tarax";
        QTest::newRow("a vowel run collapses") << "fan tories" << "fan taras";
        QTest::newRow("doubled letters and spaces collapse") << "Hello,  World!" << "hala warld";
        QTest::newRow("y is a vowel") << "yay" << "a";
        QTest::newRow("digits, apostrophes and hyphens go") << "don't R2-D2" << "dant rd";
        QTest::newRow("tabs and line breaks go") << "a\tb\nc" << "abc";
        QTest::newRow("ends trimmed") << "  spaced out  " << "spacad at";
        QTest::newRow("other letters stay") << QString::fromUtf8("Ñandú") << QString::fromUtf8("ñandú");
        QTest::newRow("a decomposed letter is one character")
            << QString::fromUtf8("nan\u0303u") << QString::fromUtf8("na\u00f1a");
        QTest::newRow("nothing but marks") << "123 -- !" << "";
        QTest::newRow("empty") << "" << "";
    }

    void skeleton()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(VocabFixer::skeleton(text), expected);
    }

    void joined_data()
    {
        QTest::addColumn<QString>("skeleton");
        QTest::addColumn<QString>("expected");
        QTest::newRow("spaces go") << "van tarax" << "vantarax";
        QTest::newRow("letters doubled across words go") << "fan nat tas" << "fanatas";
        QTest::newRow("an h after a goes") << "chatah" << "chata";
        QTest::newRow("an h not after a stays") << "shah" << "sha";
        QTest::newRow("everything folds") << "ah ha" << "a";
    }

    void joined()
    {
        QFETCH(QString, skeleton);
        QFETCH(QString, expected);
        QCOMPARE(VocabFixer::joined(skeleton), expected);
    }

    void fix_data()
    {
        QTest::addColumn<Entries>("entries");
        QTest::addColumn<QStringList>("common");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const Entries vantorix{word("Vantorix")};
        const Entries heard{word("Vantorix", {"fan tories"})};
        QTest::newRow("letter case through the skeleton") << vantorix << QStringList{} << "vantorix" << "Vantorix";
        QTest::newRow("a misheard word") << vantorix << QStringList{} << "ventorax" << "Vantorix";
        QTest::newRow("but never a common word")
            << vantorix << QStringList{"ventorax"} << "ventorax" << "ventorax";
        QTest::newRow("two heard words run together") << vantorix << QStringList{} << "van torix" << "Vantorix";
        QTest::newRow("already right, period and all") << vantorix << QStringList{} << "Vantorix." << "Vantorix.";
        QTest::newRow("a heard-as form, with its comma after")
            << heard << QStringList{} << "ask fan tories, then" << "ask Vantorix, then";
        QTest::newRow("an inner mark blocks") << heard << QStringList{} << "fan, tories" << "fan, tories";
        QTest::newRow("what lies between replaced words goes")
            << vantorix << QStringList{} << "van - torix!" << "Vantorix!";
        QTest::newRow("everything else comes back as it was")
            << vantorix << QStringList{} << "Hi,  vantorix\n2024 ok" << "Hi,  Vantorix\n2024 ok";
        QTest::newRow("a heard-as form replaces even a common word")
            << Entries{word("Kubernetes", {"cube"})} << QStringList{"cube"} << "a cube here" << "a Kubernetes here";
        QTest::newRow("a short skeleton matches by letter case") << Entries{word("Tabb")} << QStringList{} << "TABB tabb"
                                                                 << "Tabb Tabb";
        QTest::newRow("but by nothing else") << Entries{word("Tabb")} << QStringList{} << "tub" << "tub";
        QTest::newRow("a lower-case entry lowers") << Entries{word("vantorix")} << QStringList{} << "Vantorix rocks"
                                                   << "vantorix rocks";
        QTest::newRow("the earlier entry owns a shared skeleton")
            << Entries{word("Kalen"), word("Kolan")} << QStringList{} << "kolan" << "Kalen";
        QTest::newRow("an own entry's text outranks another's")
            << Entries{word("Kalen", {}, false), word("Kolan")} << QStringList{} << "kelan" << "Kolan";
        QTest::newRow("a heard-as form outranks a text")
            << Entries{word("Kalen"), word("Zed", {"kolin"})} << QStringList{} << "kalen" << "Zed";
        QTest::newRow("no vocabulary") << Entries{} << QStringList{} << "vantorix" << "vantorix";
        QTest::newRow("only white space, untrimmed") << vantorix << QStringList{} << "  \n \t" << "  \n \t";
        QTest::newRow("no words") << vantorix << QStringList{} << "123 !!" << "123 !!";
    }

    void fix()
    {
        QFETCH(Entries, entries);
        QFETCH(QStringList, common);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const QSet<QString> commonWords(common.begin(), common.end());
        const VocabFixer fixer(entries, [commonWords](const QString& heard) { return commonWords.contains(heard); });
        QCOMPARE(fixer.fix(text), expected);
    }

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
