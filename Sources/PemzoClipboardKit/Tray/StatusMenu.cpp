/*
 * Builds the tray menu in two steps: the app's state becomes a list of plain items, and the list
 * is then drawn into a QMenu. A key is stored with abstract modifiers until drawing, when it
 * becomes a Qt shortcut, with command read as Super or Ctrl. The shortcut and its visible label
 * come from the same function, so they agree. A redraw discards the old actions and submenus but
 * keeps the one event filter that answers keys while the menu is open.
 */
#include "PemzoClipboardKit/Tray/StatusMenu.h"

#include "PemzoClipboardKit/Tray/ActionItem.h"
#include "PemzoClipboardKit/History/ClipTitle.h"
#include "PemzoClipboardKit/Keyboard/Shortcut.h"
#include "PemzoClipboardKit/Tray/StatusIcon.h"

#include <QAction>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>

#include <algorithm>

namespace pemzo {

namespace StatusMenu {

namespace {

// Calling an empty std::function throws, so a missing handler becomes a closure that does nothing
// and the item's action can be called without a check.
std::function<void()> orNothing(const std::function<void()>& action)
{
    return action ? action : [] {};
}

// Qt takes a single "&" as a mnemonic marker and draws a doubled one as the character: "R&D" is
// passed on as "R&&D".
QString shownTitle(QString title)
{
    return title.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// A global item overrides the caller's choice, as its key is pressed outside the menu, where
// command is Super.
CommandKey commandFor(const MenuItem& item, CommandKey command)
{
    return item.global ? CommandKey::super : command;
}

// Command and control swap places between the two readings, so they never land on the same Qt
// modifier. Control with command gives Ctrl and Meta either way; command alone gives Meta under
// super and Ctrl otherwise.
Qt::KeyboardModifiers qtModifiers(int modifiers, CommandKey command)
{
    const bool super = command == CommandKey::super;
    Qt::KeyboardModifiers out;
    if (modifiers & MenuItem::command)
        out |= super ? Qt::MetaModifier : Qt::ControlModifier;
    if (modifiers & MenuItem::option)
        out |= Qt::AltModifier;
    if (modifiers & MenuItem::control)
        out |= super ? Qt::ControlModifier : Qt::MetaModifier;
    if (modifiers & MenuItem::shift)
        out |= Qt::ShiftModifier;
    return out;
}

// Qt binds an action's shortcut only where the menu is attached to a
// window; a menu that pops up on its own answers its keys through this.
class MenuKeys final : public QObject {
public:
    static inline const QString name = QStringLiteral("menuKeys");

    // The menu is the parent, so the filter lives as long as the menu it watches and the raw
    // pointer stays valid.
    explicit MenuKeys(QMenu* menu) : QObject(menu), m_menu(menu)
    {
        // The class has no Q_OBJECT, so draw() can't find it by type and looks for this name
        // instead.
        setObjectName(name);
        menu->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_menu || event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // Plain keys are left to QMenu, which needs the arrows, Return and Escape to move, choose
        // and close. An item whose key has no modifier is therefore not reached through this
        // filter.
        if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier)
            return false;
        const QKeySequence pressed(key->keyCombination());
        for (QAction* action : m_menu->actions()) {
            // Disabled items and those that open a submenu are passed over. Just the menu's own
            // actions are compared, not those inside its submenus.
            if (action->isEnabled() && !action->menu() && action->shortcut() == pressed) {
                // As a click does: the menu closes, then the item acts.
                m_menu->close();
                action->trigger();
                // Leaves the loop at once, as the action that ran may have redrawn the menu. True
                // keeps QMenu from handling the key as well.
                return true;
            }
        }
        return false;
    }

private:
    QMenu* m_menu;
};

void drawInto(const QList<MenuItem>& items, QMenu& menu, CommandKey command)
{
    for (const MenuItem& item : items) {
        if (item.role == MenuItem::Role::separator) {
            menu.addSeparator();
            continue;
        }
        QAction* action = nullptr;
        // An item with a submenu becomes a QMenu whose menuAction() takes the settings below; its
        // own action closure is not used.
        if (!item.submenu.isEmpty()) {
            QMenu* sub = menu.addMenu(shownTitle(item.title));
            drawInto(item.submenu, *sub, command);
            action = sub->menuAction();
        } else {
            // Owned by the menu, so clear() deletes it on the next draw. The shortcut is left
            // empty here because it is set further down for both kinds of item.
            action = new ActionItem(shownTitle(item.title), item.action, {}, &menu);
            menu.addAction(action);
        }
        action->setEnabled(item.enabled);
        // An unset value leaves the item without a check box, while false shows an unchecked one.
        if (item.checked) {
            action->setCheckable(true);
            action->setChecked(*item.checked);
        }
        if (item.bold) {
            QFont font = action->font();
            font.setBold(true);
            action->setFont(font);
        }
        const QIcon icon = item.icon.isNull() ? StatusIcon::symbolIcon(item.symbol) : item.icon;
        if (!icon.isNull())
            action->setIcon(icon);
        if (!item.toolTip.isEmpty())
            action->setToolTip(item.toolTip);
        action->setShortcut(keySequence(item, command));
        // Popup menus may hide shortcuts by platform or style; this asks for them to be shown.
        action->setShortcutVisibleInContextMenu(true);
        // Qt names Super "Meta"; where it would, the text after a tab is what the menu shows instead.
        const QKeySequence sequence = action->shortcut();
        if (!sequence.isEmpty() && sequence[0].keyboardModifiers().testFlag(Qt::MetaModifier))
            action->setText(action->text() + QLatin1Char('\t') + keyLabel(item, command));
    }
}

} // namespace

QKeySequence keySequence(const MenuItem& item, CommandKey command)
{
    if (item.key.isEmpty())
        return {};
    // Qt knows the space key by its name rather than by the character. Upper case turns "v" into
    // "V" and leaves "1" and "," as they are; key names are matched without regard to case.
    const QKeySequence key(item.key == QLatin1String(" ") ? QStringLiteral("Space") : item.key.toUpper());
    if (key.isEmpty())
        return {};
    // Takes just the key from the parsed text, and the modifiers from the item. "v" with control
    // and command on a global item gives Ctrl+Meta+V; "," with command on a local one gives Ctrl+,
    // by default.
    return QKeySequence(key[0].key() | qtModifiers(item.modifiers, commandFor(item, command)));
}

QString keyLabel(const MenuItem& item, CommandKey command)
{
    // Starts from the bound sequence rather than from the item, so the label follows whatever
    // reading of command the shortcut got.
    const QKeySequence sequence = keySequence(item, command);
    if (sequence.isEmpty())
        return {};
    const QKeyCombination combination = sequence[0];
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    // Qt's Meta is the Super key.
    return Shortcut::modifierPrefix(modifiers & Qt::ControlModifier, modifiers & Qt::AltModifier,
                                    modifiers & Qt::ShiftModifier, modifiers & Qt::MetaModifier)
        + QKeySequence(combination.key()).toString(QKeySequence::PortableText);
}

std::optional<int> historyModifiers(const std::optional<QString>& hotKey)
{
    // None here means no shortcut at all. A missing setting is different: it equals none of these
    // texts and falls through to the default at the end.
    if (hotKey == QStringLiteral("off"))
        return std::nullopt;
    if (hotKey == QStringLiteral("shift-cmd-v"))
        return MenuItem::shift | MenuItem::command;
    if (hotKey == QStringLiteral("opt-cmd-v"))
        return MenuItem::option | MenuItem::command;
    // "ctrl-cmd-v", a missing key or a text that is no choice.
    return MenuItem::control | MenuItem::command;
}

// Serves both the numbered recent clips and the pinned ones, which pass an empty key and so get no
// modifiers either.
MenuItem clipItem(const HistoryItem& clip, const QString& key, const Handlers& handlers)
{
    MenuItem item;
    const QString title = handlers.title ? handlers.title(clip, titleLimit) : clipTitle(clip, titleLimit);
    item.title = title.isEmpty() ? blankTitle : title;
    item.key = key;
    item.modifiers = key.isEmpty() ? 0 : MenuItem::command;
    // The closure holds its own copies of the handler and the clip, so it still works when the
    // source and the handlers given to build() are gone. Without a handler the action stays empty,
    // which ActionItem checks for when it fires.
    if (handlers.choose)
        item.action = [choose = handlers.choose, clip] { choose(clip); };
    // No subtitle: the tray menus of the desktop draw one line per item.
    if (handlers.icon)
        item.icon = handlers.icon(clip);
    if (clip->kind.type == HistoryItem::Kind::Case::text)
        item.toolTip = leadingCharacters(clip->kind.text, toolTipCharacters);
    return item;
}

QList<MenuItem> build(const Source& source, const Handlers& handlers)
{
    QList<MenuItem> items;

    // The header view and its separator: tray menus draw no custom views.

    // Recent clips. The send-to-phone alternates that Option shows in place of
    // each clip have no counterpart in a tray menu; the history window offers Send.
    const qsizetype recent = std::min<qsizetype>(recentCount, source.history.size());
    // An empty history gets one disabled line in place of the clips, worded by whether a phone is
    // linked.
    if (recent == 0) {
        MenuItem empty;
        empty.title = source.linked ? copySomethingTitle + source.phoneWord : noClipsTitle;
        empty.enabled = false;
        items.append(empty);
    }
    // The keys count from 1: with nine clips in the history, the first six get "1" to "6".
    for (qsizetype i = 0; i < recent; ++i)
        items.append(clipItem(source.history.at(i), QString::number(i + 1), handlers));

    // Pinned clips, the oldest pin first.
    QList<HistoryItem> pinned;
    // Goes through the whole history, so a pinned clip that is also recent appears in both places.
    for (const HistoryItem& clip : source.history) {
        if (clip->pinnedAt)
            pinned.append(clip);
    }
    // Just clips with a pin time were collected, so reading it is valid here. Clips pinned at the
    // same moment keep their history order.
    std::stable_sort(pinned.begin(), pinned.end(),
                     [](const HistoryItem& a, const HistoryItem& b) { return *a->pinnedAt < *b->pinnedAt; });
    if (!pinned.isEmpty()) {
        MenuItem item;
        item.title = pinnedTitle;
        item.symbol = QStringLiteral("pin");
        // The limit applies after sorting: of 25 pinned clips the 20 oldest pins are listed and
        // the 5 newest are left out.
        for (qsizetype i = 0; i < std::min<qsizetype>(pinnedLimit, pinned.size()); ++i)
            item.submenu.append(clipItem(pinned.at(i), QString(), handlers));
        items.append(item);
    }

    MenuItem dictation;
    dictation.title = source.dictating ? finishDictationTitle : startDictationTitle;
    dictation.symbol = QStringLiteral("mic");
    dictation.key = source.dictationKey;
    dictation.modifiers = source.dictationKey.isEmpty() ? 0 : source.dictationModifiers;
    dictation.global = true;
    dictation.action = orNothing(handlers.toggleDictation);
    items.append(dictation);

    MenuItem transcribe;
    transcribe.title = transcribeFileTitle;
    transcribe.symbol = QStringLiteral("waveform.badge.magnifyingglass");
    transcribe.action = orNothing(handlers.transcribeFile);
    items.append(transcribe);

    MenuItem history;
    history.title = openHistoryTitle;
    // With the hot key off the item stays in the menu, just without a key.
    if (const auto modifiers = historyModifiers(source.hotKey)) {
        history.key = QStringLiteral("v");
        history.modifiers = *modifiers;
        history.global = true;
    }
    history.action = orNothing(handlers.openHistory);
    items.append(history);

    items.append(MenuItem::separator());

    if (source.linked) {
        MenuItem pause;
        pause.title = pauseSyncingTitle;
        // Set for false too, so the item shows an empty check box while syncing runs.
        pause.checked = source.paused;
        pause.action = orNothing(handlers.togglePaused);
        items.append(pause);
    } else {
        MenuItem link;
        link.title = source.hasAccount ? signInTitle : linkYourTitle + source.phoneWord + QStringLiteral("…");
        link.bold = true;
        link.action = orNothing(handlers.showLink);
        items.append(link);
    }

    MenuItem insights;
    insights.title = insightsTitle;
    insights.action = orNothing(handlers.openInsights);
    items.append(insights);

    MenuItem settings;
    settings.title = settingsTitle;
    settings.key = QStringLiteral(",");
    settings.modifiers = MenuItem::command;
    settings.action = orNothing(handlers.showSettings);
    items.append(settings);

    if (source.canCheckForUpdates) {
        MenuItem updates;
        updates.title = checkForUpdatesTitle;
        updates.action = orNothing(handlers.checkForUpdates);
        items.append(updates);
    }

    MenuItem quit;
    quit.title = quitTitle + source.appName;
    quit.key = QStringLiteral("q");
    quit.modifiers = MenuItem::command;
    quit.action = orNothing(handlers.quit);
    items.append(quit);

    return items;
}

// Can be called again on the same menu. The old submenus have to go before the new ones are made,
// as both are direct children and the search would otherwise take the new ones too.
void draw(const QList<MenuItem>& items, QMenu& menu, CommandKey command)
{
    // Submenus belong to the menu, not to their actions, so clear() keeps them.
    for (QMenu* sub : menu.findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
        sub->deleteLater();
    menu.clear();
    // clear() removes actions but not this child, so the check keeps repeated draws from stacking
    // filters on the menu.
    if (!menu.findChild<QObject*>(MenuKeys::name, Qt::FindDirectChildrenOnly))
        new MenuKeys(&menu);
    drawInto(items, menu, command);
}

} // namespace StatusMenu

} // namespace pemzo
