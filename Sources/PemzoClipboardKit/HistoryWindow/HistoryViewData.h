#pragma once

#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/StatusLine.h"
#include "PemzoSyncCore/Clips/HistoryItem.h"
#include "PemzoVoice/DictationHistory/DictationRecord.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QKeyEvent;

namespace pemzo {

// Plain values the history window draws from. The binding to the history
// model fills them; the views keep nothing else but hover and focus.

// What a row icon shows, chosen by ClipRowIcon::choose().
struct RowIconData {
    enum class Kind { fileIcon, thumbnail, appIcon, glyph };
    Kind kind = Kind::glyph;
    QString glyph; // for glyph
    DivuColor tint;
    QImage image; // file icon, thumbnail or app icon
    bool operator==(const RowIconData&) const = default;
};

// A highlighted range of a title, in UTF-16 units.
struct HighlightRange {
    int start = 0;
    int length = 0;
    bool operator==(const HighlightRange&) const = default;
};

struct ClipRowData {
    HistoryItem item;
    int index = 0; // among the visible clips, from 0
    QString title;
    QList<HighlightRange> highlights;
    bool pending = false;
    QString age;
    RowIconData icon;
    bool operator==(const ClipRowData&) const = default;
};

struct ClipSectionData {
    QString id;
    QString title;
    QList<ClipRowData> rows;
};

struct DetailsData {
    RowIconData sourceIcon;
    QString source;
    QString copied;
    std::optional<QString> lastUsed;
    QString content;
    DivuColor syncColour;
    QString syncState;
    bool operator==(const DetailsData&) const = default;
};

struct PreviewData {
    std::optional<HistoryItem> item; // the selected clip
    bool hasDictationRecord = false;  // shows the dictation pane alone
    std::optional<DictationRecord> dictation; // the record it shows
    std::optional<QColor> colour;     // the colour the text names
    bool looksLikeCode = false;
    std::optional<QImage> image; // the 1400-pixel thumbnail once loaded
    DetailsData details;
    bool operator==(const PreviewData&) const = default;
};

struct ToastData {
    QString text;
    bool undo = false;
    bool operator==(const ToastData&) const = default;
};

struct HistoryViewData {
    QString query;
    QString filter = QStringLiteral("all"); // the filter's raw name
    QString filterTitle;
    QString filterSymbol = QStringLiteral("square.stack");
    bool linked = false;
    bool hasClips = false; // the model holds clips (dictations aside)
    bool showPastingTip = false;
    bool pastes = false;
    bool commandHeld = false;
    QString phoneName;
    QString phoneWord;
    QList<ClipSectionData> sections;
    int visibleCount = 0;
    std::optional<QString> selectedID;
    PreviewData preview;
    std::optional<ToastData> toast;
    StatusLine status;
    std::optional<QString> phoneLine;
    int focusTick = 0;
};

// Everything the window does goes through these; each defaults to nothing.
struct HistoryViewActions {
    std::function<void(const QString&)> setQuery = [](const QString&) {};
    std::function<void(const QString&)> select = [](const QString&) {};
    std::function<void(const HistoryItem&, bool plain, bool copyOnly)> choose = [](const HistoryItem&, bool, bool) {};
    std::function<void(const HistoryItem&)> send = [](const HistoryItem&) {};
    std::function<void(const HistoryItem&, bool pin)> pin = [](const HistoryItem&, bool) {};
    std::function<void(const QUrl&)> open = [](const QUrl&) {};
    std::function<void(const QString& path)> reveal = [](const QString&) {};
    // Selects the clip, then runs the delete command.
    std::function<void(const HistoryItem&)> remove = [](const HistoryItem&) {};
    std::function<void(const QString& text, bool undo)> flash = [](const QString&, bool) {};
    std::function<void()> showMore = [] {};
    std::function<void()> showFilters = [] {};
    std::function<void(const QList<QUrl>&)> transcribe = [](const QList<QUrl>&) {};
    std::function<void()> link = [] {};
    std::function<void()> allowPasting = [] {};
    std::function<void()> dismissPastingTip = [] {};
    std::function<void()> showActions = [] {};
    std::function<void()> undo = [] {};
    // A key press before the field sees it; true when it was consumed.
    std::function<bool(const QKeyEvent& event, bool fieldHasSelection, bool composing)> key =
        [](const QKeyEvent&, bool, bool) { return false; };
    std::function<void()> escape = [] {};
    // A row's thumbnail, asked for only while the row is drawn; none while it loads.
    std::function<std::optional<QImage>(const HistoryItem&, int pixels)> thumbnail =
        [](const HistoryItem&, int) { return std::optional<QImage>(); };
    std::function<void(bool)> setCommandHeld = [](bool) {};
};

} // namespace pemzo
