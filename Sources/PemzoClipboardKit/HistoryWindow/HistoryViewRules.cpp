#include "PemzoClipboardKit/HistoryWindow/HistoryViewRules.h"

#include "PemzoVoice/Transcription/AudioFileReader.h"

#include <QDir>
#include <QHash>
#include <QFileInfo>
#include <QTextBoundaryFinder>

namespace pemzo {

namespace {

const QString kDictationPrefix = QStringLiteral("dictation-");

int graphemes(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

QString graphemePrefix(const QString& text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    qsizetype end = 0;
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        end = next;
        ++seen;
    }
    return text.left(end);
}

bool isLineBreak(char32_t c)
{
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isTrimmable(char32_t c) { return QChar::isSpace(c) || isLineBreak(c); }

} // namespace

HistoryViewRules::EmptyTexts HistoryViewRules::emptyState(const QString& query, bool linked, bool hasClips,
                                                          const QString& filter, const QString& phone)
{
    EmptyTexts texts;
    texts.linkButton = !linked && query.isEmpty();
    if (!query.isEmpty()) {
        texts.symbol = QStringLiteral("magnifyingglass");
        texts.title = QStringLiteral("No matches");
        texts.message = QStringLiteral("Nothing you copied matches \u201C") + query
            + QStringLiteral("\u201D. Try fewer letters, or press Tab to look in another group.");
    } else if (!linked && !hasClips) {
        texts.symbol = QStringLiteral("link");
        texts.title = QStringLiteral("Link your ") + phone;
        texts.message = QStringLiteral("Copy on your computer, paste on your ") + phone
            + QStringLiteral(", and back. Your clipboard is end-to-end encrypted on the way.");
    } else if (filter == QLatin1String("pinned")) {
        texts.symbol = QStringLiteral("pin");
        texts.title = QStringLiteral("No pinned clips");
        texts.message = QStringLiteral("Pin clips you paste often (Ctrl+P) and they stay at the top.");
    } else if (filter == QLatin1String("all")) {
        texts.symbol = QStringLiteral("doc.on.clipboard");
        texts.title = QStringLiteral("Nothing copied yet");
        texts.message = QStringLiteral("Copy something on this computer or on your ") + phone
            + QStringLiteral(" and it shows up here.");
    } else if (filter == QLatin1String("phone")) {
        texts.symbol = QStringLiteral("doc.on.clipboard");
        texts.title = QStringLiteral("Nothing here");
        texts.message = QStringLiteral("Copy something on your ") + phone
            + QStringLiteral(". It lands here and on this computer's clipboard.");
    } else if (filter == QLatin1String("dictations")) {
        texts.symbol = QStringLiteral("doc.on.clipboard");
        texts.title = QStringLiteral("Nothing here");
        texts.message = QStringLiteral("What you dictate shows up here, with its recording, to play or process again.");
    } else {
        texts.symbol = QStringLiteral("doc.on.clipboard");
        texts.title = QStringLiteral("Nothing here");
        texts.message = QStringLiteral("No clips of this kind yet. Press Tab to see another group.");
    }
    return texts;
}

QString HistoryViewRules::linkButtonTitle(const QString& phone)
{
    return QStringLiteral("Link Your ") + phone + QStringLiteral("\u2026");
}

QString HistoryViewRules::filterSymbol(const QString& filter, const QString& phoneSymbol)
{
    static const QHash<QString, QString> symbols{
        {QStringLiteral("all"), QStringLiteral("square.stack")},   {QStringLiteral("pinned"), QStringLiteral("pin")},
        {QStringLiteral("text"), QStringLiteral("text.alignleft")}, {QStringLiteral("links"), QStringLiteral("link")},
        {QStringLiteral("images"), QStringLiteral("photo")},        {QStringLiteral("files"), QStringLiteral("doc")},
        {QStringLiteral("mac"), QStringLiteral("laptopcomputer")},  {QStringLiteral("dictations"), QStringLiteral("waveform")},
    };
    if (filter == QLatin1String("phone"))
        return phoneSymbol;
    return symbols.value(filter, QStringLiteral("square.stack"));
}

QString HistoryViewRules::searchPlaceholder(const QString& filter)
{
    return filter == QLatin1String("dictations") ? QStringLiteral("Search your dictations")
                                                 : QStringLiteral("Search your clipboard");
}

QString HistoryViewRules::filterButtonTitle(const QString& filter, const QString& title)
{
    return filter == QLatin1String("all") ? QStringLiteral("All clips") : title;
}

QString HistoryViewRules::footerStatusText(const StatusLine& status, const std::optional<QString>& phoneLine)
{
    if (phoneLine && status.tone == StatusLine::Tone::good)
        return status.text + QStringLiteral(" · ") + *phoneLine;
    return status.text;
}

QString HistoryViewRules::footerTooltip(const StatusLine& status, const std::optional<QString>& phoneLine)
{
    return phoneLine ? *phoneLine : status.text;
}

DivuColor HistoryViewRules::toneColour(StatusLine::Tone tone)
{
    switch (tone) {
    case StatusLine::Tone::good: return DivuPalette::good();
    case StatusLine::Tone::busy: return DivuPalette::amber();
    case StatusLine::Tone::bad: return DivuPalette::hot();
    case StatusLine::Tone::idle: break;
    }
    return DivuPalette::faint();
}

QList<HistoryViewRules::Hint> HistoryViewRules::hints(const std::optional<HistoryItem>& selected, bool pastes,
                                                      bool linked, const QString& phoneName)
{
    if (!selected)
        return {};
    QList<Hint> hints;
    const bool dictation = isDictation(*selected);
    hints.append({dictation ? QStringLiteral("Insert again") : (pastes ? QStringLiteral("Paste") : QStringLiteral("Copy")),
                  QStringLiteral("Enter")});
    if (linked && !dictation && !selected->isFiles())
        hints.append({QStringLiteral("Send to ") + phoneName, QStringLiteral("Ctrl+S")});
    hints.append({QStringLiteral("Actions"), QStringLiteral("Ctrl+K"), true});
    return hints;
}

QList<HistoryViewRules::MenuEntry> HistoryViewRules::clipMenu(const HistoryItem& item, bool pastes, bool linked,
                                                              const QString& phoneName)
{
    using A = MenuEntry::Action;
    QList<MenuEntry> entries;
    const bool text = item->kind.type == HistoryItem::Kind::Case::text;
    entries.append({A::choose, pastes ? QStringLiteral("Paste") : QStringLiteral("Copy")});
    if (text)
        entries.append({A::choosePlain, pastes ? QStringLiteral("Paste as Plain Text") : QStringLiteral("Copy as Plain Text")});
    if (pastes)
        entries.append({A::copyOnly, QStringLiteral("Copy")});
    entries.append({A::divider, {}});
    if (!item.isFiles() && linked)
        entries.append({A::send, QStringLiteral("Send to Your ") + phoneName});
    entries.append({A::pin, item.isPinned() ? QStringLiteral("Unpin") : QStringLiteral("Pin")});
    if (const auto link = item.link())
        entries.append({A::open, QStringLiteral("Open ") + linkTitle(*link)});
    if (item.isFiles() && !item.filePaths().isEmpty())
        entries.append({A::reveal, QStringLiteral("Show in Files")});
    entries.append({A::divider, {}});
    entries.append({A::remove, QStringLiteral("Delete")});
    return entries;
}

bool HistoryViewRules::isDictation(const HistoryItem& item) { return item->id.startsWith(kDictationPrefix); }

QString HistoryViewRules::linkTitle(const QUrl& url)
{
    const QString host = url.host();
    return host.isEmpty() ? QStringLiteral("Link") : host;
}

DivuColor HistoryViewRules::syncColour(const HistoryItem& item, bool linked, bool pending, const QString& me)
{
    if (item.isFiles() || !linked || isDictation(item))
        return DivuPalette::faint();
    if (pending)
        return DivuPalette::amber();
    if (item->device == me)
        return DivuPalette::good();
    return DivuPalette::teal();
}

RowIconData HistoryViewRules::rowIcon(const HistoryItem& item, const QString& me, const QString& phoneSymbol,
                                      const std::optional<QImage>& thumbnail, const std::optional<QImage>& appIcon,
                                      const QImage& firstFileIcon)
{
    using K = RowIconData::Kind;
    if (item.isFiles() && !item.filePaths().isEmpty())
        return {K::fileIcon, {}, {}, firstFileIcon};
    if (item.isImage()) {
        if (thumbnail)
            return {K::thumbnail, {}, {}, *thumbnail};
        return {K::glyph, QStringLiteral("photo"), DivuPalette::muted(), {}};
    }
    if (item->device == me) {
        if (item->app && appIcon)
            return {K::appIcon, {}, {}, *appIcon};
        return {K::glyph, item.isLink() ? QStringLiteral("link") : QStringLiteral("laptopcomputer"),
                DivuPalette::muted(), {}};
    }
    return {K::glyph, phoneSymbol, DivuPalette::teal(), {}};
}

QString HistoryViewRules::trimmed(const QString& text)
{
    const auto codes = text.toUcs4();
    qsizetype first = 0;
    qsizetype last = codes.size();
    while (first < last && isTrimmable(codes[first]))
        ++first;
    while (last > first && isTrimmable(codes[last - 1]))
        --last;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(codes.constData()) + first, last - first);
}

bool HistoryViewRules::usesShortForm(const QString& text, bool namesColour)
{
    if (namesColour)
        return false;
    const QString cut = trimmed(text);
    if (graphemes(cut) > 40)
        return false;
    for (const char32_t c : cut.toUcs4()) {
        if (isLineBreak(c))
            return false;
    }
    return true;
}

HistoryViewRules::ShortStyle HistoryViewRules::shortStyle(const QString& trimmedText)
{
    if (graphemes(trimmedText) >= 13)
        return {26, QFont::Medium, 0, false};
    bool numeric = !trimmedText.isEmpty();
    for (const char32_t c : trimmedText.toUcs4())
        numeric = numeric && QChar::isNumber(c);
    return {40, QFont::DemiBold, 1.5, numeric};
}

QString HistoryViewRules::longText(const QString& text)
{
    if (graphemes(text) <= longLimit)
        return text;
    return graphemePrefix(text, longLimit) + QStringLiteral("\n\n\u2026");
}

QList<HistoryViewRules::FileRow> HistoryViewRules::fileRows(const QStringList& paths, const QString& home)
{
    QList<FileRow> rows;
    for (const QString& path : paths.mid(0, fileRowLimit)) {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        FileRow row;
        row.name = slash < 0 ? path : path.mid(slash + 1);
        row.folder = slash < 0 ? QString() : path.left(slash);
        if (!home.isEmpty())
            row.folder.replace(home, QStringLiteral("~"));
        rows.append(row);
    }
    return rows;
}

QList<QUrl> HistoryViewRules::transcribable(const QList<QUrl>& urls)
{
    QList<QUrl> kept;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        // Folders carry no package flag here, so every folder counts.
        if (QFileInfo(path).isDir() || AudioFileReader::fileTypes.matches(path))
            kept.append(url);
    }
    return kept;
}

} // namespace pemzo
