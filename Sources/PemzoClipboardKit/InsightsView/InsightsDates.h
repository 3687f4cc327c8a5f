#pragma once

#include <QDate>
#include <QLocale>
#include <QString>

namespace pemzo {

// Dates as the locale writes them, through ICU's patterns: the fields asked
// for, in the locale's order and punctuation.
class InsightsDates {
public:
    // Abbreviated weekday, day and month: "Tue, Mar 3".
    static QString dayLabel(const QDate& day, const QLocale& locale = QLocale());
    // Day and abbreviated month: "Mar 3".
    static QString axisLabel(const QDate& day, const QLocale& locale = QLocale());
    // The medium date style: "Mar 3, 2026".
    static QString mediumDate(const QDate& day, const QLocale& locale = QLocale());
};

} // namespace pemzo
