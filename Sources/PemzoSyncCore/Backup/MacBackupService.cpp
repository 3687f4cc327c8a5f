#include "PemzoSyncCore/Backup/MacBackupService.h"

#include "PemzoSyncCore/Backup/BackupFailure.h"
#include "PemzoSyncCore/Backup/MacBackup.h"
#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/FileError.h"
#include "PemzoSyncCore/PoolTask.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pemzo {

using MacBackup::Failure;
using MacBackup::Manifest;

namespace {

const QString platformName = QStringLiteral("mac");
const QString archiveFormat = QStringLiteral("pemzo-mac-archive/1");

qint64 archiveSize(const QString& path)
{
    struct stat status{};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        throw FileError::fromErrno(path, errno);
    return qint64(status.st_size);
}

std::shared_ptr<UniqueFd> openForReading(const QString& path)
{
    auto fd = std::make_shared<UniqueFd>(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!fd->isValid())
        throw FileError::fromErrno(path, errno);
    return fd;
}

// Reads part n of an archive of `size` bytes and seals it under its prefix:
// the same bytes give the same sealed part. Only the sealed copy is held.
QCoro::Task<MacBackup::SealedPart> sealedPart(std::shared_ptr<UniqueFd> fd, QString path, qint64 size, qint64 n,
                                              QByteArray key, QString date, QByteArray prefix)
{
    return onPool<MacBackup::SealedPart>([fd = std::move(fd), path, size, n, key, date, prefix] {
        const qint64 start = n * MacBackup::partBytes;
        const qint64 length = std::clamp<qint64>(size - start, 0, MacBackup::partBytes);
        // An archive that shrank since its size was read isn't the one gathered.
        const auto read = [&](char* into, qint64 offset, qint64 count) {
            if (readAt(fd->get(), start + offset, into, count, path) != count)
                throw Failure::damaged(QStringLiteral("part ") + QString::number(n));
        };
        return MacBackup::sealPart(length, read, key, date, n, prefix);
    });
}

// Checks a part's bytes against its manifest entry while it opens them in
// place, appending the opened chunks to the file; false when the bytes
// don't match, with the file as it was before. Nothing of the part is held
// once it is done.
QCoro::Task<bool> writtenPart(std::shared_ptr<UniqueFd> file, QString path, QByteArray data, MacBackup::Part entry,
                              QByteArray key, QString date)
{
    return onPool<bool>([file = std::move(file), path, data = std::move(data), entry, key, date]() mutable {
        const int fd = file->get();
        const off_t start = ::lseek(fd, 0, SEEK_CUR);
        if (start < 0)
            throw FileError::fromErrno(path, errno);
        const bool matches = MacBackup::openCheckedPartInPlace(
            data, entry.sha256, key, date, entry.n,
            [&](const char* plain, qsizetype size) { writeAll(fd, plain, size, path); });
        data = QByteArray();
        // What was written of bytes that aren't the part goes.
        if (!matches && (::ftruncate(fd, start) != 0 || ::lseek(fd, start, SEEK_SET) != start))
            throw FileError::fromErrno(path, errno);
        return matches;
    });
}

// "[2, 5]"
QString listText(const QList<qint64>& numbers)
{
    QStringList texts;
    for (qint64 n : numbers)
        texts.append(QString::number(n));
    return u'[' + texts.join(QStringLiteral(", ")) + u']';
}

// (plainBytes + partBytes - 1) / partBytes, at least 1; none past the range of qint64.
std::optional<qint64> expectedParts(qint64 plainBytes, qint64 partBytes)
{
    qint64 sum = 0;
    if (__builtin_add_overflow(plainBytes, partBytes, &sum) || __builtin_sub_overflow(sum, qint64(1), &sum))
        return std::nullopt;
    return std::max<qint64>(1, sum / (partBytes > 0 ? partBytes : 1));
}

} // namespace

MacBackupService::MacBackupService(std::shared_ptr<MacBackupTransport> transport, QByteArray linkKey, QString mac,
                                   QString name)
    : m_transport(std::move(transport)), m_linkKey(std::move(linkKey)), m_mac(std::move(mac)), m_name(std::move(name))
{
}

qint64 MacBackupService::partCount(qint64 bytes)
{
    if (bytes <= 0)
        return 1;
    return (bytes - 1) / MacBackup::partBytes + 1;
}

// Upload

QCoro::Task<Manifest> MacBackupService::upload(QString archive, MacBackup::Stats stats, QString app,
                                               QString appVersion, qint64 nowMillis, Progress progress) const
{
    return uploading(*this, std::move(archive), std::move(stats), std::move(app), std::move(appVersion), nowMillis,
                     std::move(progress));
}

