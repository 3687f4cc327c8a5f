/*
 * Gives a dictation its recording spool and turns what an interrupted session left on disk into
 * history entries. startSpool() opens a spool named by the dictation's id. recoverInterrupted()
 * first goes through the old spools, saving the usable ones as recordings, and then through
 * recordings that no entry names. Both passes end in adopt(), which attaches the audio to an
 * existing entry or inserts a new one. m_lock guards the records, tombstones and known ids but is
 * not held while audio is read or saved, so adopt() checks them again under the lock.
 */
#include "PemzoVoice/DictationHistory/DictationHistory.h"

#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Store/HistoryStore.h"
#include "PemzoVoice/DictationHistory/RecordingSpool.h"
#include "PemzoVoice/VoiceLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <fcntl.h>
#include <sys/stat.h>

namespace pemzo {

namespace {

constexpr int peakCount = 160;

// The division drops what is below a millisecond: 5 s and 250,900,000 ns give 5250.
qint64 millisOf(const struct statx_timestamp& time)
{
    return qint64(time.tv_sec) * 1000 + qint64(time.tv_nsec) / 1'000'000;
}

// Turns the constructor's CryptoError into an empty result, so callers can give up with a plain
// check. Other exceptions still pass through.
std::optional<ClipCrypto> cryptoFor(const QByteArray& key)
{
    try {
        return ClipCrypto(key);
    } catch (const ClipCrypto::CryptoError&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<qint64> DictationHistory::createdMillis(const QString& path)
{
    struct statx info {};
    // NOFOLLOW reads the times of a symbolic link itself, not those of its target. The mask in the
    // result tells which of the two requested times the file system really filled in.
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info)
        != 0)
        return std::nullopt;
    // Without a birth time the last write stands in: a file written after
    // the cut-off is then never taken for an old one.
    if (info.stx_mask & STATX_BTIME)
        return millisOf(info.stx_btime);
    if (info.stx_mask & STATX_MTIME)
        return millisOf(info.stx_mtime);
    return std::nullopt;
}

std::unique_ptr<RecordingSpool> DictationHistory::startSpool(const QString& id)
{
    if (m_readOnly)
        return nullptr;
    // The id names the file.
    if (!HistoryStore::isSafeId(id))
        return nullptr;
    std::optional<QByteArray> key;
    {
        QMutexLocker locker(&m_lock);
        // The local variable hides the member function of the same name, hence the explicit this.
        key = this->key(true);
    }
    if (!key)
        return nullptr;
    const std::optional<ClipCrypto> crypto = cryptoFor(*key);
    if (!crypto)
        return nullptr;
    (void)makePrivateFolder(m_spoolDirectory);
    return RecordingSpool::open(m_spoolDirectory + QLatin1Char('/') + id + spoolSuffix, id, *crypto);
}

int DictationHistory::recoverInterrupted(qint64 beforeMillis)
{
    if (m_readOnly)
        return 0;
    StoredKey stored;
    {
        QMutexLocker locker(&m_lock);
        if (!loadIfNeeded())
            return 0;
        stored = readKey();
    }
    // Without a readable key nothing can be opened, so recovery ends before a single file is
    // looked at.
    if (stored.kind != StoredKey::Kind::key)
        return 0;
    const std::optional<ClipCrypto> crypto = cryptoFor(stored.key);
    if (!crypto)
        return 0;

    int count = 0;
    // The names are a snapshot, so recoverSpool() may remove files while the loop runs.
    const QStringList spools = QDir(m_spoolDirectory).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QString& name : spools) {
        if (name.endsWith(spoolSuffix) && recoverSpool(name, beforeMillis, *crypto))
            ++count;
    }

    // Collected after the spool pass, so that recordings it has just adopted count as named and
    // aren't taken for orphans. If the load fails the set stays empty, and adopt() tries the load
    // again before it changes a record.
    QSet<QString> named;
    {
        QMutexLocker locker(&m_lock);
        if (loadIfNeeded()) {
            for (const DictationRecord& record : std::as_const(m_records)) {
                if (record.audio)
                    named.insert(*record.audio);
            }
        }
    }
    const QStringList recordings =
        QDir(m_audioDirectory).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QString& name : recordings) {
        if (name.endsWith(recordingSuffix) && !named.contains(name) && recoverOrphan(name, beforeMillis))
            ++count;
    }
    // The codec works in memory and leaves no temporary files to clear.

    if (count > 0)
        qCInfo(voiceLog).noquote() << QStringLiteral("dictations: recovered %1 interrupted recordings").arg(count);
    return count;
}

