/*
 * Sorts what the user handed over into media files to transcribe and files to report as skipped,
 * and works out the default output folder. collect() parts the urls into files and folders; walk()
 * lists a folder as Entry records, which get a sort key, are ordered by NameOrder and handed on
 * one by one. A single Collector takes the candidates of the whole call, so order matters: of two
 * urls for the same file, the first one taken keeps its place and label.
 */
#include "PemzoClipboardKit/TranscriptionBatch/TranscriptionBatch.h"

#include "PemzoClipboardKit/Transcription/ICloudPlaceholder.h"
#include "PemzoVoice/Transcription/AudioFileReader.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace pemzo {

namespace {

// The file manager's order: case-blind, runs of digits by value.
class NameOrder {
public:
    // Qt's collator ignores the numeric mode in the C locale, so that one
    // sorts as English does.
    NameOrder()
        : m_collator(QLocale().language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : QLocale())
    {
        m_collator.setNumericMode(true);
        m_collator.setCaseSensitivity(Qt::CaseInsensitive);
    }
    template<typename T, typename Key>
    void sort(QList<T>& list, Key key) const
    {
        // Stable, so names that compare equal, such as "A.mp3" and "a.mp3", keep the order they
        // came in.
        std::stable_sort(list.begin(), list.end(),
                         [&](const T& a, const T& b) { return m_collator.compare(key(a), key(b)) < 0; });
    }

private:
    QCollator m_collator;
};

struct Entry {
    QString path;
    // Within the root; empty for a link, which is resolved later.
    QString relative;
    // Left empty by walk() and filled in by collect(), which also cuts the folder label out of it.
    QString sortKey;
};

// The entry's type, for file systems whose listings don't give it.
unsigned char typeOf(const QByteArray& path)
{
    // lstat reports on the link itself; stat would report on its target and hide that it is a
    // link.
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return DT_UNKNOWN;
    return S_ISLNK(info.st_mode) ? DT_LNK : S_ISDIR(info.st_mode) ? DT_DIR : DT_REG;
}

// Follows links. A dangling link gives false, so walk() lists it like a file.
bool leadsToFolder(const QByteArray& path)
{
    struct stat info {};
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Every entry under `folder`, hidden ones included, without descending into
// hidden folders or (without subfolders) any folder. Links to folders are
// neither listed nor followed, so a loop of links can't trap the walk.
void walk(const QString& folder, const QString& relative, bool subfolders, QList<Entry>& entries)
{
    const QByteArray encoded = QFile::encodeName(folder);
    DIR* dir = ::opendir(encoded.constData());
    // A folder that can't be opened adds no entries, and the walk goes on with the others.
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        const QByteArray entryPath = encoded + '/' + name;
        const unsigned char type = entry->d_type == DT_UNKNOWN ? typeOf(entryPath) : entry->d_type;
        // A type that lstat couldn't tell either is handled as a link: not descended into, and
        // resolved later by its path.
        const bool link = type == DT_LNK || type == DT_UNKNOWN;
        const QString fileName = QFile::decodeName(name);
        if (type == DT_DIR || (link && leadsToFolder(entryPath))) {
            if (subfolders && !link && name[0] != '.')
                walk(folder + QLatin1Char('/') + fileName, relative + fileName + QLatin1Char('/'), subfolders,
                     entries);
            continue;
        }
        // Only links need resolving: the rest lie below a real root.
        entries.append({folder + QLatin1Char('/') + fileName, link ? QString() : relative + fileName, {}});
    }
    ::closedir(dir);
}

class Collector {
public:
    explicit Collector(TranscriptionBatch::Collected& out) : m_out(out) {}

    void take(const QUrl& candidate, const std::optional<QString>& folder, const QString& identity = {})
    {
        const QUrl real = ICloudPlaceholder::realURL(candidate);
        // A dot name is dropped only if realURL() leaves the url as it is; one that stands for
        // another file goes on under that file's url.
        if (real == candidate && candidate.fileName().startsWith(QLatin1Char('.')))
            return;
        // A given identity belongs to the candidate's own path, so it no longer holds once
        // realURL() has led elsewhere.
        const QString path =
            identity.isEmpty() || real != candidate ? TranscriptionBatch::identityPath(real.toLocalFile()) : identity;
        if (m_seen.contains(path))
            return;
        // Noted before the media test, so a repeated file of another kind is reported as skipped
        // just once.
        m_seen.insert(path);
        if (TranscriptionBatch::isMedia(real))
            m_out.files.append({real, folder});
        else
            m_out.skipped.append({real, folder, TranscriptionBatch::notMedia});
    }

private:
    TranscriptionBatch::Collected& m_out;
    QSet<QString> m_seen;
};

} // namespace

