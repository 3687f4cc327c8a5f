/*
 * Checks the texts that describe a moment relative to now, in several lengths, and the day
 * sections a list is grouped by. The rows sit on both sides of each threshold and around the two
 * clock changes in Berlin, where a calendar day lasts 23 or 25 hours. Now, zone and locale are
 * passed in, so the results don't depend on the machine's clock or settings. Moments are given as
 * milliseconds since the epoch, while now is a QDateTime.
 */
#include "PemzoSyncCore/RelativeTime.h"

#include <QTest>

using namespace pemzo;

namespace {

// Europe/Berlin springs forward on 2026-03-29 (02:00 CET becomes 03:00 CEST)
// and falls back on 2026-10-25 (03:00 CEST becomes 02:00 CET).
const QTimeZone berlin("Europe/Berlin");

// Takes wall-clock time in Berlin, so the distance between two results includes any clock change
// between them.
QDateTime at(int year, int month, int day, int hour, int minute, int second = 0, int millis = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, millis), berlin);
}

qint64 ms(const QDateTime& date)
{
    return date.toMSecsSinceEpoch();
}

// Counts elapsed seconds, not wall-clock time. A negative count gives a moment after now: -7200 is
// two hours ahead.
qint64 secondsBefore(const QDateTime& now, qint64 seconds)
{
    return ms(now) - seconds * 1000;
}

RelativeCalendar calendar(const char* locale = "en_US")
{
    return RelativeCalendar {berlin, QLocale(QString::fromLatin1(locale))};
}

// 2026-06-10 is a Wednesday.
const QDateTime noon = at(2026, 6, 10, 12, 0);

} // namespace

class TestRelativeTime : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void shortAge_data();
    void shortAge();
    void ago_data();
    void ago();
    void longForm_data();
    void longForm();
    void section_data();
    void section();
    void sections_data();
    void sections();
    void sectionsTitle_data();
    void sectionsTitle();
    void localeFormats_data();
    void localeFormats();
    void clockWithSeconds_data();
    void clockWithSeconds();
};

void TestRelativeTime::initTestCase()
{
    // Skipping here skips the whole class, since nearly every expected text depends on this zone's
    // rules.
    if (!berlin.isValid())
        QSKIP("the time zone database has no Europe/Berlin");
}

// Elapsed time decides the short ages, then the calendar date, then elapsed time again for the
// six-day limit. The rows fix which of them wins where they disagree.
void TestRelativeTime::shortAge_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<qint64>("time");
    QTest::addColumn<QString>("expected");

    QTest::newRow("59 seconds") << noon << secondsBefore(noon, 59) << QStringLiteral("now");
    QTest::newRow("60 seconds") << noon << secondsBefore(noon, 60) << QStringLiteral("1m");
    // Units are rounded down: 3599 s is 59.98 minutes and gives "59m".
    QTest::newRow("3599 seconds") << noon << secondsBefore(noon, 3599) << QStringLiteral("59m");
    QTest::newRow("3600 seconds") << noon << secondsBefore(noon, 3600) << QStringLiteral("1h");
    // A moment ahead of now, such as one from a device with a fast clock, gives no negative age.
    QTest::newRow("in the future") << noon << secondsBefore(noon, -7200) << QStringLiteral("now");
    // A short distance stays in hours even though the date has changed.
    QTest::newRow("4 hours over midnight")
        << at(2026, 6, 10, 3, 0) << ms(at(2026, 6, 9, 23, 0)) << QStringLiteral("4h");
    // Further back, the date takes over: 13 hours that cross midnight read "Yesterday".
    QTest::newRow("13 hours, yesterday")
        << at(2026, 6, 10, 9, 0) << ms(at(2026, 6, 9, 20, 0)) << QStringLiteral("Yesterday");
    // Hours go on past that distance as long as the date is the same; 16.5 is rounded down.
    QTest::newRow("16.5 hours, same day")
        << at(2026, 6, 10, 23, 30) << ms(at(2026, 6, 10, 7, 0)) << QStringLiteral("16h");
    // Only 40 hours back, but two dates, so it is the weekday and not "Yesterday".
    QTest::newRow("two days ago") << noon << ms(at(2026, 6, 8, 20, 0)) << QStringLiteral("Mon");
    // 518400 s is six days. One second less is Thursday, June 4, at 12:00:01 and still gets its
    // weekday; the full six days get the date.
    QTest::newRow("just under six days") << noon << secondsBefore(noon, 518399) << QStringLiteral("Thu");
    QTest::newRow("six days") << noon << secondsBefore(noon, 518400) << QStringLiteral("Jun 4");
    // The year is added because it differs from the year of now, though only 14 days have passed.
    QTest::newRow("earlier year")
        << at(2026, 1, 3, 12, 0) << ms(at(2025, 12, 20, 12, 0)) << QStringLiteral("Dec 20, 2025");
    // The morning of a day 23 hours long: 10.5 hours since 00:30, same day.
    QTest::newRow("spring-forward day, same day")
        << at(2026, 3, 29, 12, 0) << ms(at(2026, 3, 29, 0, 30)) << QStringLiteral("10h");
    // 30.5 hours apart, since the 29th lost an hour. The date decides, so the length of the day
    // doesn't matter.
    QTest::newRow("yesterday across spring-forward")
        << at(2026, 3, 30, 9, 0) << ms(at(2026, 3, 29, 1, 30)) << QStringLiteral("Yesterday");
    // Exactly 86400 s before now lies two dates back, because the 29th was short.
    QTest::newRow("24 hours across spring-forward is not yesterday")
        << at(2026, 3, 30, 0, 30) << ms(at(2026, 3, 28, 23, 30)) << QStringLiteral("Sat");
}

