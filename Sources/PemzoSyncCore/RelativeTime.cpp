#include "PemzoSyncCore/RelativeTime.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <functional>

namespace pemzo {

namespace {

const QString nowText = QStringLiteral("now");
const QString minutesSuffix = QStringLiteral("m");
const QString hoursSuffix = QStringLiteral("h");
const QString yesterdayTitle = QStringLiteral("Yesterday");
const QString justNowText = QStringLiteral("just now");
const QString minutesAgoSuffix = QStringLiteral(" min ago");
const QString hoursAgoSuffix = QStringLiteral(" h ago");
const QString yesterdayAtPrefix = QStringLiteral("yesterday at ");
const QString atSeparator = QStringLiteral(" at ");
const QString todayAtPrefix = QStringLiteral("Today at ");
const QString yesterdayAtTitlePrefix = QStringLiteral("Yesterday at ");
const QString todayTitle = QStringLiteral("Today");
const QString thisWeekTitle = QStringLiteral("This week");
const QString earlierTitle = QStringLiteral("Earlier");

constexpr double justNowSeconds = 45;
constexpr double minuteSeconds = 60;
constexpr double hourSeconds = 3600;
constexpr double sixHoursSeconds = 21600;
constexpr double twelveHoursSeconds = 43200;
constexpr double sixDaysSeconds = 518400;
constexpr qint64 sixDaysMillis = 518400000;
constexpr qint64 dayMillis = 86400000;

// Date and time patterns standing for the localized templates "jmm", "EEE",
// "EEEE", "dMMM", "dMMMyyyy", "dMMMM" and "dMMMMyyyy".
struct Formats {
    QString time;
    QString weekday;
    QString longWeekday;
    QString dayMonth;
    QString dayMonthYear;
    QString longDay;
    QString longDayYear;
};

// One piece of a QLocale pattern: a field (a run of one pattern letter, such
// as "MMMM") or the literal text between fields, kept with its quotes.
struct Piece {
    QString text;
    QChar field; // null for literal text
};

QChar fieldClass(QChar c)
{
    static const QString letters = QStringLiteral("dMyhHmszt");
    if (letters.contains(c))
        return c;
    // "AP", "ap" and their halves are one am/pm field.
    if (c == QLatin1Char('A') || c == QLatin1Char('a') || c == QLatin1Char('P') || c == QLatin1Char('p'))
        return QLatin1Char('A');
    return {};
}

QList<Piece> splitPattern(const QString& pattern)
{
    QList<Piece> pieces;
    auto appendLiteral = [&](const QString& text) {
        if (!pieces.isEmpty() && pieces.last().field.isNull())
            pieces.last().text += text;
        else
            pieces.append({text, {}});
    };
    qsizetype i = 0;
    while (i < pattern.size()) {
        const QChar c = pattern[i];
        if (c == QLatin1Char('\'')) {
            // A quoted literal runs to the next lone quote; "''" is a quote inside it.
            qsizetype end = i + 1;
            while (end < pattern.size()) {
                if (pattern[end] == QLatin1Char('\'')) {
                    if (end + 1 < pattern.size() && pattern[end + 1] == QLatin1Char('\'')) {
                        end += 2;
                        continue;
                    }
                    break;
                }
                ++end;
            }
            appendLiteral(pattern.mid(i, end + 1 - i));
            i = end + 1;
            continue;
        }
        const QChar field = fieldClass(c);
        if (field.isNull()) {
            appendLiteral(QString(c));
            ++i;
            continue;
        }
        qsizetype end = i + 1;
        while (end < pattern.size() && fieldClass(pattern[end]) == field)
            ++end;
        pieces.append({pattern.mid(i, end - i), field});
        i = end;
    }
    return pieces;
}

// What keeps two fields apart. Between clock fields ':' and '.' do too;
// between date fields they mostly end a field, as in "d." or "yyyy.".
using SeparatorTest = bool (*)(QChar);

bool isDateSeparator(QChar c)
{
    static const QString commas = QStringLiteral(",\u060C\u3001\uFF0C\u2E41");
    return c.isSpace() || commas.contains(c);
}

bool isTimeSeparator(QChar c)
{
    return isDateSeparator(c) || c == QLatin1Char(':') || c == QLatin1Char('.');
}

// A literal between two fields reads as: a suffix of the field before it
// ("d." or "M月"), a separator (spaces and commas, with what lies between
// them, like " 'de' "), and a prefix of the field after it.
struct LiteralParts {
    QString suffix;
    QString separator;
    QString prefix;
};

LiteralParts splitLiteral(const QString& literal, SeparatorTest isSeparator)
{
    qsizetype first = -1;
    qsizetype last = -1;
    bool quoted = false;
    for (qsizetype i = 0; i < literal.size(); ++i) {
        if (literal[i] == QLatin1Char('\'')) {
            quoted = !quoted;
            continue;
        }
        if (!quoted && isSeparator(literal[i])) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    if (first < 0)
        return {literal, {}, {}};
    return {literal.left(first), literal.mid(first, last + 1 - first), literal.mid(last + 1)};
}

// Removes a field with the literal text that belongs to it, and one separator
// so its neighbours stay apart by exactly one.
void removeField(QList<Piece>& pieces, qsizetype index, SeparatorTest isSeparator)
{
    auto anyField = [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i) {
            if (!pieces[i].field.isNull())
                return true;
        }
        return false;
    };
    const bool fieldBefore = anyField(0, index);
    const bool fieldAfter = anyField(index + 1, pieces.size());

    if (index + 1 < pieces.size() && pieces[index + 1].field.isNull()) {
        QString& literal = pieces[index + 1].text;
        if (!fieldAfter) {
            literal.clear();
        } else {
            const LiteralParts parts = splitLiteral(literal, isSeparator);
            literal = fieldBefore ? parts.separator + parts.prefix : parts.prefix;
        }
    }
    if (index > 0 && pieces[index - 1].field.isNull()) {
        QString& literal = pieces[index - 1].text;
        if (!fieldBefore) {
            literal.clear();
        } else {
            const LiteralParts parts = splitLiteral(literal, isSeparator);
            literal = parts.suffix;
        }
    }
    pieces.removeAt(index);
    // The literals on both sides are one literal now.
    if (index > 0 && index < pieces.size() && pieces[index - 1].field.isNull() && pieces[index].field.isNull()) {
        pieces[index - 1].text += pieces[index].text;
        pieces.removeAt(index);
    }
}

void removeFields(QList<Piece>& pieces, const std::function<bool(const Piece&)>& unwanted, SeparatorTest isSeparator)
{
    for (qsizetype i = pieces.size() - 1; i >= 0; --i) {
        if (!pieces[i].field.isNull() && unwanted(pieces[i]))
            removeField(pieces, i, isSeparator);
    }
}

QString joined(const QList<Piece>& pieces)
{
    QString pattern;
    for (const Piece& piece : pieces)
        pattern += piece.text;
    return pattern;
}

bool hasField(const QList<Piece>& pieces, QChar field)
{
    return std::any_of(pieces.cbegin(), pieces.cend(), [&](const Piece& piece) { return piece.field == field; });
}

bool isWeekday(const Piece& piece)
{
    return piece.field == QLatin1Char('d') && piece.text.size() >= 3;
}

QString abbreviatedMonths(QList<Piece> pieces)
{
    for (Piece& piece : pieces) {
        if (piece.field == QLatin1Char('M') && piece.text.size() >= 4)
            piece.text = QStringLiteral("MMM");
    }
    return joined(pieces);
}

// Qt offers no pattern for a template, so the patterns come from the locale's
// own formats. Day and month: the long date format without its weekday (and
// without its year for the short forms), which keeps the locale's order and
// its words such as "d. MMMM" or "M月d日"; when that format has no day or
// month field, a day-month or month-day order read from the short date format.
// Clock time: the short time format, which decides the 12- or 24-hour clock,
// without seconds.
Formats makeFormats(const QLocale& locale)
{
    Formats formats;

    QList<Piece> time = splitPattern(locale.timeFormat(QLocale::ShortFormat));
    removeFields(time, [](const Piece& piece) {
        return piece.field == QLatin1Char('s') || piece.field == QLatin1Char('z') || piece.field == QLatin1Char('t');
    }, isTimeSeparator);
    formats.time = joined(time);

    formats.weekday = QStringLiteral("ddd");
    formats.longWeekday = QStringLiteral("dddd");

    QList<Piece> withYear = splitPattern(locale.dateFormat(QLocale::LongFormat));
    removeFields(withYear, isWeekday, isDateSeparator);
    QList<Piece> withoutYear = withYear;
    removeFields(withoutYear, [](const Piece& piece) { return piece.field == QLatin1Char('y'); }, isDateSeparator);

    const bool usable = hasField(withYear, QLatin1Char('d')) && hasField(withYear, QLatin1Char('M'))
        && hasField(withYear, QLatin1Char('y')) && !hasField(withoutYear, QLatin1Char('y'));
    if (!usable) {
        const QString shortDate = locale.dateFormat(QLocale::ShortFormat);
        const qsizetype day = shortDate.indexOf(QLatin1Char('d'));
        const qsizetype month = shortDate.indexOf(QLatin1Char('M'));
        const bool dayFirst = day >= 0 && (month < 0 || day < month);
        withYear = splitPattern(dayFirst ? QStringLiteral("d MMMM yyyy") : QStringLiteral("MMMM d, yyyy"));
        withoutYear = splitPattern(dayFirst ? QStringLiteral("d MMMM") : QStringLiteral("MMMM d"));
    }
    formats.longDay = joined(withoutYear);
    formats.longDayYear = joined(withYear);
    formats.dayMonth = abbreviatedMonths(withoutYear);
    formats.dayMonthYear = abbreviatedMonths(withYear);
    return formats;
}

// Made once per locale and kept for the rest of the process.
Formats formatsFor(const QLocale& locale)
{
    static QMutex mutex;
    static QHash<QLocale, Formats> cache;
    const QMutexLocker lock(&mutex);
    auto found = cache.constFind(locale);
    if (found == cache.constEnd())
        found = cache.insert(locale, makeFormats(locale));
    return *found;
}

QDateTime inZone(qint64 millis, const QTimeZone& zone)
{
    if (zone.isValid())
        return QDateTime::fromMSecsSinceEpoch(millis, zone);
    return QDateTime::fromMSecsSinceEpoch(millis);
}

QDateTime inZone(const QDateTime& date, const QTimeZone& zone)
{
    return zone.isValid() ? date.toTimeZone(zone) : date.toLocalTime();
}

// The facts every wording is chosen by.
struct Moment {
    Moment(qint64 millis, const QDateTime& now, const RelativeCalendar& calendar)
        : calendar(calendar)
        , date(inZone(millis, calendar.zone))
        , age((double(now.toMSecsSinceEpoch()) - double(millis)) / 1000.0)
    {
        // Days are wall-clock dates in the zone, so "yesterday" is the date
        // before today's, however long that day was.
        const QDate today = inZone(now, calendar.zone).date();
        const QDate day = date.date();
        sameDay = day.isValid() && day == today;
        const QDate dayBefore = today.addDays(-1);
        yesterday = day.isValid() && dayBefore.isValid() && day == dayBefore;
        sameYear = day.isValid() && day.year() == today.year();
    }