QCoro::Task<Manifest> MacBackupService::uploading(MacBackupService service, QString archive, MacBackup::Stats stats,
                                                  QString app, QString appVersion, qint64 nowMillis,
                                                  Progress progress)
{
    MacBackupTransport& transport = *service.m_transport;
    const QString date = MacBackup::dateName(nowMillis);
    if (!co_await transport.takesParts(date))
        throw Failure::oldServer();
    // Asked only to learn that the server answers with the backup headers
    // (it throws oldServer if not). Whose the newest backup is doesn't matter:
    // one made by the phone, or with no platform, is no reason to refuse this
    // computer's.
    (void)co_await transport.newest();

    const qint64 size = archiveSize(archive);
    const std::shared_ptr<UniqueFd> file = openForReading(archive);
    const qint64 count = partCount(size);
    // Drawn before anything is read; a part sent again is sealed under the same prefix.
    QList<QByteArray> prefixes;
    prefixes.reserve(count);
    for (qint64 n = 0; n < count; ++n)
        prefixes.append(ClipCrypto::randomIV().left(MacBackup::prefixLength));
    const QByteArray key = MacBackup::key(service.m_linkKey);

    const auto report = [&progress](qint64 done, qint64 total) {
        if (progress)
            progress(done, total);
    };
    report(0, count);
    // One part at a time: read and sealed, sent, and let go before the next.
    QList<MacBackup::Part> parts;
    parts.reserve(count);
    for (qint64 n = 0; n < count; ++n) {
        QCoro::Task<MacBackup::SealedPart> sealing = sealedPart(file, archive, size, n, key, date, prefixes[n]);
        MacBackup::SealedPart sealed = co_await std::move(sealing);
        parts.append(MacBackup::Part{n, sealed.bytes.size(), sealed.sha256});
        QCoro::Task<> sending = transport.putPart(date, n, std::move(sealed.bytes), sealed.sha256);
        co_await std::move(sending);
        report(n + 1, count);
    }

    Manifest manifest;
    manifest.date = date;
    manifest.created = nowMillis;
    manifest.app = app;
    manifest.appVersion = appVersion;
    manifest.plainBytes = size;
    manifest.parts = parts;
    manifest.stats = stats;
    manifest.device = service.m_name;
    manifest.platform = platformName;
    manifest.mac = service.m_mac;
    manifest.format = archiveFormat;
    const QByteArray sealedManifest = ClipCrypto(key).sealBlob(manifest.toJson(), MacBackup::manifestLabel(date));

    const QList<qint64> missing = co_await transport.putManifest(date, sealedManifest, count);
    if (missing.isEmpty())
        co_return manifest;
    for (qint64 n : missing) {
        if (n < 0 || n >= count)
            continue;
        QCoro::Task<MacBackup::SealedPart> sealing = sealedPart(file, archive, size, n, key, date, prefixes[n]);
        MacBackup::SealedPart again = co_await std::move(sealing);
        // Other bytes under the same nonces would give the cipher away, and
        // would not match the manifest anyway: the archive changed meanwhile.
        if (again.sha256 != parts[n].sha256)
            throw Failure::damaged(QStringLiteral("part ") + QString::number(n));
        QCoro::Task<> sending = transport.putPart(date, n, std::move(again.bytes), again.sha256);
        co_await std::move(sending);
    }
    const QList<qint64> stillMissing = co_await transport.putManifest(date, sealedManifest, count);
    if (!stillMissing.isEmpty())
        throw Failure::damaged(QStringLiteral("the server lost parts ") + listText(stillMissing));
    co_return manifest;
}

// Newest and open

QCoro::Task<std::optional<Manifest>> MacBackupService::newest() const { return finding(*this); }

QCoro::Task<std::optional<Manifest>> MacBackupService::finding(MacBackupService service)
{
    std::optional<MacBackupTransport::Newest> found = co_await service.m_transport->newest();
    if (!found)
        co_return std::nullopt;
    // Its own platform is in the manifest, which open checks.
    QCoro::Task<Manifest> opening = onPool<Manifest>(
        [service, sealed = std::move(found->manifest), date = found->date] { return service.open(sealed, date); });
    Manifest manifest = co_await std::move(opening);
    co_return manifest;
}

Manifest MacBackupService::open(const QByteArray& sealed, const QString& date) const
{
    QByteArray json;
    try {
        json = ClipCrypto(MacBackup::key(m_linkKey)).openBlob(sealed, MacBackup::manifestLabel(date));
    } catch (const ClipCrypto::CryptoError&) {
        throw Failure::wrongKey();
    }
    const Failure damaged = Failure::damaged(QStringLiteral("manifest"));
    std::optional<Manifest> manifest = Manifest::fromJson(json);
    if (!manifest)
        throw damaged;
    if (manifest->v > Manifest::version)
        throw Failure::newer();
    if (manifest->platform != platformName)
        throw Failure::notFromAMac();
    const std::optional<qint64> expected = expectedParts(manifest->plainBytes, manifest->partBytes);
    if (!expected || manifest->date != date || manifest->parts.size() != *expected)
        throw damaged;
    for (qsizetype i = 0; i < manifest->parts.size(); ++i) {
        if (manifest->parts[i].n != i)
            throw damaged;
    }
    return std::move(*manifest);
}

// Download

QCoro::Task<> MacBackupService::download(Manifest manifest, QString path, Progress progress) const
{
    return downloading(*this, std::move(manifest), std::move(path), std::move(progress));
}

QCoro::Task<> MacBackupService::downloading(MacBackupService service, Manifest manifest, QString path,
                                            Progress progress)
{
    const auto file = std::make_shared<UniqueFd>(createPrivateFile(path));
    const qint64 total = manifest.parts.size();
    if (progress)
        progress(0, total);
    const QByteArray key = MacBackup::key(service.m_linkKey);
    // One part at a time: fetched, checked, opened into the file and let go
    // before the next is asked for. Bytes may be lost on the way, so a part
    // is fetched once more before it counts as damaged.
    for (qint64 i = 0; i < total; ++i) {
        const MacBackup::Part& entry = manifest.parts[i];
        for (int fetch = 0;; ++fetch) {
            QCoro::Task<QByteArray> fetching = service.m_transport->part(manifest.date, entry.n);
            QByteArray data = co_await std::move(fetching);
            QCoro::Task<bool> writing = writtenPart(file, path, std::move(data), entry, key, manifest.date);
            if (co_await std::move(writing))
                break;
            if (fetch == 1)
                throw Failure::damaged(QStringLiteral("part ") + QString::number(entry.n));
        }
        if (progress)
            progress(i + 1, total);
    }
    // What didn't reach the disk shows up no later than here.
    if (::close(file->release()) != 0)
        throw FileError::fromErrno(path, errno);
}

} // namespace pemzo
