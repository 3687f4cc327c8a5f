// The short texts the windows show about one clip.
#include "PemzoClipboardKit/History/HistoryModel.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"

#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace pemzo {

namespace {

const QString lineJoin = QStringLiteral(" ⏎ ");
const QString ellipsis = QStringLiteral("…");
const QString times = QStringLiteral(" × ");
const QString partJoin = QStringLiteral(" · ");
const QString photoWord = QStringLiteral("Photo");
const QString imageWord = QStringLiteral("Image");
const QString filesWord = QStringLiteral("Files");
const QString moreWord = QStringLiteral(" more");
const QString linkPrefix = QStringLiteral("Link · ");
const QString thisMac = QStringLiteral("This computer");
const QString yourPrefix = QStringLiteral("Your ");
const QString codeSymbols = QStringLiteral("{}();=<>[]$#;:/\\|&*");
constexpr int codeHead = 2000;
constexpr int colourMaxLength = 32;

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x0B || u == 0x0C || u == 0x85 || u == 0x2028 || u == 0x2029;
}

QStringList nonEmptyLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isLineBreak(text[i])) {
            if (i > start)
                lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    return lines;
}

QString trimmedOfSpacesAndTabs(const QString& text)
{
    qsizetype from = 0, to = text.size();
    while (from < to && (text[from] == u' ' || text[from] == u'\t'))
        ++from;
    while (to > from && (text[to - 1] == u' ' || text[to - 1] == u'\t'))
        --to;
    return text.mid(from, to - from);
}

// UTF-16 offsets of the grapheme boundaries, the text's end included; stops after `most` characters.
QList<qsizetype> graphemeEnds(const QString& text, qsizetype most = -1)
{
    QList<qsizetype> ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() != -1) {
        ends.append(finder.position());
        if (most >= 0 && ends.size() >= most)
            break;
    }
    return ends;
}

qsizetype characterCount(const QString& text)
{
    return graphemeEnds(text).size();
}

QString linkTitle(const HistoryItem& item, const QUrl& url)
{
    QString title = url.host().isEmpty() ? item->kind.text : url.host();
    const QString path = url.path(QUrl::FullyDecoded);
    if (path != u"/")
        title += path;
    if (url.hasQuery())
        title += u'?' + url.query(QUrl::FullyEncoded);
    return title;
}

bool isHexDigits(const QString& text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    });
}

} // namespace

QString HistoryModel::title(const HistoryItem& item, int limit) const
{
    switch (item->kind.type) {
    case HistoryItem::Kind::Case::text: {
        if (item.isLink()) {
            if (const std::optional<QUrl> url = item.link(); url && url->isValid())
                return linkTitle(item, *url);
        }
        QStringList lines;
        for (const QString& line : nonEmptyLines(item->kind.text)) {
            const QString trimmed = trimmedOfSpacesAndTabs(line);
            if (!trimmed.isEmpty())
                lines.append(trimmed);
            if (lines.size() == 3)
                break;
        }
        QString joined = lines.join(lineJoin);
        joined.replace(u'\t', u' ');
        const int most = std::max(1, limit);
        const QList<qsizetype> ends = graphemeEnds(joined, most + 1);
        if (ends.size() <= most)
            return joined;
        const qsizetype keep = most >= 2 ? ends[most - 2] : 0;
        return joined.left(keep) + ellipsis;
    }
    case HistoryItem::Kind::Case::image:
        return (item->format == QStringLiteral("jpeg") ? photoWord : imageWord) + u' '
            + QString::number(item->kind.width) + times + QString::number(item->kind.height);
    case HistoryItem::Kind::Case::files: {
        const QStringList& paths = item->kind.paths;
        if (paths.isEmpty())
            return filesWord;
        const QString first = QFileInfo(paths.first()).fileName();
        if (paths.size() == 1)
            return first;
        return first + QStringLiteral(" + ") + QString::number(paths.size() - 1) + moreWord;
    }
    }
    return {};
}

