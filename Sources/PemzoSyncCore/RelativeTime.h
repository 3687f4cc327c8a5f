#pragma once

#include <QCalendar>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTime>
#include <QTimeZone>

namespace pemzo {

// The calendar context the wording is computed in: a time zone for day
// boundaries and a locale for names and clock format.
struct RelativeCalendar {
    QTimeZone zone = QTimeZone::systemTimeZone();
    QLocale locale = QLocale();

    static RelativeCalendar current() { return {}; }
};

// Times in milliseconds since 1970 worded relative to now.
namespace RelativeTime {
QString shortAge(qint64 millis, const QDateTime& now, const RelativeCalendar& calendar = RelativeCalendar::current());
QString ago(qint64 millis, const QDateTime& now, const RelativeCalendar& calendar = RelativeCalendar::current());
QString longForm(qint64 millis, const QDateTime& now, const RelativeCalendar& calendar = RelativeCalendar::current());
QString section(qint64 millis, const QDateTime& now, const RelativeCalendar& calendar = RelativeCalendar::current());

// Day boundaries computed once for grouping a whole list.
struct Sections {
    Sections(const QDateTime& now, const RelativeCalendar& calendar = RelativeCalendar::current());
    qint64 now;
    qint64 today;
    qint64 yesterday;
    QString title(qint64 millis) const;
};

// A clock time with its seconds and no date, in the form of the locale's
// short time ("1:05:09 PM", "13:05:09").
QString clockWithSeconds(const QTime& time, const QLocale& locale);
} // namespace RelativeTime

} // namespace pemzo