void TestRelativeTime::shortAge()
{
    QFETCH(QDateTime, now);
    QFETCH(qint64, time);
    QFETCH(QString, expected);
    QCOMPARE(RelativeTime::shortAge(time, now, calendar()), expected);
}

// This form differs from the short age in its first threshold, in leaving hours behind on the same
// day, and in never showing a year in these rows.
void TestRelativeTime::ago_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<qint64>("time");
    QTest::addColumn<QString>("expected");

    QTest::newRow("44 seconds") << noon << secondsBefore(noon, 44) << QStringLiteral("just now");
    // From 45 s on the text says one minute, although 45 / 60 rounds down to 0. The count is
    // raised to 1 there, and plain rounding down resumes at 60 s.
    QTest::newRow("45 seconds") << noon << secondsBefore(noon, 45) << QStringLiteral("1 min ago");
    QTest::newRow("50 seconds") << noon << secondsBefore(noon, 50) << QStringLiteral("1 min ago");
    QTest::newRow("119 seconds") << noon << secondsBefore(noon, 119) << QStringLiteral("1 min ago");
    QTest::newRow("120 seconds") << noon << secondsBefore(noon, 120) << QStringLiteral("2 min ago");
    QTest::newRow("59 minutes 59 seconds") << noon << secondsBefore(noon, 3599) << QStringLiteral("59 min ago");
    QTest::newRow("one hour") << noon << secondsBefore(noon, 3600) << QStringLiteral("1 h ago");
    // 43140 s, one minute short of twelve hours, is still counted in hours.
    QTest::newRow("11 hours 59 minutes") << noon << secondsBefore(noon, 11 * 3600 + 59 * 60) << QStringLiteral("11 h ago");
    QTest::newRow("in the future") << noon << secondsBefore(noon, -60) << QStringLiteral("just now");
    // The short age would say "13h" here; this form changes to weekday and clock time even on the
    // same day.
    QTest::newRow("13.5 hours, same day")
        << at(2026, 6, 10, 23, 30) << ms(at(2026, 6, 10, 10, 0)) << QStringLiteral("Wed at 10:00 AM");
    // 12 hours 45 minutes back, on the previous date.
    QTest::newRow("yesterday evening")
        << at(2026, 6, 10, 9, 0) << ms(at(2026, 6, 9, 20, 15)) << QStringLiteral("yesterday at 8:15 PM");
    QTest::newRow("three days") << noon << ms(at(2026, 6, 7, 9, 5)) << QStringLiteral("Sun at 9:05 AM");
    // Past the weekday range the clock time is dropped and the date stands alone.
    QTest::newRow("seven days") << noon << ms(at(2026, 6, 3, 12, 0)) << QStringLiteral("Jun 3");
    // The year is left out even though it differs, unlike in the short age.
    QTest::newRow("seven days, earlier year")
        << at(2026, 1, 3, 12, 0) << ms(at(2025, 12, 27, 12, 0)) << QStringLiteral("Dec 27");
    QTest::newRow("yesterday across spring-forward")
        << at(2026, 3, 30, 9, 0) << ms(at(2026, 3, 29, 1, 30)) << QStringLiteral("yesterday at 1:30 AM");
    // Exactly 24 hours, but the date is the 28th while yesterday was the 29th, so the weekday is
    // used.
    QTest::newRow("24 hours across spring-forward")
        << at(2026, 3, 30, 0, 30) << ms(at(2026, 3, 28, 23, 30)) << QStringLiteral("Sat at 11:30 PM");
}