    QString format(QString Formats::*pattern) const
    {
        return calendar.locale.toString(date, formatsFor(calendar.locale).*pattern);
    }

    qint64 minutes() const { return qint64(std::trunc(age / minuteSeconds)); }
    qint64 hours() const { return qint64(std::trunc(age / hourSeconds)); }

    const RelativeCalendar& calendar;
    QDateTime date;
    double age;
    bool sameDay = false;
    bool yesterday = false;
    bool sameYear = false;
};

} // namespace

namespace RelativeTime {

QString shortAge(qint64 millis, const QDateTime& now, const RelativeCalendar& calendar)
{
    const Moment moment(millis, now, calendar);
    if (moment.age < minuteSeconds)
        return nowText;
    if (moment.age < hourSeconds)
        return QString::number(moment.minutes()) + minutesSuffix;
    if (moment.age < sixHoursSeconds || moment.sameDay)
        return QString::number(moment.hours()) + hoursSuffix;
    if (moment.yesterday)
        return yesterdayTitle;
    if (moment.age < sixDaysSeconds)
        return moment.format(&Formats::weekday);
    return moment.format(moment.sameYear ? &Formats::dayMonth : &Formats::dayMonthYear);
}

QString ago(qint64 millis, const QDateTime& now, const RelativeCalendar& calendar)
{
    const Moment moment(millis, now, calendar);
    if (moment.age < justNowSeconds)
        return justNowText;
    if (moment.age < hourSeconds)
        return QString::number(std::max<qint64>(1, moment.minutes())) + minutesAgoSuffix;
    if (moment.age < twelveHoursSeconds)
        return QString::number(moment.hours()) + hoursAgoSuffix;
    if (moment.yesterday)
        return yesterdayAtPrefix + moment.format(&Formats::time);
    if (moment.age < sixDaysSeconds)
        return moment.format(&Formats::weekday) + atSeparator + moment.format(&Formats::time);
    return moment.format(&Formats::dayMonth);
}

QString longForm(qint64 millis, const QDateTime& now, const RelativeCalendar& calendar)
{
    const Moment moment(millis, now, calendar);
    const QString time = moment.format(&Formats::time);
    if (moment.sameDay)
        return todayAtPrefix + time;
    if (moment.yesterday)
        return yesterdayAtTitlePrefix + time;
    if (moment.age < sixDaysSeconds && moment.age > 0)
        return moment.format(&Formats::longWeekday) + atSeparator + time;
    return moment.format(moment.sameYear ? &Formats::longDay : &Formats::longDayYear) + atSeparator + time;
}

QString section(qint64 millis, const QDateTime& now, const RelativeCalendar& calendar)
{
    const Moment moment(millis, now, calendar);
    if (moment.sameDay || moment.age < 0)
        return todayTitle;
    if (moment.yesterday)
        return yesterdayTitle;
    return moment.age < sixDaysSeconds ? thisWeekTitle : earlierTitle;
}

Sections::Sections(const QDateTime& now, const RelativeCalendar& calendar)
    : now(now.toMSecsSinceEpoch())
{
    const QDate day = inZone(now, calendar.zone).date();
    const QDateTime start = calendar.zone.isValid() ? day.startOfDay(calendar.zone) : day.startOfDay();
    today = start.toMSecsSinceEpoch();
    // One calendar day back, which is 23 or 25 hours across a clock change.
    const QDate dayBefore = day.addDays(-1);
    const QDateTime startBefore = calendar.zone.isValid() ? dayBefore.startOfDay(calendar.zone) : dayBefore.startOfDay();
    yesterday = startBefore.isValid() ? startBefore.toMSecsSinceEpoch() : today - dayMillis;
}

QString Sections::title(qint64 millis) const
{
    if (millis >= today || millis > now)
        return todayTitle;
    if (millis >= yesterday)
        return yesterdayTitle;
    return now - millis < sixDaysMillis ? thisWeekTitle : earlierTitle;
}

QString clockWithSeconds(const QTime& time, const QLocale& locale)
{
    QList<Piece> pieces = splitPattern(locale.timeFormat(QLocale::ShortFormat));
    if (!hasField(pieces, QLatin1Char('s'))) {
        qsizetype minutes = -1;
        for (qsizetype i = 0; i < pieces.size() && minutes < 0; ++i)
            if (pieces[i].field == QLatin1Char('m'))
                minutes = i;
        if (minutes < 0)
            return locale.toString(time, QStringLiteral("HH:mm:ss"));
        // The seconds follow the minutes as the minutes follow the hours.
        QString separator = QStringLiteral(":");
        if (minutes >= 2 && pieces[minutes - 1].field.isNull()
            && (pieces[minutes - 2].field == QLatin1Char('h') || pieces[minutes - 2].field == QLatin1Char('H')))
            separator = pieces[minutes - 1].text;
        pieces.insert(minutes + 1, Piece{QStringLiteral("ss"), QLatin1Char('s')});
        pieces.insert(minutes + 1, Piece{separator, {}});
    }
    return locale.toString(time, joined(pieces));
}

} // namespace RelativeTime

} // namespace pemzo
