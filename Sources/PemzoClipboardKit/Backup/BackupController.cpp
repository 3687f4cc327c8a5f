/*
 * Backs up a linked computer to its sync server on a schedule or on request, and puts a backup
 * back. A backup writes an archive into a run folder of its own, uploads it and stores its time,
 * size and clip count in the defaults, from which the schedule and the status line are worked out.
 * A restore downloads the archive into such a folder and has the contents applied. Both share
 * m_running, so one waits for or yields to the other, and both can outlive the controller: after
 * an await they check a QPointer before they touch a member again.
 */
#include "PemzoClipboardKit/Backup/BackupController.h"

#include "PemzoPlatform/Power/PowerSource.h"
#include "PemzoPlatform/Settings/BundleInfo.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/System/LargeBlocks.h"
#include "PemzoPlatform/System/MachineId.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoSyncCore/Backup/ArchiveFile.h"
#include "PemzoSyncCore/Backup/BackupFailure.h"
#include "PemzoSyncCore/Backup/MacBackup.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/Cancelled.h"
#include "PemzoSyncCore/FileError.h"
#include "PemzoSyncCore/PoolTask.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"

#include <QDir>
#include <QPointer>
#include <QRegularExpression>
#include <QUuid>

#include <QCoroSignal>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace pemzo {

namespace {

const QString dot = QStringLiteral(" \u00B7 ");
const QString gatheringText = QStringLiteral("Backing up: gathering\u2026");
const QString downloadingText = QStringLiteral("Downloading\u2026");
const QString puttingBackText = QStringLiteral("Putting everything back\u2026");

// The count of finished parts becomes the number of the part under way: 0 of 3 reads "1 of 3" and
// 2 of 3 reads "3 of 3". The cap keeps the last report, 3 of 3, from reading "4 of 3".
QString partLine(const QString& lead, qint64 done, qint64 total)
{
    return lead + QString::number(std::min(done + 1, total)) + QStringLiteral(" of ") + QString::number(total)
        + QStringLiteral("\u2026");
}

double fractionOf(qint64 done, qint64 total)
{
    // A total of 0 is divided as 1, so an empty transfer gives 0 and not a division by zero.
    return double(done) / double(std::max<qint64>(total, 1));
}

// The application's version as its bundle gives it.
QString bundleVersion()
{
    const QJsonValue version = BundleInfo::main().value(QStringLiteral("CFBundleShortVersionString"));
    return version.isString() ? version.toString() : QStringLiteral("?");
}

// Removes a run's folder and what it holds; a symbolic link or another
// user's folder under the name is left alone.
void removeRunFolder(const QString& path)
{
    struct stat info {};
    // lstat describes a link itself and not its target, so a link to a folder fails the directory
    // test.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode)
        || info.st_uid != ::geteuid())
        return;
    QDir(path).removeRecursively();
}

} // namespace

const QString BackupController::autoKey = QStringLiteral("backup.auto");
const QString BackupController::recordingsKey = QStringLiteral("backup.recordings");
const QString BackupController::lastSuccessKey = QStringLiteral("backup.lastSuccess");
const QString BackupController::lastBytesKey = QStringLiteral("backup.lastBytes");
const QString BackupController::lastClipsKey = QStringLiteral("backup.lastClips");
const QString BackupController::lastErrorKey = QStringLiteral("backup.lastError");
const QString BackupController::offerAnsweredKey = QStringLiteral("backup.offerAnswered");
// sweep() spells both prefixes out again in its pattern. Change them together, or the folders of
// killed runs stay behind.
const QString BackupController::backupFolderPrefix = QStringLiteral("pemzo-backup-");
const QString BackupController::restoreFolderPrefix = QStringLiteral("pemzo-restore-");
const QString BackupController::archiveName = QStringLiteral("backup.archive");
const QString BackupController::notLinkedText = QStringLiteral("Link this computer to your sync server first.");

