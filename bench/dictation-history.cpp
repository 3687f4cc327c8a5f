// Dictation history figures: loading 10k records beside the clip history's
// load of 10k text clips (the same database and sealing), and the time of one
// add at 100 and at 10k records.
// After its figures it prints one "goal <name>: <value> <= <limit>" line per goal.

#include "PemzoPlatform/Secrets/MemoryKeychain.h"
#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Store/HistoryStore.h"
#include "Figures.h"
#include "Goal.h"
#include "TextClips.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QUuid>

#include <algorithm>
#include <cstdio>

using namespace pemzo;

namespace {

// Both run counts are odd, so the sorted times have a single middle run: the 11th of 21 loads, the
// 31st of 61 adds.
constexpr int loadRuns = 21;
constexpr int addRuns = 61;
// Record i is created at base + i * 1000, so record 3 gets 1'700'000'003'000 and higher numbers
// are later.
constexpr qint64 base = 1'700'000'000'000;
// main writes the key under this service and account before the first history is built, and each
// DictationHistory here is given the same pair.
const QString service = QStringLiteral("app.pemzo.bench.dictations");
const QString account = QStringLiteral("dictation-key");

using bench::figure;
using bench::median;

// Dividing the nanoseconds as a double keeps fractions of a millisecond, which
// QElapsedTimer::elapsed() would drop.
double millisSince(const QElapsedTimer& timer)
{
    return timer.nsecsElapsed() / 1e6;
}

// A kept take as the controller writes it, with its stored recording's peaks.
DictationRecord dictation(int i)
{
    // The id is random on each call, so equal numbers in two folders still give different records.
    // The audio name is built from the same id; only the name is set here, no recording is
    // written.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    DictationRecord record{.id = id,
                           .text = QStringLiteral("Dictation number %1, a sentence or two of the usual length.").arg(i),
                           .heard = QStringLiteral("dictation number %1 a sentence or two of the usual length").arg(i),
                           .app = QStringLiteral("org.example.editor"),
                           .appName = QStringLiteral("Editor"),
                           .created = base + qint64(i) * 1000,
                           .seconds = 4.25,
                           .mode = QStringLiteral("Plain"),
                           .model = QStringLiteral("Stock"),
                           .audio = id + QStringLiteral(".bin"),
                           .peaks = QByteArray(160, '\x50')};
    record.input = QStringLiteral("Built-in microphone");
    return record;
}

// A history of `count` records in a fresh folder.
void fill(const QString& folder, Keychain& keychain, int count)
{
    // The data folder stays beside the program between runs, so records left by an earlier run
    // have to go first or the counts would be off.
    QDir(folder).removeRecursively();
    QList<DictationRecord> records;
    records.reserve(count);
    for (int i = 0; i < count; ++i)
        records.append(dictation(i));
    DictationHistory history(folder, service, account, keychain);
    // A short count is only reported on stderr; the run goes on and still prints its figures.
    if (history.restore(records) != count)
        std::fprintf(stderr, "filled %d records, not all taken\n", count);
}

double dictationLoad(const QString& folder, Keychain& keychain, int count)
{
    // A new object for each run, built before the timer starts: its construction isn't timed, and
    // no list held by an earlier object can shorten the load.
    DictationHistory history(folder, service, account, keychain);
    QElapsedTimer timer;
    timer.start();
    const QList<DictationRecord> records = history.records();
    const double elapsed = millisSince(timer);
    // The count is checked after the time is taken, so the check costs the figure nothing.
    if (records.size() != count)
        std::fprintf(stderr, "loaded %lld of %d records\n", qlonglong(records.size()), count);
    return elapsed;
}

double clipLoad(const QString& folder, const ClipCrypto& crypto, int count)
{
    HistoryStore store(folder, crypto);
    QElapsedTimer timer;
    timer.start();
    const QList<HistoryItem> clips = store.load();
    const double elapsed = millisSince(timer);
    if (clips.size() != count)
        std::fprintf(stderr, "loaded %lld of %d clips\n", qlonglong(clips.size()), count);
    return elapsed;
}

