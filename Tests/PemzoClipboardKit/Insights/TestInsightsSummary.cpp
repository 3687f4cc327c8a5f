/*
 * Checks how lists of dictations and clips become the figures of the insights window. Each row of
 * make() builds its expected summary from the period's empty days, fills in the days and totals by
 * hand, and compares it with the result, first as text and then as a whole. Time stands still at
 * noon on 2 April 2025 in Berlin, so a period of seven days crosses the change to summer time. The
 * rows cover period edges, failed dictations, missing names and clips from another device; the
 * tests after them cover day lengths, division by zero and the order of the top lists.
 */
#include "PemzoClipboardKit/Insights/InsightsSummary.h"

#include "PemzoSyncCore/Clips/HistoryItem.h"

#include <QTest>

using namespace pemzo;

namespace {

using Summary = InsightsSummary;
using Count = InsightsSummary::Count;

const QTimeZone berlin("Europe/Berlin");
// The device whose clips count as copied here; a clip from another name, such as "Phone", counts
// as come from there.
const QString me = QStringLiteral("Laptop");
// Wednesday after the spring change: Sunday 30 March 2025 had 23 hours.
const QDate today(2025, 4, 2);
const QDateTime now(today, QTime(12, 0), berlin);

// Berlin wall time in 2025, so the rows can name midnights and the shift to summer time is worked
// out by the zone.
qint64 at(int month, int day, int hour, int minute, int second = 0, int millis = 0)
{
    return QDateTime(QDate(2025, month, day), QTime(hour, minute, second, millis), berlin).toMSecsSinceEpoch();
}

// With the defaults a stat adds 10 words and 1 minute. At 40 words a minute typing them takes a
// quarter of that, so such rows save nothing and leave savedMinutes at 0.
DictationStat spoken(qint64 when, int words = 10, double seconds = 60)
{
    return DictationStat{.id = QString::number(when), .at = when, .words = words, .seconds = seconds};
}

HistoryItem clip(qint64 created, const QString& device, HistoryItem::Kind kind,
                 const std::optional<QString>& app = std::nullopt)
{
    HistoryItem::Fields fields;
    fields.id = QString::number(created);
    fields.kind = std::move(kind);
    fields.device = device;
    fields.created = created;
    fields.app = app;
    return HistoryItem(std::move(fields));
}

const HistoryItem::Kind text = HistoryItem::Kind::makeText(QStringLiteral("hello"));

// The period's days with nothing in them.
Summary period(int days)
{
    // The last entry is today: for 7 days j runs from 0 to 6 and the offset from -6 to 0, which is
    // 27 March to 2 April. Each start is asked of the calendar, not stepped by 24 hours. For 0
    // days the list stays empty.
    Summary summary;
    for (int j = 0; j < days; ++j)
        summary.days.append({today.addDays(1 - days + j).startOfDay(berlin)});
    return summary;
}

QString rows(const QList<Count>& counts)
{
    QStringList list;
    for (const Count& count : counts)
        list.append(count.name + u' ' + QString::number(count.count));
    return list.join(QStringLiteral(", "));
}

// One line a figure, so a failure shows what differs.
QString describe(const Summary& s)
{
    QStringList lines;
    for (const Summary::Day& day : s.days)
        lines.append(QStringLiteral("%1 dictations %2 words %3 mac %4 phone %5")
                         .arg(day.day.toOffsetFromUtc(day.day.offsetFromUtc()).toString(Qt::ISODate))
                         .arg(day.dictations)
                         .arg(day.words)
                         .arg(day.fromMac)
                         .arg(day.fromPhone));
    lines.append(QStringLiteral("dictations %1 failed %2 words %3 minutes %4 saved %5 polished %6")
                     .arg(s.dictations)
                     .arg(s.failed)
                     .arg(s.words)
                     .arg(s.minutes)
                     .arg(s.savedMinutes)
                     .arg(s.polished));
    lines.append(QStringLiteral("wpm %1 failure rate %2").arg(s.wpm()).arg(s.failureRate()));
    lines.append(QStringLiteral("copies here %1 from phone %2 to phone %3")
                     .arg(s.copiesOnMac)
                     .arg(s.fromPhone)
                     .arg(s.toPhone));
    lines.append("modes: " + rows(s.modes));
    lines.append("engines: " + rows(s.engines));
    lines.append("apps: " + rows(s.apps));
    lines.append("models: " + rows(s.models));
    lines.append("copied from: " + rows(s.copyApps));
    return lines.join(u'\n');
}

} // namespace

