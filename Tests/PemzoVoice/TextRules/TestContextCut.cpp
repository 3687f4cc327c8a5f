/*
 * Checks which tokens stay when the text before a point in time is cut away. The rows pair tokens
 * with times in seconds and show that the cut moves on to a token that starts a word, and that the
 * kept tokens are joined and trimmed.
 */
#include "PemzoVoice/TextRules/ContextCut.h"

#include <QTest>

#include <vector>

using namespace pemzo;

namespace {

// Decodes UTF-8, so the word-start mark U+2581 becomes one character rather than three bytes.
QString piece(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

class TestContextCut : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void after_data()
    {
        QTest::addColumn<QStringList>("tokens");
        QTest::addColumn<std::vector<float>>("times");
        QTest::addColumn<double>("keepFrom");
        QTest::addColumn<QString>("expected");
        const QStringList goingHome{piece("\u2581we"), piece("\u2581go"), "ing", piece("\u2581home")};
        // keepFrom 2.5 leaves 0.08 s of slack: the cut is at 2.42.
        QTest::newRow("keeps from the first word start after the cut")
            << goingHome << std::vector<float>{2.30f, 2.45f, 2.55f, 2.70f} << 2.5 << "going home";
        // At 2.40 "go" falls just before the cut at 2.42. "ing" at 2.55 is late enough but would
        // leave half a word, so the text starts at "home".
        QTest::newRow("passes over a piece that starts no word")
            << goingHome << std::vector<float>{2.30f, 2.40f, 2.55f, 2.70f} << 2.5 << "home";
        QTest::newRow("keepFrom 0 joins every token")
            << goingHome << std::vector<float>{2.30f, 2.40f, 2.55f, 2.70f} << 0.0 << "we going home";
        QTest::newRow("no token qualifies") << goingHome << std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f} << 2.5 << "";
        // The two times given are both before 2.42. "ing" has no time, so it is kept although it
        // starts no word.
        QTest::newRow("tokens past the last time are kept")
            << goingHome << std::vector<float>{0.1f, 0.2f} << 2.5 << "ing home";
        QTest::newRow("a space starts a word too")
            << QStringList{" old", " new", "er"} << std::vector<float>{1.0f, 3.0f, 3.1f} << 2.5 << "newer";
        QTest::newRow("an empty token starts no word")
            << QStringList{"", piece("\u2581ok")} << std::vector<float>{3.0f, 3.2f} << 2.5 << "ok";
        QTest::newRow("tabs trimmed, line feeds kept")
            << QStringList{"\t", piece("\u2581a\n"), " \t"} << std::vector<float>{0, 0, 0} << 0.0 << "a\n";
        QTest::newRow("no tokens") << QStringList{} << std::vector<float>{} << 1.0 << "";
    }

    void after()
    {
        QFETCH(QStringList, tokens);
        QFETCH(std::vector<float>, times);
        QFETCH(double, keepFrom);
        QFETCH(QString, expected);
        QCOMPARE(ContextCut::after(tokens, times, keepFrom), expected);
    }
};

QTEST_GUILESS_MAIN(TestContextCut)
#include "TestContextCut.moc"
