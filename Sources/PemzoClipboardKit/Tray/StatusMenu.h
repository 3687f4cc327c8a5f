#pragma once

#include "PemzoSyncCore/Clips/HistoryItem.h"

#include <QIcon>
#include <QKeySequence>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QMenu;

namespace pemzo {

// The tray menu as plain data: built from the state each time it opens, then
// drawn as a QMenu. Tests read the data; the drawing only maps it to widgets.
struct MenuItem {
    enum class Role { action, separator };
    // Key-equivalent modifiers in the stored key model; which PC key the
    // command modifier is depends on where the key works (CommandKey).
    enum Modifier { command = 1, option = 2, control = 4, shift = 8 };

    Role role = Role::action;
    QString title;
    QString key; // the key equivalent (a character or a key name such as "Return"), empty for none
    int modifiers = 0;
    // The key is a hot key of the whole desktop, where command is Super;
    // otherwise it works while the menu is open, where command is Ctrl.
    bool global = false;
    bool enabled = true;
    std::optional<bool> checked; // none: no check mark at all
    bool bold = false;
    QString symbol; // a symbol name, drawn from the icon theme
    QIcon icon;     // an icon of its own (a clip's), in place of the symbol
    QString toolTip;
    QList<MenuItem> submenu;
    std::function<void()> action;

    static MenuItem separator()
    {
        MenuItem item;
        item.role = Role::separator;
        return item;
    }
};

namespace StatusMenu {

inline constexpr int recentCount = 6;
inline constexpr int pinnedLimit = 20;
inline constexpr int titleLimit = 46;
inline constexpr int toolTipCharacters = 600;

inline const QString blankTitle = QStringLiteral("(blank)");
inline const QString noClipsTitle = QStringLiteral("No clips yet");
inline const QString copySomethingTitle = QStringLiteral("Copy something on your computer or ");
inline const QString pinnedTitle = QStringLiteral("Pinned");
inline const QString startDictationTitle = QStringLiteral("Start Dictation");
inline const QString finishDictationTitle = QStringLiteral("Finish Dictation");
inline const QString transcribeFileTitle = QStringLiteral("Transcribe File…");
inline const QString openHistoryTitle = QStringLiteral("Open Clipboard History…");
inline const QString pauseSyncingTitle = QStringLiteral("Pause Syncing");
inline const QString signInTitle = QStringLiteral("Sign In…");
inline const QString linkYourTitle = QStringLiteral("Link Your ");
inline const QString insightsTitle = QStringLiteral("Insights…");
inline const QString settingsTitle = QStringLiteral("Settings…");
inline const QString checkForUpdatesTitle = QStringLiteral("Check for Updates…");
inline const QString quitTitle = QStringLiteral("Quit ");

// What the menu is built from, read from the engine and the settings.
struct Source {
    QList<HistoryItem> history; // newest first
    bool linked = false;
    bool paused = false;
    bool hasAccount = false; // the public edition's account side
    QString phoneWord;       // how the texts name the phone
    QString appName;
    bool dictating = false;
    // The dictation toggle's key equivalent, when its binding gives one.
    QString dictationKey;
    int dictationModifiers = 0;
    // The stored "hotKey" text; none when missing.
    std::optional<QString> hotKey;
    bool canCheckForUpdates = false;
};

// What the items do, and how a clip looks; each holds the controller weakly.
struct Handlers {
    std::function<QString(const HistoryItem&, int limit)> title;
    std::function<QIcon(const HistoryItem&)> icon;
    std::function<void(const HistoryItem&)> choose;
    std::function<void()> toggleDictation;
    std::function<void()> transcribeFile;
    std::function<void()> openHistory;
    std::function<void()> togglePaused;
    std::function<void()> showLink;
    std::function<void()> openInsights;
    std::function<void()> showSettings;
    std::function<void()> checkForUpdates;
    std::function<void()> quit;
};

QList<MenuItem> build(const Source& source, const Handlers& handlers);

// One clip: its title cut at 46 ("(blank)" when empty), the key with command.
MenuItem clipItem(const HistoryItem& clip, const QString& key, const Handlers& handlers);

// The modifiers of "Open Clipboard History…" for a stored "hotKey" text; none for "off".
std::optional<int> historyModifiers(const std::optional<QString>& hotKey);

// The key that command stands for: Super for the desktop's hot keys, Ctrl
// for the keys of an open menu and of the history window, which read Ctrl
// as command (and Super as control).
enum class CommandKey { super, control };

// The item's key with its modifiers, as the menu binds it; empty for none.
// A global item's key always reads command as Super.
QKeySequence keySequence(const MenuItem& item, CommandKey command = CommandKey::control);
// The same as the menu shows it: "Ctrl+1", "Ctrl+Super+V"; empty for none.
QString keyLabel(const MenuItem& item, CommandKey command = CommandKey::control);

// Replaces the menu's contents with the items. Titles are shown as they
// are: an "&" is no mnemonic marker.
void draw(const QList<MenuItem>& items, QMenu& menu, CommandKey command = CommandKey::control);

} // namespace StatusMenu

} // namespace pemzo