void TestRelativeTime::ago()
{
    QFETCH(QDateTime, now);
    QFETCH(qint64, time);
    QFETCH(QString, expected);
    QCOMPARE(RelativeTime::ago(time, now, calendar()), expected);
}

// The long form keeps the clock time in every row and goes by the calendar date, so no row speaks
// of minutes or hours.
void TestRelativeTime::longForm_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<qint64>("time");
    QTest::addColumn<QString>("expected");

    QTest::newRow("earlier today") << noon << ms(at(2026, 6, 10, 9, 5)) << QStringLiteral("Today at 9:05 AM");
    // A later moment on the same date is still "Today"; being ahead of now changes nothing.
    QTest::newRow("later today") << noon << ms(at(2026, 6, 10, 18, 0)) << QStringLiteral("Today at 6:00 PM");
    QTest::newRow("yesterday") << noon << ms(at(2026, 6, 9, 23, 59)) << QStringLiteral("Yesterday at 11:59 PM");
    QTest::newRow("this week") << noon << ms(at(2026, 6, 7, 10, 0)) << QStringLiteral("Sunday at 10:00 AM");
    // The six-day limit holds here too: exactly 518400 s is already a date instead of "Thursday".
    QTest::newRow("six days") << noon << secondsBefore(noon, 518400) << QStringLiteral("June 4 at 12:00 PM");
    // There is no word for tomorrow, and the weekday is not used for days ahead.
    QTest::newRow("tomorrow") << noon << ms(at(2026, 6, 11, 9, 5)) << QStringLiteral("June 11 at 9:05 AM");
    // The year appears when it differs in either direction, here one day ahead.
    QTest::newRow("tomorrow in the next year")
        << at(2026, 12, 31, 12, 0) << ms(at(2027, 1, 1, 9, 0)) << QStringLiteral("January 1, 2027 at 9:00 AM");
    // Five past midnight has to read 12:05 and not 0:05 on a 12-hour clock.
    QTest::newRow("earlier year")
        << at(2026, 1, 3, 12, 0) << ms(at(2025, 12, 20, 0, 5)) << QStringLiteral("December 20, 2025 at 12:05 AM");
    // 02:30 happens twice on this date. Both moments give the same date and clock text, so the row
    // holds whichever one Qt picks.
    QTest::newRow("yesterday across fall-back")
        << at(2026, 10, 26, 0, 30) << ms(at(2026, 10, 25, 2, 30)) << QStringLiteral("Yesterday at 2:30 AM");
}

void TestRelativeTime::longForm()
{
    QFETCH(QDateTime, now);
    QFETCH(qint64, time);
    QFETCH(QString, expected);
    QCOMPARE(RelativeTime::longForm(time, now, calendar()), expected);
}

