#include "PemzoVoice/DictationHistory/DictationHistory.h"

#include "PemzoPlatform/Process/UniqueFd.h"
#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/FileError.h"
#include "PemzoSyncCore/Store/ClipDatabase.h"
#include "PemzoSyncCore/Store/HistoryStore.h"
#include "PemzoVoice/DictationHistory/DictationLabels.h"
#include "PemzoVoice/VoiceLog.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace pemzo {

namespace {

constexpr int peakCount = 160;
// How far the decoded length of a fresh encoding may stray from the samples.
constexpr qsizetype decodeSlack = 2048;
// How far a re-encoded recording may stray from the lossless one it replaces.
constexpr qsizetype reencodeSlack = 16;
// The database's mark of a re-encoding run that went through.
const QString recompressedKey = QStringLiteral("recompressed");

QString recordingLabel(const QString& id)
{
    return DictationLabels::recordingPrefix + id;
}

double secondsOf(const QList<float>& samples)
{
    return double(samples.size()) / DictationAudio::format.sampleRate;
}

// Asks the device to keep what was written to the file or folder; errors are
// ignored, the write itself has succeeded.
void syncToDevice(const QString& path, int flags)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (descriptor < 0)
        return;
    (void)::fsync(descriptor);
    ::close(descriptor);
}

qint64 sizeOf(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? std::max<qint64>(info.size(), 0) : 0;
}

void logWriteFailure(const QString& reason)
{
    qCCritical(voiceLog).noquote() << QStringLiteral("dictations: a recording couldn't be written: %1").arg(reason);
}

// The bytes in a new file of the folder without a name (owner-only), synced
// to the device; an invalid descriptor and the error number when it can't.
UniqueFd writeUnnamed(const QString& folder, const QByteArray& bytes, int& error)
{
    UniqueFd fd(::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!fd.isValid()) {
        error = errno;
        return fd;
    }
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t wrote = ::write(fd.get(), bytes.constData() + done, size_t(bytes.size() - done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            error = wrote < 0 ? errno : EIO;
            return UniqueFd();
        }
        done += wrote;
    }
    if (::fsync(fd.get()) != 0) {
        error = errno;
        return UniqueFd();
    }
    return fd;
}

