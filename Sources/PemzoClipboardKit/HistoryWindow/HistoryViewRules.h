#pragma once

#include "PemzoClipboardKit/HistoryWindow/HistoryViewData.h"

#include <QFont>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace pemzo {

// The decisions of the history window's views, kept apart from the drawing
// so each can be checked on its own.
class HistoryViewRules {
public:
    struct EmptyTexts {
        QString symbol;
        QString title;
        QString message;
        bool linkButton = false;
    };
    static EmptyTexts emptyState(const QString& query, bool linked, bool hasClips, const QString& filter,
                                 const QString& phone);
    static QString linkButtonTitle(const QString& phone);

    // The filter button's symbol by the filter's case name; the phone filter
    // shows the phone's own symbol.
    static QString filterSymbol(const QString& filter, const QString& phoneSymbol);
    static QString searchPlaceholder(const QString& filter);
    static QString filterButtonTitle(const QString& filter, const QString& title);

    static QString footerStatusText(const StatusLine& status, const std::optional<QString>& phoneLine);
    static QString footerTooltip(const StatusLine& status, const std::optional<QString>& phoneLine);
    static DivuColor toneColour(StatusLine::Tone tone);

    struct Hint {
        QString label;
        QString key;
        bool actions = false; // the clickable Actions hint
        bool operator==(const Hint&) const = default;
    };
    static QList<Hint> hints(const std::optional<HistoryItem>& selected, bool pastes, bool linked,
                             const QString& phoneName);

    struct MenuEntry {
        enum class Action { divider, choose, choosePlain, copyOnly, send, pin, open, reveal, remove };
        Action action = Action::divider;
        QString title;
        bool operator==(const MenuEntry&) const = default;
    };
    static QList<MenuEntry> clipMenu(const HistoryItem& item, bool pastes, bool linked, const QString& phoneName);

    static bool isDictation(const HistoryItem& item);
    static QString linkTitle(const QUrl& url);
    static DivuColor syncColour(const HistoryItem& item, bool linked, bool pending, const QString& me);
    static RowIconData rowIcon(const HistoryItem& item, const QString& me, const QString& phoneSymbol,
                               const std::optional<QImage>& thumbnail, const std::optional<QImage>& appIcon,
                               const QImage& firstFileIcon);

    // Text preview.
    static QString trimmed(const QString& text);
    static bool usesShortForm(const QString& text, bool namesColour);
    struct ShortStyle {
        qreal size = 26;
        QFont::Weight weight = QFont::Medium;
        qreal kerning = 0;
        bool monospaced = false;
        bool operator==(const ShortStyle&) const = default;
    };
    static ShortStyle shortStyle(const QString& trimmedText);
    static QString longText(const QString& text);
    static constexpr int longLimit = 20000;

    struct FileRow {
        QString name;
        QString folder;
        bool operator==(const FileRow&) const = default;
    };
    static constexpr int fileRowLimit = 30;
    static QList<FileRow> fileRows(const QStringList& paths, const QString& home);

    // Of dropped URLs, the folders and the audio and video files, in order.
    static QList<QUrl> transcribable(const QList<QUrl>& urls);
};

} // namespace pemzo
