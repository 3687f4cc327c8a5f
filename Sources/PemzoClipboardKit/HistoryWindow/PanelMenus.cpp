#include "PemzoClipboardKit/HistoryWindow/PanelMenus.h"

#include "PemzoClipboardKit/Design/DivuSymbol.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryModelBinding.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryViewRules.h"

#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

namespace pemzo {

namespace PanelMenus {

namespace {

constexpr int iconSide = 16;
constexpr qreal glyphSize = 13;

MenuItem item(const QString& title, const QString& key, int modifiers, std::function<void()> action)
{
    MenuItem out;
    out.title = title;
    out.key = key;
    out.modifiers = modifiers;
    out.action = action ? std::move(action) : [] {};
    return out;
}


} // namespace

QList<MenuItem> actionsMenu(const ActionsSource& source, const ActionsHandlers& h)
{
    const HistoryItem& clip = source.clip;
    const auto chooseWith = [choose = h.choose, clip](bool plain, bool copyOnly) -> std::function<void()> {
        if (!choose)
            return {};
        return [choose, clip, plain, copyOnly] { choose(clip, plain, copyOnly); };
    };
    QList<MenuItem> items;

    items.append(item(source.pastes ? pasteTitle : copyTitle, QStringLiteral("Return"), MenuItem::command,
                      chooseWith(false, false)));
    if (clip->kind.type == HistoryItem::Kind::Case::text)
        items.append(item(source.pastes ? pastePlainTitle : copyPlainTitle, QStringLiteral("Return"),
                          MenuItem::option, chooseWith(true, false)));
    // Without pasting the first item already copies.
    if (source.pastes)
        items.append(item(copyTitle, QStringLiteral("c"), MenuItem::command, chooseWith(false, true)));
    items.append(MenuItem::separator());

    if (!clip.isFiles() && source.linked)
        items.append(item(sendToYourTitle + source.phoneName, QStringLiteral("s"), MenuItem::command, h.send));
    const bool pinned = clip.isPinned();
    std::function<void()> pin;
    if (h.pin)
        pin = [pinTo = h.pin, clip, pinned] { pinTo(clip, !pinned); };
    items.append(item(pinned ? unpinTitle : pinTitle, QStringLiteral("p"), MenuItem::command, pin));
    if (clip.isLink()) {
        if (const std::optional<QUrl> url = clip.link()) {
            std::function<void()> open;
            if (h.open)
                open = [openUrl = h.open, url = *url] { openUrl(url); };
            items.append(item(openInBrowserTitle, QStringLiteral("o"), MenuItem::command, open));
        }
    }
    if (const QStringList paths = clip.filePaths(); !paths.isEmpty()) {
        std::function<void()> reveal;
        if (h.reveal)
            reveal = [revealPath = h.reveal, path = paths.first()] { revealPath(path); };
        items.append(item(showInFilesTitle, QString(), 0, reveal));
    }
    items.append(MenuItem::separator());

    items.append(item(deleteTitle, QStringLiteral("Backspace"), MenuItem::command, h.deleteClip));
    items.append(MenuItem::separator());

    items.append(item(StatusMenu::settingsTitle, QStringLiteral(","), MenuItem::command, h.openSettings));
    return items;
}

QList<MenuItem> filterMenu(HistoryFilter current, const QString& phoneSymbol,
                           const std::function<void(HistoryFilter)>& choose)
{
    QList<MenuItem> items;
    for (const HistoryFilter filter : HistoryFilters::allCases()) {
        std::function<void()> action;
        if (choose)
            action = [choose, filter] { choose(filter); };
        MenuItem entry = item(HistoryFilters::title(filter), QString(), 0, action);
        entry.checked = filter == current;
        entry.symbol = HistoryViewRules::filterSymbol(HistoryModelBinding::caseName(filter), phoneSymbol);
        items.append(entry);
        if (filter == HistoryFilter::pinned || filter == HistoryFilter::files)
            items.append(MenuItem::separator());
    }
    return items;
}

QPoint actionsPlace(const QSize& view)
{
    return {view.width() - actionsInset, view.height() - actionsRise};
}

QPoint filtersPlace(const QSize& view)
{
    return {view.width() - filtersInset, filtersDrop};
}

QMenu* popUp(const QList<MenuItem>& items, QWidget& view, const QPoint& at)
{
    auto* menu = new QMenu(&view);
    QList<MenuItem> drawn = items;
    const QColor ink = menu->palette().color(QPalette::Text);
    for (MenuItem& entry : drawn) {
        if (!entry.symbol.isEmpty() && entry.icon.isNull())
            entry.icon = DivuSymbol::icon(entry.symbol, ink, view.devicePixelRatioF(), iconSide, glyphSize);
    }
    StatusMenu::draw(drawn, *menu, StatusMenu::CommandKey::control);
    // Later, not now: the chosen item still fires after the menu has hidden.
    QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(view.mapToGlobal(at));
    return menu;
}

} // namespace PanelMenus

} // namespace pemzo
