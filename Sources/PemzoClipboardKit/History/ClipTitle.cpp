#include "PemzoClipboardKit/History/ClipTitle.h"

#include "PemzoSyncCore/Clips/HistoryItem.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace pemzo {

namespace {

qsizetype graphemeCount(const QString& text, qsizetype stopAfter)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() >= 0 && count <= stopAfter)
        ++count;
    return count;
}

QString textTitle(const QString& text, int limit)
{
    static const QRegularExpression breaks(QStringLiteral("[\\n\\r\\x{000B}\\x{000C}\\x{0085}\\x{2028}\\x{2029}]"));
    QStringList lines;
    for (const QString& raw : text.split(breaks, Qt::SkipEmptyParts)) {
        qsizetype start = 0;
        qsizetype end = raw.size();
        while (start < end && (raw.at(start) == u' ' || raw.at(start) == u'\t'))
            ++start;
        while (end > start && (raw.at(end - 1) == u' ' || raw.at(end - 1) == u'\t'))
            --end;
        if (end > start)
            lines.append(raw.mid(start, end - start));
        if (lines.size() == 3)
            break;
    }
    QString title = lines.join(QStringLiteral(" \u23CE "));
    title.replace(u'\t', u' ');
    if (graphemeCount(title, limit) > limit)
        return leadingCharacters(title, limit - 1) + QStringLiteral("\u2026");
    return title;
}

} // namespace

QString leadingCharacters(const QString& text, int count)
{
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        end = next;
    }
    return text.left(end);
}

QString clipTitle(const HistoryItem& item, int limit)
{
    switch (item->kind.type) {
    case HistoryItem::Kind::Case::text: {
        if (item.isLink()) {
            if (const auto url = item.link()) {
                QString title = url->host().isEmpty() ? item->kind.text : url->host();
                const QString path = url->path(QUrl::FullyDecoded);
                if (path != QLatin1String("/"))
                    title += path;
                if (url->hasQuery())
                    title += QLatin1Char('?') + url->query(QUrl::FullyEncoded);
                return title;
            }
        }
        return textTitle(item->kind.text, std::max(1, limit));
    }
    case HistoryItem::Kind::Case::image:
        return (item->format == QStringLiteral("jpeg") ? QStringLiteral("Photo") : QStringLiteral("Image"))
            + QStringLiteral(" %1 \u00D7 %2").arg(item->kind.width).arg(item->kind.height);
    case HistoryItem::Kind::Case::files: {
        const QStringList& paths = item->kind.paths;
        if (paths.isEmpty())
            return QStringLiteral("Files");
        const QString first = QFileInfo(paths.first()).fileName();
        if (paths.size() == 1)
            return first;
        return first + QStringLiteral(" + %1 more").arg(paths.size() - 1);
    }
    }
    return {};
}

} // namespace pemzo
