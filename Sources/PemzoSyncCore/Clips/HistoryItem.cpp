#include "PemzoSyncCore/Clips/HistoryItem.h"

#include "PemzoSyncCore/Clips/LinkDetector.h"
#include "PemzoSyncCore/Graphemes.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace pemzo {

namespace {

constexpr qsizetype previewLimit = 48;
constexpr qsizetype linkWindow = 4000;

// The first `count` grapheme clusters of the text, or all of it when it has fewer.
QString leftGraphemes(const QString& text, qsizetype count)
{
    // A cluster holds at least one UTF-16 unit, so a short text needs no scan.
    if (text.size() <= count)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    while (seen < count) {
        if (finder.toNextBoundary() < 0)
            return text;
        ++seen;
    }
    return text.left(finder.position());
}

bool isHorizontalSpace(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimmedHorizontally(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isHorizontalSpace(text[begin]))
        ++begin;
    while (end > begin && isHorizontalSpace(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// The name after the last slash, ignoring trailing slashes; "/" stays "/".
QString lastPathComponent(const QString& path)
{
    qsizetype end = path.size();
    while (end > 1 && path[end - 1] == QLatin1Char('/'))
        --end;
    const QString trimmed = path.left(end);
    if (trimmed == QLatin1String("/"))
        return trimmed;
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

// Folds case and accents without a locale: canonical decomposition with the
// combining marks dropped, then Unicode case folding.
QString folded(const QString& text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString stripped;
    stripped.reserve(decomposed.size());
    for (QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            stripped.append(c);
    }
    return stripped.toCaseFolded();
}

bool containsEveryWord(const QString& haystack, const QStringList& words)
{
    const QString foldedHaystack = folded(haystack);
    return std::all_of(words.cbegin(), words.cend(),
        [&](const QString& word) { return foldedHaystack.contains(folded(word)); });
}

const QStringList& imageWords()
{
    static const QStringList words {
        QStringLiteral("image"), QStringLiteral("images"), QStringLiteral("picture"),
        QStringLiteral("photo"), QStringLiteral("screenshot"), QStringLiteral("img"),
    };
    return words;
}

QStringList queryWords(const QString& query)
{
    QStringList words;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= query.size(); ++i) {
        const bool space = i == query.size() || query[i].isSpace();
        if (space && start >= 0) {
            words.append(query.mid(start, i - start));
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return words;
}

// The first link of a text clip's opening characters when it is a web link.
// Only the first match counts: a mail or other link ahead of a web link means
// the clip has no web link.
std::optional<LinkDetector::Match> webLinkMatch(const HistoryItem::Kind& kind)
{
    if (kind.type != HistoryItem::Kind::Case::text)
        return std::nullopt;
    std::optional<LinkDetector::Match> match = LinkDetector::firstMatch(leftGraphemes(kind.text, linkWindow));
    if (!match || !match->url.isValid())
        return std::nullopt;
    const QString scheme = match->url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    return match;
}

} // namespace

// New clips start from one shared empty set of fields: a list made to size
// allocates nothing until its clips are filled in.
HistoryItem::HistoryItem()
{
    static const QSharedDataPointer<Data> empty(new Data);
    m_data = empty;
}

HistoryItem::HistoryItem(Fields fields)
    : m_data(new Data(std::move(fields)))
{
}

HistoryItem::Kind HistoryItem::Kind::makeText(const QString& text)
{
    Kind kind;
    kind.type = Case::text;
    kind.text = text;
    return kind;
}

HistoryItem::Kind HistoryItem::Kind::makeImage(const QString& file, int width, int height)
{
    Kind kind;
    kind.type = Case::image;
    kind.file = file;
    kind.width = width;
    kind.height = height;
    return kind;
}

HistoryItem::Kind HistoryItem::Kind::makeFiles(const QStringList& paths)
{
    Kind kind;
    kind.type = Case::files;
    kind.paths = paths;
    return kind;
}

bool HistoryItem::Kind::operator==(const Kind& other) const
{
    if (type != other.type)
        return false;
    switch (type) {
    case Case::text:
        return text == other.text;
    case Case::image:
        return file == other.file && width == other.width && height == other.height;
    case Case::files:
        return paths == other.paths;
    }
    return false;
}

qint64 HistoryItem::sortTime() const
{
    return std::max(m_data->created, m_data->usedAt.value_or(0));
}

std::optional<QString> HistoryItem::text() const
{
    if (m_data->kind.type != Kind::Case::text)
        return std::nullopt;
    return m_data->kind.text;
}

QStringList HistoryItem::filePaths() const
{
    if (m_data->kind.type != Kind::Case::files)
        return {};
    return m_data->kind.paths;
}

std::optional<QUrl> HistoryItem::link() const
{
    const std::optional<LinkDetector::Match> match = webLinkMatch(m_data->kind);
    if (!match)
        return std::nullopt;
    return match->url;
}

bool HistoryItem::isLink() const
{
    const Kind& kind = m_data->kind;
    if (kind.type != Kind::Case::text)
        return false;
    const QString t = kind.text.trimmed();
    // A text with a space in it is never one lone link; no need to detect.
    if (std::any_of(t.cbegin(), t.cend(), [](QChar c) { return c.isSpace(); }))
        return false;
    const std::optional<LinkDetector::Match> match = webLinkMatch(kind);
    if (!match)
        return false;
    // Compared with the link as detected, before QUrl lowercases its scheme and
    // host, so "https://Example.com" still spans the whole text.
    return match->text == t || match->text.endsWith(QLatin1String("://") + t);
}

QString HistoryItem::preview() const
{
    const Kind& kind = m_data->kind;
    switch (kind.type) {
    case Kind::Case::text: {
        QString line = kind.text;
        // A carriage return would break the line as much as a line feed does.
        line.replace(QLatin1String("\r\n"), QLatin1String(" "));
        line.replace(QLatin1Char('\r'), QLatin1Char(' '));
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        line.replace(QLatin1Char('\t'), QLatin1Char(' '));
        line = trimmedHorizontally(line);
        if (Graphemes::count(line) <= previewLimit)
            return line;
        return leftGraphemes(line, previewLimit - 1) + QChar(0x2026);
    }
    case Kind::Case::image:
        return QStringLiteral("Image ") + QString::number(kind.width) + QChar(0x00D7) + QString::number(kind.height);
    case Kind::Case::files:
        if (kind.paths.size() == 1)
            return lastPathComponent(kind.paths.first());
        return QString::number(kind.paths.size()) + QStringLiteral(" files");
    }
    return {};
}

bool HistoryItem::matches(const QString& query) const
{
    const QStringList words = queryWords(query);
    if (words.isEmpty())
        return true;
    const Kind& kind = m_data->kind;
    switch (kind.type) {
    case Kind::Case::text:
        return containsEveryWord(kind.text, words);
    case Kind::Case::files:
        return containsEveryWord(kind.paths.join(QLatin1Char(' ')), words);
    case Kind::Case::image:
        return std::all_of(words.cbegin(), words.cend(),
            [](const QString& word) { return imageWords().contains(word.toLower()); });
    }
    return false;
}

} // namespace pemzo