bool DictationHistory::recoverSpool(const QString& name, qint64 beforeMillis, const ClipCrypto& crypto)
{
    const QString id = name.chopped(spoolSuffix.size());
    const QString path = m_spoolDirectory + QLatin1Char('/') + name;
    // A later spool is the running session's.
    const std::optional<qint64> created = createdMillis(path);
    // The cut-off itself counts as new: a spool created exactly at beforeMillis is left alone. The
    // id comes from a file name, so it is checked before it is used further.
    if (!HistoryStore::isSafeId(id) || !created || *created >= beforeMillis)
        return false;
    // Held by a live writer, unreadable, or sealed under another key: left.
    const std::optional<std::vector<float>> samples = RecordingSpool::read(path, id, crypto);
    if (!samples)
        return false;

    // The answers are copied out under the lock and acted on after it is released, so no file is
    // saved or removed while it is held.
    bool tombstoned = false;
    bool rowUnreadable = false;
    bool stored = false;
    {
        QMutexLocker locker(&m_lock);
        tombstoned = m_tombstones.contains(id);
        const auto found =
            std::find_if(m_records.cbegin(), m_records.cend(), [&](const DictationRecord& r) { return r.id == id; });
        // An id that is known but has no record belongs to a row that couldn't be read. Its spool
        // stays, since the row may open another time.
        rowUnreadable = found == m_records.cend() && m_knownIDs.contains(id);
        // The name must be a plain one before it is joined to the folder, and the file must exist:
        // an entry that merely names a recording is no proof that the audio was kept.
        stored = found != m_records.cend() && found->audio && isPlainName(*found->audio)
            && QFileInfo::exists(m_audioDirectory + QLatin1Char('/') + *found->audio);
    }
    if (tombstoned) {
        QFile::remove(path);
        return false;
    }
    if (rowUnreadable)
        return false; // for a later start
    // Too short to keep, or stored before the stop.
    if (qsizetype(samples->size()) < recoverableSamples || stored) {
        QFile::remove(path);
        return false;
    }
    const std::optional<SavedAudio> saved = saveAudio(QList<float>(samples->cbegin(), samples->cend()), id, false);
    if (!saved)
        return false; // for a later start
    const qint64 made = createdMillis(path).value_or(*created);
    bool adopted = false;
    {
        QMutexLocker locker(&m_lock);
        // The lock was free during the save, so a tombstone or an entry may have appeared since
        // the first check. adopt() looks for both again.
        adopted = adopt(id, *saved, made);
    }
    // Removed last: if the process ends before this line, the spool is still there for another
    // run.
    QFile::remove(path);
    return adopted;
}

bool DictationHistory::recoverOrphan(const QString& name, qint64 beforeMillis)
{
    const QString id = name.chopped(recordingSuffix.size());
    const std::optional<qint64> created = createdMillis(m_audioDirectory + QLatin1Char('/') + name);
    if (!created || *created >= beforeMillis)
        return false;
    // An unsafe id is never passed on to be opened. It gives an empty result and ends in the same
    // branch as audio that can't be read.
    const std::optional<QList<float>> samples =
        HistoryStore::isSafeId(id) ? audioSamples(name) : std::optional<QList<float>>();
    if (!samples || samples->isEmpty()) {
        qCCritical(voiceLog).noquote()
            << QStringLiteral("dictations: a recording no entry refers to can't be opened; left as it is");
        return false;
    }
    // The file already lies in its place, so only its description is rebuilt. The length is
    // samples over rate: 40000 samples at a rate of 16000 would be 2.5 seconds.
    const SavedAudio saved{name, DictationAudio::peaks(*samples, peakCount),
                           double(samples->size()) / DictationAudio::format.sampleRate};
    QMutexLocker locker(&m_lock);
    return adopt(id, saved, *created);
}

// The caller must hold m_lock. Returns true only when a record was changed or inserted and handed
// to write(), which is what the recovery count relies on.
bool DictationHistory::adopt(const QString& id, const SavedAudio& saved, qint64 createdMillis)
{
    if (!loadIfNeeded() || m_tombstones.contains(id))
        return false;
    const auto found = std::find_if(m_records.begin(), m_records.end(), [&](const DictationRecord& r) { return r.id == id; });
    if (found == m_records.end() && m_knownIDs.contains(id)) {
        qCCritical(voiceLog).noquote()
            << QStringLiteral("dictations: a recording's entry is there but couldn't be read; left as it is");
        return false;
    }
    if (found != m_records.end()) {
        // An entry that already names audio keeps it. One without gets only the three audio
        // fields, so its text and creation time stay as they were.
        if (found->audio)
            return false;
        found->audio = saved.file;
        found->peaks = saved.peaks;
        found->seconds = saved.seconds;
    } else {
        // No text is set here. With an error and an empty text, DictationRecord::failed() reports
        // the new entry as failed.
        DictationRecord record;
        record.id = id;
        record.created = createdMillis;
        record.seconds = saved.seconds;
        record.error = recoveredError;
        record.audio = saved.file;
        record.peaks = saved.peaks;
        record.input = QString(recoveredInput);
        insertLocked(record);
    }
    // The retention is the next prune's.
    write({id}, {});
    return true;
}

} // namespace pemzo
