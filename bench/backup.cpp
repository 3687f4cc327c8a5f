// Backups of a whole computer and their restore, through the sync server's
// stand-in in its own process on 127.0.0.1, beside two floors that do the
// same work under the same rules, and restic 0.14 for information.
//
// - Data: a made-up data folder of 10,000 clips (500 of them images of about
//   300 KB), 2,000 dictations with recordings and a few words, about 1 GiB of
//   archive; and a tenth of it for the memory figure. Made once into the
//   build folder and kept for later runs.
// - Ours: BackupController::backUpNow (gathering the archive, then the sealed
//   upload) and a restore into an empty computer (the download, then putting
//   everything back), each size in a process of its own; then the same
//   restore again in a process of its own, as on a new computer, and that
//   computer started again as the program is after every restore. The peak
//   resident size (VmHWM), each above the program holding the data: the
//   backup's above the program with its history loaded, the restore's above
//   the restored computer started again with its history loaded. The memory
//   goal takes the larger of the two; the figures measured before (from
//   before the history loaded, the restore beside the backed-up history; the
//   restore above an empty computer) are printed too.
// - Backup floor, over the large folder and to the same server: `tar` makes
//   the archive file; each 32 MiB part is cut from it with `dd`, sealed by
//   `openssl enc -aes-256-ctr`, hashed with `sha256sum` and sent with `curl`
//   only once the server answered the part before; then a manifest.
// - Restore floor: each part fetched with `curl` one after another, hashed
//   with `sha256sum` and checked, opened with `openssl enc -d` onto the
//   archive file; `tar` unpacks it with the recordings under another folder
//   name, each recording file is synced (`sync FILE…`) before it is moved to
//   its name, and the folder is synced once.
// - restic: `init --repository-version 1` on the same disk, `backup` of the
//   data folder, `restore latest` into an empty folder.
// The page cache is warm for all. The machine's load average is printed at
// the start and the end. After its figures it prints one
// "goal <name>: <value> <= <limit>" line per goal:
// "goal backup-vs-floor: <ratio> <= 1", "goal restore-vs-floor: <ratio> <= 1"
// and "goal peak-growth-mib: <MiB> <= 16".

#include "PemzoClipboardKit/Backup/BackupMachine.h"
#include "PemzoPlatform/System/LargeBlocks.h"
#include "PemzoSyncCore/Backup/MacBackup.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/Sync/LinkCode.h"

#include "Figures.h"
#include "Goal.h"
#include "Memory.h"
#include "Support/RunTask.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace pemzo;
using namespace pemzo::test;

namespace {

using Progress = BackupController::Progress;

const QByteArray linkKey = QByteArray(32, 'L');
const QByteArray deviceKey = QByteArray(32, 'D');
const QByteArray otherKey = QByteArray(32, 'E');
// Bump when the made-up data changes, so an older folder is made again.
const QByteArray dataVersion = "3";

struct Size {
    const char* name;
    int clips;
    int images;
    int dictations;
};
constexpr Size small{"small", 1'000, 50, 200};
constexpr Size large{"large", 10'000, 500, 2'000};

double now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

QString dataRoot()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("backup-data"));
}

QString words(QRandomGenerator& random, int count)
{
    static const QStringList pool{"backup", "clip", "note", "meeting", "the", "quick", "report", "draft", "send",
                                  "tomorrow", "address", "invoice", "call", "later", "thanks", "review"};
    QStringList picked;
    for (int i = 0; i < count; ++i)
        picked << pool[int(random.bounded(pool.size()))];
    return picked.join(u' ');
}