// Four headings cover every moment: anything from today's midnight on, the future included, is
// "Today", so no row needs a heading of its own for later dates.
void TestRelativeTime::section_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<qint64>("time");
    QTest::addColumn<QString>("expected");

    QTest::newRow("one minute in the future") << noon << secondsBefore(noon, -60) << QStringLiteral("Today");
    QTest::newRow("tomorrow") << noon << ms(at(2026, 6, 11, 9, 0)) << QStringLiteral("Today");
    QTest::newRow("start of today") << noon << ms(at(2026, 6, 10, 0, 0)) << QStringLiteral("Today");
    // One millisecond before midnight belongs to yesterday; midnight itself belongs to the day it
    // starts.
    QTest::newRow("end of yesterday") << noon << ms(at(2026, 6, 10, 0, 0)) - 1 << QStringLiteral("Yesterday");
    QTest::newRow("start of yesterday") << noon << ms(at(2026, 6, 9, 0, 0)) << QStringLiteral("Yesterday");
    QTest::newRow("two days") << noon << ms(at(2026, 6, 9, 0, 0)) - 1 << QStringLiteral("This week");
    QTest::newRow("just under six days") << noon << secondsBefore(noon, 518399) << QStringLiteral("This week");
    // The exact six-day point is tested with milliseconds in sectionsTitle_data().
    QTest::newRow("six days and one second") << noon << secondsBefore(noon, 518401) << QStringLiteral("Earlier");
    // Yesterday began at 00:00 on the 29th, only 23.5 hours before now, so 24 hours back falls
    // into the section before it.
    QTest::newRow("24 hours across spring-forward")
        << at(2026, 3, 30, 0, 30) << ms(at(2026, 3, 28, 23, 30)) << QStringLiteral("This week");
}

void TestRelativeTime::section()
{
    QFETCH(QDateTime, now);
    QFETCH(qint64, time);
    QFETCH(QString, expected);
    QCOMPARE(RelativeTime::section(time, now, calendar()), expected);
}

// The boundaries are midnights in the calendar's zone. The last column gives the real length of
// yesterday, which shows up code that subtracts a fixed 24 hours.
void TestRelativeTime::sections_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QDateTime>("today");
    QTest::addColumn<QDateTime>("yesterday");
    QTest::addColumn<qint64>("yesterdayHours");

    // Seconds and milliseconds are set to show that they are cut off when midnight is found.
    QTest::newRow("summer day")
        << at(2026, 6, 10, 15, 20, 30, 250) << at(2026, 6, 10, 0, 0) << at(2026, 6, 9, 0, 0) << qint64(24);
    // Today is the short day here; yesterday, the 28th, still has its full 24 hours.
    QTest::newRow("spring-forward day")
        << at(2026, 3, 29, 12, 0) << at(2026, 3, 29, 0, 0) << at(2026, 3, 28, 0, 0) << qint64(24);
    // Going 24 hours back from midnight on the 30th would give 23:00 on the 28th, an hour too
    // early.
    QTest::newRow("day after spring-forward")
        << at(2026, 3, 30, 12, 0) << at(2026, 3, 30, 0, 0) << at(2026, 3, 29, 0, 0) << qint64(23);
    QTest::newRow("just after midnight after spring-forward")
        << at(2026, 3, 30, 0, 0, 1) << at(2026, 3, 30, 0, 0) << at(2026, 3, 29, 0, 0) << qint64(23);
    // The 25th gained an hour, so 24 hours back would stop at 01:00 on the 25th.
    QTest::newRow("day after fall-back")
        << at(2026, 10, 26, 8, 0) << at(2026, 10, 26, 0, 0) << at(2026, 10, 25, 0, 0) << qint64(25);
    // Now is itself midnight, so it equals the start of today, and yesterday lies in another year.
    QTest::newRow("new year's day")
        << at(2027, 1, 1, 0, 0) << at(2027, 1, 1, 0, 0) << at(2026, 12, 31, 0, 0) << qint64(24);
}

void TestRelativeTime::sections()
{
    QFETCH(QDateTime, now);
    QFETCH(QDateTime, today);
    QFETCH(QDateTime, yesterday);
    QFETCH(qint64, yesterdayHours);

    // The same moment given in another zone must not move the boundaries.
    const RelativeTime::Sections sections(now.toUTC(), calendar());
    QCOMPARE(sections.now, ms(now));
    QCOMPARE(sections.today, ms(today));
    QCOMPARE(sections.yesterday, ms(yesterday));
    // Compares elapsed time and not dates: a 23-hour yesterday must be 82800000 ms long.
    QCOMPARE(sections.today - sections.yesterday, yesterdayHours * 3600 * 1000);
}

