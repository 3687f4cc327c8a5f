// The trained versions of VoiceModelStore: installing them from their
// manifests, checking and pruning them.

#include "PemzoVoice/Models/VoiceModelStore.h"

#include "PemzoPlatform/Files/BoundedFile.h"
#include "PemzoSyncCore/FileError.h"
#include "PemzoSyncCore/PoolTask.h"
#include "PemzoVoice/Models/DeltaRebuild.h"
#include "PemzoVoice/VoiceLog.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include <sys/statvfs.h>

namespace pemzo {

namespace {

using Entry = ModelManifest::Entry;
using ModelError = VoiceModelStore::ModelError;

// An install appends ".part" to the key, which makes at most 101 characters, well within the usual
// limit of 255 bytes for a file name.
constexpr qsizetype maxNameLength = 96;

bool isNameCharacter(QChar c)
{
    // Spelled out as ASCII ranges because QChar's own letter test would also accept letters such
    // as "é". "/" isn't in the set, so a name can't contain a path.
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.'
        || c == u'_' || c == u'-';
}

// The bytes the wanted entries take, or nothing when the manifest can't be
// installed: a negative size or piece count, sizes whose sum doesn't fit in
// 64 bits, or more than the voice folder's file system has free.
std::optional<qint64> plannedBytes(const QList<Entry>& wanted, const QString& root)
{
    qint64 total = 0;
    for (const Entry& entry : wanted) {
        // An entry without a piece count is taken as having none. Negative sizes must go before
        // the sum, where they could hide the size of other entries.
        if (entry.size < 0 || entry.pieces.value_or(0) < 0)
            return std::nullopt;
        // The builtin gives true when the sum doesn't fit: 2^63 - 1 plus 1 is refused instead of
        // wrapping to a negative total.
        if (__builtin_add_overflow(total, entry.size, &total))
            return std::nullopt;
    }
    struct statvfs disk {};
    // A file system that can't be asked is found out by the writes.
    if (::statvfs(QFile::encodeName(root).constData(), &disk) == 0) {
        // Blocks times block size is worked out in 128 bits because the product may not fit in 64;
        // 1000 blocks of 4096 bytes are 4,096,000. A total equal to the free space is still
        // accepted.
        const auto free = static_cast<unsigned __int128>(disk.f_bavail) * disk.f_frsize;
        if (static_cast<unsigned __int128>(total) > free)
            return std::nullopt;
    }
    return total;
}

void writeManifest(const QString& folder, const ModelManifest& manifest)
{
    // A plain file is enough here, because install writes it into the ".part" folder, which takes
    // the version's name only once everything is in it.
    const QString path = QDir(folder).filePath(VoiceModelStore::manifestFile);
    const QByteArray bytes = manifest.toJson();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileError(path, file.errorString());
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // write may only fill Qt's buffer, so a full disk can first show in the flush; both have to
    // succeed.
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw FileError(path, file.errorString());
}

// Rebuilds one file, feeding each piece to the rebuild on the thread pool as
// soon as it is fetched and letting it go, so only one piece is held. A
// failing rebuild keeps its error until every piece has been fetched: the
// fetches, their order and the error reported are those of a rebuild that
// starts once all the pieces are in.
QCoro::Task<QString> rebuildFromPieces(Entry entry, std::optional<QString> base, QString target,
                                       VoiceModelStore::PieceSource piece, DeltaRebuild::Progress progress)
{
    std::shared_ptr<DeltaRebuild> rebuild;
    // Holds the first error of the rebuild. Once it's set, no more pieces are fed and finish isn't
    // called.
    std::exception_ptr failure;
    try {
        auto start = [base, size = entry.size, target, progress] {
            return std::make_shared<DeltaRebuild>(base, size, target, progress);
        };
        QCoro::Task<std::shared_ptr<DeltaRebuild>> starting = onPool<std::shared_ptr<DeltaRebuild>>(std::move(start));
        rebuild = co_await std::move(starting);
    } catch (...) {
        failure = std::current_exception();
    }

    // With no pieces the loop is skipped and the rebuild goes straight to finish.
    const qint64 count = entry.pieces.value_or(0);
    for (qint64 k = 0; k < count; ++k) {
        // Pieces are numbered from 0: an entry "joiner.int8.onnx" with 2 pieces asks for
        // "joiner.int8.onnx.0" and "joiner.int8.onnx.1". This stands outside the try, so a failed
        // fetch leaves at once, even when a rebuild error is already being held.
        QCoro::Task<QByteArray> fetching = piece(entry.name + u'.' + QString::number(k));
        QByteArray bytes = co_await std::move(fetching);
        if (failure)
            continue;
        try {
            // The job gets a bare pointer; it stays valid because this coroutine holds the rebuild
            // and waits for the job before going on. Waiting also keeps the pieces in order.
            auto feed = [rebuilding = rebuild.get(), bytes = std::move(bytes)]() mutable {
                // Let go here, not when the pool gets round to deleting the job.
                const auto drop = qScopeGuard([&bytes] { bytes = QByteArray(); });
                rebuilding->add(bytes);
            };
            QCoro::Task<> feeding = onPool<void>(std::move(feed));
            co_await std::move(feeding);
        } catch (...) {
            failure = std::current_exception();
            // Lets the rebuild go at once, while the remaining pieces are still being fetched.
            rebuild.reset();
        }
    }

    QString digest;
    if (!failure) {
        try {
            auto end = [rebuilding = rebuild.get()] { return rebuilding->finish(); };
            QCoro::Task<QString> ending = onPool<QString>(std::move(end));
            digest = co_await std::move(ending);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Let go before the digest or the error reaches install, which then renames or removes the
    // folder the rebuild was writing in.
    rebuild.reset();
    if (failure)
        std::rethrow_exception(failure);
    co_return digest;
}

} // namespace

bool VoiceModelStore::isVersionName(const QString& name)
{
    // The ban on a leading dot rules out "." and "..", and also ".verified", so a manifest entry
    // can't take the stamp's name.
    return !name.isEmpty() && name.size() <= maxNameLength && name.front() != u'.'
        && std::all_of(name.begin(), name.end(), isNameCharacter);
}

bool VoiceModelStore::hasStockPart(const ModelManifest::Entry& entry) const
{
    // The name has to match as well as the content, because install copies the stock file of the
    // same name.
    return std::any_of(m_stockParts.begin(), m_stockParts.end(), [&entry](const Part& part) {
        return part.name == entry.name && part.sha256 == entry.sha256 && part.size == entry.size;
    });
}

std::optional<QString> VoiceModelStore::stockFileWithDigest(const QString& digest) const
{
    // The file's name doesn't matter here: a delta names its base by digest. The first part with
    // that digest is taken.
    for (const Part& part : m_stockParts) {
        if (part.sha256 == digest)
            return QDir(stockDir()).filePath(part.name);
    }
    return std::nullopt;
}

std::optional<ModelManifest> VoiceModelStore::readManifest(const QString& folder)
{
    // Bound first: one far past any real manifest reads as a damaged one, unread.
    const BoundedFile file = BoundedFile::read(QDir(folder).filePath(manifestFile), mostManifestBytes);
    if (!file.ok()) {
        // Only an oversized manifest is logged. Other read problems, such as a folder without a
        // manifest, quietly give nothing.
        if (file.problem() == BoundedFile::Problem::tooLarge)
            qCWarning(voiceLog).noquote() << "models: a version's manifest" << file.reason() << "and is not read";
        return std::nullopt;
    }
    return ModelManifest::fromJson(file.bytes());
}

std::optional<ModelManifest> VoiceModelStore::installed(const QString& key) const
{
    // Checked before the key becomes part of a path.
    if (!isVersionName(key))
        return std::nullopt;
    const QDir folder(versionDir(key));
    std::optional<ModelManifest> manifest = readManifest(folder.path());
    if (!manifest)
        return std::nullopt;
    for (const Entry& entry : manifest->files) {
        // Other entries are passed over: install stores the whole manifest even when it was asked
        // for only some of the files, so a listed file may rightly be absent.
        if (needed.contains(entry.name) && fileSize(folder.filePath(entry.name)) != entry.size)
            return std::nullopt;
    }
    return manifest;
}

QStringList VoiceModelStore::installedKeys() const
{
    const QStringList names = QDir(versionsDir()).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    QStringList keys;
    for (const QString& name : names) {
        // A ".part" folder may already hold a complete manifest and files of the right size just
        // before its rename, so it's ruled out by name.
        if (!name.endsWith(partSuffix) && installed(name))
            keys.append(name);
    }
    return keys;
}

QCoro::Task<QString> VoiceModelStore::install(ModelManifest manifest, QStringList files, PieceSource piece,
                                              Progress progress)
{
    // Stock files are copied and used as delta bases without being hashed again, so the stock
    // model must be verified before anything else happens.
    if (!stockReady())
        throw ModelError(ModelError::missingOriginal, manifest.key);
    // Must come before the key is used in a path, since the folders built from it are removed
    // below.
    if (!isVersionName(manifest.key))
        throw ModelError(ModelError::badStream, manifest.key);
    QList<Entry> wanted;
    // Keeps the manifest's order. A requested name that the manifest doesn't list is ignored.
    for (const Entry& entry : manifest.files) {
        if (files.contains(entry.name))
            wanted.append(entry);
    }
    // Done before the disk is touched, so a manifest that can't fit leaves everything as it was.
    const std::optional<qint64> planned = plannedBytes(wanted, m_root);
    if (!planned)
        throw ModelError(ModelError::badStream, manifest.key);
    const qint64 total = *planned;

    const QString key = manifest.key;
    const QString work = versionDir(key) + partSuffix;
    // Clears what an interrupted install of the same key left behind; otherwise QFile::copy would
    // refuse the files already there.
    removeEntry(work);
    if (!QDir().mkpath(work))
        throw FileError(work, QStringLiteral("the folder can't be created"));

    // From here on a failure of any kind, a failed fetch included, removes the work folder before
    // it goes on to the caller.
    try {
        const QDir folder(work);
        const QDir stock(stockDir());
        QStringList names;
        qint64 done = 0;
        for (const Entry& entry : wanted) {
            if (!isVersionName(entry.name))
                throw ModelError(ModelError::badStream, entry.name);
            const QString target = folder.filePath(entry.name);
            if (entry.isStock()) {
                if (!hasStockPart(entry))
                    throw ModelError(ModelError::differentOriginal, entry.name);
                // Not hashed again: the stock folder is ready, so verified.
                auto copy = [source = stock.filePath(entry.name), target] {
                    QFile file(source);
                    if (!file.copy(target))
                        throw FileError(target, file.errorString());
                };
                QCoro::Task<> copying = onPool<void>(std::move(copy));
                co_await std::move(copying);
            } else {
                // Without a base the file is rebuilt from its pieces alone. A base that isn't a
                // stock file means the version belongs to another stock model.
                std::optional<QString> base;
                if (entry.base) {
                    base = stockFileWithDigest(*entry.base);
                    if (!base)
                        throw ModelError(ModelError::differentOriginal, entry.name);
                }
                // Adds the finished files to the bytes of this one: with 300 done and a total of
                // 1000, 50 bytes report 350 of 1000. The copied count stays fixed while the
                // rebuild runs.
                DeltaRebuild::Progress written = [progress, done, total](qint64 bytes) {
                    if (progress)
                        progress(done + bytes, total);
                };
                QCoro::Task<QString> rebuilding = rebuildFromPieces(entry, base, target, piece, std::move(written));
                const QString digest = co_await std::move(rebuilding);
                // The final word on a rebuilt file: the digest from finish must equal the
                // manifest's, otherwise the whole install fails.
                if (digest != entry.sha256)
                    throw ModelError(ModelError::mismatch, entry.name);
            }
            names.append(entry.name);
            done += entry.size;
            if (progress)
                progress(done, total);
        }

        writeManifest(work, manifest);
        try {
            // The stamp holds file names, not folder paths, so it still fits after the rename.
            // versionHealth builds its text from the needed entries in manifest order; a different
            // set or order here would make it hash the files once more.
            writeStamp(work, names);
        } catch (const FileError& error) {
            // The first health check hashes the files and stamps them then.
            qCWarning(voiceLog) << "models: the version's stamp can't be written:" << error.what();
        }

        const QString finished = versionDir(key);
        // rename can't replace a folder that still has files in it, so the older install has to go
        // first.
        removeEntry(finished);
        if (std::rename(QFile::encodeName(work).constData(), QFile::encodeName(finished).constData()) != 0)
            throw FileError::fromErrno(finished, errno);
    } catch (...) {
        removeEntry(work);
        throw;
    }
    co_return versionDir(key);
}

VoiceModelStore::Health VoiceModelStore::versionHealth(const QString& key) const
{
    // Names the manifest itself as the file to repair; a bad key and an unreadable manifest give
    // the same result.
    const Health noManifest = Health::damaged({manifestFile});
    if (!isVersionName(key))
        return noManifest;
    const QString folder = versionDir(key);
    const std::optional<ModelManifest> manifest = readManifest(folder);
    if (!manifest)
        return noManifest;

    // Limited to needed files, the ones installed() looks at too, so extra entries can't make a
    // version count as damaged.
    QList<Entry> checked;
    QStringList names;
    for (const Entry& entry : manifest->files) {
        if (needed.contains(entry.name)) {
            checked.append(entry);
            names.append(entry.name);
        }
    }
    // Taken before hashing: a file that changes meanwhile leaves the stamp stale.
    const QString expected = stamp(folder, names);
    QFile stampFileRead(QDir(folder).filePath(stampFile));
    // An equal stamp ends the check without hashing. A missing or different one only leads to the
    // full check below.
    if (stampFileRead.open(QIODevice::ReadOnly) && QString::fromUtf8(stampFileRead.readAll()) == expected)
        return Health::ok();

    QStringList damaged;
    for (const Entry& entry : checked) {
        if (!fileMatches(QDir(folder).filePath(entry.name), entry.size, entry.sha256))
            damaged.append(entry.name);
    }
    if (!damaged.isEmpty())
        return Health::damaged(damaged);
    try {
        // Writes the text taken earlier instead of a fresh stamp, which could vouch for bytes that
        // were never hashed.
        writeStampText(folder, expected);
    } catch (const FileError& error) {
        qCWarning(voiceLog) << "models: the version's stamp can't be written:" << error.what();
    }
    return Health::ok();
}

void VoiceModelStore::prune(const QSet<QString>& keep) const
{
    const QDir versions(versionsDir());
    const QStringList names =
        versions.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    // The work folder of a running install, "<key>.part", is removed as well unless that very name
    // is kept, so this mustn't run during an install.
    for (const QString& name : names) {
        if (!keep.contains(name))
            removeEntry(versions.filePath(name));
    }
}

QString VoiceModelStore::rebuild(const QList<QByteArray>& pieces, const std::optional<QString>& base, qint64 size,
                                 const QString& out, const std::function<void(qint64 written)>& progress)
{
    // Runs on the calling thread with all the pieces in memory, and the first error ends it at
    // once. The pieces must be in order, since they are fed just as listed.
    DeltaRebuild rebuild(base, size, out, progress);
    for (const QByteArray& piece : pieces)
        rebuild.add(piece);
    return rebuild.finish();
}

} // namespace pemzo
