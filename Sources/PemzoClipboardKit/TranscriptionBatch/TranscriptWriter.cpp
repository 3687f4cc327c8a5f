/*
 * Writes transcripts to a folder, either as new files for each one or as one combined document
 * that is written again in full for each entry added. A name is first made fit for a file, then
 * numbered until it is free, and the text goes through a temporary file so that no half-written
 * file appears under the final name. The combined document claims its name on its first write, and
 * only later writes may replace it. The entries, failures and model name kept here are what each
 * rewrite is built from.
 */
#include "PemzoClipboardKit/TranscriptionBatch/TranscriptWriter.h"

#include "PemzoPlatform/Process/UniqueFd.h"
#include "PemzoSyncCore/FileError.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace pemzo {

namespace {

constexpr int nameBytes = 255;

// The longest start of `text` whose UTF-8 form fits `bytes`, cut between code points.
QString fitting(const QString& text, int bytes)
{
    int used = 0;
    int end = 0;
    while (end < text.size()) {
        // A surrogate pair is one code point of 4 bytes and is taken or left whole: with 3 bytes
        // of room it stays out. A lone surrogate is counted as 3 bytes.
        const bool pair = text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate();
        const char32_t code = pair ? QChar::surrogateToUcs4(text[end], text[end + 1]) : text[end].unicode();
        const int size = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        if (used + size > bytes)
            break;
        used += size;
        end += pair ? 2 : 1;
    }
    return text.left(end);
}

bool exists(const QString& path)
{
    // QFileInfo::exists follows links, so a dangling link needs the second test to count as taken.
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

// Moves the written temporary file to `path` unless something is there.
void placeFresh(const QByteArray& from, const QByteArray& to, const QString& path)
{
    // The check and the move are one step here, so a file that appeared since the earlier test
    // makes this fail with EEXIST instead of being overwritten.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // A file system without the no-replace move: a link never replaces either.
        if (::link(from.constData(), to.constData()) == 0) {
            ::unlink(from.constData());
            return;
        }
        error = errno;
    }
    ::unlink(from.constData());
    throw FileError::fromErrno(path, error);
}

} // namespace

TranscriptWriter::TranscriptWriter(QString folder, BatchOptions options, QString title)
    : m_folder(std::move(folder)), m_options(std::move(options)), m_title(std::move(title))
{
}

QString TranscriptWriter::safeName(const QString& name)
{
    QString safe = name;
    safe.replace(QLatin1Char('/'), QLatin1Char('-')).replace(QLatin1Char(':'), QLatin1Char('-'));
    safe = safe.trimmed();
    while (safe.startsWith(QLatin1Char('.')))
        safe.remove(0, 1);
    return safe.isEmpty() ? QStringLiteral("Transcript") : safe;
}

QString TranscriptWriter::freeName(const QString& folder, const QString& stem, const QStringList& extensions)
{
    int longest = 0;
    for (const QString& extension : extensions)
        longest = std::max(longest, int(extension.toUtf8().size()));
    for (int n = 1;; ++n) {
        const QString number = n == 1 ? QString() : QStringLiteral(" %1").arg(n);
        // Room is kept for the number, the dot and the longest extension: "md" alone leaves 255 -
        // 1 - 2 = 252 bytes for the stem, and 250 once " 2" is added. All extensions share one
        // candidate, so a clash on one moves the whole set to the next number.
        const QString candidate = fitting(stem, nameBytes - int(number.size()) - 1 - longest) + number;
        bool taken = false;
        for (const QString& extension : extensions)
            taken = taken || exists(folder + QLatin1Char('/') + candidate + QLatin1Char('.') + extension);
        if (!taken)
            return candidate;
    }
}

void TranscriptWriter::write(const QString& text, const QString& path, bool fresh)
{
    const QByteArray bytes = text.toUtf8();
    if (!fresh) {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            throw FileError(path, file.errorString());
        return;
    }
    if (exists(path))
        throw FileError::fromErrno(path, EEXIST);
    const QFileInfo info(path);
    // The temporary file lies in the target's own folder because a rename or link can't cross file
    // systems.
    QByteArray temporary = QFile::encodeName(info.absolutePath() + QStringLiteral("/.pemzo-XXXXXX"));
    UniqueFd fd(::mkstemp(temporary.data()));
    if (!fd.isValid())
        throw FileError::fromErrno(path, errno);
    try {
        writeAll(fd.get(), bytes.constData(), bytes.size(), path);
        // Synced before the move, so that the final name isn't given to data still on its way to
        // the disk.
        if (::fsync(fd.get()) != 0)
            throw FileError::fromErrno(path, errno);
    } catch (...) {
        ::unlink(temporary.constData());
        throw;
    }
    fd.reset();
    placeFresh(temporary, QFile::encodeName(path), path);
}

QList<QUrl> TranscriptWriter::add(const QString& name, const OfflineTranscriber::Result& result,
                                  const QList<TranscriptParagraph>& paragraphs,
                                  const TranscriptExport::Details& details, const QString& model)
{
    if (!m_model)
        m_model = model;
    if (m_options.layout == BatchOptions::Layout::combined) {
        m_entries.append({details, paragraphs});
        return {QUrl::fromLocalFile(writeCombined())};
    }

    const QList<TranscriptExport::Format> formats = m_options.outputFormats();
    QStringList extensions;
    for (const TranscriptExport::Format format : formats)
        extensions << format.fileExtension();
    // A dot at the very start doesn't begin an extension: "talk.one.m4a" gives "talk.one", while
    // ".m4a" stays whole here and becomes "m4a" in safeName.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = freeName(m_folder, safeName(dot > 0 ? name.left(dot) : name), extensions);
    nameChosen(base);

    QList<QUrl> urls;
    for (const TranscriptExport::Format format : formats) {
        QString text;
        switch (TranscriptExport::Format::Case(format)) {
        case TranscriptExport::Format::markdown:
            text = TranscriptExport::markdown(paragraphs, details, m_options.timestamps, day);
            break;
        case TranscriptExport::Format::text:
            text = TranscriptExport::text(paragraphs, m_options.timestamps);
            break;
        case TranscriptExport::Format::srt:
        case TranscriptExport::Format::vtt:
            text = TranscriptExport::subtitles(format, result, true);
            break;
        }
        const QString path = m_folder + QLatin1Char('/') + base + QLatin1Char('.') + format.fileExtension();
        write(text, path, true);
        urls << QUrl::fromLocalFile(path);
    }
    m_written << urls;
    return urls;
}

void TranscriptWriter::addFailure(const QString& name, const QString& reason)
{
    m_failures.append({name, reason});
    // Before the first transcript there is no document to rewrite; the failure waits in m_failures
    // for the first write.
    if (m_options.layout == BatchOptions::Layout::combined && m_combined)
        writeCombined();
}

QString TranscriptWriter::writeCombined()
{
    QString target;
    if (m_combined) {
        target = *m_combined;
    } else {
        const QString base = freeName(m_folder, safeName(safeName(m_title)), {QStringLiteral("md")});
        nameChosen(base);
        target = m_folder + QLatin1Char('/') + base + QStringLiteral(".md");
    }
    const QString text = TranscriptExport::combined(m_title, m_entries, m_failures, m_options.timestamps, m_model,
                                                    now(), day);
    write(text, target, !m_combined);
    // The name is kept only after the write has succeeded, so after a failed first write the next
    // one looks for a free name again.
    if (!m_combined) {
        m_combined = target;
        m_written << QUrl::fromLocalFile(target);
    }
    return target;
}

} // namespace pemzo
