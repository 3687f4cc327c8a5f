#include "PemzoSyncCore/Backup/MacBackupService.h"

#include "PemzoSyncCore/Backup/BackupFailure.h"
#include "PemzoSyncCore/Backup/MacBackup.h"
#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/FileError.h"
#include "PemzoSyncCore/PoolTask.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <exception>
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

struct SealedPart {
    QByteArray bytes;
    QString sha256;
};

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
// the same bytes give the same sealed part.
QCoro::Task<SealedPart> sealedPart(std::shared_ptr<UniqueFd> fd, QString path, qint64 size, qint64 n,
                                   QByteArray key, QString date, QByteArray prefix)
{
    return onPool<SealedPart>([fd = std::move(fd), path, size, n, key, date, prefix] {
        const qint64 offset = n * MacBackup::partBytes;
        QByteArray plain(std::clamp<qint64>(size - offset, 0, MacBackup::partBytes), Qt::Uninitialized);
        plain.truncate(readAt(fd->get(), offset, plain.data(), plain.size(), path));
        SealedPart sealed;
        sealed.bytes = MacBackup::sealPart(plain, key, date, n, prefix);
        plain = QByteArray();
        sealed.sha256 = MacBackup::sha256(sealed.bytes);
        return sealed;
    });
}

QCoro::Task<bool> hashMatches(QByteArray data, QString sha256)
{
    return onPool<bool>([data = std::move(data), sha256] { return MacBackup::sha256(data) == sha256; });
}

// A part whose bytes match its manifest entry; bytes may be lost on the way,
// so it is fetched once more before it counts as damaged.
QCoro::Task<QByteArray> checkedPart(std::shared_ptr<MacBackupTransport> transport, QString date,
                                    MacBackup::Part entry)
{
    for (int fetch = 0;; ++fetch) {
        QCoro::Task<QByteArray> fetching = transport->part(date, entry.n);
        QByteArray data = co_await std::move(fetching);
        QCoro::Task<bool> checking = hashMatches(data, entry.sha256);
        if (co_await std::move(checking))
            co_return data;
        if (fetch == 1)
            throw Failure::damaged(QStringLiteral("part ") + QString::number(entry.n));
    }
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
    // Part n+1 is read and sealed on the pool while part n goes up; the
    // parts still go one after another, in order.
    QList<MacBackup::Part> parts;
    parts.reserve(count);
    std::optional<QCoro::Task<SealedPart>> ahead;
    ahead.emplace(sealedPart(file, archive, size, 0, key, date, prefixes[0]));
    std::exception_ptr failure;
    for (qint64 n = 0; n < count && !failure; ++n) {
        try {
            QCoro::Task<SealedPart> sealing = std::move(*ahead);
            ahead.reset();
            SealedPart sealed = co_await std::move(sealing);
            if (n + 1 < count)
                ahead.emplace(sealedPart(file, archive, size, n + 1, key, date, prefixes[n + 1]));
            const MacBackup::Part part{n, sealed.bytes.size(), sealed.sha256};
            QCoro::Task<> sending = transport.putPart(date, n, std::move(sealed.bytes), sealed.sha256);
            co_await std::move(sending);
            parts.append(part);
            report(n + 1, count);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // A failed upload ends only once nothing reads the archive any more.
    if (ahead) {
        try {
            QCoro::Task<SealedPart> sealing = std::move(*ahead);
            ahead.reset();
            (void)co_await std::move(sealing);
        } catch (...) {
        }
    }
    if (failure)
        std::rethrow_exception(failure);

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
        QCoro::Task<SealedPart> sealing = sealedPart(file, archive, size, n, key, date, prefixes[n]);
        SealedPart again = co_await std::move(sealing);
        // Other bytes under the same nonces would give the cipher away, and
        // would not match the manifest anyway: the archive changed meanwhile.
        if (again.sha256 != parts[n].sha256)
            throw Failure::damaged(QStringLiteral("part ") + QString::number(n));
        co_await transport.putPart(date, n, std::move(again.bytes), again.sha256);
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
    // Part n is opened and written on the pool while part n+1 comes; the
    // next is asked for only once this one's bytes match.
    std::optional<QCoro::Task<>> writing; // of part `done`
    qint64 done = 0;
    std::exception_ptr failure;
    for (qint64 i = 0; i <= total && !failure; ++i) {
        try {
            QByteArray data;
            if (i < total) {
                QCoro::Task<QByteArray> fetching = checkedPart(service.m_transport, manifest.date, manifest.parts[i]);
                data = co_await std::move(fetching);
            }
            if (writing) {
                QCoro::Task<> previous = std::move(*writing);
                writing.reset();
                co_await std::move(previous);
                ++done;
                if (progress)
                    progress(done, total);
            }
            if (i < total)
                writing.emplace(onPool<void>([file, path, data = std::move(data), key, date = manifest.date,
                                              n = manifest.parts[i].n] {
                    const QByteArray plain = MacBackup::openPart(data, key, date, n);
                    writeAll(file->get(), plain.constData(), plain.size(), path);
                }));
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Nothing writes to the file once this ends; an earlier part's failure
    // counts first, as if the parts came one by one.
    if (writing) {
        try {
            QCoro::Task<> previous = std::move(*writing);
            writing.reset();
            co_await std::move(previous);
            if (progress)
                progress(done + 1, total);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    // What didn't reach the disk shows up no later than here.
    if (::close(file->release()) != 0)
        throw FileError::fromErrno(path, errno);
}

} // namespace pemzo
