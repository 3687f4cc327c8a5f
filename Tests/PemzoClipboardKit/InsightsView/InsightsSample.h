/*
 * Builds fixed dictation and clip statistics, so tests of the insights page can expect exact
 * numbers. An empty period ends on a set day in a set time zone; the busy one fills those days by
 * formula and adds up their totals. The last step puts the busy summary, a typing speed and two
 * voice versions into a model. No clock or random source is read, so the same span gives the same
 * data on every run.
 */
#pragma once

#include "PemzoClipboardKit/Insights/InsightsModel.h"

#include <QTimeZone>

namespace pemzo::test {

inline const QTimeZone sampleZone("Europe/Berlin");
inline const QDate sampleToday(2026, 3, 3);

// The period's days up to sampleToday, with nothing in them.
inline InsightsSummary emptyPeriod(int days)
{
    InsightsSummary summary;
    // The last j lands on sampleToday and j = 0 on the oldest day, so 30 days run from February 2
    // to March 3.
    for (int j = 0; j < days; ++j)
        summary.days.append({sampleToday.addDays(1 - days + j).startOfDay(sampleZone)});
    return summary;
}

// A busy month: words most days, a quiet weekend, clips from both sides,
// and the totals and breakdowns that go with them.
inline InsightsSummary busyPeriod(int days)
{
    InsightsSummary summary = emptyPeriod(days);
    for (qsizetype j = 0; j < summary.days.size(); ++j) {
        InsightsSummary::Day& day = summary.days[j];
        const int weekday = day.day.date().dayOfWeek();
        const bool weekend = weekday >= 6;
        // Remainders of j vary the days without chance. Day 14, a Monday, gets 3 + 98 % 9 = 11
        // dictations and 11 * (60 + 518 % 90) = 1408 words, the most in 30 days.
        day.dictations = weekend ? int(j % 2) : 3 + int((j * 7) % 9);
        day.words = weekend ? qint64(j % 2) * 40 : qint64(day.dictations) * (60 + qint64((j * 37) % 90));
        day.fromMac = weekend ? 0 : 4 + int((j * 5) % 11);
        day.fromPhone = int((j * 3) % 5);
        summary.dictations += day.dictations;
        summary.words += day.words;
        summary.copiesOnMac += day.fromMac;
        summary.fromPhone += day.fromPhone;
    }
    summary.failed = summary.dictations / 25;
    summary.minutes = double(summary.words) / 128.0;
    summary.savedMinutes = double(summary.words) / 40.0 - summary.minutes;
    // The multiplication has to come first: 3 / 4 alone is an integer division and gives 0.
    summary.toPhone = summary.copiesOnMac * 3 / 4;
    summary.polished = summary.dictations / 2;
    // These counts are fixed and don't follow the number of days: modes, engines and apps add up
    // to 98 each, whatever summary.dictations comes to.
    summary.modes = {{QStringLiteral("Plain"), 61}, {QStringLiteral("Email"), 24}, {QStringLiteral("Notes"), 9},
                     {QStringLiteral("Slack"), 4}};
    summary.engines = {{QStringLiteral("Not polished"), 48}, {QStringLiteral("Groq"), 35},
                       {QStringLiteral("This computer"), 15}};
    summary.apps = {{QStringLiteral("Text Editor"), 40}, {QStringLiteral("Firefox"), 31},
                    {QStringLiteral("Thunderbird"), 18}, {QStringLiteral("Terminal"), 7}, {QStringLiteral("Slack"), 2}};
    summary.models = {{QStringLiteral("Tuesday voice"), 12}};
    summary.copyApps = {{QStringLiteral("Firefox"), 120}, {QStringLiteral("Text Editor"), 64},
                        {QStringLiteral("Files"), 12}};
    return summary;
}

inline void fillSample(InsightsModel& model, int days = 30)
{
    model.setSpan(days);
    model.setSummary(busyPeriod(days));
    model.setTypingWPM(40);
    // Oldest first, and the older one without a note, so a test can tell whether the card reorders
    // them and leaves out the missing line.
    model.setModels({{QStringLiteral("Monday voice"), std::nullopt,
                      QDateTime(QDate(2026, 2, 9), QTime(9, 30), sampleZone).toMSecsSinceEpoch()},
                     {QStringLiteral("Tuesday voice"), QStringLiteral("18% fewer mistakes"),
                      QDateTime(QDate(2026, 2, 24), QTime(18, 5), sampleZone).toMSecsSinceEpoch()}});
    model.setCurrentModel(QStringLiteral("In use: Tuesday voice \u00B7 18% fewer mistakes"));
}

} // namespace pemzo::test
