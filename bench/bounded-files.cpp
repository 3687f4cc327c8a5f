// Files that lie about themselves, given to each reader that meets them: an
// insights file, a settings file and a backup archive's words.json far past
// any real size (sparse, so nothing of them is on the disk), a 30 MB
// voice-version manifest of 300,000 entries, a pipe nobody writes to and
// /dev/zero as link-code file and as recording, WAVs whose header says 1 Hz
// and 1 MHz, a folder as media; beside them the largest real insights file
// (50,000 statistics) and a large settings file within the bound, whose
// memory is what they hold and is left out of the memory goal. Each runs
// on the main thread with a 10 ms timer ticking beside it, until it is done:
// its outcome, how much the peak resident size grew, and how late the timer
// came at worst.
// After its figures it prints one "goal <name>: <value> <= <limit>" line per
// goal: memory bounded (no case grows the peak by more than 64 MB; the
// readers took 0.5 to 3 GB before), the main thread answering (no tick later
// than 50 ms; they held it 0.3 to 2.9 s).

#include "Goal.h"
#include "Memory.h"
#include "PemzoClipboardKit/Backup/BackupContents.h"
#include "PemzoClipboardKit/Controller/LaunchServices.h"
#include "PemzoClipboardKit/Insights/InsightsLabels.h"
#include "PemzoClipboardKit/Insights/InsightsStore.h"
#include "PemzoPlatform/Secrets/MemoryKeychain.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/Backup/ArchiveFile.h"
#include "PemzoSyncCore/Backup/BackupFailure.h"
#include "PemzoSyncCore/FileError.h"
#include "PemzoSyncCore/Sync/LinkStore.h"
#include "PemzoVoice/Models/ModelManifest.h"
#include "PemzoVoice/Models/VoiceModelStore.h"
#include "PemzoVoice/SelfChecks/VoiceCheck.h"
#include "PemzoVoice/Transcription/AudioFileReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <sys/stat.h>

using namespace pemzo;

namespace {

constexpr int tickMs = 10;
constexpr double mostGrowthMb = 64;
constexpr double mostLateMs = 50;
const QString service = QStringLiteral("app.pemzo.bench.bounded");

struct Outcome {
    double growthMb = 0;
    double lateMs = 0;
    // A real file, read whole: its memory is what it holds, not in the memory goal.
    bool real = false;
};

// Runs `start` on the main thread, then the event loop until `done`, with a
// timer ticking every 10 ms: the peak's growth and the worst lateness.
Outcome measure(const char* name, const std::function<QString()>& start,
                const std::function<bool()>& done = [] { return true; })
{
    bench::resetPeakResident();
    const qint64 before = bench::statusKib("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 worst = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last - tickMs);
        last = now;
    });
    ticks.start(tickMs);
    const QString said = start();
    worst = std::max(worst, clock.elapsed() - tickMs);
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, tickMs);
    // One more tick: the lateness of one that is due now counts too.
    QEventLoop settle;
    QTimer::singleShot(2 * tickMs, &settle, &QEventLoop::quit);
    settle.exec();
    Outcome outcome;
    outcome.growthMb = double(bench::statusKib("VmHWM:") - before) / 1024;
    outcome.lateMs = double(std::max<qint64>(worst, 0));
    std::printf("%s: peak growth %.1f MB, main thread late %.0f ms at worst: %s\n", name, outcome.growthMb,
                outcome.lateMs, qPrintable(said));
    std::fflush(stdout);
    return outcome;
}

bool sparse(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

bool write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray le(quint32 value, int bytes)
{
    QByteArray out(4, Qt::Uninitialized);
    qToLittleEndian(value, out.data());
    return out.left(bytes);
}

// A WAV of 62,000 16-bit samples whose header says `rate`: at 1 Hz, 17 hours.
QByteArray wavAt(quint32 rate)
{
    const QByteArray samples(62000 * 2, '\x10');
    const QByteArray fmt = QByteArray("fmt ") + le(16, 4) + le(1, 2) + le(1, 2) + le(rate, 4) + le(rate * 2, 4)
        + le(2, 2) + le(16, 2);
    const QByteArray data = QByteArray("data") + le(quint32(samples.size()), 4) + samples;
    return QByteArray("RIFF") + le(quint32(4 + fmt.size() + data.size()), 4) + "WAVE" + fmt + data;
}

QString describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AudioFileReader::Problem& problem) {
        return problem.description();
    } catch (const FFmpegError& failure) {
        return failure.text;
    } catch (const FileError& failure) {
        return failure.description();
    } catch (const MacBackup::Failure& failure) {
        return failure.description();
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    }
}

