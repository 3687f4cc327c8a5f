#include "PemzoSyncCore/Clips/ClipContent.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QStringList>
#include <QTextBoundaryFinder>

namespace pemzo {

namespace {

constexpr int previewChars = 48;

// The UTF-16 length of the first `count` grapheme clusters, or none when the
// text has no more than `count` of them.
std::optional<qsizetype> graphemePrefixLength(const QString& text, qsizetype count)
{
    if (text.size() <= count)
        return std::nullopt;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    while (finder.toNextBoundary() != -1) {
        if (++seen == count)
            return finder.position() < text.size() ? std::optional<qsizetype>(finder.position()) : std::nullopt;
    }
    return std::nullopt;
}

} // namespace

ClipContent ClipContent::makeText(const QString& text)
{
    ClipContent content;
    content.type = Case::text;
    content.text = text;
    return content;
}

ClipContent ClipContent::makeImage(const QByteArray& data, int width, int height)
{
    ClipContent content;
    content.type = Case::image;
    content.data = data;
    content.width = width;
    content.height = height;
    return content;
}

ClipContent ClipContent::makeFiles(const QList<QUrl>& files)
{
    ClipContent content;
    content.type = Case::files;
    content.files = files;
    return content;
}

bool ClipContent::operator==(const ClipContent& other) const
{
    if (type != other.type)
        return false;
    switch (type) {
    case Case::text: return text == other.text;
    case Case::image: return data == other.data && width == other.width && height == other.height;
    case Case::files: return files == other.files;
    }
    return false;
}

QString ClipContent::fingerprint() const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    switch (type) {
    case Case::text:
        hash.addData(QByteArrayView("t:"));
        hash.addData(text.toUtf8());
        break;
    case Case::image:
        hash.addData(QByteArrayView("i:"));
        hash.addData(data);
        break;
    case Case::files: {
        QStringList paths;
        for (const QUrl& url : files)
            paths.append(url.toLocalFile());
        hash.addData(QByteArrayView("f:"));
        hash.addData(paths.join(QLatin1Char('\n')).toUtf8());
        break;
    }
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString ClipContent::preview() const
{
    switch (type) {
    case Case::text: {
        QString line = text;
        line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\t'), QLatin1Char(' '));
        line = line.trimmed();
        if (auto cut = graphemePrefixLength(line, previewChars)) {
            // Longer than 48 characters: keep 47 and the ellipsis.
            const qsizetype keep = *graphemePrefixLength(line, previewChars - 1);
            return line.left(keep) + QChar(0x2026);
        }
        return line;
    }
    case Case::image:
        return QStringLiteral("Image %1\u00D7%2").arg(width).arg(height);
    case Case::files:
        if (files.size() == 1)
            return QFileInfo(files.first().path()).fileName();
        return QStringLiteral("%1 files").arg(files.size());
    }
    return {};
}

} // namespace pemzo