BackupController::BackupController(SyncEngine& engine, UserDefaults& defaults, QString name, Contents contents,
                                   Services services)
    : m_engine(engine)
    , m_defaults(defaults)
    , m_contents(std::move(contents))
    , m_services(std::move(services))
    , m_clock(m_services.clock ? *m_services.clock : Clock::system())
    , m_scheduler(m_services.scheduler ? *m_services.scheduler : Scheduler::main())
    , m_power(m_services.power ? *m_services.power : PowerSource::system())
    , m_problems(m_services.problems ? *m_services.problems : ProblemLog::shared())
    , m_name(std::move(name))
{
    // These count while nothing is stored: backups run by themselves, and recordings stay out
    // until asked for.
    m_defaults.registerDefaults({{autoKey, true}, {recordingsKey, false}});
    // One thread, because a restore hands its work to this pool and the archive reader may be used
    // by one thread at a time.
    m_applying.setMaxThreadCount(1);
    NetworkPath& path = m_services.path ? *m_services.path : NetworkPath::system();
    m_pathWatch = path.observe([self = QPointer(this)](bool usable) {
        if (self)
            self->m_unmetered = usable;
    });
}

BackupController::BackupController(SyncEngine& engine, UserDefaults& defaults, QString name, Contents contents)
    : BackupController(engine, defaults, std::move(name), std::move(contents), Services{})
{
}

BackupController::~BackupController()
{
    // A restore being put back stops at its next clip or recording.
    m_stop.request_stop();
    // Comes after the stop request, so the wait lasts until the next clip or recording and not for
    // the whole restore. Without it, work still running would outlast the members destroyed next.
    m_applying.waitForDone();
}

void BackupController::changed()
{
    onChange();
}

// ---- Schedule

void BackupController::start()
{
    // Goes before the timers: the sweep can't tell a killed run's folder from that of a run under
    // way, so no run may have begun.
    sweep();
    m_timer = m_scheduler.every(checkInterval, 0, [self = QPointer(this)] {
        if (self)
            self->backUpIfDue();
    });
    m_firstCheck = m_scheduler.after(firstCheckDelay, [self = QPointer(this)] {
        if (self)
            self->backUpIfDue();
    });
    // A look for a backup is worth it on a computer that holds nothing yet, and once per link: the
    // stored fingerprint tells whether this link's offer was answered.
    const std::optional<LinkCode>& link = m_engine.linkCode();
    if (link && m_defaults.string(offerAnsweredKey) != SyncEngine::fingerprint(*link) && !hasData())
        (void)lookForBackup();
}

void BackupController::backUpIfDue()
{
    // An open offer holds the schedule back until it is answered. So does having no data, which
    // would otherwise upload an empty backup.
    if (!m_defaults.boolValue(autoKey) || !available() || m_running || m_offer || !hasData() || isDictating()
        || !m_unmetered || !onPower())
        return;
    const double last = m_defaults.doubleValue(lastSuccessKey);
    // A last backup in the future means the clock went back: it is due.
    const double now = double(m_clock.nowMillis());
    // The stored time is in milliseconds and the spacing in seconds: a last of 1,000,000 and a now
    // of 4,600,000 are 3,600 seconds apart. A failed run leaves the stored time alone, so the next
    // check tries again without waiting out the spacing.
    if (last > 0 && last <= now && (now - last) / 1000.0 < spacing)
        return;
    // The run goes on by itself; its outcome is in the settings.
    (void)backUpNow();
}

bool BackupController::available() const
{
    // service() asks this too, so the rule holds for requested backups and restores as well as for
    // the schedule.
    const std::optional<LinkCode>& link = m_engine.linkCode();
    return !Edition::current().isPublic() && link && link->api == 1;
}

bool BackupController::hasData() const
{
    return m_contents().hasData();
}

bool BackupController::onPower() const
{
    return !m_power.onBattery();
}

QString BackupController::macID()
{
    // Read once per process; later calls give the same id without going back to the machine.
    static const QString id = macIDOf(MachineId::read());
    return id;
}

QString BackupController::macIDOf(const std::optional<QString>& machineId)
{
    // The id is the first ten characters of a hash, so the machine id itself isn't what the
    // service is given. A machine without one hashes the word "mac" instead, which still gives the
    // same id on each start.
    return MacBackup::sha256(machineId.value_or(QStringLiteral("mac")).toUtf8()).left(10);
}