// Each row names a boundary and steps off it by milliseconds, so the edges are tested exactly
// where the object itself puts them.
void TestRelativeTime::sectionsTitle_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<qint64>("offset"); // milliseconds from the boundary named below
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("expected");

    QTest::newRow("now") << noon << qint64(0) << QStringLiteral("now") << QStringLiteral("Today");
    QTest::newRow("after now") << noon << qint64(1) << QStringLiteral("now") << QStringLiteral("Today");
    QTest::newRow("today") << noon << qint64(0) << QStringLiteral("today") << QStringLiteral("Today");
    QTest::newRow("today - 1") << noon << qint64(-1) << QStringLiteral("today") << QStringLiteral("Yesterday");
    QTest::newRow("yesterday") << noon << qint64(0) << QStringLiteral("yesterday") << QStringLiteral("Yesterday");
    QTest::newRow("yesterday - 1") << noon << qint64(-1) << QStringLiteral("yesterday") << QStringLiteral("This week");
    // One millisecond short of six days; the next row, at the full 518400000 ms, is already
    // "Earlier".
    QTest::newRow("just under six days")
        << noon << qint64(-518399999) << QStringLiteral("now") << QStringLiteral("This week");
    QTest::newRow("six days") << noon << qint64(-518400000) << QStringLiteral("now") << QStringLiteral("Earlier");
    // 23:30 CET on the 28th is 24 hours before now but no longer yesterday.
    QTest::newRow("yesterday - 1 after spring-forward")
        << at(2026, 3, 30, 0, 30) << qint64(-1) << QStringLiteral("yesterday") << QStringLiteral("This week");
    // The target is 23:30 on the 28th, half an hour before yesterday's start, although a plain day
    // count would call it yesterday.
    QTest::newRow("24 hours before, after spring-forward")
        << at(2026, 3, 30, 0, 30) << qint64(-86400000) << QStringLiteral("now") << QStringLiteral("This week");
}

void TestRelativeTime::sectionsTitle()
{
    QFETCH(QDateTime, now);
    QFETCH(qint64, offset);
    QFETCH(QString, from);
    QFETCH(QString, expected);

    const RelativeTime::Sections sections(now, calendar());
    // A name other than "now" or "today" means the start of yesterday.
    const qint64 base = from == QLatin1String("now") ? sections.now
        : from == QLatin1String("today")           ? sections.today
                                                   : sections.yesterday;
    QCOMPARE(sections.title(base + offset), expected);
}

// The comments beside the columns give the field patterns. Expected texts follow Qt's locale data
// for order, punctuation and leading zeros, so a Qt update can change them.
void TestRelativeTime::localeFormats_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("time");         // "jmm"
    QTest::addColumn<QString>("weekday");      // "EEE"
    QTest::addColumn<QString>("longWeekday");  // "EEEE"
    QTest::addColumn<QString>("dayMonth");     // "dMMM"
    QTest::addColumn<QString>("dayMonthYear"); // "dMMMyyyy"
    QTest::addColumn<QString>("longDay");      // "dMMMM"
    QTest::addColumn<QString>("longDayYear");  // "dMMMMyyyy"

    QTest::newRow("en_US") << QStringLiteral("en_US") << QStringLiteral("9:05 AM") << QStringLiteral("Mon")
                           << QStringLiteral("Monday") << QStringLiteral("Jun 1") << QStringLiteral("Jun 1, 2025")
                           << QStringLiteral("June 1") << QStringLiteral("June 1, 2025");
    QTest::newRow("en_GB") << QStringLiteral("en_GB") << QStringLiteral("09:05") << QStringLiteral("Mon")
                           << QStringLiteral("Monday") << QStringLiteral("1 Jun") << QStringLiteral("1 Jun 2025")
                           << QStringLiteral("1 June") << QStringLiteral("1 June 2025");
    // The short and long month are the same word here, while the short weekday carries a dot.
    QTest::newRow("de_DE") << QStringLiteral("de_DE") << QStringLiteral("09:05") << QStringLiteral("Mo.")
                           << QStringLiteral("Montag") << QStringLiteral("1. Juni") << QStringLiteral("1. Juni 2025")
                           << QStringLiteral("1. Juni") << QStringLiteral("1. Juni 2025");
    // The hour has no leading zero although this is a 24-hour clock.
    QTest::newRow("ja_JP") << QStringLiteral("ja_JP") << QStringLiteral("9:05") << QStringLiteral("月")
                           << QStringLiteral("月曜日") << QStringLiteral("6月1日") << QStringLiteral("2025年6月1日")
                           << QStringLiteral("6月1日") << QStringLiteral("2025年6月1日");
    // The year comes first and the day keeps its dot, so a pattern can't be built by adding the
    // year at the end.
    QTest::newRow("hu_HU") << QStringLiteral("hu_HU") << QStringLiteral("9:05") << QStringLiteral("H")
                           << QStringLiteral("hétfő") << QStringLiteral("jún. 1.") << QStringLiteral("2025. jún. 1.")
                           << QStringLiteral("június 1.") << QStringLiteral("2025. június 1.");
    // The C locale's short time has seconds, which the clock text leaves out.
    QTest::newRow("C") << QStringLiteral("C") << QStringLiteral("09:05") << QStringLiteral("Mon")
                       << QStringLiteral("Monday") << QStringLiteral("1 Jun") << QStringLiteral("1 Jun 2025")
                       << QStringLiteral("1 June") << QStringLiteral("1 June 2025");
}

