// The insights page's words: its figures, headings and tooltips as text.

#include "PemzoClipboardKit/InsightsView/InsightsView.h"

#include "PemzoClipboardKit/Insights/DictationStat.h"
#include "PemzoClipboardKit/InsightsView/ChartInk.h"
#include "PemzoClipboardKit/InsightsView/InsightsDates.h"
#include "PemzoSyncCore/Edition.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace pemzo {

namespace {

// Stands for a figure that can't be given, such as a rate without minutes.
const QString dash = QStringLiteral("\u2013");
const QString dot = QStringLiteral(" \u00B7 ");

// Groups digits as the default locale does: 1204 becomes "1,204" in US English. Counts written
// with QString::number() stay ungrouped.
QString grouped(qint64 n) { return QLocale().toString(n); }

// Only adds an "s", so it suits regular nouns; zero takes the plural.
QString plural(qint64 n, const QString& word) { return n == 1 ? word : word + QLatin1Char('s'); }

} // namespace

// The list is built on the first call and lives as long as the program, so the reference stays
// valid. The numbers are the spans handed to the model, and 365 is also where rangeSummary()
// starts to say "the last year".
const QList<DivuOption>& InsightsView::ranges()
{
    static const QList<DivuOption> options = {{7, QStringLiteral("7 days")},
                                              {30, QStringLiteral("30 days")},
                                              {90, QStringLiteral("90 days")},
                                              {365, QStringLiteral("Year")}};
    return options;
}

// Tests dictations rather than words for the empty case: two dictations without a word read "0
// words in the last 7 days", while no dictations at all read "No dictations in the last 7 days".
QString InsightsView::rangeSummary(const InsightsSummary& summary, int span)
{
    const QString period = span >= 365 ? QStringLiteral("the last year")
                           : span == 1 ? QStringLiteral("the last day")
                                       : QStringLiteral("the last ") + QString::number(span) + QStringLiteral(" days");
    if (summary.dictations == 0)
        return QStringLiteral("No dictations in ") + period;
    return grouped(summary.words) + QLatin1Char(' ') + plural(summary.words, QStringLiteral("word")) +
           QStringLiteral(" in ") + period;
}

InsightsView::Failure InsightsView::failure(int failed, int dictations)
{
    // Has to come first: an empty period also has no failures and would otherwise claim that all
    // worked.
    if (dictations == 0)
        return {dash, QStringLiteral("didn't work"), std::nullopt};
    if (failed > 0) {
        // With 2 failed of 12, the value is "2 of 12" and the help text opens with the same words.
        const QString share = grouped(failed) + QStringLiteral(" of ") + grouped(dictations);
        return {share, QStringLiteral("didn't work"),
                share + QStringLiteral(" dictations came out empty: nothing was heard, or something went wrong.")};
    }
    return {QStringLiteral("All"), QStringLiteral("worked"), QStringLiteral("Every dictation in these days gave text.")};
}

QString InsightsView::minutes(double minutes)
{
    // Written as a negation so that NaN ends here too, along with zero and negative values.
    if (!(minutes > 0))
        return QStringLiteral("0 min");
    if (minutes < 1)
        return QStringLiteral("<1 min");
    // Tested before rounding: 89.6 reads 90 min, 90 reads 1.5 h.
    if (minutes < 90)
        return QString::number(qint64(std::round(minutes))) + QStringLiteral(" min");
    // asprintf() writes the decimal point the C way in any locale: 150 minutes give "2.5 h".
    return QString::asprintf("%.1f h", minutes / 60);
}

// Words over minutes, rounded: 1200 words in 8.5 minutes are 141.2 and read "141". Minutes of zero
// or below and NaN give a dash, and so does a period without words.
QString InsightsView::wordsAMinute(const InsightsSummary& summary)
{
    if (!(summary.minutes > 0))
        return dash;
    const double rate = double(summary.words) / summary.minutes;
    // A tiny number of minutes can push the quotient to infinity, which must not reach the
    // conversion to qint64.
    if (!(rate > 0) || !std::isfinite(rate))
        return dash;
    return QString::number(qint64(std::round(rate)));
}