std::optional<MacBackupService> BackupController::service() const
{
    const std::optional<LinkCode>& link = m_engine.linkCode();
    if (!available() || !link)
        return std::nullopt;
    QNetworkAccessManager* session = m_services.session ? m_services.session : SyncAPI::defaultSession();
    // Built anew for each run from the link of that moment, so a run begun after relinking talks
    // to the new server with the new key.
    auto transport = std::make_shared<SyncAPI>(*link, m_engine.deviceName(), session);
    return MacBackupService(std::move(transport), link->key, m_services.mac.value_or(macID()), m_name);
}

// ---- Run folders

QString BackupController::temporaryFolder() const
{
    return m_services.temporaryFolder.isEmpty() ? QDir::tempPath() : m_services.temporaryFolder;
}

QString BackupController::makeRunFolder(const QString& prefix) const
{
    // Without braces the UUID is lower-case hex in groups of 8-4-4-4-12, the form sweep() looks
    // for.
    const QString path = QDir(temporaryFolder()).filePath(prefix + QUuid::createUuid().toString(QUuid::WithoutBraces));
    // mkdir fails on an existing name, and the umask can take bits from the mode it is given; the
    // chmod after it sets exactly 0700.
    const QByteArray native = QFile::encodeName(path);
    // Never one already there: whoever made it could read the archive.
    if (::mkdir(native.constData(), 0700) != 0 || ::chmod(native.constData(), 0700) != 0)
        throw FileError::fromErrno(path, errno);
    return path;
}