QString HistoryModel::details(const HistoryItem& item) const
{
    const QLocale locale;
    QStringList parts;
    switch (item->kind.type) {
    case HistoryItem::Kind::Case::text: {
        if (item.isLink()) {
            if (const std::optional<QUrl> url = item.link(); url && url->isValid())
                return linkPrefix + url->host();
            return linkPrefix;
        }
        const QString& text = item->kind.text;
        const qsizetype characters = characterCount(text);
        parts.append(locale.toString(characters) + (characters == 1 ? QStringLiteral(" character") : QStringLiteral(" characters")));
        static const QRegularExpression space(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
        const qsizetype words = text.split(space, Qt::SkipEmptyParts).size();
        parts.append(locale.toString(words) + (words == 1 ? QStringLiteral(" word") : QStringLiteral(" words")));
        const qsizetype lines = nonEmptyLines(text).size();
        if (lines >= 2)
            parts.append(locale.toString(lines) + QStringLiteral(" lines"));
        if (item->rich)
            parts.append(QStringLiteral("formatted"));
        break;
    }
    case HistoryItem::Kind::Case::image:
        parts.append(item->format ? item->format->toUpper() : QStringLiteral("PNG"));
        parts.append(QString::number(item->kind.width) + times + QString::number(item->kind.height));
        if (item->bytes)
            parts.append(locale.formattedDataSize(*item->bytes, 1, QLocale::DataSizeSIFormat));
        break;
    case HistoryItem::Kind::Case::files:
        if (item->kind.paths.size() == 1)
            parts.append(QStringLiteral("File"));
        else
            parts.append(QString::number(item->kind.paths.size()) + QStringLiteral(" files"));
        break;
    }
    return parts.join(partJoin);
}

QString HistoryModel::source(const HistoryItem& item) const
{
    if (item->device == m_me)
        return appName(item->app).value_or(thisMac);
    return yourPrefix + item->device;
}

QList<QTextLayout::FormatRange> HighlightedText::formats(DivuScheme::Value scheme) const
{
    QTextCharFormat format;
    format.setFont(font);
    format.setForeground(DivuPalette::amberInk().resolve(scheme));
    QList<QTextLayout::FormatRange> out;
    for (const ClipSearch::Range& range : ranges)
        out.append(QTextLayout::FormatRange{int(range.start), int(range.length), format});
    return out;
}

const QString& HistoryModel::phoneSymbol()
{
    static const QString symbol = DivuSymbol::isKnown(QStringLiteral("smartphone")) ? QStringLiteral("smartphone")
                                                                                      : QStringLiteral("iphone");
    return symbol;
}

HighlightedText HistoryModel::highlighted(const QString& text, const QString& query)
{
    HighlightedText out{text, {}, DivuFont::system(13, QFont::Bold)};
    if (query.isEmpty())
        return out;
    // The search gives UTF-16 offsets into the original text, which is what
    // QTextLayout draws by; no conversion to character positions is needed.
    out.ranges = ClipSearch::highlights(query, text);
    return out;
}

std::optional<QColor> HistoryModel::colour(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (characterCount(trimmed) > colourMaxLength)
        return std::nullopt;

    QString hex = trimmed.startsWith(u'#') ? trimmed.mid(1) : trimmed;
    if (hex.size() == 3) {
        QString doubled;
        for (QChar c : std::as_const(hex))
            doubled += QString(2, c);
        hex = doubled;
    }
    if ((hex.size() == 6 || hex.size() == 8) && trimmed.startsWith(u'#') && isHexDigits(hex)) {
        const quint32 value = hex.toUInt(nullptr, 16);
        const auto byte = [&](int shift) { return float((value >> shift) & 0xff) / 255.0f; };
        if (hex.size() == 6)
            return QColor::fromRgbF(byte(16), byte(8), byte(0), 1.0f);
        return QColor::fromRgbF(byte(24), byte(16), byte(8), byte(0));
    }

    const QString lower = trimmed.toLower();
    const qsizetype open = trimmed.indexOf(u'(');
    const qsizetype close = trimmed.indexOf(u')');
    if (!lower.startsWith(QStringLiteral("rgb")) || open < 0 || close < 0)
        return std::nullopt;
    if (close < open)
        return std::nullopt;
    static const QRegularExpression separators(QStringLiteral("[, /]"));
    QList<double> numbers;
    for (const QString& piece : trimmed.mid(open + 1, close - open - 1).split(separators, Qt::SkipEmptyParts)) {
        bool ok = false;
        const double value = trimmedOfSpacesAndTabs(piece).toDouble(&ok);
        if (ok && std::isfinite(value))
            numbers.append(value);
    }
    if (numbers.size() < 3)
        return std::nullopt;
    for (int i = 0; i < 3; ++i) {
        if (numbers[i] < 0 || numbers[i] > 255)
            return std::nullopt;
    }
    // A negative alpha means nothing; read it as fully transparent.
    const double alpha = numbers.size() > 3 ? std::clamp(numbers[3], 0.0, 1.0) : 1.0;
    return QColor::fromRgbF(float(numbers[0] / 255), float(numbers[1] / 255), float(numbers[2] / 255), float(alpha));
}

bool HistoryModel::looksLikeCode(const QString& text)
{
    const QList<qsizetype> ends = graphemeEnds(text, codeHead);
    const QString head = text.left(ends.isEmpty() ? 0 : ends.last());
    const qsizetype characters = ends.size();
    if (!head.contains(u'\n') && characters < 41)
        return false;
    qsizetype symbols = 0;
    for (QChar c : head) {
        // The literal lists the semicolon twice; it counts once per character here too.
        if (codeSymbols.contains(c))
            ++symbols;
    }
    int indented = 0;
    for (const QString& line : head.split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(QStringLiteral("  ")) || line.startsWith(u'\t'))
            ++indented;
    }
    const double divisor = characters < 2 ? 1.0 : double(characters);
    return double(symbols) / divisor > 0.06 || indented >= 2;
}

} // namespace pemzo