QString readMedia(const QString& path)
{
    try {
        AudioFileReader reader(QUrl::fromLocalFile(path));
        qint64 samples = 0;
        while (const auto chunk = reader.next())
            samples += qint64(chunk->size());
        return QStringLiteral("read %1 s").arg(double(samples) / AudioFileReader::sampleRate);
    } catch (...) {
        return describe(std::current_exception());
    }
}

QString readRecording(const QString& path)
{
    try {
        return QStringLiteral("read %1 samples").arg(WAV::read(path).size());
    } catch (...) {
        return describe(std::current_exception());
    }
}

QString importLinkCode(const QString& path)
{
    MemoryLinkStore store;
    QString said;
    const bool imported = LaunchServices::importLinkCodeArgument({QStringLiteral("pemzo"), LaunchServices::linkCodeFileOption, path},
                                                                 store, [&said](const QString& line) { said = line; });
    return imported ? QStringLiteral("imported") : said;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    MemoryKeychain keychain;
    UserDefaults defaults{QString()};
    const LocalVault vault(service, LocalVault::defaultAccount, keychain);
    QList<Outcome> outcomes;

    // Insights: far past any real file, then the largest real one.
    {
        const QString folder = dir.filePath(QStringLiteral("insights-huge"));
        if (!sparse(QDir(folder).filePath(InsightsStore::fileName), qint64(3) << 30))
            return 1;
        std::unique_ptr<InsightsStore> store;
        outcomes.append(measure(
            "insights.bin of 3 GB",
            [&] {
                store = std::make_unique<InsightsStore>(folder, defaults, vault);
                return QStringLiteral("begun");
            },
            [&] { return store->isLoaded(); }));
        std::printf("  set aside unread: %s\n", QFile::exists(QDir(folder).filePath(InsightsStore::asideName)) ? "yes" : "no");
    }
    {
        const QString folder = dir.filePath(QStringLiteral("insights-real"));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        InsightsStore::Saved saved;
        for (int i = 0; i < InsightsStore::mostStats; ++i)
            saved.stats.append(DictationStat{.id = QUuid::createUuid().toString(QUuid::WithoutBraces),
                                             .at = now - qint64(i) * 60'000,
                                             .words = 40,
                                             .seconds = 12.5,
                                             .mode = QStringLiteral("Plain"),
                                             .app = QStringLiteral("org.kde.kate"),
                                             .appName = QStringLiteral("Kate"),
                                             .model = QStringLiteral("Version 3")});
        const std::optional<QByteArray> sealed =
            vault.seal(*saved.toJson(), QString::fromLatin1(InsightsLabels::statsFile));
        if (!sealed || !write(QDir(folder).filePath(InsightsStore::fileName), *sealed))
            return 1;
        std::unique_ptr<InsightsStore> store;
        outcomes.append(measure(
            "insights.bin of 50,000 statistics, the largest real one",
            [&] {
                store = std::make_unique<InsightsStore>(folder, defaults, vault);
                return QStringLiteral("read on the disk thread");
            },
            [&] { return store->isLoaded(); }));
        outcomes.last().real = true;
        std::printf("  %lld statistics, %.1f MB\n", qlonglong(store->stats().size()),
                    double(QFileInfo(QDir(folder).filePath(InsightsStore::fileName)).size()) / (1 << 20));
    }

    // Settings: far past any real file, then a large one within the bound.
    {
        const QString path = dir.filePath(QStringLiteral("settings-huge/settings.json"));
        if (!sparse(path, qint64(300) << 20))
            return 1;
        outcomes.append(measure("settings.json of 300 MB", [&] {
            UserDefaults settings(path);
            return QStringLiteral("%1 values, set aside: %2")
                .arg(settings.storedValues().size())
                .arg(QFile::exists(path) ? QStringLiteral("no") : QStringLiteral("yes"));
        }));
    }
    {
        const QString path = dir.filePath(QStringLiteral("settings-large/settings.json"));
        {
            UserDefaults writer(path);
            writer.set(QStringLiteral("modes.list"), QByteArray(3 << 20, 'm'));
        }
        outcomes.append(measure("settings.json of 4 MB, within the bound", [&] {
            UserDefaults settings(path);
            return QStringLiteral("%1 values, parsed on a thread of its own").arg(settings.storedValues().size());
        }));
        outcomes.last().real = true;
    }

    // A voice-version manifest of 300,000 entries.
    {
        const QString root = dir.filePath(QStringLiteral("Voice"));
        ModelManifest manifest;
        manifest.key = QStringLiteral("k1");
        for (int i = 0; i < 300'000; ++i)
            manifest.files.append({QStringLiteral("file-%1").arg(i), 1000, QString(64, u'a'), QStringLiteral("trainer"),
                                   std::nullopt, std::nullopt, std::nullopt});
        if (!write(QDir(root).filePath(QStringLiteral("versions/k1/manifest.json")), manifest.toJson()))
            return 1;
        const VoiceModelStore store(root, {});
        outcomes.append(measure("a 30 MB version manifest", [&] {
            return QStringLiteral("installed versions: %1").arg(store.installedKeys().size());
        }));
        // Just within the bound: read and parsed where it is asked for.
        manifest.files.resize(1000);
        const qsizetype perEntry = manifest.toJson().size() / 1000 + 1;
        manifest.files.resize(VoiceModelStore::mostManifestBytes / perEntry);
        while (manifest.toJson().size() > VoiceModelStore::mostManifestBytes)
            manifest.files.resize(manifest.files.size() - 10);
        if (!write(QDir(root).filePath(QStringLiteral("versions/k1/manifest.json")), manifest.toJson()))
            return 1;
        outcomes.append(measure("a version manifest of 256 KB, within the bound", [&] {
            return QStringLiteral("installed versions: %1").arg(store.installedKeys().size());
        }));
        outcomes.last().real = true;
    }

    // A backup archive whose words.json says 160 MB.
    {
        const QString path = dir.filePath(QStringLiteral("backup.archive"));
        {
            ArchiveFileWriter writer(path);
            writer.close();
        }
        QFile file(path);
        if (!file.open(QIODevice::Append))
            return 1;
        const QByteArray name = BackupContents::wordsEntry.toUtf8();
        QByteArray header(2 + name.size() + 8, Qt::Uninitialized);
        qToBigEndian(quint16(name.size()), header.data());
        std::copy(name.begin(), name.end(), header.begin() + 2);
        qToBigEndian(quint64(160) << 20, header.data() + 2 + name.size());
        file.write(header);
        file.resize(file.size() + (qint64(160) << 20));
        file.close();
        outcomes.append(measure("a backup's 160 MB words.json", [&] {
            try {
                const ArchiveFileReader reader(path);
                (void)reader.data(BackupContents::wordsEntry, BackupContents::mostWordsBytes);
                return QStringLiteral("read");
            } catch (...) {
                return describe(std::current_exception());
            }
        }));
    }

    // A pipe nobody writes to and an endless device, where a file is asked for.
    const QString pipe = dir.filePath(QStringLiteral("pipe"));
    if (::mkfifo(QFile::encodeName(pipe).constData(), 0600) != 0)
        return 1;
    outcomes.append(measure("a pipe as the link-code file", [&] { return importLinkCode(pipe); }));
    outcomes.append(measure("/dev/zero as the link-code file", [&] { return importLinkCode(QStringLiteral("/dev/zero")); }));
    outcomes.append(measure("a pipe as a check's recording", [&] { return readRecording(pipe); }));
    outcomes.append(measure("/dev/zero as a check's recording", [&] { return readRecording(QStringLiteral("/dev/zero")); }));
    // FFmpeg's libraries load on first use: not counted against a file.
    const QString sound = dir.filePath(QStringLiteral("16khz.wav"));
    if (!write(sound, wavAt(16000)))
        return 1;
    std::printf("a sound file read first: %s\n", qPrintable(readMedia(sound)));
    outcomes.append(measure("a pipe as media", [&] { return readMedia(pipe); }));
    outcomes.append(measure("/dev/zero as media", [&] { return readMedia(QStringLiteral("/dev/zero")); }));
    QDir(dir.path()).mkdir(QStringLiteral("folder.wav"));
    outcomes.append(measure("a folder as media", [&] { return readMedia(dir.filePath(QStringLiteral("folder.wav"))); }));
    const QString oneHz = dir.filePath(QStringLiteral("1hz.wav"));
    const QString oneMHz = dir.filePath(QStringLiteral("1mhz.wav"));
    if (!write(oneHz, wavAt(1)) || !write(oneMHz, wavAt(1'000'000)))
        return 1;
    outcomes.append(measure("a 124 KB WAV that says 1 Hz", [&] { return readMedia(oneHz); }));
    outcomes.append(measure("a 124 KB WAV that says 1 MHz", [&] { return readMedia(oneMHz); }));

    double growth = 0;
    double late = 0;
    for (const Outcome& outcome : outcomes) {
        if (!outcome.real)
            growth = std::max(growth, outcome.growthMb);
        late = std::max(late, outcome.lateMs);
    }
    bench::goalAtMost("peak-growth-mb", growth, mostGrowthMb);
    bench::goalAtMost("main-thread-late-ms", late, mostLateMs);
    return 0;
}