void BackupController::sweep() const
{
    // A run killed before its end left its folder, and in it the archive unsealed.
    static const QRegularExpression runFolder(QStringLiteral("^pemzo-(backup|restore)-[0-9a-f]{8}-[0-9a-f]{4}-"
                                                             "[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    // The pattern is anchored at both ends and asks for a whole UUID, so a folder named
    // "pemzo-backup-old" stays.
    const QDir folder(temporaryFolder());
    for (const QString& entry : folder.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (runFolder.match(entry).hasMatch())
            removeRunFolder(folder.filePath(entry));
    }
}

void BackupController::endRun()
{
    // The run's buffers went; the program goes on for days.
    LargeBlocks::handBackFreed();
    // Cleared before the signal: a restore waiting for runEnded tests m_running again when it
    // wakes and would go on waiting if it were still set.
    m_running = false;
    m_progress.reset();
    changed();
    Q_EMIT runEnded();
}

// ---- Runs

QCoro::Task<BackupController::Outcome> BackupController::backUpNow()
{
    // Having no service is answered here without a stored error or a problem entry, since no run
    // was tried.
    const std::optional<MacBackupService> service = this->service();
    if (!service)
        co_return Outcome{Outcome::Kind::failed, notLinkedText};
    if (m_running)
        co_return Outcome{Outcome::Kind::alreadyRunning, {}};
    // Nothing is awaited between the test above and this line, so two callers on the main thread
    // can't both start a run.
    m_running = true;
    m_progress = Progress{gatheringText, std::nullopt};
    changed();

    QPointer<BackupController> self(this);
    QString folder;
    QString message;
    try {
        // Stays empty if making the folder throws, and then there is nothing to remove below.
        folder = makeRunFolder(backupFolderPrefix);
        const QString archive = QDir(folder).filePath(archiveName);
        // Runs before the first await, so the caller's thread is busy until the archive is
        // written.
        const MacBackup::Stats stats = m_contents().write(archive, m_defaults.boolValue(recordingsKey));
        const QString version = m_services.appVersion.value_or(bundleVersion());
        MacBackupService::Progress progress = [self](qint64 done, qint64 total) {
            if (!self)
                return;
            self->m_progress =
                Progress{partLine(QStringLiteral("Backing up: part "), done, total), fractionOf(done, total)};
            self->changed();
        };
        // Named before it is awaited: GCC 12 may destroy a temporary of a co_await twice.
        QCoro::Task<MacBackup::Manifest> uploading = service->upload(archive, stats, Edition::current().appName,
                                                                     version, m_clock.nowMillis(), std::move(progress));
        // The controller may be destroyed during this wait. The service, the paths and the message
        // are locals of the coroutine, so the clean-up below works without it.
        const MacBackup::Manifest manifest = co_await std::move(uploading);
        if (self) {
            qint64 bytes = 0;
            for (const MacBackup::Part& part : manifest.parts)
                bytes += part.size;
            // Milliseconds, as backUpIfDue() and dateText() expect. Stored after the upload has
            // succeeded, so a failed try keeps the figures of the last good backup.
            m_defaults.set(lastSuccessKey, double(manifest.created));
            m_defaults.set(lastBytesKey, bytes);
            m_defaults.set(lastClipsKey, stats.clips);
            m_defaults.remove(lastErrorKey);
        }
    } catch (...) {
        // An empty message stands for success from here on, in the outcome as in what is stored.
        message = SyncAPI::describe(std::current_exception());
    }
    // Comes before the check of the controller, so the archive goes even when the controller went
    // first.
    if (!folder.isEmpty())
        removeRunFolder(folder);
    if (!self)
        co_return Outcome{message.isEmpty() ? Outcome::Kind::backedUp : Outcome::Kind::failed, message};
    if (!message.isEmpty()) {
        m_defaults.set(lastErrorKey, message);
        m_problems.add(QStringLiteral("backup"), message);
    }
    // Needed after failures too: while m_running stays set, backups are turned away and restores
    // wait.
    endRun();
    co_return Outcome{message.isEmpty() ? Outcome::Kind::backedUp : Outcome::Kind::failed, message};
}

QCoro::Task<MacBackup::Manifest> BackupController::newest()
{
    const std::optional<MacBackupService> service = this->service();
    // A missing service and a server without a backup end in the same failure; an error of the
    // request itself passes through as thrown.
    if (!service)
        throw MacBackup::Failure::noBackup();
    QCoro::Task<std::optional<MacBackup::Manifest>> finding = service->newest();
    const std::optional<MacBackup::Manifest> found = co_await std::move(finding);
    if (!found)
        throw MacBackup::Failure::noBackup();
    co_return *found;
}

QCoro::Task<> BackupController::lookForBackup()
{
    const std::optional<MacBackupService> service = this->service();
    const std::optional<LinkCode> link = m_engine.linkCode();
    if (!service || !link)
        co_return;
    const QString fingerprint = SyncEngine::fingerprint(*link);
    if (m_defaults.string(offerAnsweredKey) == fingerprint)
        co_return;
    QPointer<BackupController> self(this);
    std::optional<MacBackup::Manifest> found;
    try {
        QCoro::Task<std::optional<MacBackup::Manifest>> finding = service->newest();
        found = co_await std::move(finding);
    } catch (...) {
        // Failing to look is silent and stores nothing, so the question stays open for the next
        // start.
        co_return;
    }
    if (!self || !found)
        co_return;
    // Set before the offer is shown; from here until answered() the schedule starts no backup.
    m_offer = found;
    changed();
    showOffer(*found);
}

void BackupController::answered()
{
    // The answer belongs to the link, so linking to another server brings a new offer. Without a
    // link nothing is stored, but the offer still closes.
    if (const std::optional<LinkCode>& link = m_engine.linkCode())
        m_defaults.set(offerAnsweredKey, SyncEngine::fingerprint(*link));
    m_offer.reset();
    changed();
}

QCoro::Task<BackupContents::Restored> BackupController::restore(MacBackup::Manifest manifest,
                                                                std::function<void(const Progress&)> progress)
{
    QPointer<BackupController> self(this);
    ProblemLog& problems = m_problems; // outlives the controller
    // One run at a time: a backup under way finishes first.
    while (m_running) {
        // A loop and not a single wait: with two restores waiting, the first to wake takes the
        // next run and the other must wait again.
        auto ended = qCoro(this, &BackupController::runEnded);
        co_await std::move(ended);
        if (!self)
            throw MacBackup::Failure::noBackup();
    }
    // Asked for after the wait, because the link may have changed or gone while another run
    // finished.
    const std::optional<MacBackupService> service = this->service();
    if (!service)
        throw MacBackup::Failure::noBackup();
    // m_progress stays empty, so summary() keeps its usual line and the phases go to the caller's
    // callback alone.
    m_running = true;

    QString folder;
    std::exception_ptr failure;
    BackupContents::Restored restored;
    try {
        folder = makeRunFolder(restoreFolderPrefix);
        const QString archive = QDir(folder).filePath(archiveName);
        progress(Progress{downloadingText, 0.0});
        MacBackupService::Progress downloaded = [self, progress](qint64 done, qint64 total) {
            if (!self)
                return;
            const QString phase =
                total >= 2 ? partLine(QStringLiteral("Downloading part "), done, total) : downloadingText;
            // The download fills the first nine tenths: 2 of 4 parts done gives 0.5 * 0.9 = 0.45,
            // under the line "Downloading part 3 of 4…". Putting back then shows 0.95 and the end
            // 1.0.
            progress(Progress{phase, fractionOf(done, total) * 0.9});
        };
        QCoro::Task<> downloading = service->download(manifest, archive, std::move(downloaded));
        co_await std::move(downloading);
        if (!self)
            throw MacBackup::Failure::noBackup();
        progress(Progress{puttingBackText, 0.95});
        // The reader and the contents must live until the await below ends, since the steps of
        // apply() use both. Leaving the block lets go of them before the folder is removed.
        const ArchiveFileReader reader(archive);
        BackupContents contents = m_contents();
        // Links this restore to the destructor's stop request; without the token, apply() would
        // run to its end while the destructor waits.
        contents.stop = m_stop.get_token();
        QThreadPool& pool = m_applying;
        QCoro::Task<BackupContents::Restored> applying =
            contents.apply(reader, [&pool](std::function<void()> work) { return onPool<void>(pool, std::move(work)); });
        restored = co_await std::move(applying);
        if (!self)
            throw MacBackup::Failure::noBackup();
        // A finished restore settles the offer as well, so the next start doesn't ask about this
        // link again.
        answered();
        progress(Progress{QStringLiteral("Done"), 1.0});
        onRestored(restored);
    } catch (const Cancelled&) {
        // Stopped because the controller went: no failure of the restore.
        failure = std::current_exception();
    } catch (...) {
        // Kept and thrown again at the end, so that the folder is removed and the run is ended
        // first. What was applied before the failure stays applied.
        failure = std::current_exception();
        problems.add(QStringLiteral("restore"), SyncAPI::describe(failure));
    }
    if (!folder.isEmpty())
        removeRunFolder(folder);
    if (self)
        endRun();
    if (failure)
        std::rethrow_exception(failure);
    co_return restored;
}

// ---- The settings line

QString BackupController::dateText(qint64 millis, const QLocale& locale)
{
    const icu::Locale where(locale.name().toLatin1().constData());
    // The relative style words near days as "Today" or "Yesterday" and writes others as a date.
    // ICU counts dates in milliseconds since 1970, so the value needs no conversion.
    const std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMediumRelative, icu::DateFormat::kShort, where));
    if (!format)
        return locale.toString(QDateTime::fromMSecsSinceEpoch(millis), QLocale::ShortFormat);
    // The date heads the line: "Today", not "today".
    UErrorCode status = U_ZERO_ERROR;
    format->setContext(UDISPCTX_CAPITALIZATION_FOR_BEGINNING_OF_SENTENCE, status);
    icu::UnicodeString text;
    format->format(UDate(millis), text);
    // Both strings count UTF-16 units, so the length fits as it is. It must be passed, as ICU's
    // buffer need not end in a null, and QString copies the text before the local string goes.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

QString BackupController::summary() const
{
    QString line;
    // A backup under way comes first, then the last success. The last error is added to whichever
    // line was chosen, until a backup succeeds and removes it.
    if (m_progress) {
        line = m_progress->phase;
    } else if (const double last = m_defaults.doubleValue(lastSuccessKey); last > 0) {
        const QLocale locale;
        line = dateText(qint64(last), locale);
        // SI units with two decimals: 1,500,000 bytes read "1.50 MB" in English. With no size
        // stored, that piece is left out.
        if (const qint64 bytes = m_defaults.integer(lastBytesKey); bytes > 0)
            line += dot + locale.formattedDataSize(bytes, 2, QLocale::DataSizeSIFormat);
        const qint64 clips = m_defaults.integer(lastClipsKey);
        line += dot + locale.toString(clips) + QStringLiteral(" clip") + (clips == 1 ? QString() : QStringLiteral("s"));
    } else {
        line = QStringLiteral("Not backed up yet");
    }
    if (const std::optional<QString> error = m_defaults.string(lastErrorKey))
        line += QStringLiteral(". The last try failed: ") + *error;
    return line;
}

} // namespace pemzo