// The file system can't make a file without a name (or not in this folder).
bool unnamedUnsupported(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Gives the unnamed file its name, never over a file already there; the
// error number when it can't.
int linkUnnamed(int fd, const QString& path)
{
    const QByteArray source = "/proc/self/fd/" + QByteArray::number(fd);
    if (::linkat(AT_FDCWD, source.constData(), AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    return errno;
}

} // namespace

std::optional<DictationHistory::SavedAudio> DictationHistory::saveAudio(const QList<float>& samples, const QString& id,
                                                                        bool requireEntry)
{
    if (m_readOnly)
        return std::nullopt;
    qint64 clearsBefore = 0;
    std::optional<QByteArray> key;
    {
        QMutexLocker locker(&m_lock);
        clearsBefore = m_clears;
        key = this->key(true);
    }
    if (!key || samples.isEmpty())
        return std::nullopt;
    const std::optional<QByteArray> encoded = m_codec.encode(samples, DictationAudio::Codec::aac(DictationAudio::bitRate));
    if (!encoded)
        return std::nullopt;
    const std::optional<QList<float>> decoded = m_codec.decode(*encoded);
    if (!decoded || std::abs(decoded->size() - samples.size()) > decodeSlack) {
        qCCritical(voiceLog).noquote()
            << QStringLiteral("dictations: an encoded recording didn't decode back; kept as it was recorded");
        return std::nullopt;
    }
    return store(*encoded, id, DictationAudio::peaks(samples, peakCount), secondsOf(samples), requireEntry,
                 clearsBefore, std::nullopt);
}

std::optional<DictationHistory::SavedAudio> DictationHistory::store(const QByteArray& encoded, const QString& id,
                                                                    const QByteArray& peaks, double seconds,
                                                                    bool requireEntry, qint64 clearsBefore,
                                                                    const std::optional<QString>& file)
{
    // The id becomes a file name.
    if (!HistoryStore::isSafeId(id))
        return std::nullopt;
    const std::optional<QByteArray> sealed = sealRecording(encoded, id);
    if (!sealed)
        return std::nullopt;
    const QString name = id + recordingSuffix;

    QMutexLocker locker(&m_lock);
    loadOrReadTombstones();
    // Cleared while the audio was encoded: the recording goes with the rest.
    if (m_clears != clearsBefore)
        return std::nullopt;
    if (requireEntry) {
        const auto found =
            std::find_if(m_records.cbegin(), m_records.cend(), [&](const DictationRecord& r) { return r.id == id; });
        if (found == m_records.cend() || (file && found->audio != file))
            return std::nullopt;
    }
    if (m_tombstones.contains(id) || !writeRecording(name, *sealed))
        return std::nullopt;
    locker.unlock();
    syncRecording(name);
    return SavedAudio{name, peaks, seconds};
}

std::optional<DictationHistory::SavedAudio> DictationHistory::importAudio(const QByteArray& encoded, const QString& id,
                                                                          const std::optional<QByteArray>& peaks,
                                                                          FolderSync folder)
{
    if (m_readOnly)
        return std::nullopt;
    if (!HistoryStore::isSafeId(id))
        return std::nullopt;
    qint64 clearsBefore = 0;
    std::optional<QByteArray> key;
    {
        QMutexLocker locker(&m_lock);
        clearsBefore = m_clears;
        key = this->key(true);
    }
    const QString name = id + recordingSuffix;
    const QString path = m_audioDirectory + QLatin1Char('/') + name;
    if (!key || QFileInfo::exists(path))
        return std::nullopt;
    std::optional<SavedAudio> saved;
    if (peaks && !peaks->isEmpty() && peaks->size() <= peakCount) {
        if (const std::optional<DictationAudio::Probe> probed = m_codec.probe(encoded))
            saved = SavedAudio{name, *peaks, double(probed->frames) / DictationAudio::format.sampleRate};
    }
    // Without the record's waveform, or with a file the probe can't tell.
    if (!saved) {
        const std::optional<QList<float>> decoded = m_codec.decode(encoded);
        if (!decoded || decoded->isEmpty())
            return std::nullopt;
        saved = SavedAudio{name, DictationAudio::peaks(*decoded, peakCount), secondsOf(*decoded)};
    }
    std::optional<QByteArray> sealed;
    try {
        sealed = ClipCrypto(*key).sealBlob(encoded, recordingLabel(id));
    } catch (const ClipCrypto::CryptoError&) {
        return std::nullopt;
    }

    // Written and synced as a file without a name, so other recordings go
    // on meanwhile; only naming it waits for the lock. What the disk refuses
    // is the caller's to hear: a recording lost here would be lost for good.
    if (!makePrivateFolder(m_audioDirectory)) {
        const int error = errno;
        const QFileInfo there(m_audioDirectory);
        throw FileError::fromErrno(m_audioDirectory, there.exists() && !there.isDir() ? ENOTDIR : error ? error : EACCES);
    }
    int error = 0;
    UniqueFd unnamed = writeUnnamed(m_audioDirectory, *sealed, error);
    if (!unnamed.isValid() && !unnamedUnsupported(error))
        throw FileError::fromErrno(path, error);
    QMutexLocker locker(&m_lock);
    loadOrReadTombstones();
    // Asked again under the lock: a recording stored meanwhile stays too.
    if (m_clears != clearsBefore || m_tombstones.contains(id) || QFileInfo::exists(path))
        return std::nullopt;
    const int linked = unnamed.isValid() ? linkUnnamed(unnamed.get(), path) : ENOTSUP;
    if (linked == EEXIST)
        return std::nullopt;
    // Where no unnamed file can be made or named, the way a recording is saved.
    if (linked != 0) {
        QString reason;
        if (!writeRecording(name, *sealed, &reason))
            throw FileError(path, reason);
    }
    locker.unlock();
    // The unnamed file was synced before it got its name.
    if (linked != 0)
        syncToDevice(path, O_WRONLY);
    if (folder == FolderSync::now)
        syncAudioFolder();
    return saved;
}

void DictationHistory::syncAudioFolder() const
{
    syncToDevice(m_audioDirectory, O_RDONLY | O_DIRECTORY);
}

std::optional<QByteArray> DictationHistory::audioData(const QString& file)
{
    StoredKey stored;
    {
        QMutexLocker locker(&m_lock);
        (void)loadIfNeeded();
        stored = readKey();
    }
    // A record's `audio` may come from a backup: one plain name only.
    if (stored.kind != StoredKey::Kind::key || !isPlainName(file))
        return std::nullopt;
    QFile input(m_audioDirectory + QLatin1Char('/') + file);
    if (!input.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray sealed = input.readAll();
    if (input.error() != QFileDevice::NoError)
        return std::nullopt;
    try {
        return ClipCrypto(stored.key).openBlob(sealed, recordingLabel(QString(file).remove(recordingSuffix)));
    } catch (const ClipCrypto::CryptoError&) {
        return std::nullopt;
    }
}

std::optional<QList<float>> DictationHistory::audioSamples(const QString& file)
{
    const std::optional<QByteArray> encoded = audioData(file);
    return encoded ? m_codec.decode(*encoded) : std::nullopt;
}

DictationHistory::Recompressed DictationHistory::recompressLossless(const std::function<bool()>& shouldContinue)
{
    if (m_readOnly)
        return {};
    Recompressed done;
    QList<DictationRecord> records;
    {
        QMutexLocker locker(&m_lock);
        if (!loadIfNeeded())
            return done;
        if (m_db && m_db->isOpen() && m_db->meta(recompressedKey))
            return done;
        records = m_records;
    }
    bool failed = false;
    for (const DictationRecord& record : std::as_const(records)) {
        const QString name = record.id + recordingSuffix;
        if (record.audio != name)
            continue;
        if (!shouldContinue())
            return done;
        const std::optional<QByteArray> lossless = audioData(name);
        if (!lossless || !DictationAudio::isLossless(*lossless))
            continue;
        const QString path = m_audioDirectory + QLatin1Char('/') + name;
        const qint64 before = sizeOf(path);
        qint64 clearsBefore = 0;
        {
            QMutexLocker locker(&m_lock);
            clearsBefore = m_clears;
        }
        const std::optional<QList<float>> samples = m_codec.decode(*lossless);
        std::optional<QByteArray> aac;
        if (samples)
            aac = m_codec.encode(*samples, DictationAudio::Codec::aac(DictationAudio::bitRate));
        const std::optional<QList<float>> back = aac ? m_codec.decode(*aac) : std::nullopt;
        if (!back || std::abs(back->size() - samples->size()) > reencodeSlack) {
            failed = true;
            continue;
        }
        // The record keeps its file name, peaks and length.
        if (!store(*aac, record.id, {}, 0, true, clearsBefore, name)) {
            failed = true;
            continue;
        }
        ++done.files;
        done.saved += before - sizeOf(path);
    }
    if (!failed) {
        QMutexLocker locker(&m_lock);
        if (m_db && m_db->isOpen())
            m_db->setMeta(recompressedKey, QString::number(m_clock.nowMillis() / 1000));
    }
    if (done.files > 0)
        qCInfo(voiceLog).noquote() << QStringLiteral("dictations: %1 recordings re-encoded as AAC, %2 KB saved")
                                          .arg(done.files)
                                          .arg(done.saved / 1024);
    return done;
}

std::optional<QByteArray> DictationHistory::sealRecording(const QByteArray& encoded, const QString& id)
{
    std::optional<QByteArray> key;
    {
        QMutexLocker locker(&m_lock);
        key = this->key(true);
    }
    if (!key)
        return std::nullopt;
    try {
        return ClipCrypto(*key).sealBlob(encoded, recordingLabel(id));
    } catch (const ClipCrypto::CryptoError&) {
        return std::nullopt;
    }
}

// With the lock held

void DictationHistory::loadOrReadTombstones()
{
    if (!loadIfNeeded())
        m_tombstones.unite(readTombstones().value_or(QSet<QString>()));
}

bool DictationHistory::writeRecording(const QString& name, const QByteArray& sealed, QString* reason)
{
    const auto failed = [reason](const QString& why) {
        logWriteFailure(why);
        if (reason)
            *reason = why;
        return false;
    };
    if (!makePrivateFolder(m_audioDirectory))
        return failed(QStringLiteral("the folder %1 can't be made owner-only").arg(QFileInfo(m_audioDirectory).fileName()));
    const QString path = m_audioDirectory + QLatin1Char('/') + name;
    // Written beside the old one and moved over it: a crash leaves one or the other.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failed(file.errorString());
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    if (file.write(sealed) != sealed.size()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return failed(why);
    }
    if (!file.commit())
        return failed(file.errorString());
    return true;
}

void DictationHistory::syncRecording(const QString& name) const
{
    syncToDevice(m_audioDirectory + QLatin1Char('/') + name, O_WRONLY);
    syncToDevice(m_audioDirectory, O_RDONLY | O_DIRECTORY);
}

} // namespace pemzo