// Two moments seen from three different nows reach the weekday, the date and the date with year,
// each in its short and long spelling.
void TestRelativeTime::localeFormats()
{
    QFETCH(QString, locale);
    QFETCH(QString, time);
    QFETCH(QString, weekday);
    QFETCH(QString, longWeekday);
    QFETCH(QString, dayMonth);
    QFETCH(QString, dayMonthYear);
    QFETCH(QString, longDay);
    QFETCH(QString, longDayYear);

    // qPrintable's buffer lives until the end of this statement, which is enough because
    // calendar() turns it into a QString at once.
    const RelativeCalendar context = calendar(qPrintable(locale));
    // 2025-06-01 is a Sunday; 2025-06-02 09:05 a Monday.
    const QDateTime now = at(2025, 6, 5, 12, 0);
    // Three days before now, so both forms use the weekday.
    const QDateTime monday = at(2025, 6, 2, 9, 5);
    const QDateTime firstOfJune = at(2025, 6, 1, 9, 5);
    const QDateTime nextYear = at(2026, 6, 20, 12, 0);

    // 19 days after June 1: too far for a weekday, but in the same year, so no year is shown.
    const QDateTime later = at(2025, 6, 20, 12, 0);
    // The joining word is the same English one in each locale; just the date and clock parts
    // follow the locale.
    const QString atText = QStringLiteral(" at ");
    QCOMPARE(RelativeTime::ago(ms(monday), now, context), weekday + atText + time);
    QCOMPARE(RelativeTime::longForm(ms(monday), now, context), longWeekday + atText + time);
    QCOMPARE(RelativeTime::ago(ms(firstOfJune), later, context), dayMonth);
    // shortAge is used because it adds the year to the short month; ago() would leave it out.
    QCOMPARE(RelativeTime::shortAge(ms(firstOfJune), nextYear, context), dayMonthYear);
    QCOMPARE(RelativeTime::longForm(ms(firstOfJune), later, context), longDay + atText + time);
    QCOMPARE(RelativeTime::longForm(ms(firstOfJune), nextYear, context), longDayYear + atText + time);
}

// Seconds have to fit into the locale's own short time, wherever that puts its separator and its
// am/pm mark.
void TestRelativeTime::clockWithSeconds_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");

    QTest::newRow("12-hour clock") << QStringLiteral("en_US") << QStringLiteral("1:05:09 PM");
    QTest::newRow("24-hour clock") << QStringLiteral("de_DE") << QStringLiteral("13:05:09");
    // Here the seconds must not be added a second time.
    QTest::newRow("the short form has seconds already") << QStringLiteral("C") << QStringLiteral("13:05:09");
    // The seconds take over the separator between hour and minute instead of a fixed colon.
    QTest::newRow("dots between the fields") << QStringLiteral("fi_FI") << QStringLiteral("13.05.09");
    // The mark stands before the hour, so the seconds still go directly after the minutes.
    QTest::newRow("am/pm first") << QStringLiteral("ko_KR") << QStringLiteral("오후 1:05:09");
}

void TestRelativeTime::clockWithSeconds()
{
    QFETCH(QString, locale);
    QFETCH(QString, text);
    // 13:05:09 tells a 12-hour from a 24-hour clock, and its one-digit minute and second show
    // whether both are padded to two digits.
    QCOMPARE(RelativeTime::clockWithSeconds(QTime(13, 5, 9), QLocale(locale)), text);
}

QTEST_GUILESS_MAIN(TestRelativeTime)
#include "TestRelativeTime.moc"