QString TranscriptionBatch::identityPath(const QString& path)
{
    // Qt gives an empty canonical path for a file that doesn't exist; the cleaned absolute path
    // still gives it a key to be compared by.
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

bool TranscriptionBatch::isMedia(const QUrl& url)
{
    return AudioFileReader::fileTypes.matches(url.fileName());
}

TranscriptionBatch::Collected TranscriptionBatch::collect(const QList<QUrl>& urls, bool subfolders)
{
    const NameOrder order;
    QList<QUrl> folders;
    QList<QUrl> files;
    // isDir() follows links, so a link to a folder is walked when handed over directly, though
    // walk() passes over such links inside a folder.
    for (const QUrl& url : urls)
        (QFileInfo(url.toLocalFile()).isDir() ? folders : files).append(url);

    Collected out;
    Collector collector(out);
    order.sort(files, [](const QUrl& url) { return ICloudPlaceholder::realURL(url).fileName(); });
    for (const QUrl& file : files)
        collector.take(file, std::nullopt);

    for (const QUrl& folder : folders) {
        const QString root = identityPath(folder.toLocalFile());
        QList<Entry> entries;
        walk(root, {}, subfolders, entries);
        for (Entry& entry : entries) {
            QString relative = entry.relative;
            // A link to a file below the root is placed where its target lies: with the root
            // "/a/Talks", the target "/a/Talks/Day 2/x.m4a" gives "Day 2/x.m4a".
            if (relative.isEmpty()) {
                const QString identity = identityPath(entry.path);
                relative = identity.startsWith(root + QLatin1Char('/')) ? identity.mid(root.size() + 1) : identity;
            }
            const int slash = relative.lastIndexOf(QLatin1Char('/'));
            const QString realName = ICloudPlaceholder::realURL(QUrl::fromLocalFile(entry.path)).fileName();
            entry.sortKey = slash < 0 ? realName : relative.left(slash + 1) + realName;
        }
        order.sort(entries, [](const Entry& entry) { return entry.sortKey; });
        for (const Entry& entry : entries) {
            // "Day 2/Morning/talk.m4a" has its last slash at 13 and gets the label "Day
            // 2/Morning"; "talk.m4a" has none and gets no label.
            const int slash = entry.sortKey.lastIndexOf(QLatin1Char('/'));
            const std::optional<QString> label =
                slash <= 0 ? std::nullopt : std::optional<QString>(entry.sortKey.left(slash));
            // The root is already resolved, so root plus relative path is the identity of a plain
            // entry. A link passes an empty one, which makes take() resolve it.
            collector.take(QUrl::fromLocalFile(entry.path), label,
                           entry.relative.isEmpty() ? QString() : root + QLatin1Char('/') + entry.relative);
        }
    }
    return out;
}

// Compares whole path components, so "/a/Day 1/x.m4a" and "/a/Day 10/y.m4a" share just "/a", not
// "/a/Day 1". With nothing in common, or no urls, the folder lies directly below "/".
QUrl TranscriptionBatch::defaultFolder(const QList<QUrl>& urls)
{
    QStringList shared;
    for (int i = 0; i < urls.size(); ++i) {
        const QStringList parts =
            QFileInfo(BatchQueue::standardized(urls[i])).absolutePath().split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (i == 0) {
            shared = parts;
            continue;
        }
        int common = 0;
        while (common < shared.size() && common < parts.size() && shared[common] == parts[common])
            ++common;
        shared = shared.mid(0, common);
    }
    return QUrl::fromLocalFile(QLatin1Char('/') + shared.join(QLatin1Char('/'))
                               + (shared.isEmpty() ? QString() : QStringLiteral("/")) + BatchQueue::fallbackTitle);
}

} // namespace pemzo