QString InsightsView::versionLine(const ModelSeen& version, const InsightsSummary& summary)
{
    // The timestamp is turned into local time before its date is taken, so it names the user's own
    // calendar day.
    QString line = QStringLiteral("First used ") +
                   InsightsDates::mediumDate(QDateTime::fromMSecsSinceEpoch(version.firstSeen).date());
    // Versions and counts are matched by text, the version's label against the count's name. A
    // version without a count in the period keeps just the "First used" part.
    const auto row = std::find_if(summary.models.cbegin(), summary.models.cend(),
                                  [&](const InsightsSummary::Count& count) { return count.name == version.label; });
    if (row != summary.models.cend())
        line += dot + QString::number(row->count) + QLatin1Char(' ') + plural(row->count, QStringLiteral("dictation")) +
                QStringLiteral(" in these days");
    return line;
}

QStringList InsightsView::wordsTip(const Day& day)
{
    // "words" also for one: the figure reads as a count, not a phrase.
    return {InsightsDates::dayLabel(day.day.date()),
            grouped(day.words) + QStringLiteral(" words") + dot + QString::number(day.dictations) + QLatin1Char(' ') +
                plural(day.dictations, QStringLiteral("dictation"))};
}

QStringList InsightsView::clipsTip(const Day& day)
{
    // Shows the two series the clips chart's legend names.
    return {InsightsDates::dayLabel(day.day.date()),
            QString::number(day.fromMac) + QStringLiteral(" copied here") + dot + QString::number(day.fromPhone) +
                QStringLiteral(" from your ") + Edition::phone()};
}

QList<QDateTime> InsightsView::ticks(const QList<Day>& days)
{
    const qsizetype n = days.size();
    QList<QDateTime> kept;
    if (n <= 1) {
        for (const Day& day : days)
            kept.append(day.day);
        return kept;
    }
    // Below ten days the step is 1 and each day is labelled. 30 days give a step of 6 and the days
    // at 0, 6, 12, 18 and 24; 11 days give a step of 2, and index 10 is dropped below because it
    // has 0 days after it and needs at least 1.
    const qsizetype step = n >= 5 ? n / 5 : 1;
    for (qsizetype i = 0; i < n; i += step) {
        // A label too near the end would crowd the last bar's.
        if (i == 0 || n - 1 - i >= step / 2)
            kept.append(days[i].day);
    }
    return kept;
}

QList<Stat> InsightsView::dictationStats(const InsightsSummary& summary, int typingWPM)
{
    // Failure brings its own label, which changes between "worked" and "didn't work" along with
    // the value.
    const Failure failed = failure(summary.failed, summary.dictations);
    // Labels identify the figures within the strip, so they have to stay distinct. Saved minutes
    // of zero or below read "0 min", through minutes().
    return {
        {grouped(summary.dictations), plural(summary.dictations, QStringLiteral("dictation"))},
        {grouped(summary.words), QStringLiteral("words")},
        {minutes(summary.minutes), QStringLiteral("speaking")},
        {wordsAMinute(summary), QStringLiteral("words a minute")},
        {minutes(summary.savedMinutes), QStringLiteral("saved vs typing"), true, std::nullopt,
         QStringLiteral("Typing the same words at ") + QString::number(typingWPM) +
             QStringLiteral(" words a minute, less the time spent talking.")},
        {failed.value, failed.label, false, std::nullopt, failed.help},
    };
}

QList<Stat> InsightsView::clipStats(const InsightsSummary& summary)
{
    const QString phone = Edition::phone();
    // Only the figures that are also series of the clips chart carry a colour key; clips sent to
    // the phone have none there.
    return {
        {grouped(summary.copiesOnMac), QStringLiteral("copied on this computer"), false, ChartInk::mac()},
        {grouped(summary.toPhone), QStringLiteral("sent to your ") + phone},
        {grouped(summary.fromPhone), QStringLiteral("from your ") + phone, false, ChartInk::phone()},
    };
}

// Used both when the stepper is made and at each sync(), which keeps the wording the same.
QString InsightsView::typingText(int wordsPerMinute)
{
    return QString::number(wordsPerMinute) + QStringLiteral(" words a minute");
}

QString InsightsView::footnote()
{
    return QStringLiteral("Worked out on this computer from its own records; nothing here is sent anywhere. "
                          "Dictations are counted without their words.");
}

} // namespace pemzo
