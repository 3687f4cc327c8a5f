#include "PemzoClipboardKit/Insights/InsightsSummary.h"

#include "PemzoClipboardKit/Insights/TextBuffers.h"
#include "PemzoSyncCore/Clips/HistoryItem.h"

#include <QHash>

#include <algorithm>
#include <limits>
#include <vector>

namespace pemzo {

namespace {

// Counts names; a name in a buffer counted before isn't hashed again.
class Tally {
public:
    void add(const QString& name)
    {
        if (const int* row = m_rows.find(name))
            ++m_counts[size_t(*row)];
        else
            addNew(name);
    }

    QList<InsightsSummary::Count> rows() const
    {
        QList<InsightsSummary::Count> rows;
        rows.reserve(m_names.size());
        for (qsizetype i = 0; i < m_names.size(); ++i)
            rows.append({m_names[i], m_counts[size_t(i)]});
        return rows;
    }

private:
    // Kept out of add(), so that what runs for nearly every name is small enough to inline.
    [[gnu::noinline]] void addNew(const QString& name)
    {
        auto found = m_index.constFind(name);
        if (found == m_index.cend()) {
            found = m_index.insert(name, int(m_counts.size()));
            m_names.append(name);
            m_counts.push_back(0);
        }
        m_rows.insert(name, *found);
        ++m_counts[size_t(*found)];
    }

    TextBuffers<int> m_rows;
    QHash<QString, int> m_index;
    QStringList m_names;
    std::vector<int> m_counts;
};

// Finds the day of a moment among the period's day starts; the day of the
// last moment asked for is kept, as neighbours mostly share it.
class Days {
public:
    Days(const QDate& first, int count, const QTimeZone& zone) : m_zone(zone), m_first(first)
    {
        m_starts.reserve(count + 1);
        for (int j = 0; j <= count; ++j) {
            const QDateTime start = first.addDays(j).startOfDay(zone);
            if (!start.isValid())
                m_searchable = false;
            m_starts.append(start.isValid() ? start.toMSecsSinceEpoch() : 0);
            if (j < count && start.isValid()) {
                m_entry.append(int(m_days.size()));
                m_days.append({start});
            } else if (j < count) {
                m_entry.append(-1);
            }
        }
    }

    // The entry of the day, or null for a day without one. Moments before
    // the first day are not asked for.
    InsightsSummary::Day* at(qint64 millis)
    {
        if (millis >= m_from && millis < m_until)
            return m_hit;
        if (!m_searchable) {
            // A day the zone couldn't start: the slow way, by date.
            return entry(m_first.daysTo(QDateTime::fromMSecsSinceEpoch(millis, m_zone).date()));
        }
        const qsizetype j = std::upper_bound(m_starts.cbegin(), m_starts.cend(), millis) - m_starts.cbegin() - 1;
        m_from = j >= 0 ? m_starts[j] : std::numeric_limits<qint64>::min();
        m_until = j + 1 < m_starts.size() ? m_starts[j + 1] : std::numeric_limits<qint64>::max();
        m_hit = entry(j);
        return m_hit;
    }

    QList<InsightsSummary::Day> take() { return std::move(m_days); }

private:
    InsightsSummary::Day* entry(qint64 j)
    {
        if (j < 0 || j >= m_entry.size() || m_entry[j] < 0)
            return nullptr;
        return &m_days[m_entry[j]];
    }

    QTimeZone m_zone;
    QDate m_first;
    QList<qint64> m_starts; // of each day and of the one after the last
    QList<int> m_entry;     // each day's entry, -1 for none
    QList<InsightsSummary::Day> m_days;
    bool m_searchable = true;
    qint64 m_from = 0;
    qint64 m_until = 0;
    InsightsSummary::Day* m_hit = nullptr;
};

constexpr qsizetype prefetchAhead = 16;

// Code point order: UTF-16 units order the same except that the
// surrogates (U+D800 to U+DFFF) must come after U+E000 to U+FFFF.
bool codePointLess(const QString& a, const QString& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x == y)
            continue;
        const auto lift = [](char16_t u) { return u >= 0xd800 ? char16_t(u >= 0xe000 ? u - 0x800 : u + 0x2000) : u; };
        return lift(x) < lift(y);
    }
    return a.size() < b.size();
}

} // namespace