// One made-up computer's data folder.
void make(const Size& size, const QString& folder)
{
    QDir(folder).removeRecursively();
    QRandomGenerator random(42);
    BackupMachine machine(folder, LinkCode{QUrl("http://127.0.0.1:9"), "token", linkKey, 1}, deviceKey);
    // Room for every clip: the default limit keeps 500.
    machine.defaults.set(SyncEngine::historyLimitKey, 20'000);
    const qint64 at = machine.clock.nowMillis();
    for (int i = 0; i < size.clips - size.images; ++i)
        machine.addText(QStringLiteral("%1 %2").arg(i).arg(words(random, 20)), at - i * 1000);
    for (int i = 0; i < size.images; ++i) {
        // Noise, which doesn't compress, as photos don't: about 300 KB of PNG.
        QImage noise(320, 312, QImage::Format_RGB888);
        for (int y = 0; y < noise.height(); ++y)
            random.fillRange(reinterpret_cast<quint32*>(noise.scanLine(y)), noise.bytesPerLine() / 4);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        noise.save(&buffer, "PNG");
        machine.addImage(png, at - qint64(size.clips + i) * 1000);
    }
    // Recordings of 143 seconds, from a pool of distinct ones.
    QList<QByteArray> recordings;
    for (int n = 0; n < 16; ++n) {
        QList<float> samples(16000 * 143);
        for (float& sample : samples)
            sample = float(random.generateDouble() * 0.2 - 0.1);
        recordings << *DictationAudio::encode(samples, DictationAudio::Codec::aac(DictationAudio::bitRate));
    }
    for (int i = 0; i < size.dictations; ++i)
        machine.addDictation(words(random, 12), at - i * 60'000, recordings[i % recordings.size()]);
    for (int i = 0; i < 50; ++i)
        machine.words->set(QStringLiteral("Word%1").arg(i), {words(random, 2)});
    machine.defaults.set(BackupController::recordingsKey, true);
    machine.defaults.set(QStringLiteral("appearance"), QStringLiteral("dark"));
    QFile marker(QDir(folder).filePath(QStringLiteral("made")));
    if (marker.open(QIODevice::WriteOnly))
        marker.write(dataVersion);
}

bool isMade(const QString& folder)
{
    QFile marker(QDir(folder).filePath(QStringLiteral("made")));
    return marker.open(QIODevice::ReadOnly) && marker.readAll() == dataVersion;
}

// Empties a child's work folder; gives the temporary folder made in it.
QString freshWorkFolder(const QString& work)
{
    QDir(work).removeRecursively();
    const QString temporary = QDir(work).filePath(QStringLiteral("tmp"));
    QDir().mkpath(temporary);
    return temporary;
}

// Lets the engine's history finish loading, as it does at the program's launch.
void waitUntilLoaded(SyncEngine& engine)
{
    bool loaded = false;
    SyncEngineProbe::whenLoaded(engine, [&loaded] { loaded = true; });
    while (!loaded)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// In a child: one size backed up, then restored in the same process (the
// first reading of the memory goal); prints its figures and its peaks.
int runSize(const QStringList& args)
{
    const QString name = args[0];
    const QString folder = args[1];
    const QString work = args[2];
    const LinkCode link{QUrl(args[3]), args[4], linkKey, 1};
    const QString temporary = freshWorkFolder(work);

    {
        // The folder was made under another server's address: the same link
        // here, or the engine would start its history afresh.
        UserDefaults settings(QDir(folder).filePath(QStringLiteral("settings.json")));
        settings.set(SyncEngine::linkFingerprintKey, SyncEngine::fingerprint(link));
    }
    BackupMachine machine(folder, link, deviceKey);
    // Backups of the two sizes get names of their own.
    machine.clock.advance(name == u"large" ? 10 : 0);
    BackupController& controller = machine.makeController(temporary);
    (void)controller.hasData();
    const qint64 before = bench::statusKib("VmRSS:");
    bench::resetPeakResident();
    // The program has its history loaded long before a backup: the backup's
    // own growth is measured from there.
    waitUntilLoaded(*machine.engine);
    const qint64 loadPeak = bench::statusKib("VmHWM:");
    const qint64 loaded = bench::statusKib("VmRSS:");
    bench::resetPeakResident();

    double gathered = 0;
    controller.onChange = [&] {
        if (!gathered && controller.progress() && controller.progress()->fraction)
            gathered = now();
    };
    const double start = now();
    const BackupController::Outcome outcome = runTask(controller.backUpNow());
    const double backedUp = now();
    const qint64 backupPeak = bench::statusKib("VmHWM:");
    // What stays once the run is over: the history and the like.
    const qint64 backupSettled = bench::statusKib("VmRSS:");
    if (outcome.kind != BackupController::Outcome::Kind::backedUp) {
        std::fprintf(stderr, "backup failed: %s\n", qPrintable(outcome.message));
        return 1;
    }

    BackupMachine empty(QDir(work).filePath(QStringLiteral("restored")), link, otherKey);
    BackupController& restoring = empty.makeController(temporary, QStringLiteral("m2"));
    const MacBackup::Manifest manifest = runTask(restoring.newest());
    bench::resetPeakResident();
    double downloaded = 0;
    const double restoreStart = now();
    const BackupContents::Restored restored = runTask(restoring.restore(manifest, [&](const Progress& progress) {
        if (progress.fraction && *progress.fraction >= 0.95 && !downloaded) {
            downloaded = now();
        }
    }));
    const double done = now();
    const qint64 restorePeak = bench::statusKib("VmHWM:");
    const qint64 restoreSettled = bench::statusKib("VmRSS:");
    // As first measured: from before the history loaded, the restore beside it.
    const qint64 peak = std::max({loadPeak, backupPeak, restorePeak});

    const QByteArray prefix = "ours." + name.toUtf8() + ".";
    std::printf("archive.%s: %.1f MiB (%lld parts, %d clips, %d dictations, %d recordings)\n", qPrintable(name),
                double(manifest.plainBytes) / (1 << 20), static_cast<long long>(manifest.parts.size()),
                restored.clips, restored.dictations, restored.recordings);
    bench::figure((prefix + "backup.gather").constData(), gathered - start, "s");
    bench::figure((prefix + "backup.upload").constData(), backedUp - gathered, "s");
    bench::figure((prefix + "backup").constData(), backedUp - start, "s");
    bench::figure((prefix + "restore.download").constData(), downloaded - restoreStart, "s");
    bench::figure((prefix + "restore.apply").constData(), done - downloaded, "s");
    bench::figure((prefix + "restore").constData(), done - restoreStart, "s");
    std::printf("peak.%s.backup: %lld KiB\n", qPrintable(name), static_cast<long long>(std::max(loadPeak, backupPeak)));
    std::printf("peak.%s.restore: %lld KiB\n", qPrintable(name), static_cast<long long>(restorePeak));
    std::printf("peak.%s: %lld KiB (resident before: %lld KiB)\n", qPrintable(name), static_cast<long long>(peak),
                static_cast<long long>(before));
    std::printf("grown.%s: %lld\n", qPrintable(name), static_cast<long long>(peak - before));
    // The runs' own memory, above what the data they leave behind takes.
    std::printf("transient.%s.backup: %lld KiB\n", qPrintable(name),
                static_cast<long long>(backupPeak - backupSettled));
    std::printf("transient.%s.restore: %lld KiB\n", qPrintable(name),
                static_cast<long long>(restorePeak - restoreSettled));
    std::printf("loaded.%s: %lld KiB\n", qPrintable(name), static_cast<long long>(loaded));
    std::printf("backup-grown.%s: %lld\n", qPrintable(name), static_cast<long long>(backupPeak - loaded));
    std::fflush(stdout);
    return 0;
}

// In a child of its own: the newest backup restored into an empty computer,
// as on a new one; prints its time and its peak above the program's size
// before it.
int runRestore(const QStringList& args)
{
    const QString name = args[0];
    const QString work = args[1];
    const LinkCode link{QUrl(args[2]), args[3], linkKey, 1};
    const QString temporary = freshWorkFolder(work);

    BackupMachine empty(QDir(work).filePath(QStringLiteral("restored")), link, otherKey);
    BackupController& restoring = empty.makeController(temporary, QStringLiteral("m2"));
    const MacBackup::Manifest manifest = runTask(restoring.newest());
    // When each step of putting everything back ended.
    QHash<QString, double> ended;
    empty.trace = [&ended](const QString& step) { ended.insert(step, now()); };
    double downloaded = 0;
    const qint64 before = bench::statusKib("VmRSS:");
    bench::resetPeakResident();
    const double start = now();
    (void)runTask(restoring.restore(manifest, [&downloaded](const Progress& progress) {
        if (progress.fraction && *progress.fraction >= 0.95 && !downloaded)
            downloaded = now();
    }));
    const double done = now();
    const qint64 peak = bench::statusKib("VmHWM:");
    // What stays: the restored history, loaded.
    const qint64 settled = bench::statusKib("VmRSS:");
    const QByteArray prefix = "ours." + name.toUtf8() + ".restore.alone";
    bench::figure(prefix.constData(), done - start, "s");
    bench::figure((prefix + ".download").constData(), downloaded - start, "s");
    bench::figure((prefix + ".apply.settings").constData(), ended.value("settings applied") - downloaded, "s");
    bench::figure((prefix + ".apply.clips").constData(),
                  ended.value("clips applied") - ended.value("settings applied"), "s");
    bench::figure((prefix + ".apply.dictations").constData(),
                  ended.value("dictations applied") - ended.value("clips applied"), "s");
    bench::figure((prefix + ".apply.rest").constData(), done - ended.value("dictations applied"), "s");
    std::printf("restore-before.%s: %lld KiB\n", qPrintable(name), static_cast<long long>(before));
    std::printf("restore-peak.%s: %lld KiB\n", qPrintable(name), static_cast<long long>(peak));
    std::printf("restore-settled.%s: %lld KiB\n", qPrintable(name), static_cast<long long>(settled));
    std::printf("restore-grown.%s: %lld\n", qPrintable(name), static_cast<long long>(peak - before));
    std::fflush(stdout);
    return 0;
}

// The floors' scripts. Arguments: data folder, work folder, server, token,
// date name, part bytes. The key and the counter's start of each part are
// fixed: the floor's secrecy is not what is measured.
const char* const backupFloor = R"sh(set -euo pipefail
data=$1 work=$2 server=${3%/} token=$4 date=$5 part=$6
key=$(printf 'a%.0s' {1..64})
tar -cf "$work/archive.tar" -C "$data" .
size=$(stat -c %s "$work/archive.tar")
count=$(( size == 0 ? 1 : (size + part - 1) / part ))
: > "$work/sums"
for ((n = 0; n < count; n++)); do
  dd if="$work/archive.tar" bs=$part skip=$n count=1 iflag=fullblock status=none \
    | openssl enc -aes-256-ctr -K "$key" -iv "$(printf '%032x' "$n")" > "$work/part"
  sum=$(sha256sum "$work/part")
  sum=${sum%% *}
  echo "$sum" >> "$work/sums"
  curl -sSf -o /dev/null -T "$work/part" -H 'Expect:' -H "Authorization: Bearer $token" \
    -H 'Content-Type: application/octet-stream' -H "X-Backup-SHA256: $sum" "$server/v1/backup/$date/$n?device=mac"
done
rm -f "$work/part"
printf '{"parts":%d}' "$count" | curl -sSf -o /dev/null -T - -H 'Expect:' -H "Authorization: Bearer $token" \
  -H 'Content-Type: application/octet-stream' -H "X-Backup-Parts: $count" -H 'X-Backup-Platform: mac' \
  "$server/v1/backup/$date/manifest?device=mac"
)sh";

const char* const restoreFloor = R"sh(set -euo pipefail
data=$1 work=$2 server=${3%/} token=$4 date=$5
key=$(printf 'a%.0s' {1..64})
target=$work/restored
mkdir "$target"
n=0
: > "$work/restored.tar"
while read -r expected; do
  curl -sSf -o "$work/part" -H "Authorization: Bearer $token" "$server/v1/backup/$date/$n?device=mac"
  sum=$(sha256sum "$work/part")
  [ "${sum%% *}" = "$expected" ]
  openssl enc -d -aes-256-ctr -K "$key" -iv "$(printf '%032x' "$n")" -in "$work/part" >> "$work/restored.tar"
  n=$((n + 1))
done < "$work/sums"
rm -f "$work/part"
tar -xf "$work/restored.tar" -C "$target" --transform 's,^\./Recordings/,./Recordings.incoming/,'
mkdir -p "$target/Recordings"
cd "$target/Recordings.incoming"
find . -maxdepth 1 -type f -print0 | xargs -0 -r sync --
find . -maxdepth 1 -type f -print0 | xargs -0 -r mv -t "$target/Recordings" --
sync "$target/Recordings"
cd "$target"
rmdir Recordings.incoming
)sh";

QString loadAverage()
{
    QFile load(QStringLiteral("/proc/loadavg"));
    return load.open(QIODevice::ReadOnly) ? QString::fromLatin1(load.readAll()).section(u' ', 0, 2) : QStringLiteral("?");
}

// In a child of its own: the computer a restore made, started again as the
// program does after every restore, with its history loaded; prints its size.
int runRelaunched(const QStringList& args)
{
    const QString name = args[0];
    const LinkCode link{QUrl(args[2]), args[3], linkKey, 1};
    BackupMachine restored(args[1], link, otherKey);
    waitUntilLoaded(*restored.engine);
    (void)restored.history->records();
    std::printf("relaunched.%s: %lld KiB\n", qPrintable(name), static_cast<long long>(bench::statusKib("VmRSS:")));
    std::fflush(stdout);
    return 0;
}

// Runs a command and gives its time in seconds; -1 when it failed.
double timed(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment = {})
{
    QProcess process;
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    const double start = now();
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(program + u' ' + arguments.join(u' ')));
        return -1;
    }
    return now() - start;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    Edition::setCurrentForTesting(Edition::personal());
    // As the program does at its start.
    LargeBlocks::handBackToTheSystem();
    const QStringList args = app.arguments();
    if (args.size() > 2 && args[1] == u"--run")
        return runSize(args.mid(2));
    if (args.size() > 2 && args[1] == u"--restore")
        return runRestore(args.mid(2));
    if (args.size() > 2 && args[1] == u"--relaunched")
        return runRelaunched(args.mid(2));

    const QString root = dataRoot();
    const QString work = QDir(root).filePath(QStringLiteral("work"));
    for (const Size& size : {small, large}) {
        const QString folder = QDir(root).filePath(QLatin1String(size.name));
        if (!isMade(folder)) {
            std::printf("making the %s data folder (once)\n", size.name);
            std::fflush(stdout);
            make(size, folder);
        }
    }

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral(PEMZO_TEST_SERVER), {});
    std::optional<LinkCode> link;
    while (!link && server.waitForReadyRead(10000)) {
        while (server.canReadLine()) {
            const QString line = QString::fromUtf8(server.readLine()).trimmed();
            if (line.startsWith(QLatin1String("link code: ")))
                link = LinkCode::parse(line.mid(11));
        }
    }
    if (!link) {
        std::fprintf(stderr, "the server didn't start\n");
        return 1;
    }

    QHash<QString, double> figures;
    const auto runChild = [&](const QStringList& arguments) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), arguments);
        child.waitForFinished(-1);
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            if (line.isEmpty())
                continue;
            std::printf("%s\n", line.constData());
            const qsizetype colon = line.indexOf(':');
            figures.insert(QString::fromUtf8(line.left(colon)), line.mid(colon + 1).trimmed().split(' ')[0].toDouble());
        }
        std::fflush(stdout);
        return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    };
    std::printf("load average at the start: %s\n", qPrintable(loadAverage()));
    std::fflush(stdout);
    for (const Size& size : {small, large}) {
        const QString sizeWork = QDir(work).filePath(QLatin1String(size.name));
        if (!runChild({"--run", size.name, QDir(root).filePath(QLatin1String(size.name)), sizeWork,
                       link->url.toString(), link->token})
            || !runChild({"--restore", size.name, sizeWork, link->url.toString(), link->token})
            || !runChild({"--relaunched", size.name, QDir(sizeWork).filePath(QStringLiteral("restored")),
                          link->url.toString(), link->token}))
            return 1;
        QDir(sizeWork).removeRecursively();
    }

    // The floors, over the large folder, to the same server.
    const QString data = QDir(root).filePath(QLatin1String(large.name));
    const QString floorWork = QDir(work).filePath(QStringLiteral("floor"));
    QDir(floorWork).removeRecursively();
    QDir().mkpath(floorWork);
    const QStringList floorArguments{data, floorWork, link->url.toString(), link->token,
                                     MacBackup::dateName(QDateTime::currentMSecsSinceEpoch()),
                                     QString::number(MacBackup::partBytes)};
    const double floorBackup =
        timed(QStringLiteral("bash"), QStringList{"-c", backupFloor, "backup-floor"} + floorArguments);
    const double floorRestore =
        timed(QStringLiteral("bash"), QStringList{"-c", restoreFloor, "restore-floor"} + floorArguments);
    // The floor put back every recording under its name.
    const QString recordings = QStringLiteral("Recordings");
    const qsizetype recorded = QDir(QDir(data).filePath(recordings)).entryList(QDir::Files).size();
    const qsizetype putBack =
        QDir(QDir(floorWork).filePath(QStringLiteral("restored/") + recordings)).entryList(QDir::Files).size();
    QDir(floorWork).removeRecursively();
    server.kill();
    server.waitForFinished();
    if (floorBackup < 0 || floorRestore < 0 || putBack != recorded || recorded == 0) {
        std::fprintf(stderr, "the floor failed (%lld of %lld recordings back)\n", static_cast<long long>(putBack),
                     static_cast<long long>(recorded));
        return 1;
    }

    // restic, for information.
    const QString restic = QDir(work).filePath(QStringLiteral("restic"));
    QDir(restic).removeRecursively();
    QDir().mkpath(restic);
    QFile password(QDir(restic).filePath(QStringLiteral("password")));
    if (password.open(QIODevice::WriteOnly))
        password.write("bench\n");
    password.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("RESTIC_PASSWORD_FILE"), password.fileName());
    environment.insert(QStringLiteral("RESTIC_CACHE_DIR"), QDir(restic).filePath(QStringLiteral("cache")));
    const QString repository = QDir(restic).filePath(QStringLiteral("repository"));
    if (timed(QStringLiteral("restic"), {"-r", repository, "init", "--repository-version", "1"}, environment) < 0)
        return 1;
    const double resticBackup =
        timed(QStringLiteral("restic"), {"-r", repository, "backup", "--quiet", data}, environment);
    const double resticRestore = timed(
        QStringLiteral("restic"),
        {"-r", repository, "restore", "latest", "--target", QDir(restic).filePath(QStringLiteral("restored"))},
        environment);
    QDir(restic).removeRecursively();
    if (resticBackup < 0 || resticRestore < 0)
        return 1;
    bench::figure("restic.backup", resticBackup, "s");
    bench::figure("restic.restore", resticRestore, "s");
    bench::figure("floor.backup", floorBackup, "s");
    bench::figure("floor.restore", floorRestore, "s");

    const double backup = figures.value("ours.large.backup");
    const double restore = figures.value("ours.large.restore");
    // On a new computer, in a process of its own.
    const double restoreAlone = figures.value("ours.large.restore.alone");
    // A backup's and a restore's own growth, each above the program holding
    // the data: the backup's above the program with its history loaded, the
    // restore's (in a process of its own) above the restored computer
    // started again, as every restore ends.
    const auto restoreGrowth = [&figures](const char* size) {
        return figures.value(QStringLiteral("restore-peak.") + QLatin1String(size))
            - figures.value(QStringLiteral("relaunched.") + QLatin1String(size));
    };
    const auto ownGrowth = [&figures, &restoreGrowth](const char* size) {
        return std::max(figures.value(QStringLiteral("backup-grown.") + QLatin1String(size)), restoreGrowth(size));
    };
    const double grown = (ownGrowth("large") - ownGrowth("small")) / 1024.0;
    const double grownInOneProcess = (figures.value("grown.large") - figures.value("grown.small")) / 1024.0;
    bench::figure("backup/restic", backup / resticBackup, "x");
    bench::figure("restore/restic", restore / resticRestore, "x");
    bench::figure("backup/floor", backup / floorBackup, "x");
    bench::figure("restore/floor", restore / floorRestore, "x");
    bench::figure("restore.alone/floor", restoreAlone / floorRestore, "x");
    bench::figure("peak growth, 100 MiB to 1 GiB, in one process from before the history loaded",
                  grownInOneProcess, "MiB");
    bench::figure("backup's peak growth above the loaded program",
                  (figures.value("backup-grown.large") - figures.value("backup-grown.small")) / 1024.0, "MiB");
    bench::figure("restore's peak growth in a process of its own, above an empty computer",
                  (figures.value("restore-grown.large") - figures.value("restore-grown.small")) / 1024.0, "MiB");
    bench::figure("restore's peak growth in a process of its own, above the restored computer started again",
                  (restoreGrowth("large") - restoreGrowth("small")) / 1024.0, "MiB");
    bench::figure("peak growth, 100 MiB to 1 GiB", grown, "MiB");
    bench::figure("backup's own peak growth (above the settled size)",
                  (figures.value("transient.large.backup") - figures.value("transient.small.backup")) / 1024.0, "MiB");
    bench::figure("restore's own peak growth (above the settled size)",
                  (figures.value("transient.large.restore") - figures.value("transient.small.restore")) / 1024.0, "MiB");
    std::printf("load average at the end: %s\n", qPrintable(loadAverage()));
    bench::goalAtMost("backup-vs-floor", backup / floorBackup, 1);
    // The slower of the two restores.
    bench::goalAtMost("restore-vs-floor", std::max(restore, restoreAlone) / floorRestore, 1);
    bench::goalAtMost("peak-growth-mib", grown, 16);
    return 0;
}