// One add's time at each size. The adds take turns, so the disk's flushes
// fall on both alike.
std::pair<double, double> oneAdd(const QString& smallFolder, int smallCount, const QString& largeFolder,
                                 int largeCount, Keychain& keychain)
{
    fill(smallFolder, keychain, smallCount);
    fill(largeFolder, keychain, largeCount);
    // Both histories stay open for all the adds and are read once first, which keeps a first load
    // out of the first timed add.
    DictationHistory small(smallFolder, service, account, keychain);
    DictationHistory large(largeFolder, service, account, keychain);
    (void)small.records();
    (void)large.records();
    QList<double> smallAdds;
    QList<double> largeAdds;
    const auto timeAdd = [](DictationHistory& history, QList<double>& times, int number) {
        // The record is made before the timer starts, so its id and strings aren't part of the
        // add's time.
        const DictationRecord record = dictation(number);
        QElapsedTimer timer;
        timer.start();
        history.add(record);
        times.append(millisSince(timer));
    };
    // Which goes first changes every run: a flush may wait for the other's.
    for (int run = 0; run < addRuns; ++run) {
        if (run % 2 == 0) {
            // Numbers carry on after the filled ones: fill used 0 to 99, so the adds here run from
            // 100 to 160, each created later than the last.
            timeAdd(small, smallAdds, smallCount + run);
            timeAdd(large, largeAdds, largeCount + run);
        } else {
            timeAdd(large, largeAdds, largeCount + run);
            timeAdd(small, smallAdds, smallCount + run);
        }
    }
    return {median(smallAdds), median(largeAdds)};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString data = QCoreApplication::applicationDirPath() + QStringLiteral("/dictation-history-data");
    QDir().mkpath(data);
    MemoryKeychain keychain;
    const QByteArray key = ClipCrypto::randomKey();
    // The histories find this key through the keychain, while ClipCrypto below takes the same
    // bytes directly, so it has to be stored before the first fill.
    if (!keychain.write(service, account, key))
        return 1;

    const QString dictationFolder = data + QStringLiteral("/load-10k");
    const QString clipFolder = data + QStringLiteral("/clips-10k");
    fill(dictationFolder, keychain, 10000);
    QDir(clipFolder).removeRecursively();
    const ClipCrypto crypto(key);
    // The store that saves is a temporary, gone after this statement; each timed load opens its
    // own.
    HistoryStore(clipFolder, crypto).save(bench::textClips(10000));
    // Taken in turns, so both see the same machine.
    QList<double> dictationLoads;
    QList<double> clipLoads;
    for (int run = 0; run < loadRuns; ++run) {
        dictationLoads.append(dictationLoad(dictationFolder, keychain, 10000));
        clipLoads.append(clipLoad(clipFolder, crypto, 10000));
    }
    const double dictations = median(dictationLoads);
    const double clips = median(clipLoads);
    figure("dictation_load_10k", dictations, "ms");
    figure("clip_history_load_10k", clips, "ms");
    figure("dictation_load_vs_clip_load", dictations / clips, "x");

    const auto [add100, add10k] =
        oneAdd(data + QStringLiteral("/add-100"), 100, data + QStringLiteral("/add-10k"), 10000, keychain);
    figure("one_add_100", add100, "ms");
    figure("one_add_10k", add10k, "ms");
    // Near 1 means an add costs the same whatever the history's size: 3 ms at 10k against 2 ms at
    // 100 gives 1.5, within the goal of 2.
    figure("one_add_10k_vs_100", add10k / add100, "x");

    bench::goalAtMost("dictation_load_vs_clip_load", dictations / clips, 1.5);
    bench::goalAtMost("one_add_10k_vs_100", add10k / add100, 2.0);
    return 0;
}
