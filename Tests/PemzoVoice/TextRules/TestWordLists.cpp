/*
 * Checks how a word list file turns into a set of words and how a word is then judged against such
 * a set. The form of isLowercase that takes a set is tested on sets built or loaded by the test
 * itself, while the form without one reads a process-wide list that loads once. One process can
 * therefore try the shared list with a single path. The case of a missing shared list runs in a
 * second copy of this executable, which gets its path through an environment variable.
 */
#include "PemzoVoice/TextRules/WordLists.h"

#include "PemzoSyncCore/ProblemLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <thread>
#include <vector>

using namespace pemzo;

class TestWordLists : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString writeList(const QString& name, const QByteArray& text)
    {
        // The directory belongs to the test object, so the file lasts for the whole run and each
        // list needs a name of its own.
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            qFatal("can't write the fixture list");
        // The QFile closes as it goes out of scope, which flushes the text before a caller reads
        // the path.
        return path;
    }

private Q_SLOTS:
    void loadKeepsLowercaseLines()
    {
        // Paris, Zebra and Émile go for their capitals, the last one outside ASCII, and the blank
        // line and 42 go too.
        const QString path = writeList("words", "Paris\napple\n\ndon't\n\xc3\xa9t\xc3\xa9\nZebra\n\xc3\x89mile\n42\n");
        const QSet<QString> set = WordLists::load(path).toSet();
        QCOMPARE(set, (QSet<QString>{"apple", "don't", QString::fromUtf8("été")}));
    }

    void isLowercase_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("expected");
        QTest::newRow("name") << "Paris" << false;
        // Lowering the name doesn't help: the list decides, not the case of the word asked about.
        QTest::newRow("name lowered") << "paris" << false;
        QTest::newRow("name upper") << "PARIS" << false;
        QTest::newRow("known word") << "apple" << true;
        QTest::newRow("known word capitalised") << "Apple" << true;
        QTest::newRow("known word shouted") << "APPLE" << true;
        QTest::newRow("comma stripped") << "apple," << true;
        QTest::newRow("unknown word") << "zzyzx" << false;
        QTest::newRow("apostrophe in the list") << "don't" << true;
        // The set has "cant" but not "can't", so a word is also looked up without its apostrophe.
        QTest::newRow("apostrophe only without") << "can't" << true;
        // This row and the two below have no letters, and they answer true without an entry in the
        // set.
        QTest::newRow("number") << "42" << true;
        QTest::newRow("empty") << "" << true;
        QTest::newRow("symbols only") << "%$!" << true;
    }

    void isLowercase()
    {
        QFETCH(QString, word);
        QFETCH(bool, expected);
        const QSet<QString> set{"apple", "don't", "cant"};
        QCOMPARE(WordLists::isLowercase(word, set), expected);
    }

    void unreadableListAnswersFalseForWords()
    {
        const WordLists::WordSet set = WordLists::load(m_dir.filePath("missing"));
        QVERIFY(set.isEmpty());
        QCOMPARE(WordLists::isLowercase("apple", set), false);
        QCOMPARE(WordLists::isLowercase("7", set), true);
    }

    // The process-wide list: read once however many threads ask first.
    void firstUseFromManyThreadsLoadsOnce()
    {
        WordLists::setPathForTesting(writeList("shared", "apple\nParis\n"));
        // The count is compared as a difference, so loads made before this point don't matter.
        const int before = WordLists::loadCountForTesting();
        std::vector<std::thread> threads;
        std::atomic<int> lowercaseAnswers{0};
        for (int i = 0; i < 8; ++i) {
            // The threads only count their answers, since a failed QCOMPARE in here would return
            // from the lambda and not from the test.
            threads.emplace_back([&] {
                if (WordLists::isLowercase("Apple") && !WordLists::isLowercase("paris"))
                    ++lowercaseAnswers;
            });
        }
        // Joining comes first, as the threads hold references to this function's locals.
        for (auto& thread : threads)
            thread.join();
        QCOMPARE(lowercaseAnswers.load(), 8);
        QCOMPARE(WordLists::loadCountForTesting() - before, 1);
        // One word and not two, because Paris is dropped on loading.
        QCOMPARE(WordLists::lowercase().size(), 1);
        QVERIFY(ProblemLog::shared().recent().isEmpty());
    }

    // A machine without a word list: said once in the problem log, and the
    // test goes on answering. Run in a child, since the list loads once.
    void missingListIsLoggedOnce()
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PEMZO_WORDLISTS_CHILD", m_dir.filePath("absent"));
        child.setProcessEnvironment(env);
        // Naming the function on the command line makes the child run that one test, so nothing
        // has loaded its shared list before.
        child.start(QCoreApplication::applicationFilePath(), {"missingListChild"});
        QVERIFY(child.waitForFinished(30000));
        QVERIFY2(child.exitCode() == 0, child.readAllStandardOutput().constData());
    }

    // An ordinary run calls this slot too, and skips it because the variable isn't set.
    void missingListChild()
    {
        const QString path = qEnvironmentVariable("PEMZO_WORDLISTS_CHILD");
        if (path.isEmpty())
            QSKIP("runs only as the child of missingListIsLoggedOnce");
        WordLists::setPathForTesting(path);
        QCOMPARE(WordLists::isLowercase("apple"), false);
        QCOMPARE(WordLists::isLowercase("Paris"), false);
        QCOMPARE(WordLists::isLowercase("2024"), true);
        const auto problems = ProblemLog::shared().recent();
        // Three questions were asked above, yet the failed load is reported once.
        QCOMPARE(problems.size(), 1);
        QCOMPARE(problems.first().area, QStringLiteral("dictation"));
    }
};

QTEST_GUILESS_MAIN(TestWordLists)
#include "TestWordLists.moc"
