#pragma once

#include "PemzoClipboardKit/History/HistoryFilter.h"
#include "PemzoClipboardKit/Tray/StatusMenu.h"
#include "PemzoSyncCore/Clips/HistoryItem.h"

#include <QList>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QUrl>

#include <functional>

class QMenu;
class QWidget;

namespace pemzo {

// The history window's two pop-up menus as plain data, built afresh each time
// one opens, then drawn as a QMenu over the window's content.
namespace PanelMenus {

inline const QString pasteTitle = QStringLiteral("Paste");
inline const QString copyTitle = QStringLiteral("Copy");
inline const QString pastePlainTitle = QStringLiteral("Paste as Plain Text");
inline const QString copyPlainTitle = QStringLiteral("Copy as Plain Text");
inline const QString sendToYourTitle = QStringLiteral("Send to Your ");
inline const QString pinTitle = QStringLiteral("Pin");
inline const QString unpinTitle = QStringLiteral("Unpin");
inline const QString openInBrowserTitle = QStringLiteral("Open in Browser");
inline const QString showInFilesTitle = QStringLiteral("Show in Files");
inline const QString deleteTitle = QStringLiteral("Delete");

// Where the menus open, from the content view's right edge and its bottom or top.
inline constexpr int actionsInset = 230;
inline constexpr int actionsRise = 40;
inline constexpr int filtersInset = 190;
inline constexpr int filtersDrop = 50;

// What the actions menu is built from. The clip is the one selected when the
// menu opens; its items act on it even if the selection moves meanwhile.
struct ActionsSource {
    HistoryItem clip;
    bool pastes = false; // choosing a clip pastes it into the app behind
    bool linked = false;
    QString phoneName;
};

// What the items do; each holds the controller weakly.
struct ActionsHandlers {
    std::function<void(const HistoryItem&, bool plain, bool copyOnly)> choose;
    // The window's own send and delete commands, on its selection.
    std::function<void()> send;
    std::function<void(const HistoryItem&, bool pinned)> pin;
    std::function<void(const QUrl&)> open;
    std::function<void(const QString& path)> reveal;
    std::function<void()> deleteClip;
    std::function<void()> openSettings;
};

QList<MenuItem> actionsMenu(const ActionsSource& source, const ActionsHandlers& handlers);

// One checkable item per filter, the current one checked; choosing one passes it on.
QList<MenuItem> filterMenu(HistoryFilter current, const QString& phoneSymbol,
                           const std::function<void(HistoryFilter)>& choose);

// The points the menus open at, in the content view's coordinates (y grows downwards).
QPoint actionsPlace(const QSize& view);
QPoint filtersPlace(const QSize& view);

// Draws the items into a new menu over the view, with Ctrl as the command
// key, and pops it up at the point; the menu deletes itself once closed.
QMenu* popUp(const QList<MenuItem>& items, QWidget& view, const QPoint& at);

} // namespace PanelMenus

} // namespace pemzo
