/*
 * Checks how long dashes in a text are turned into plainer punctuation, and how they are found in
 * a line beforehand. The rows of fix go in as whole texts, while those of dashes pass through
 * Graphemes::split first, so the positions there count visible characters and not UTF-16 units.
 * Each data method fills the table that the test of the same name then reads row by row, by column
 * name.
 */
#include "PemzoSyncCore/AI/EmDashes.h"
#include "PemzoSyncCore/Graphemes.h"

#include <QtTest>

using namespace pemzo;
using Dash = EmDashes::Dash;

namespace {

// "—" written as "--" keeps the rows readable.
QString dashed(const char* text) { return QString::fromUtf8(text).replace(QLatin1String("--"), QStringLiteral("\u2014")); }

} // namespace

class TestEmDashes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fix_data();
    void fix();
    void dashes_data();
    void dashes();
};

void TestEmDashes::fix_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("fixed");

    QTest::newRow("lone dash, other word") << dashed("I was late -- the train broke down.")
                                           << QStringLiteral("I was late: the train broke down.");
    // "We should go" earns a full stop before a new clause, while the short "Hi" of the next row
    // gets only a comma.
    QTest::newRow("new clause, long sentence") << dashed("We should go -- I think it's late.")
                                               << QStringLiteral("We should go. I think it's late.");
    QTest::newRow("new clause, short sentence") << dashed("Hi -- I'm here.") << QStringLiteral("Hi, I'm here.");
    QTest::newRow("curly apostrophe") << dashed("Hi -- I\u2019m here.") << QStringLiteral("Hi, I\u2019m here.");
    QTest::newRow("pair") << dashed("The guests -- all five of them -- came.")
                          << QStringLiteral("The guests, all five of them, came.");
    QTest::newRow("between numbers") << dashed("Pages 10 -- 12") << QStringLiteral("Pages 10-12");
    // U+0663 and U+0664 are Arabic-Indic digits, so the check for numbers on both sides cannot
    // stop at 0 to 9.
    QTest::newRow("between other digits") << dashed("\u0663 -- \u0664") << QStringLiteral("\u0663-\u0664");
    QTest::newRow("comma word") << dashed("It was great -- really great.") << QStringLiteral("It was great, really great.");
    QTest::newRow("ing word") << dashed("She left -- running.") << QStringLiteral("She left, running.");
    // "sing" ends in "ing" as "running" does, but is too short to count as such a word, so it gets
    // a colon.
    QTest::newRow("short ing word") << dashed("Say it -- sing.") << QStringLiteral("Say it: sing.");
    QTest::newRow("capital after a full stop") << dashed("We should go -- it's late.")
                                               << QStringLiteral("We should go. It's late.");
    QTest::newRow("ends the line after a word") << dashed("I was late --") << QStringLiteral("I was late.");
    QTest::newRow("ends the line after a stop") << dashed("Done! --  ") << QStringLiteral("Done!");
    QTest::newRow("opens the line") << dashed("-- first item") << QStringLiteral("- first item");
    // The blank and the dash go, but both line feeds stay, so the number of lines does not change.
    QTest::newRow("alone on its line") << dashed("Top\n --\nEnd") << QStringLiteral("Top\n\nEnd");
    QTest::newRow("after a stop") << dashed("Stop. -- Go") << QStringLiteral("Stop. Go");
    QTest::newRow("before punctuation") << dashed("Wait --, what") << QStringLiteral("Wait, what");
    // With no word or number before the dash, no punctuation fits, so a plain hyphen keeps both
    // blanks.
    QTest::newRow("after a symbol") << dashed("Cost: $ -- cheap") << QStringLiteral("Cost: $ - cheap");
    QTest::newRow("no word after") << dashed("Options -- ...") << QStringLiteral("Options...");
    QTest::newRow("two dashes in a row are one") << dashed("Wait ---- I know") << QStringLiteral("Wait, I know");
    QTest::newRow("horizontal bar") << QStringLiteral("Well \u2015 no.") << QStringLiteral("Well, no.");
    QTest::newRow("no blanks") << dashed("late--the train") << QStringLiteral("late: the train");
    QTest::newRow("separate sentences, no pair") << dashed("One -- two. Three -- four.")
                                                 << QStringLiteral("One: two. Three: four.");
    QTest::newRow("each line on its own") << dashed("Line one -- and more\n\nLine two -- I think so")
                                          << QStringLiteral("Line one, and more\n\nLine two, I think so");
    QTest::newRow("en dash with blanks") << QStringLiteral("Cats \u2013 the best.") << QStringLiteral("Cats: the best.");
    QTest::newRow("en dash between numbers with blanks") << QStringLiteral("10 \u2013 12") << QStringLiteral("10-12");
    // The en dash between 1 and 2 marks a range and stays. The long dash at the end becomes a full
    // stop, and the blank before it goes.
    QTest::newRow("en dash without blanks") << QStringLiteral("Pages 1\u20132 \u2014") << QStringLiteral("Pages 1\u20132.");
    QTest::newRow("en dash, blank on one side") << QStringLiteral("a \u2013b and a\u2013 b")
                                                << QStringLiteral("a \u2013b and a\u2013 b");
    QTest::newRow("en dash at the line start") << QStringLiteral("\u2013 item") << QStringLiteral("\u2013 item");
    QTest::newRow("hyphen") << QStringLiteral("well-known") << QStringLiteral("well-known");
    // The en dash's blanks start inside the long dash's: copied once, no crash.
    QTest::newRow("en dash right after a long dash") << dashed("x -- \u2013 y") << QStringLiteral("x, y");
    QTest::newRow("no dash keeps everything") << QStringLiteral(" a\u00A0b\r\n") << QStringLiteral(" a\u00A0b\r\n");
}