class TestInsightsSummary : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A system without time zone data gives an invalid zone. Failing here stops the run before the
    // other tests fail for reasons that are hard to read.
    void initTestCase() { QVERIFY(berlin.isValid()); }

    void make_data()
    {
        QTest::addColumn<QList<DictationStat>>("stats");
        QTest::addColumn<QList<HistoryItem>>("clips");
        QTest::addColumn<int>("days");
        QTest::addColumn<int>("typingWPM");
        QTest::addColumn<Summary>("expected");

        {
            // Days 0..6 are 27 March to 2 April; the 30th is 23 hours long.
            Summary s = period(7);
            // Of the four stats the first, a millisecond before 27 March, is out. The others fall
            // on day 0, on the last millisecond of day 3 and on the first moment of day 4.
            s.days[0].dictations = 1;
            s.days[0].words = 10;
            s.days[3].dictations = 1;
            s.days[3].words = 10;
            s.days[4].dictations = 1;
            s.days[4].words = 10;
            s.dictations = 3;
            s.words = 30;
            s.minutes = 3;
            // 30 words at 40 a minute take 0.75 minutes to type, but 3 were spoken. The difference
            // is below zero and counts as 0.
            s.savedMinutes = 0;
            s.modes = {{"Plain", 3}};
            s.engines = {{"Not polished", 3}};
            QTest::newRow("7 days across the spring change")
                << QList<DictationStat>{spoken(at(3, 26, 23, 59, 59, 999)), spoken(at(3, 27, 0, 0)),
                                        spoken(at(3, 30, 23, 59, 59, 999)), spoken(at(3, 31, 0, 0))}
                << QList<HistoryItem>{} << 7 << 40 << s;
        }
        {
            // No days at all, yet the totals count what is dated from midnight on 3 April. The
            // stat and the clip from late on 2 April are left out.
            Summary s;
            s.dictations = 1;
            s.words = 10;
            s.minutes = 1;
            s.modes = {{"Plain", 1}};
            s.engines = {{"Not polished", 1}};
            s.fromPhone = 1;
            QTest::newRow("0 days: from tomorrow on")
                << QList<DictationStat>{spoken(at(4, 2, 23, 59)), spoken(at(4, 3, 0, 0))}
                << QList<HistoryItem>{clip(at(4, 2, 23, 0), me, text), clip(at(4, 3, 0, 0), "Phone", text)} << 0
                << 40 << s;
        }
        {
            DictationStat failed = spoken(at(4, 1, 9, 0), 12, 30);
            failed.failed = true;
            failed.mode = "Email";
            failed.engine = "Groq";
            failed.app = "org.gnome.TextEditor";
            failed.appName = "Text Editor";
            failed.model = "Your voice v2";
            // The failed stat counts in the day's and the total dictations and in failed. Its 12
            // words, 30 seconds, mode, engine, app and model appear nowhere.
            Summary s = period(7);
            s.days[5].dictations = 1;
            s.dictations = 1;
            s.failed = 1;
            QTest::newRow("a failed stat is only counted") << QList<DictationStat>{failed} << QList<HistoryItem>{}
                                                           << 7 << 40 << s;
        }
        {
            DictationStat named = spoken(at(4, 2, 8, 0));
            named.engine = "Groq";
            named.app = "org.gnome.TextEditor";
            named.appName = "Text Editor";
            named.model = "Your voice v2";
            DictationStat bundleOnly = spoken(at(4, 2, 9, 0));
            bundleOnly.mode = "Plain";
            bundleOnly.app = "org.gnome.Terminal";
            Summary s = period(1);
            s.days[0].dictations = 3;
            s.days[0].words = 30;
            s.dictations = 3;
            s.words = 30;
            s.minutes = 3;
            s.polished = 1;
            // Two stats without a mode join the one that says "Plain", as a missing engine counts
            // under "Not polished". A missing app or model gets no row.
            s.modes = {{"Plain", 3}};
            s.engines = {{"Not polished", 2}, {"Groq", 1}};
            // Equal counts, so the name decides: the capital T sorts before the small o.
            s.apps = {{"Text Editor", 1}, {"org.gnome.Terminal", 1}};
            s.models = {{"Your voice v2", 1}};
            QTest::newRow("Plain, Not polished, a bundle id without a name")
                << QList<DictationStat>{named, bundleOnly, spoken(at(4, 2, 10, 0))} << QList<HistoryItem>{} << 1
                << 40 << s;
        }
        // 400 words: at 40 a minute, 4 minutes spoken save 6 and 12 save none;
        // a speed of 0 or 1 divides by 1.
        const struct {
            int wpm;
            double seconds;
            double saved;
        } speeds[] = {{0, 240, 396}, {1, 240, 396}, {40, 240, 6}, {40, 720, 0}};
        // At 0 or 1 words a minute, 400 words take 400 minutes to type; less the 4 spoken that is
        // 396. At 40 the typing takes 10, and less 12 spoken it would be -2, so 0.
        for (const auto& speed : speeds) {
            Summary s = period(1);
            s.days[0].dictations = 1;
            s.days[0].words = 400;
            s.dictations = 1;
            s.words = 400;
            s.minutes = speed.seconds / 60;
            s.savedMinutes = speed.saved;
            s.modes = {{"Plain", 1}};
            s.engines = {{"Not polished", 1}};
            QTest::addRow("400 words in %g minutes at %d a minute", speed.seconds / 60, speed.wpm)
                << QList<DictationStat>{spoken(at(4, 2, 8, 0), 400, speed.seconds)} << QList<HistoryItem>{} << 1
                << speed.wpm << s;
        }
        {
            QList<DictationStat> stats;
            const QList<std::pair<QString, int>> modes = {{"Notes", 5}, {"Email", 5}, {"Code", 4}, {"Zed", 3},
                                                          {"Chat", 3}, {"Beta", 2}, {"Omega", 1}, {"Alpha", 1}};
            int minute = 0;
            for (const auto& [mode, count] : modes) {
                // A minute apart, so that the ids, which come from the times, differ. 24 stats of
                // 15 seconds make the 6 minutes below.
                for (int i = 0; i < count; ++i) {
                    DictationStat stat = spoken(at(4, 2, 1, minute++), 1, 15);
                    stat.mode = mode;
                    stats.append(stat);
                }
            }
            Summary s = period(1);
            s.days[0].dictations = 24;
            s.days[0].words = 24;
            s.dictations = 24;
            s.words = 24;
            s.minutes = 6;
            // "Alpha" and "Omega" fall off the end, but their dictations stay in the totals of 24.
            // Pairs with equal counts were put in with the later name first, so the order can't
            // come from the input.
            s.modes = {{"Email", 5}, {"Notes", 5}, {"Code", 4}, {"Chat", 3}, {"Zed", 3}, {"Beta", 2}};
            s.engines = {{"Not polished", 24}};
            QTest::newRow("eight modes down to six, ties by name") << stats << QList<HistoryItem>{} << 1 << 40 << s;
        }
        {
            Summary s = period(7);
            // Today has the files, the image and the text from here, and one clip from the phone.
            // The clip of 26 March is a day too old.
            s.days[6].fromMac = 3;
            s.days[6].fromPhone = 1;
            s.days[5].fromMac = 1;
            s.copiesOnMac = 4;
            s.fromPhone = 1;
            // One less than the copies made here: the clip of files doesn't count towards the
            // phone, the image and the two texts do.
            s.toPhone = 3;
            // The clip without an app and the phone's clip give no row. "Files" is the name the
            // lookup gives for the file manager's id.
            s.copyApps = {{"Files", 2}, {"org.gnome.TextEditor", 1}};
            QTest::newRow("clips: files, from elsewhere, without an app")
                << QList<DictationStat>{}
                << QList<HistoryItem>{
                       clip(at(4, 2, 8, 0), me, HistoryItem::Kind::makeFiles({"/home/a/x.pdf"}), "org.gnome.Nautilus"),
                       clip(at(4, 2, 8, 1), me, HistoryItem::Kind::makeImage("i.bin", 10, 10), "org.gnome.Nautilus"),
                       clip(at(4, 2, 8, 2), me, text),
                       clip(at(4, 1, 8, 0), me, text, "org.gnome.TextEditor"),
                       clip(at(4, 2, 8, 3), "Phone", text, "com.apple.mobilenotes"),
                       clip(at(3, 26, 8, 0), me, text, "org.gnome.TextEditor")}
                << 7 << 40 << s;
        }
        {
            // The days stay empty since the last one is 2 April, but the totals have no upper end:
            // midnight on 3 April and even 5 April are counted.
            Summary s = period(7);
            s.dictations = 1;
            s.words = 10;
            s.minutes = 1;
            s.modes = {{"Plain", 1}};
            s.engines = {{"Not polished", 1}};
            s.copiesOnMac = 1;
            s.toPhone = 1;
            s.fromPhone = 1;
            QTest::newRow("dated after today: totals only")
                << QList<DictationStat>{spoken(at(4, 3, 0, 0))}
                << QList<HistoryItem>{clip(at(4, 5, 9, 0), me, text), clip(at(4, 3, 0, 0), "Phone", text)} << 7 << 40
                << s;
        }
        {
            Summary s = period(1);
            s.days[0].dictations = 2;
            s.days[0].words = 10;
            s.dictations = 2;
            s.failed = 1;
            s.words = 10;
            // 10 words take 0.25 minutes to type, and no time was spoken to take off. The failed
            // stat's 60 seconds are not added.
            s.savedMinutes = 0.25;
            s.modes = {{"Plain", 1}};
            s.engines = {{"Not polished", 1}};
            DictationStat failed = spoken(at(4, 2, 9, 0));
            failed.failed = true;
            QTest::newRow("no minutes: no words a minute, half failed")
                << QList<DictationStat>{spoken(at(4, 2, 8, 0), 10, 0), failed} << QList<HistoryItem>{} << 1 << 40 << s;
        }
        QTest::newRow("30 empty days") << QList<DictationStat>{} << QList<HistoryItem>{} << 30 << 40 << period(30);
    }

    void make()
    {
        QFETCH(QList<DictationStat>, stats);
        QFETCH(QList<HistoryItem>, clips);
        QFETCH(int, days);
        QFETCH(int, typingWPM);
        QFETCH(Summary, expected);
        // Knows one id and gives the others back as they are, which is why "org.gnome.Terminal"
        // stands under its id in the expected rows.
        const auto appName = [](const QString& id) {
            return id == u"org.gnome.Nautilus" ? QStringLiteral("Files") : id;
        };
        const Summary summary = Summary::make(stats, clips, me, days, typingWPM, now, berlin, appName);
        // The text comes first because its difference can be read in the output; the comparison
        // after it covers whatever the text leaves out or rounds.
        QCOMPARE(describe(summary), describe(expected));
        QCOMPARE(summary, expected);
    }

    void theSpringDayIs23Hours()
    {
        const Summary summary = Summary::make({}, {}, me, 7, 40, now, berlin, {});
        // Index 3 is 30 March, and secsTo() counts the time that really passed between the two
        // midnights. Starts stepped by 24 hours would give 24 here and put the later days at one
        // o'clock.
        QCOMPARE(summary.days[3].day.secsTo(summary.days[4].day), 23 * 3600);
        QCOMPARE(summary.days[4].day.secsTo(summary.days[5].day), 24 * 3600);
    }

    void zeroDenominators()
    {
        // A default summary has no minutes and no dictations, so both rates would divide by zero.
        // They must answer 0, as a NaN would compare unequal.
        const Summary empty;
        QCOMPARE(empty.wpm(), 0.0);
        QCOMPARE(empty.failureRate(), 0.0);
    }

    void top_data()
    {
        QTest::addColumn<QList<Count>>("rows");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("most first") << QList<Count>{{"a", 1}, {"b", 3}, {"c", 2}} << QStringList{"b", "c", "a"};
        // The counts are equal, so the names decide, by their code points and not by a language's
        // rules: "B" is U+0042 and "a" is U+0061.
        QTest::newRow("capitals before small letters")
            << QList<Count>{{"b", 1}, {"B", 1}, {"a", 1}} << QStringList{"B", "a", "b"};
        // NFC makes e + U+0301 the one letter U+00E9, which comes after f.
        QTest::newRow("after NFC") << QList<Count>{{"e\u0301", 1}, {"f", 1}} << QStringList{"f", "e\u0301"};
        // U+FF21 is one UTF-16 unit above the surrogates of U+1F600, but a smaller code point.
        QTest::newRow("code points, not UTF-16 units")
            << QList<Count>{{"\U0001F600", 1}, {"\uFF21", 1}} << QStringList{"\uFF21", "\U0001F600"};
        // "g" comes in last but has the highest count. Cutting before sorting would lose it; cut
        // afterwards, "f" is the one to go, the last of the names with 1.
        QTest::newRow("at most six") << QList<Count>{{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1}, {"f", 1},
                                                     {"g", 9}}
                                     << QStringList{"g", "a", "b", "c", "d", "e"};
        QTest::newRow("none") << QList<Count>{} << QStringList{};
    }

    void top()
    {
        QFETCH(QList<Count>, rows);
        QStringList names;
        // Keeps just the names, in their order, since that order and the cut are what the rows
        // state.
        for (const Count& row : Summary::top(rows))
            names.append(row.name);
        QTEST(names, "names");
    }
};

QTEST_GUILESS_MAIN(TestInsightsSummary)
#include "TestInsightsSummary.moc"
