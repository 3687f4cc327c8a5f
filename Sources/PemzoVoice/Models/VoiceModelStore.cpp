/*
 * Keeps the stock speech model on disk and decides whether a model folder is fit to load.
 * ensureStock brings each part in from the seed folder or the downloader, compares its SHA-256,
 * and writes a stamp of names, sizes and modification times last. Later checks compare that stamp
 * first and hash the files again only when it no longer fits. health picks the check by where the
 * folder lies, loadHealth adds the load guard's findings, and discard removes damaged files and
 * the stamp, so that the next ensureStock replaces just what is gone.
 */
#include "PemzoVoice/Models/VoiceModelStore.h"

#include "PemzoPlatform/Settings/DataPaths.h"
#include "PemzoSyncCore/FileError.h"
#include "PemzoSyncCore/PoolTask.h"
#include "PemzoSyncCore/Sha256.h"
#include "PemzoSyncCore/Store/HistoryStore.h"
#include "PemzoVoice/Models/Downloader.h"
#include "PemzoVoice/Models/ModelLoadGuard.h"
#include "PemzoVoice/VoiceLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pemzo {

namespace {

const QString stockFolder = QStringLiteral("stock");
const QString versionsFolder = QStringLiteral("versions");
const QString tokensName = QStringLiteral("tokens.txt");

// Seconds as the shortest decimal that reads back to the same double, always
// with a fractional part.
QString secondsText(double seconds)
{
    // An mtime has about ten digits before the point and the shortest form needs at most 17
    // significant ones, so 64 bytes are enough. 1700000000.5 stays "1700000000.5"; a whole
    // 1700000000 comes out without a point and becomes "1700000000.0" below.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (!text.contains(u'.'))
        text += QStringLiteral(".0");
    return text;
}

QString standardized(const QString& folder)
{
    // Makes two spellings of one folder compare equal as text: "/v/x/../stock/" becomes
    // "/v/stock". A relative path is taken from the current directory, and symbolic links aren't
    // resolved.
    return QDir::cleanPath(QDir(folder).absolutePath());
}

// The file is the part's, checked on the thread pool.
QCoro::Task<bool> matches(QString path, VoiceModelStore::Part part)
{
    // The job owns copies of the path and the part, because it runs on another thread. A file that
    // can't be read gives false here, not an exception.
    auto hash = [path, part] { return VoiceModelStore::fileMatches(path, part.size, part.sha256); };
    QCoro::Task<bool> hashing = onPool<bool>(std::move(hash));
    const bool same = co_await std::move(hashing);
    co_return same;
}

} // namespace

const QStringList VoiceModelStore::needed{QStringLiteral("encoder.int8.onnx"), QStringLiteral("decoder.int8.onnx"),
                                          QStringLiteral("joiner.int8.onnx"), QStringLiteral("tokens.txt")};

VoiceModelStore::ModelError::ModelError(Kind kind, QString text) : kind(kind), text(std::move(text))
{
    // Built once, after both members are set, because what() is noexcept and hands out a pointer
    // that must stay valid as long as the exception. description() reads the member text, not the
    // parameter that was moved from.
    m_what = description().toUtf8();
}

QString VoiceModelStore::ModelError::description() const
{
    // There is no default case, so a compiler can warn when a new kind has no text. The empty
    // string after the switch serves values outside the enum.
    switch (kind) {
    case missingOriginal: return QStringLiteral("The original model isn't on this computer yet.");
    case badDownload: return text + QStringLiteral(" didn't download correctly; it's fetched again next time.");
    case differentOriginal: return QStringLiteral("This version was made from a different original model.");
    case mismatch: return text + QStringLiteral(" didn't rebuild correctly.");
    case badStream: return QStringLiteral("The pieces of ") + text + QStringLiteral(" are damaged.");
    case unverifiable:
        return QStringLiteral("This build doesn't carry the checksums of its voice model, so it can't download it.");
    }
    return {};
}

QString VoiceModelStore::defaultRoot()
{
    return QDir(HistoryStore::defaultDirectory()).filePath(QStringLiteral("Voice"));
}