void TestEmDashes::fix()
{
    QFETCH(QString, text);
    QFETCH(QString, fixed);
    QCOMPARE(EmDashes::fix(text), fixed);
}

void TestEmDashes::dashes_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QList<Dash>>("found");

    // The numbers are the index of the dash, the start of the blanks before it and the index just
    // past the blanks after it. Here b is 1, the blanks are 2 and 4, the dash is 3 and c is 5.
    QTest::newRow("blanks both sides") << dashed("ab -- cd") << QList<Dash>{{3, 2, 5}};
    QTest::newRow("no-break space and tab") << dashed("a\u00A0--\tb") << QList<Dash>{{2, 1, 4}};
    // The long dashes at 2, 3 and 4 are one find, reported at the first of them. Its end, 6, lies
    // past the blank at 5.
    QTest::newRow("a run of long dashes") << dashed("a --\u2015-- b") << QList<Dash>{{2, 1, 6}};
    QTest::newRow("two") << dashed("a -- b -- c") << QList<Dash>{{2, 1, 4}, {6, 5, 8}};
    // The blank at 3 belongs to both finds: the first ends at 4, the second starts at 3. Code that
    // copies the text between finds must allow for a start before the previous end.
    QTest::newRow("en dash stops the run") << dashed("a -- \u2013 b") << QList<Dash>{{2, 1, 4}, {4, 3, 6}};
    // The thumb with its skin tone is two code points and four UTF-16 units, yet takes one index,
    // which puts the dash at 2.
    QTest::newRow("emoji count as one") << dashed("\U0001F44D\U0001F3FD -- ok") << QList<Dash>{{2, 1, 4}};
}

void TestEmDashes::dashes()
{
    QFETCH(QString, line);
    QFETCH(QList<Dash>, found);
    QCOMPARE(EmDashes::dashes(Graphemes::split(line)), found);
}

QTEST_GUILESS_MAIN(TestEmDashes)
#include "TestEmDashes.moc"
