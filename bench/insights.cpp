// The insights figures on the main thread, in its own CPU time: the summary
// of a year over 50,000 dictation statistics and 10,000 clips, beside a floor
// loop that only adds each statistic's words to its day's bucket; and a save
// of 50,000 statistics, whose encoding, sealing and atomic write on the
// store's disk thread are timed beside it, on the wall clock.
// After its figures it prints one "goal <name>: <value> <= <limit>" line per goal.

#include "Clocks.h"
#include "Figures.h"
#include "Goal.h"
#include "PemzoClipboardKit/Insights/InsightsLabels.h"
#include "PemzoClipboardKit/Insights/InsightsStore.h"
#include "PemzoClipboardKit/Insights/InsightsSummary.h"
#include "PemzoPlatform/Secrets/MemoryKeychain.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/Clips/HistoryItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <random>

using namespace pemzo;

namespace {

constexpr int statCount = 50'000;
constexpr int clipCount = 10'000;
constexpr int days = 365;
constexpr int makeRuns = 41;
constexpr int saveRuns = 21;
constexpr double frameMs = 1000.0 / 60;
const QString me = QStringLiteral("Laptop");
const QString service = QStringLiteral("app.pemzo.bench.insights");

using bench::figure;
using bench::median;

// The main thread's own time for one run, in milliseconds: what other
// processes on a busy machine take from it doesn't count.
template<typename Work>
double cpuMs(Work work)
{
    const double start = bench::threadSeconds();
    work();
    return (bench::threadSeconds() - start) * 1000;
}

template<typename Work>
double medianMs(int runs, Work work)
{
    work(); // warm up caches and the allocator
    QList<double> times;
    for (int i = 0; i < runs; ++i)
        times.append(cpuMs(work));
    return median(times);
}

// A year of dictations as a busy user makes them: a few modes, engines and
// models, a score of apps, some failures.
QList<DictationStat> makeStats(qint64 newest)
{
    const QStringList modes = {"Plain", "Email", "Notes", "Code", "Chat", "Formal", "Bullets", "Translate"};
    const QList<std::optional<QString>> engines = {std::nullopt, QStringLiteral("Groq"),
                                                   QStringLiteral("This computer")};
    const QStringList models = {"Pemzo Speech", "Your voice v1", "Your voice v2"};
    std::mt19937_64 random(20'250'402);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int> app(0, 19);
    std::uniform_int_distribution<int> wordCount(1, 120);
    const qint64 span = qint64(days) * 86'400'000;
    QList<DictationStat> stats;
    stats.reserve(statCount);
    for (int i = 0; i < statCount; ++i) {
        DictationStat stat;
        stat.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        stat.at = newest - span + span * i / statCount;
        stat.words = wordCount(random);
        stat.seconds = stat.words * 0.4;
        stat.mode = modes[percent(random) % modes.size()];
        stat.engine = engines[percent(random) % engines.size()];
        const int which = app(random);
        stat.app = QStringLiteral("org.example.App%1").arg(which);
        if (which % 4)
            stat.appName = QStringLiteral("App %1").arg(which);
        stat.failed = percent(random) < 3;
        stat.model = models[percent(random) % models.size()];
        stats.append(stat);
    }
    return stats;
}

QList<HistoryItem> makeClips(qint64 newest)
{
    std::mt19937_64 random(20'250'403);
    std::uniform_int_distribution<int> percent(0, 99);
    const qint64 span = qint64(days) * 86'400'000;
    QList<HistoryItem> clips;
    clips.reserve(clipCount);
    for (int i = 0; i < clipCount; ++i) {
        HistoryItem::Fields fields;
        fields.id = QStringLiteral("clip-%1").arg(i);
        const int kind = percent(random);
        fields.kind = kind < 5    ? HistoryItem::Kind::makeFiles({QStringLiteral("/home/a/file.pdf")})
                      : kind < 15 ? HistoryItem::Kind::makeImage(QStringLiteral("i.bin"), 100, 100)
                                  : HistoryItem::Kind::makeText(QStringLiteral("copied text"));
        fields.device = percent(random) < 70 ? me : QStringLiteral("Phone");
        fields.created = newest - span + span * i / clipCount;
        if (percent(random) < 80)
            fields.app = QStringLiteral("org.example.Copy%1").arg(percent(random) % 30);
        clips.append(HistoryItem(std::move(fields)));
    }
    return clips;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QTimeZone zone("Europe/Berlin");
    const QDateTime now = QDateTime::currentDateTime().toTimeZone(zone);
    const QList<HistoryItem> clips = makeClips(now.toMSecsSinceEpoch());
    const auto appName = [](const QString& id) { return id; };

    // The store as the controller holds it: loaded from its sealed file.
    QTemporaryDir dir;
    MemoryKeychain keychain;
    UserDefaults defaults{QString()};
    const LocalVault vault(service, LocalVault::defaultAccount, keychain);
    {
        const auto sealed = vault.seal(*InsightsStore::Saved{makeStats(now.toMSecsSinceEpoch()), {}}.toJson(),
                                       QString::fromLatin1(InsightsLabels::statsFile));
        QFile file(QDir(dir.path()).filePath(InsightsStore::fileName));
        if (!sealed || !file.open(QIODevice::WriteOnly) || file.write(*sealed) != sealed->size()) {
            std::fprintf(stderr, "can't write the insights file\n");
            return 1;
        }
    }
    InsightsStore store(dir.path(), defaults, vault);
    store.waitForLoad();
    const QList<DictationStat>& stats = store.stats();
    if (stats.size() != statCount) {
        std::fprintf(stderr, "the insights file didn't load\n");
        return 1;
    }

    // The floor: each stat's words into its day, the day found among the
    // period's starts (known beforehand) by a binary search. Beside it the
    // same with the last day remembered, as the summary does for neighbours.
    const QDate first = now.date().addDays(1 - days);
    QList<qint64> starts;
    for (int j = 0; j <= days; ++j)
        starts.append(first.addDays(j).startOfDay(zone).toMSecsSinceEpoch());
    QList<qint64> buckets(days);
    qint64 checksum = 0;
    const auto make = [&] {
        const InsightsSummary summary = InsightsSummary::make(stats, clips, me, days, 40, now, zone, appName);
        checksum += summary.words + summary.copiesOnMac;
    };
    const auto floor = [&] {
        std::fill(buckets.begin(), buckets.end(), 0);
        for (const DictationStat& stat : stats) {
            const qsizetype j = std::upper_bound(starts.cbegin(), starts.cend(), stat.at) - starts.cbegin() - 1;
            if (j >= 0 && j < days)
                buckets[j] += stat.words;
        }
        checksum += buckets[days - 1];
    };
    // Taken in turns, so that both meet the same machine: the ratio is the
    // median of each turn's.
    QList<double> makes;
    QList<double> floors;
    QList<double> ratios;
    make();
    floor();
    for (int i = 0; i < makeRuns; ++i) {
        makes.append(cpuMs(make));
        floors.append(cpuMs(floor));
        ratios.append(makes.last() / floors.last());
    }
    const double makeMs = median(makes);
    const double floorMs = median(floors);
    const double ratio = median(ratios);
    const double floorCachedMs = medianMs(makeRuns, [&] {
        std::fill(buckets.begin(), buckets.end(), 0);
        qint64 from = 0, until = 0;
        qint64* bucket = nullptr;
        for (const DictationStat& stat : stats) {
            if (stat.at < from || stat.at >= until) {
                const qsizetype j = std::upper_bound(starts.cbegin(), starts.cend(), stat.at) - starts.cbegin() - 1;
                from = j >= 0 ? starts[j] : std::numeric_limits<qint64>::min();
                until = j + 1 < starts.size() ? starts[j + 1] : std::numeric_limits<qint64>::max();
                bucket = j >= 0 && j < days ? &buckets[j] : nullptr;
            }
            if (bucket)
                *bucket += stat.words;
        }
        checksum += buckets[days - 1];
    });

    // The main thread's part; the disk thread's work is timed apart.
    QList<double> saves;
    QList<double> writes;
    store.save();
    store.waitForWrites();
    for (int i = 0; i < saveRuns; ++i) {
        saves.append(cpuMs([&] { store.save(); }));
        QElapsedTimer timer;
        timer.start();
        store.waitForWrites();
        writes.append(timer.nsecsElapsed() / 1e6);
    }
    const double saveMs = median(saves);
    const double writeMs = median(writes);
    const qint64 fileBytes = QFileInfo(store.file()).size();

    std::printf("== insights, %d stats, %d clips, %d days (checksum %lld)\n", statCount, clipCount, days,
                static_cast<long long>(checksum));
    figure("make_ms", makeMs, "ms");
    figure("floor_ms", floorMs, "ms");
    figure("make_vs_floor", ratio, "x");
    figure("floor_last_day_remembered_ms", floorCachedMs, "ms");
    figure("save_ms", saveMs, "ms");
    figure("save_disk_thread_ms", writeMs, "ms");
    figure("file_mb", fileBytes / 1e6, "MB");
    std::printf("== goals\n");
    bench::goalAtMost("insights_make_vs_floor", ratio, 4);
    bench::goalAtMost("insights_make_ms", makeMs, frameMs / 2);
    bench::goalAtMost("insights_save_ms", saveMs, frameMs);
    return 0;
}