VoiceModelStore::VoiceModelStore(QString root, QList<Part> stockParts)
    : m_root(std::move(root)), m_stockParts(std::move(stockParts))
{
    // A failure is only logged, since a constructor that threw would take the whole store with it.
    // The writes that need the folder report it later.
    if (!DataPaths::ensurePrivateFolder(m_root))
        qCWarning(voiceLog) << "models: the voice folder can't be created:" << m_root;
}

QString VoiceModelStore::stockDir() const
{
    return QDir(m_root).filePath(stockFolder);
}

QString VoiceModelStore::versionsDir() const
{
    return QDir(m_root).filePath(versionsFolder);
}

QString VoiceModelStore::versionDir(const QString& key) const
{
    return QDir(versionsDir()).filePath(key);
}

qint64 VoiceModelStore::stockBytes() const
{
    // This sum is also the total that ensureStock reports progress against, so it covers parts
    // that are already in place.
    qint64 total = 0;
    for (const Part& part : m_stockParts)
        total += part.size;
    return total;
}

QStringList VoiceModelStore::stockNames() const
{
    QStringList names;
    for (const Part& part : m_stockParts)
        names.append(part.name);
    return names;
}

bool VoiceModelStore::isDigest(const QString& text)
{
    // Upper-case digits are refused because digests are compared as plain text with the lower-case
    // output of sha256(); "AB…" would never equal "ab…".
    return text.size() == 64
        && std::all_of(text.begin(), text.end(), [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

std::optional<QString> VoiceModelStore::unverifiablePart() const
{
    for (const Part& part : m_stockParts)
        if (!isDigest(part.sha256))
            return part.name;
    return std::nullopt;
}

bool VoiceModelStore::stockReady() const
{
    // Sizes come first because they cost one stat per file. The stamp then catches a file
    // rewritten at the same size. A changed mtime alone also gives false; stockHealth then hashes
    // the files and renews the stamp.
    const QDir stock(stockDir());
    for (const Part& part : m_stockParts) {
        // A part with no digest to check it by is never ready, whatever an
        // older stamp says.
        if (!isDigest(part.sha256) || fileSize(stock.filePath(part.name)) != part.size)
            return false;
    }
    QFile file(stock.filePath(stampFile));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return QString::fromUtf8(file.readAll()) == stamp(stock.path(), stockNames());
}

qint64 VoiceModelStore::fileSize(const QString& path)
{
    // stat follows symbolic links, so a linked model file reports the size of its target.
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return qint64(info.st_size);
}

QString VoiceModelStore::sha256(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw FileError::fromErrno(path, errno);
    // Set up right after the open, so the descriptor is closed on every way out, including the
    // throw below when the hasher can't start.
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    Sha256 hasher;
    if (!hasher.ok())
        throw FileError(path, QStringLiteral("the digest can't be started"));
    // One piece's buffer, reused: memory stays at 4 MiB whatever the file's size.
    std::vector<char> piece(hashPieceBytes);
    for (;;) {
        // A count of zero means the end of the file; an empty file therefore yields the digest of
        // no bytes.
        const qsizetype n = readUpTo(fd, piece.data(), qsizetype(piece.size()), path);
        if (n == 0)
            break;
        hasher.add(piece.data(), size_t(n));
    }
    return hasher.finish();
}

bool VoiceModelStore::fileMatches(const QString& path, qint64 size, const QString& digest)
{
    // Comparing sizes first spares reading hundreds of megabytes when the file is missing or cut
    // short.
    if (fileSize(path) != size)
        return false;
    try {
        return sha256(path) == digest;
    } catch (const FileError&) {
        return false;
    }
}

QString VoiceModelStore::stamp(const QString& folder, const QStringList& names)
{
    const QDir dir(folder);
    // The order of the names is part of the text, so writer and checker must pass the same list in
    // the same order. For "a" with 10 bytes and a missing "b" it gives "a:10:1700000000.5
    // b:-1:0.0".
    QStringList entries;
    for (const QString& name : names)
        entries.append(name + u':' + fileStamp(dir.filePath(name)));
    return entries.join(u' ');
}

QString VoiceModelStore::fileStamp(const QString& path)
{
    struct stat info {};
    const bool read = ::stat(QFile::encodeName(path).constData(), &info) == 0;
    const qint64 size = read ? qint64(info.st_size) : -1;
    // Near 1.7e9 seconds, neighbouring doubles lie about 0.24 microseconds apart, so the stamp
    // tells mtimes apart to roughly that step, not to the nanosecond.
    const double modified = read ? double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9 : 0.0;
    return QString::number(size) + u':' + secondsText(modified);
}

void VoiceModelStore::writeStamp(const QString& folder, const QStringList& names)
{
    writeStampText(folder, stamp(folder, names));
}

void VoiceModelStore::writeStampText(const QString& folder, const QString& text)
{
    const QString path = QDir(folder).filePath(stampFile);
    const QByteArray bytes = text.toUtf8();
    // QSaveFile writes a temporary file and renames it on commit, so an interrupted write leaves
    // the old stamp or none, never half of one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileError(path, file.errorString());
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    if (file.write(bytes) != bytes.size()) {
        // The reason is taken before cancelling, while it still describes the failed write.
        const QString reason = file.errorString();
        file.cancelWriting();
        throw FileError(path, reason);
    }
    if (!file.commit())
        throw FileError(path, file.errorString());
}

bool VoiceModelStore::looksLikeONNX(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(16);
    // A protobuf tag is the field number shifted left by three bits plus the wire type: field 1 as
    // a varint gives 1 * 8 + 0 = 8. A file shorter than 16 bytes fails too.
    return head.size() == 16 && head.at(0) == '\x08';
}

QCoro::Task<> VoiceModelStore::ensureStock(std::optional<QString> seed, Downloader* download, Progress progress)
{
    if (stockReady())
        co_return;
    // Without a digest nothing can be verified, so nothing is fetched.
    if (const std::optional<QString> name = unverifiablePart())
        throw ModelError(ModelError::unverifiable, *name);
    const QString stock = stockDir();
    if (!QDir().mkpath(stock))
        throw FileError(stock, QStringLiteral("the folder can't be created"));
    const qint64 total = stockBytes();
    // Counts whole parts that are in place. Everything after this may suspend, so the store and
    // the downloader must outlive the returned task.
    qint64 done = 0;
    const auto report = [&] {
        if (progress)
            progress(done, total);
    };

    // A copy kept in the coroutine's frame, so the reference to the current part stays valid
    // across each co_await.
    const QList<Part> parts = m_stockParts;
    for (const Part& part : parts) {
        const QString destination = QDir(stock).filePath(part.name);
        QCoro::Task<bool> checking = matches(destination, part);
        // This is what lets an interrupted run go on: parts finished earlier are hashed and kept.
        // They raise the count without a report, and the next report includes them.
        if (co_await std::move(checking)) {
            done += part.size;
            continue;
        }
        // QFile::copy refuses to overwrite, so a bad file left here would make the seed copy fail.
        // Removing a file that isn't there does no harm.
        QFile::remove(destination);

        if (seed) {
            const QString source = QDir(*seed).filePath(part.name);
            QCoro::Task<bool> checkingSeed = matches(source, part);
            if (co_await std::move(checkingSeed)) {
                auto copy = [source, destination] {
                    QFile file(source);
                    if (!file.copy(destination))
                        throw FileError(destination, file.errorString());
                };
                QCoro::Task<> copying = onPool<void>(std::move(copy));
                co_await std::move(copying);
                done += part.size;
                report();
                continue;
            }
        }

        // A null downloader is allowed and means that only the files on disk and the seed may be
        // used.
        if (!download)
            throw ModelError(ModelError::missingOriginal, part.name);
        // The download goes to its own name and gets the real one only after its digest is
        // checked, so an unfinished download never stands under a model file's name.
        const QString partial = destination + partSuffix;
        const qint64 before = done;
        // Turns bytes of this part into bytes of the whole model: with 600 done before it, 50
        // written reports 650. The count is captured by value, so the callback doesn't depend on
        // this loop's variables.
        Downloader::Progress fetched = [progress, before, total](qint64 written) {
            if (progress)
                progress(before + written, total);
        };
        QCoro::Task<> fetching = download->fetch(part.url(), partial, part.size, std::move(fetched));
        co_await std::move(fetching);
        auto hash = [partial] { return sha256(partial); };
        QCoro::Task<QString> hashing = onPool<QString>(std::move(hash));
        const QString digest = co_await std::move(hashing);
        if (digest != part.sha256) {
            // Removed so that the next run doesn't meet the same wrong bytes under the partial
            // name.
            QFile::remove(partial);
            qCWarning(voiceLog).noquote() << "models:" << part.name << "downloaded with another digest";
            throw ModelError(ModelError::badDownload, part.name);
        }
        // Both names are in the stock folder, so the rename stays within one file system and the
        // file appears whole.
        if (::rename(QFile::encodeName(partial).constData(), QFile::encodeName(destination).constData()) != 0)
            throw FileError::fromErrno(destination, errno);
        done += part.size;
        report();
    }
    // Reached only when every part has passed. A run that throws earlier writes no stamp.
    writeStamp(stock, stockNames());
}

bool VoiceModelStore::isStockDir(const QString& folder) const
{
    return standardized(folder) == standardized(stockDir());
}

bool VoiceModelStore::isVersionDir(const QString& folder) const
{
    const QString path = standardized(folder);
    // Only a direct child counts: "versions/a" does, but "versions/a/b" and "versions" itself
    // don't. Whether the folder exists isn't asked.
    return QFileInfo(path).path() == standardized(versionsDir());
}

VoiceModelStore::Health VoiceModelStore::health(const QString& folder) const
{
    if (isStockDir(folder))
        return stockHealth();
    if (isVersionDir(folder))
        return versionHealth(QFileInfo(standardized(folder)).fileName());
    return shapeHealth(folder);
}

VoiceModelStore::Health VoiceModelStore::loadHealth(const QString& folder) const
{
    // Damaged files are reported first, and the load guard is asked only about files that passed.
    const Health files = health(folder);
    if (!files.isOk())
        return files;
    // Files that match their digests may still be no model the library can load.
    const QStringList unloadable = ModelLoadGuard::unloadable(folder);
    return unloadable.isEmpty() ? Health::ok() : Health::damaged(unloadable);
}

VoiceModelStore::Health VoiceModelStore::shapeHealth(const QString& folder)
{
    const QDir dir(folder);
    QStringList damaged;
    for (const QString& name : needed) {
        // The tokens file is plain text, so it's left out here and only has to exist. It's tested
        // after the loop and therefore comes last in the list.
        if (name != tokensName && !looksLikeONNX(dir.filePath(name)))
            damaged.append(name);
    }
    if (!QFileInfo::exists(dir.filePath(tokensName)))
        damaged.append(tokensName);
    return damaged.isEmpty() ? Health::ok() : Health::damaged(damaged);
}

VoiceModelStore::Health VoiceModelStore::stockHealth() const
{
    if (stockReady())
        return Health::ok();
    const QDir stock(stockDir());
    QStringList damaged;
    // Goes through all the parts instead of stopping at the first bad one, so that discard can
    // remove them together.
    for (const Part& part : m_stockParts) {
        if (!isDigest(part.sha256) || !fileMatches(stock.filePath(part.name), part.size, part.sha256))
            damaged.append(part.name);
    }
    if (!damaged.isEmpty())
        return Health::damaged(damaged);
    // The files have just been hashed, so a stamp that can't be written doesn't change the result;
    // the next check merely hashes again.
    try {
        writeStamp(stock.path(), stockNames());
    } catch (const FileError& error) {
        qCWarning(voiceLog) << "models: the stamp can't be written:" << error.what();
    }
    return Health::ok();
}

void VoiceModelStore::discard(const QString& folder, const QStringList& files) const
{
    // Sound parts stay, so ensureStock needs to replace only the named ones. Without its stamp the
    // folder no longer counts as ready. For a version the list of files is ignored and the whole
    // folder goes.
    if (isStockDir(folder)) {
        const QDir stock(stockDir());
        for (const QString& name : files)
            QFile::remove(stock.filePath(name));
        QFile::remove(stock.filePath(stampFile));
        ModelLoadGuard::forget(stock.path());
        return;
    }
    if (isVersionDir(folder))
        removeEntry(standardized(folder));
}

void VoiceModelStore::removeEntry(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    // lstat looks at the entry itself, so a link to a folder isn't taken for a folder and is
    // unlinked below. A missing entry ends here quietly.
    if (::lstat(name.constData(), &info) != 0)
        return;
    if (S_ISDIR(info.st_mode))
        QDir(path).removeRecursively();
    else
        ::unlink(name.constData());
}

} // namespace pemzo
