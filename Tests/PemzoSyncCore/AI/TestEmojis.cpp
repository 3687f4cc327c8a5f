/*
 * Checks which characters count as emoji, and how emoji are taken out of a text without leaving
 * stray blanks or empty lines behind. isEmoji judges one visible character, which may be several
 * code points joined together. strip takes a whole text and a second one, the source, whose emoji
 * are allowed to stay.
 */
#include "PemzoSyncCore/AI/Emojis.h"
#include "PemzoSyncCore/Graphemes.h"

#include <QtTest>

using namespace pemzo;

class TestEmojis : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void isEmoji_data();
    void isEmoji();
    void strip_data();
    void strip();
};

void TestEmojis::isEmoji_data()
{
    QTest::addColumn<QString>("character");
    QTest::addColumn<bool>("emoji");

    // The enclosing mark U+20E3 makes the keycap. A digit with only the selector U+FE0F stays a
    // digit, or ordinary numbers would be stripped from a text.
    QTest::newRow("keycap one") << QStringLiteral("1\uFE0F\u20E3") << true;
    QTest::newRow("keycap hash without selector") << QStringLiteral("#\u20E3") << true;
    QTest::newRow("plain digit") << QStringLiteral("1") << false;
    QTest::newRow("digit with selector only") << QStringLiteral("1\uFE0F") << false;
    QTest::newRow("plain asterisk") << QStringLiteral("*") << false;
    QTest::newRow("flag") << QStringLiteral("\U0001F1F5\U0001F1F0") << true;
    QTest::newRow("lone regional indicator") << QStringLiteral("\U0001F1E6") << true;
    QTest::newRow("tag flag") << QStringLiteral("\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F")
                              << true;
    QTest::newRow("smiling face") << QStringLiteral("\U0001F60A") << true;
    QTest::newRow("skin tone") << QStringLiteral("\U0001F44D\U0001F3FD") << true;
    QTest::newRow("family joined") << QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467") << true;
    QTest::newRow("sun") << QStringLiteral("\u2600") << true;
    QTest::newRow("watch") << QStringLiteral("\u231A") << true;
    QTest::newRow("star emoji") << QStringLiteral("\u2B50") << true;
    QTest::newRow("arrow with VS16") << QStringLiteral("\u2194\uFE0F") << true;
    QTest::newRow("arrow alone") << QStringLiteral("\u2194") << false;
    QTest::newRow("copyright with VS16") << QStringLiteral("\u00A9\uFE0F") << true;
    QTest::newRow("copyright alone") << QStringLiteral("\u00A9") << false;
    QTest::newRow("black star kept as text") << QStringLiteral("\u2605") << false;
    QTest::newRow("white star kept as text") << QStringLiteral("\u2606") << false;
    QTest::newRow("check mark kept as text") << QStringLiteral("\u2713") << false;
    QTest::newRow("ballot x kept as text") << QStringLiteral("\u2717") << false;
    // The heavy mark U+2714 counts as an emoji, while the light U+2713 two rows up is text. The
    // two are easily confused when a range is changed.
    QTest::newRow("heavy check mark") << QStringLiteral("\u2714") << true;
    QTest::newRow("letter") << QStringLiteral("e\u0301") << false;
    QTest::newRow("bullet") << QStringLiteral("\u2022") << false;
}

void TestEmojis::isEmoji()
{
    QFETCH(QString, character);
    QFETCH(bool, emoji);
    // Each row is one character as the text segmentation sees it.
    QCOMPARE(Graphemes::split(character).size(), 1);
    QCOMPARE(Emojis::isEmoji(character), emoji);
}

void TestEmojis::strip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("keep");
    QTest::addColumn<QString>("stripped");

    QTest::newRow("end of a sentence") << QStringLiteral("That works. \U0001F60A") << QString()
                                       << QStringLiteral("That works.");
    // The blank before the emoji goes with it, otherwise the result would be "That works !".
    QTest::newRow("before punctuation") << QStringLiteral("That works \U0001F60A!") << QString()
                                        << QStringLiteral("That works!");
    // Two emoji in a row leave a blank on each side, and just one of those may stay between the
    // words.
    QTest::newRow("between words") << QStringLiteral("Love \U0001F60D\U0001F60D it") << QString()
                                   << QStringLiteral("Love it");
    QTest::newRow("touching a word") << QStringLiteral("Love\U0001F60D it") << QString() << QStringLiteral("Love it");
    // A line left with nothing but blanks disappears together with its line feed. An empty line
    // between "Hi" and "Bye" would be wrong.
    QTest::newRow("line of only emoji") << QStringLiteral("Hi\n \U0001F389 \U0001F389\t\nBye") << QString()
                                        << QStringLiteral("Hi\nBye");
    QTest::newRow("start of a line") << QStringLiteral("Hi\n\U0001F44B  Hello") << QString()
                                     << QStringLiteral("Hi\nHello");
    QTest::newRow("last line of only emoji") << QStringLiteral("Bye\n\U0001F389") << QString() << QStringLiteral("Bye");
    // The check mark also occurs in the source text, so it stays. The other emoji does not, and
    // goes with the blank before it.
    QTest::newRow("one from the source stays") << QStringLiteral("Done \u2705 and \U0001F389")
                                               << QStringLiteral("done \u2705") << QStringLiteral("Done \u2705 and");
    QTest::newRow("keycap goes, digit stays") << QStringLiteral("Press 1\uFE0F\u20E3 or 2") << QString()
                                              << QStringLiteral("Press or 2");
    QTest::newRow("flag") << QStringLiteral("Go \U0001F1F5\U0001F1F0!") << QString() << QStringLiteral("Go!");
    // The source holds a lone regional indicator that is also the first half of the flag. Whole
    // characters are compared, so the flag goes and the lone indicator stays; a plain substring
    // search would have kept both.
    QTest::newRow("a flag is not its letters") << QStringLiteral("\U0001F1F5\U0001F1F0 and \U0001F1F5")
                                               << QStringLiteral("\U0001F1F5") << QStringLiteral("and \U0001F1F5");
    QTest::newRow("stars and checks are text") << QStringLiteral("\u2605 Top \u2713 done \U0001F680") << QString()
                                               << QStringLiteral("\u2605 Top \u2713 done");
    // The NUL is no emoji, yet it is dropped when the text is stripped, which joins a and b.
    QTest::newRow("a NUL of the text goes too") << QStringLiteral("a") + QChar(0) + QStringLiteral("b \U0001F60A")
                                                << QString() << QStringLiteral("ab");
    // Nothing to strip: the text comes back exactly, untrimmed.
    QTest::newRow("all in the source") << QStringLiteral("  Hi \U0001F60A\t\n") << QStringLiteral("\U0001F60A")
                                       << QStringLiteral("  Hi \U0001F60A\t\n");
    // Blanks at both ends survive when there is no emoji to remove. Tidying is tied to a removal
    // and is not a general trim.
    QTest::newRow("none at all") << QStringLiteral(" Plain 1 \n") << QString() << QStringLiteral(" Plain 1 \n");
}

void TestEmojis::strip()
{
    QFETCH(QString, text);
    QFETCH(QString, keep);
    QFETCH(QString, stripped);
    QCOMPARE(Emojis::strip(text, keep), stripped);
}

QTEST_GUILESS_MAIN(TestEmojis)
#include "TestEmojis.moc"