QList<InsightsSummary::Count> InsightsSummary::top(QList<Count> rows, int limit)
{
    struct Keyed {
        QString normal;
        Count row;
    };
    QList<Keyed> keyed;
    keyed.reserve(rows.size());
    for (Count& row : rows)
        keyed.append({row.name.normalized(QString::NormalizationForm_C), std::move(row)});
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.row.count != b.row.count)
            return a.row.count > b.row.count;
        if (a.normal != b.normal)
            return codePointLess(a.normal, b.normal);
        // Two spellings of one name: still one order, whatever the tally's.
        return codePointLess(a.row.name, b.row.name);
    });
    QList<Count> kept;
    kept.reserve(std::min<qsizetype>(limit, keyed.size()));
    for (qsizetype i = 0; i < keyed.size() && i < limit; ++i)
        kept.append(std::move(keyed[i].row));
    return kept;
}

InsightsSummary InsightsSummary::make(const QList<DictationStat>& stats, const QList<HistoryItem>& clips,
                                      const QString& me, int days, int typingWPM, const QDateTime& now,
                                      const QTimeZone& calendar, const AppName& appName)
{
    const QDate today = now.toTimeZone(calendar).date();
    const QDate first = today.addDays(1 - qint64(days));
    const QDateTime start = first.startOfDay(calendar);
    if (!today.isValid() || !start.isValid())
        return {};
    const qint64 startMs = start.toMSecsSinceEpoch();
    Days period(first, days, calendar);

    InsightsSummary summary;
    Tally modes;
    Tally engines;
    Tally apps;
    Tally models;
    double seconds = 0;
    for (const DictationStat& stat : stats) {
        if (stat.at < startMs)
            continue;
        ++summary.dictations;
        Day* day = period.at(stat.at);
        if (day)
            ++day->dictations;
        if (stat.failed) {
            ++summary.failed;
            continue;
        }
        summary.words += stat.words;
        seconds += stat.seconds;
        if (day)
            day->words += stat.words;
        modes.add(stat.mode ? *stat.mode : plainMode);
        if (stat.engine) {
            engines.add(*stat.engine);
            ++summary.polished;
        } else {
            engines.add(notPolished);
        }
        if (stat.appName)
            apps.add(*stat.appName);
        else if (stat.app)
            apps.add(*stat.app);
        if (stat.model)
            models.add(*stat.model);
    }
    summary.minutes = seconds / 60;
    summary.savedMinutes = std::max(0.0, double(summary.words) / double(std::max(typingWPM, 1)) - summary.minutes);

    Tally copiedFrom; // by bundle id
    for (qsizetype i = 0; i < clips.size(); ++i) {
        // Each clip's fields lie apart on the heap: ask for them early.
        if (i + prefetchAhead < clips.size())
            __builtin_prefetch(&clips[i + prefetchAhead].fields());
        const HistoryItem& clip = clips[i];
        if (clip->created < startMs)
            continue;
        Day* day = period.at(clip->created);
        if (clip->device != me) {
            ++summary.fromPhone;
            if (day)
                ++day->fromPhone;
            continue;
        }
        ++summary.copiesOnMac;
        if (day)
            ++day->fromMac;
        if (!clip.isFiles())
            ++summary.toPhone;
        if (clip->app)
            copiedFrom.add(*clip->app);
    }
    // Each app's name is asked for once; two ids may share a name.
    QHash<QString, int> byName;
    QList<Count> copyApps;
    for (const Count& row : copiedFrom.rows()) {
        const QString name = appName(row.name);
        const auto found = byName.constFind(name);
        if (found != byName.cend()) {
            copyApps[*found].count += row.count;
        } else {
            byName.insert(name, int(copyApps.size()));
            copyApps.append({name, row.count});
        }
    }

    summary.modes = top(modes.rows());
    summary.engines = top(engines.rows());
    summary.apps = top(apps.rows());
    summary.models = top(models.rows());
    summary.copyApps = top(copyApps);
    summary.days = period.take();
    return summary;
}

} // namespace pemzo
