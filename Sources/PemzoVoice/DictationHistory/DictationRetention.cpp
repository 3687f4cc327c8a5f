/*
 * Turns the choice of how long dictations stay into stored text, menu labels and a filter over the
 * history list. Stored text is parsed by comparing it with rawValue of each listed choice, so one
 * switch defines both directions. applyRetention works only on what it is given: it returns the
 * records to keep and leaves removing the others to its caller.
 */
#include "PemzoVoice/DictationHistory/DictationRetention.h"

#include "PemzoPlatform/Settings/UserDefaults.h"

namespace pemzo {

namespace {

// The names count500 and "The last 500" spell this number out on their own, so a change here has
// to be made there too.
constexpr qsizetype countKept = 500;

// The age a choice keeps, in seconds; none for the choices without one.
std::optional<double> maximumAge(DictationRetention retention)
{
    // The ages are whole days of 86,400 seconds: 7 × 86,400 = 604,800, and likewise for 30 and 90
    // days.
    switch (retention) {
    case DictationRetention::week:
        return 604'800.0;
    case DictationRetention::month:
        return 2'592'000.0;
    case DictationRetention::quarter:
        return 7'776'000.0;
    case DictationRetention::count500:
    case DictationRetention::forever_:
        break;
    }
    return std::nullopt;
}

} // namespace

const QList<DictationRetention>& dictationRetentions()
{
    // Parsing walks this list, so a choice left out of it would be stored but read back as
    // forever.
    static const QList<DictationRetention> all{DictationRetention::week, DictationRetention::month,
                                               DictationRetention::quarter, DictationRetention::count500,
                                               DictationRetention::forever_};
    return all;
}

QString rawValue(DictationRetention retention)
{
    switch (retention) {
    case DictationRetention::week:
        return QStringLiteral("week");
    case DictationRetention::month:
        return QStringLiteral("month");
    case DictationRetention::quarter:
        return QStringLiteral("quarter");
    case DictationRetention::count500:
        return QStringLiteral("count500");
    case DictationRetention::forever_:
        return QStringLiteral("forever");
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<DictationRetention> dictationRetention(const QString& raw)
{
    for (DictationRetention retention : dictationRetentions()) {
        if (rawValue(retention) == raw)
            return retention;
    }
    return std::nullopt;
}

QString label(DictationRetention retention)
{
    switch (retention) {
    case DictationRetention::week:
        return QStringLiteral("7 days");
    case DictationRetention::month:
        return QStringLiteral("30 days");
    case DictationRetention::quarter:
        return QStringLiteral("90 days");
    case DictationRetention::count500:
        return QStringLiteral("The last 500");
    case DictationRetention::forever_:
        return QStringLiteral("Forever");
    }
    Q_UNREACHABLE();
    return {};
}

DictationRetention storedRetention(const UserDefaults& defaults)
{
    // Both fallbacks end in forever, so a setting that can't be understood never shortens the
    // history.
    return dictationRetention(defaults.string(retentionDefaultsKey).value_or(QString()))
        .value_or(DictationRetention::forever_);
}

void registerRetentionDefault(UserDefaults& defaults)
{
    defaults.registerDefaults({{retentionDefaultsKey, rawValue(DictationRetention::forever_)}});
}

QList<DictationRecord> applyRetention(DictationRetention retention, const QList<DictationRecord>& newestFirst,
                                      qint64 nowMillis)
{
    // Relies on the newest-first order: of 501 records the last one, the oldest, is dropped.
    if (retention == DictationRetention::count500)
        return newestFirst.size() > countKept ? newestFirst.first(countKept) : newestFirst;
    const std::optional<double> age = maximumAge(retention);
    if (!age)
        return newestFirst;
    // For a week at nowMillis 1,000,000,000,000 this is 1,000,000,000 − 604,800 = 999,395,200
    // seconds, so a cut-off of 999,395,200,000.
    const auto cutoff = qint64((double(nowMillis) / 1000.0 - *age) * 1000.0);
    QList<DictationRecord> kept;
    kept.reserve(newestFirst.size());
    for (const DictationRecord& record : newestFirst) {
        // Every record is tested rather than stopping at the first old one, so the age choices
        // don't depend on the list being sorted.
        if (record.created >= cutoff)
            kept.append(record);
    }
    return kept;
}

} // namespace pemzo
